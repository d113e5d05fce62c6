// Two exports that describe a project's files instead of copying them: a
// sitemap of the addresses (Sitemaps 0.9) and a delimited table with one
// line per file. Both walk the contents tree in level order from the root.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <string_view>

namespace qv {

class ContentsTree;

// The columns of the file table, as bits of the project's choice of fields.
enum FileListField : int {
    kFieldUrl = 1,
    kFieldTitle = 2,
    kFieldLevel = 4,
    kFieldStatus = 8,
    kFieldFileName = 16,
    kFieldSize = 32,
    kFieldDate = 64,
    kFieldTime = 128,
};

// Called after each node; false stops the walk (the export is cancelled).
using ExportProgress = std::function<bool(int nodesDone)>;

// The table: a header of the chosen columns, then a line for each node but
// the root, ended by CR LF. A value holding the delimiter, a double quote or
// a line break is quoted, its quotes doubled, so that any CSV reader takes it
// back whole. False with `error` set when the delimiter is 0, the walk was
// stopped or the stream failed.
bool WriteFileList(const ContentsTree& tree, char delimiter, int fields, std::ostream& out,
                   const ExportProgress& progress, std::string& error);

// The sitemap: every node but the root as a <url> with its escaped address
// and, when its saved file's time can be read, its <lastmod> date.
bool WriteSitemap(const ContentsTree& tree, std::ostream& out, const ExportProgress& progress,
                  std::string& error);

// The text of a value inside the sitemap's XML: & ' " > < as entities.
std::string SitemapEscape(std::string_view text);

}  // namespace qv

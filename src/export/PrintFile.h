// The one HTML file a project's saved pages (or a branch's) are printed from:
// a table with a row for each page, each page a copy whose links name the
// saved files by their file addresses.
#pragma once

#include <functional>
#include <string>

namespace qv {

class ContentsNode;

struct PrintFileOptions {
    // The file is printed by the external browser: it prints itself once loaded.
    bool externalBrowser = false;
    // Every page after the first starts a new sheet.
    bool pageBreak = false;
};

// The pages of the walk from `start` (pre-order, within its branch): the
// nodes of HTML type.
int CountPrintedPages(const ContentsNode* start);

// A new, empty file in the temporary folder, readable by its owner alone,
// named "qv..." with the extension "htm"; empty when none can be made.
std::string NewPrintFileName();

// Writes the print file at `path`. `copy` makes a page's printing copy (0:
// the page is not printed); `step` is called after every HTML node and stops
// the walk by answering false. False when stopped or the file cannot be
// written; the file is then still closed whole.
bool WritePrintFile(const std::string& path, ContentsNode* start, const PrintFileOptions& options,
                    const std::function<int(ContentsNode* node, std::string& copy)>& copy,
                    const std::function<bool()>& step);

}  // namespace qv

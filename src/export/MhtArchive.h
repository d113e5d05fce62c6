// One MIME HTML file holding every saved file of a project: a
// multipart/related message in which each saved file is a base64 part whose
// location is the file's path as a file: address, so that a browser opens the
// project's pages with their images and styles from the one file.
#pragma once

#include <cstdint>
#include <ctime>
#include <ostream>
#include <string>
#include <string_view>

#include "export/SiteLists.h"

namespace qv {

class ContentsTree;

// The content type of a saved file in the archive: by the extension of
// `localPath` for the common web types, else by the node's file type group
// (project/FileExt.h), "application/octet-stream" when neither tells.
std::string MhtContentType(int fileType, std::string_view localPath);

// The archive's boundary text for a tick count.
std::string MhtBoundary(std::uint32_t tick);

// The "Content-Location" value of a saved file: "http://quarvel.invalid/" and
// the native path without its leading '/'. Control characters are percent-encoded, nothing else.
std::string MhtLocation(std::string_view localPath);

// The text of the "Date" header for `now` in the local time zone:
// "Tue, 3 Mar 2026 5:06:07 0100" (the zone as hours and minutes, "-0500" west).
std::string MhtDate(std::time_t now);

// Writes every saved file of `tree` as one multipart/related message into
// `out`, in level order from the root; each file is read and encoded in
// blocks, never whole. `progress` is called after each node but the root with
// the number done; false stops: the function returns false with `error` "the
// export was stopped". A file that exists but cannot be read, or a stream
// that fails, also ends it with false and `error` naming the file.
bool WriteMhtArchive(const ContentsTree& tree, std::ostream& out, const ExportProgress& progress,
                     std::string& error, std::string_view filesRoot = {});
// Same, with the time of the "Date" header and the tick of the boundary given.
bool WriteMhtArchive(const ContentsTree& tree, std::ostream& out, const ExportProgress& progress,
                     std::string& error, std::time_t now, std::uint32_t tick,
                     std::string_view filesRoot = {});

}  // namespace qv

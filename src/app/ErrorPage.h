// The page shown in place of a file of the project that is not on disk: why
// the file is missing (from its node in the contents tree), what to do about
// it, and a link to its address on the web.
//
// The browser view gives the address it failed to open: a web address, an
// error address made by ErrorAddress, or a local path (native, internal or a
// file: URL) inside the project's download folder. ErrorFlagsFor turns it into
// the web address and the state of its node; MakeErrorPage writes the page.
#pragma once

#include <string>
#include <string_view>

namespace qv {

class ContentsNode;
class ContentsTree;
struct ProjectSettings;

// Bits of ErrorFlags::flags.
enum ErrorFlag : int {
    kErrorAddressKnown = 0x1,       // the page offers the link to the address
    kErrorNotConverted = 0x2,       // Downloaded: its links have not been converted
    kErrorFailed = 0x4,             // Error; number is the error code (statusDetail)
    kErrorOtherServer = 0x8,        // FilteredOut: on a different server
    kErrorUrlFilter = 0x10,         // FilteredOut: a URL filter
    kErrorFileFilter = 0x20,        // FilteredOut: the file filter
    kErrorTooBig = 0x40,            // FilteredOut: over the size limit
    kErrorTooSmall = 0x80,          // FilteredOut: under the minimum size
    kErrorPreview = 0x100,          // FilteredOut: a preview does not download it
    kErrorOutsideStartDir = 0x200,  // FilteredOut: outside the starting directory
    kErrorLevel = 0x400,            // FilteredOut: the level limit; number is the node's level
    kErrorDownloading = 0x800,      // Downloading
    kErrorNoNode = 0x1000,          // no node has the address
    kErrorPending = 0x2000,         // Pending
};

// Levels of offsite links are stored as -(limit + kOffsiteLevelBase) and less.
constexpr int kOffsiteLevelBase = 0x40000000;

// The text that marks an error address; removed again by ErrorFlagsFor.
constexpr std::string_view kErrorAddressMarker = "localhost/_qverror/";

struct ErrorFlags {
    int flags = 0;
    int number = 0;       // the error code or the level that goes with the flag
    std::string address;  // the web address; empty when it is not known
};

// The flags of a failed address. A local path inside the download folder
// (settings.resolvedDir) becomes an address again: with the "Based on URLs"
// layout "http://" and the rest of the path, else the rest under the folder of
// the start address at `startIndex` (the first when there is none such). A
// local path outside the folder gives no address. The caller holds the
// tree's lock.
ErrorFlags ErrorFlagsFor(std::string_view address, const ContentsTree& tree,
                         const ProjectSettings& settings, int startIndex);

// What the browser view opens for a node with an address and no local copy:
// its url with kErrorAddressMarker after the scheme ("http://", "https://",
// "ftp://", "file://") or in front when it has none. Empty without a url.
std::string ErrorAddress(const ContentsNode& node);

// The page's HTML, UTF-8. The address is masked and escaped; only an http,
// https or ftp address becomes a link, and the link carries no password.
std::string ErrorPageHtml(const ErrorFlags& flags);

// Writes the page as a new "qvXXXXXX.htm" in `dataFolder`/_QVerror (made
// when missing) and returns its native path; pages of that folder older than
// a day are removed. Empty on failure, with `error` saying why.
std::string MakeErrorPage(const ErrorFlags& flags, const std::string& dataFolder,
                          std::string& error);

}  // namespace qv

// The outcomes and the own error codes of a fetch, with the texts the log shows
// for the codes.
#pragma once

#include <string>
#include <string_view>

namespace qv {

class ContentsNode;

// What a fetch decided to do with the file.
enum FetchOutcome : int {
    kFetched = 0,
    kNotFetched = 1,  // refused by a size or disk space limit
    kKept = 2,        // the local copy is unchanged, or a preview does not fetch it
    kFromCache = 8,
};

// Own error codes (negative, beside the library's and the HTTP status codes).
enum FetchError : int {
    kErrFileNotFound = -1,
    kErrNoFileName = -2,
    kErrNotDownloaded = -3,
    kErrBusy = -5,
    kErrCantSave = -6,
    kErrPathNotFound = -7,
    kErrAccess = -8,
    kErrCantCreateDir = -9,
};
std::string_view FetchErrorText(int code);

// The own error code of a local file that could not be opened (an errno value).
int FileErrorCode(int error);

// Why a node was filtered out or failed, in the words of the log: the scope's
// reason, the fetch's own error, the HTTP status or the transfer library's text.
std::string ReasonText(const ContentsNode& n);

}  // namespace qv

// The texts of the fetch error codes and the mapping of file errors to them.
#include "engine/FetchCodes.h"

#include <curl/curl.h>

#include <cerrno>

#include "contents/ContentsNode.h"

namespace qv {

// Only the fetch's own negative codes have a text here; any other value, including library and
// HTTP codes, gets an empty view.
std::string_view FetchErrorText(int code) {
    switch (code) {
        case kErrFileNotFound:
            return "File not found";
        case kErrNoFileName:
            return "Can't determine file name";
        case kErrNotDownloaded:
            return "Url wasn't downloaded";
        case kErrBusy:
            return "File is being downloaded by another thread";
        case kErrCantSave:
            return "Can't save file";
        case kErrPathNotFound:
            return "Path not found";
        case kErrAccess:
            return "The file could not be accessed";
        case kErrCantCreateDir:
            return "Can't create directory";
        default:
            return {};
    }
}

// Missing-path errors become kErrPathNotFound, permission and read-only errors kErrAccess, busy
// errors kErrBusy; any other errno, zero included, falls back to kErrCantSave.
int FileErrorCode(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            return kErrPathNotFound;
        case EACCES:
        case EPERM:
        case EROFS:
            return kErrAccess;
        case EBUSY:
        case ETXTBSY:
            return kErrBusy;
        default:
            return kErrCantSave;
    }
}

// The checks run in a fixed order: a filtered-out node gives the scope's reason, then the
// incomplete-download case, own negative codes, library codes and finally HTTP statuses.
std::string ReasonText(const ContentsNode& n) {
    const int code = n.StatusDetail();
    if (n.Status() == kFilteredOut) {
        return std::string(FilterReasonText(code));
    }
    if (code == kIncompleteDownload) {
        const std::string status = n.StatusText();  // "Error - Incomplete download"
        // Keeps only what follows the first " - " of the node's status text.
        return status.substr(status.find(" - ") + 3);
    }
    if (code < 0) {
        return std::string(FetchErrorText(code));
    }
    if (code < CURL_LAST) {
        return curl_easy_strerror(static_cast<CURLcode>(code));
    }
    // Any code at or above the library's range is taken as an HTTP status, so 404 reads "HTTP code
    // 404".
    return "HTTP code " + std::to_string(code);
}

}  // namespace qv

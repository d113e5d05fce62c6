/*
 * Turns a node's status code and detail value into the text shown for it. StatusName names the
 * status, FilterReasonText names a filter reason, and StatusText joins the two as "name - detail".
 */
#include "contents/ContentsNode.h"

#include <array>
#include <cstring>

namespace qv {

// The 64-bit size sits in the padding after the two int32 fields: a node stays
// 152 bytes on 64-bit systems (millions of nodes are kept in memory).
static_assert(sizeof(void*) != 8 || sizeof(ContentsNode) <= 152);

std::string_view StatusName(int status) {
    switch (status) {
        case kDownloading:
            return "Downloading";
        case kDownloaded:
            return "Downloaded";
        case kError:
            return "Error";
        case kFilteredOut:
            return "Filtered out";
        // Pending, Outdated and any unknown code all show as "To be analyzed".
        default:
            return "To be analyzed";
    }
}

std::string_view FilterReasonText(int reason) {
    static constexpr std::array<std::string_view, 10> kTexts = {
        "file is located on a different server",
        "URL Filter",
        "File Filter",
        "file is too big",
        "file is too small",
        "preview mode",
        "file is located outside starting directory",
        "Level restriction",
        "repeated path segments",
        "robots.txt",
    };
    // Reasons are 1-based: 1 gives "file is located on a different server", 10 gives "robots.txt",
    // and 0 or anything past 10 gives an empty view.
    return reason >= 1 && reason <= static_cast<int>(kTexts.size()) ? kTexts[reason - 1]
                                                                    : std::string_view();
}

std::string ContentsNode::StatusText() const {
    std::string text(StatusName(status_));
    // An Error with detail 0 shows only "Error". Stored 0xFFFF reads as -1 and becomes "Incomplete
    // download"; 404 becomes "Error - 404".
    if (status_ == kError && statusDetail_ != 0) {
        text += " - ";
        text += StatusDetail() == kIncompleteDownload ? "Incomplete download"
                                                      : std::to_string(StatusDetail());
    } else if (status_ == kFilteredOut) {
        // The separator is added even when the reason has no text, giving "Filtered out - ".
        text += " - ";
        text += FilterReasonText(StatusDetail());
    }
    return text;
}

}  // namespace qv

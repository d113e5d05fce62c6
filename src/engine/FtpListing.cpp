// FTP directory listings into pages of links (FtpListing.h).
#include "engine/FtpListing.h"

#include "engine/HttpResponseText.h"

namespace qv {

namespace {

// The fields of a Unix-style listing line before the name: permissions, links,
// owner, group, size, month, day, time or year.
constexpr int kFieldsBeforeName = 8;

}  // namespace

bool IsFtpDirectory(std::string_view object) {
    if (object.empty()) {
        return false;
    }
    if (object.back() == '/') {
        return true;
    }
    const std::size_t dot = object.rfind('.');
    return dot == std::string_view::npos || object.rfind('/') > dot;
}

bool ParseListLine(std::string_view line, std::string& name, bool& directory) {
    line = std::string_view(line).substr(0, line.find_last_not_of("\r\n") + 1);
    if (line.empty()) {
        return false;
    }
    directory = line.front() == 'd';
    std::size_t at = 0;
    for (int field = 0; field < kFieldsBeforeName; ++field) {
        at = line.find_first_not_of(' ', at);
        at = at == std::string_view::npos ? at : line.find(' ', at);
        if (at == std::string_view::npos) {
            name = TrimmedText(line);  // not in that form: the line is the name
            directory = false;
            return !name.empty();
        }
    }
    name = TrimmedText(line.substr(at));
    if (line.front() == 'l') {
        name = name.substr(0, name.find(" -> "));  // a link: its own name, not its target
    }
    return !name.empty() && name != "." && name != "..";
}

std::string ListingPage(std::string_view listing, int& entries) {
    std::string page = "<html>\r\n";
    entries = 0;
    std::size_t at = 0;
    while (at < listing.size()) {
        std::size_t end = listing.find('\n', at);
        end = end == std::string_view::npos ? listing.size() : end;
        std::string name;
        bool directory = false;
        if (ParseListLine(listing.substr(at, end - at), name, directory)) {
            if (directory && !name.ends_with('/')) {
                name += '/';
            }
            page += "<a href=\"" + name + "\">" + name + "</a><br>\r\n";
            ++entries;
        }
        at = end + 1;
    }
    page += "</html>";
    return page;
}

}  // namespace qv

// The link clean-up and BASE handling shared by link processing, the tag
// conversion of the Convert Links pass and the script file conversion.
#include "parse/LinkCleanup.h"

#include <algorithm>

#include "address/Address.h"
#include "parse/HtmlText.h"
#include "project/FileExt.h"

namespace qv {

std::string CleanLink(std::string_view found) {
    std::string link(found);
    DecodeEntities(link);
    std::erase(link, '\t');
    // TrimAddress returns a view into `link`, so its start is found by pointer difference; the
    // tail is erased before the head so that `begin` still counts from the string's start.
    // Example: "  a.htm " gives begin 2 and size 5, keeps 0 to 7, then drops the first 2
    // characters.
    const std::string_view trimmed = TrimAddress(link);
    // Text that is only white space comes back as an empty string.
    if (trimmed.empty()) {
        link.clear();
        return link;
    }
    const std::size_t begin = static_cast<std::size_t>(trimmed.data() - link.data());
    link.erase(begin + trimmed.size());
    link.erase(0, begin);
    return link;
}

bool IsImageRow(int row) {
    return row == kRowImg || row == kRowAudio || row == kRowVideo;
}

std::string BaseOfTag(std::string_view link, std::string_view base, std::string_view pageAddress) {
    return BaseDirectory(Resolve(link, base, pageAddress));
}

bool CommentOutTag(std::string& tag) {
    if (tag.empty()) {
        return false;
    }
    // "!--" goes in after the first character, which is why an empty tag is refused first.
    tag.insert(1, "!--");
    tag += "--";
    return true;
}

bool IsScriptFile(int fileType, std::string_view extension) {
    // A ".js" file saved as a page (group kGroupHtml) is not a script file; the extension is
    // compared exactly, so "JS" does not match.
    return fileType != kGroupHtml && extension == "js";
}

std::string AttributeText(std::string_view address) {
    std::string out;
    out.reserve(address.size());
    for (const char c : address) {
        // Only '&' is escaped; quotes and '<' are copied as they are.
        if (c == '&') {
            out += "&amp;";
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace qv

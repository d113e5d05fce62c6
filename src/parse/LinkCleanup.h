// The rules every link of a scanned file goes through before it is resolved,
// mapped or converted: the clean-up of its text, BASE tags, and which links
// name images and which files are scripts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qv {

// A link text longer than this is left as it is (cut short it would be
// another address).
inline constexpr std::size_t kMaxLinkText = 1039;

// A link as the page writes it made ready for use: entities decoded, tabs
// removed, white space around it trimmed.
std::string CleanLink(std::string_view found);

// Whether the links of a tag row name images for their local names: IMG and
// the rows that share its handler (AUDIO and VIDEO). Every other link is
// mapped as a page could be.
bool IsImageRow(int row);

// The base address a BASE tag's (cleaned) link gives the rest of the page.
std::string BaseOfTag(std::string_view link, std::string_view base, std::string_view pageAddress);
// The BASE tag as the converted page keeps it: inside a comment, so that the
// copy's links resolve against its own folder. False for an empty tag.
bool CommentOutTag(std::string& tag);

// Whether a saved file of type group `fileType` whose name has `extension` is
// a script file: the download scans it as one, and the Convert Links pass
// converts it as one. A script served as a page is scanned as a page.
bool IsScriptFile(int fileType, std::string_view extension);

// A full address as an HTML attribute holds it: '&' written as "&amp;".
std::string AttributeText(std::string_view address);

}  // namespace qv

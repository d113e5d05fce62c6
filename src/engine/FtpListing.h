// FTP directory listings: which objects name directories, and the page of links
// a listing becomes. Pure text work.
#pragma once

#include <string>
#include <string_view>

namespace qv {

// An FTP object names a directory when it ends with '/', when its last '/'
// comes after its last '.', or when it has no '.' at all (an empty object is none).
bool IsFtpDirectory(std::string_view object);

// The name of a line of a Unix-style directory listing, and whether it is a
// directory; a line in another form is taken as the name. False for no entry.
bool ParseListLine(std::string_view line, std::string& name, bool& directory);

// The page that links every entry of a listing (directories end in '/');
// `entries` tells how many it holds.
std::string ListingPage(std::string_view listing, int& entries);

}  // namespace qv

// What a Content-Type header says about a file: its type group, the extension
// its local name should have, and which parser handles it.
#pragma once

#include <string>
#include <string_view>

namespace qv {

// The parser choice within a type group (a node's type handling).
enum TypeHandling : int {
    kHandlingGroup = 0,      // the group's usual parser (pages: the HTML scanner)
    kHandlingFirstOwn = 1,   // a parser of the type's own: XML, feeds, PDF, Flash, SVG, playlists
    kHandlingSecondOwn = 2,  // the other one: WML decks, VRML worlds
};

struct ContentTypeInfo {
    int fileType = 0;       // a group bit, 0 none
    std::string extension;  // empty when the type names none
    int handling = kHandlingGroup;
    bool text = false;  // the type contains "text/"
};

// Classifies a Content-Type value ("text/html; charset=utf-8") by the built-in
// extension lists (not a project's edited ones).
ContentTypeInfo ClassifyContentType(std::string_view contentType);

// The file name a Content-Disposition value gives ("filename", else "name"),
// reduced to a plain name that cannot leave its folder; empty when none.
std::string DispositionFileName(std::string_view disposition);

}  // namespace qv

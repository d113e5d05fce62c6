// What a Content-Type header says about a file: its type group, the extension
// its local name should have, and which parser handles it.
#pragma once

#include <string>
#include <string_view>

#include "project/FileExt.h"

namespace qv {

struct ContentTypeInfo {
    int fileType = 0;               // a group bit, 0 none
    std::string extension;          // empty when the type names none
    int handling = kHandlingUsual;  // a TypeHandling
    bool text = false;              // the type contains "text/"
};

// Classifies a Content-Type value ("text/html; charset=utf-8") by the built-in
// extension lists (not a project's edited ones).
ContentTypeInfo ClassifyContentType(std::string_view contentType);

// The file name a Content-Disposition value gives ("filename", else "name"),
// reduced to a plain name that cannot leave its folder; empty when none.
std::string DispositionFileName(std::string_view disposition);

}  // namespace qv

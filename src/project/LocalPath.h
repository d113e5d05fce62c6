// Local paths inside the program, its contents tree and its project files use
// backslash separators, so that stored projects read the same everywhere.
// These two functions are the only crossings between that form and the native
// form used wherever the file system is touched or a path is shown.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace qv {

inline std::string InternalPath(std::string_view native) {
    std::string out(native);
    std::replace(out.begin(), out.end(), '/', '\\');
    return out;
}

inline std::string NativePath(std::string_view internal) {
    std::string out(internal);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

}  // namespace qv

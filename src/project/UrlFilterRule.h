// One URL filter rule of a project. How rules match addresses belongs to the
// download scope; the settings record, the project file and templates keep the list.
#pragma once

#include <string>
#include <vector>

#include "project/AsciiText.h"

namespace qv {

constexpr int kAllProtocols = 15;  // the four protocol bits

struct UrlFilterRule {
    int action = 1;                 // 0 exclude; any other value includes
    int protocols = kAllProtocols;  // else exactly one protocol bit
    std::string host;               // "Server"; empty = any
    std::string folder;             // "Directory"; empty = any
    std::string file;               // "File name"; empty = any

    bool IsInclude() const { return action != 0; }

    // Patterns compare without regard to case.
    friend bool operator==(const UrlFilterRule& a, const UrlFilterRule& b) {
        return a.action == b.action && a.protocols == b.protocols && EqualsNoCase(a.host, b.host) &&
               EqualsNoCase(a.folder, b.folder) && EqualsNoCase(a.file, b.file);
    }
};

using UrlFilterRules = std::vector<UrlFilterRule>;

}  // namespace qv

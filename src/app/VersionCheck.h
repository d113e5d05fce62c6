// The check for a newer version of the program: when one is due, what the
// version description says, and whether its version is newer than ours.
#pragma once

#include <string>
#include <string_view>

namespace qv {

constexpr const char* kProgramVersion = "6.0";
// Where the version description is asked for unless the program option
// "VersionCheckAddress" names another place (a reserved name that never
// answers: the program's own endpoint is set by its packagers).
constexpr const char* kDefaultVersionCheckAddress = "https://quarvel.example/version/";
constexpr const char* kVersionFileName = "qv_pro_version.xml";

struct VersionDescription {
    bool valid = false;  // the text is XML with a "product" element
    std::string version;
    std::string features;
    std::string downloadPage;  // "url" of the "download" element
};
VersionDescription ReadVersionDescription(std::string_view xml);

// Whether `offered` ("6.1", "7.0.2") is a later version than `own`.
bool IsNewerVersion(std::string_view offered, std::string_view own = kProgramVersion);

}  // namespace qv

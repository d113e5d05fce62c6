// The user's special folders. Paths are native, UTF-8, without a trailing slash.
#pragma once

#include <string>

namespace qv {

// The user's documents folder.
std::string DocumentsFolder();
// The program's data folder "_qv_pro" in the user's data folder; created when
// missing. Empty when it cannot be created.
std::string DataFolder();
// The program's own URL cache folder under the user's cache folder.
std::string UrlCacheFolder();
// The folder that holds the running program.
std::string ProgramFolder();

}  // namespace qv

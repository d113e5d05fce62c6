// Expansion of the date and time macros of a project's download folder.
#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <string_view>

namespace qv {

// Source of the current local time; tests pass a fixed one.
using LocalClock = std::function<std::tm()>;
std::tm SystemLocalTime();

// Replaces every "[%d]" by MMDDYY and every "[%t]" by HH_MM_SS of `now`.
std::string ExpandFolderMacros(std::string_view dir, const std::tm& now);
// Reads the clock once and expands with that time.
std::string ExpandFolderMacros(std::string_view dir, const LocalClock& clock = SystemLocalTime);

}  // namespace qv

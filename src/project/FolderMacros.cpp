/*
 * Expands date and time macros in folder names: "[%d]" becomes month, day and two-digit year, and
 * "[%t]" becomes hours, minutes and seconds, taken from a given local time or a clock callable.
 */
#include "project/FolderMacros.h"

#include <cstdio>

#include "project/AsciiText.h"

namespace qv {

std::tm SystemLocalTime() {
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    return local;
}

std::string ExpandFolderMacros(std::string_view dir, const std::tm& now) {
    std::string out(dir);
    char text[64];
    // tm_year counts from 1900; the two-digit year is what is left after the century.
    std::snprintf(text, sizeof text, "%02d%02d%02d", now.tm_mon + 1, now.tm_mday,
                  ((now.tm_year % 100) + 100) % 100);
    // tm_mon 2, tm_mday 7 and tm_year 124 give "030724"; 14, 5 and 9 for the time give "14_05_09"
    // below.
    ReplaceAll(out, "[%d]", text);
    std::snprintf(text, sizeof text, "%02d_%02d_%02d", now.tm_hour, now.tm_min, now.tm_sec);
    ReplaceAll(out, "[%t]", text);
    return out;
}

std::string ExpandFolderMacros(std::string_view dir, const LocalClock& clock) {
    return ExpandFolderMacros(dir, clock());
}

}  // namespace qv

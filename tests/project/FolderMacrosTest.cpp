/*
 * Checks ExpandFolderMacros. [%d] becomes month, day and two-digit year, and [%t] becomes
 * hour_minute_second. Any other bracketed form is left as written, and an injected clock is read
 * once per call.
 */
#include <gtest/gtest.h>

#include "project/FolderMacros.h"

namespace qv {
namespace {

// tm_year counts from 1900 and tm_mon from 0; the remaining fields stay zero.
std::tm LocalTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

TEST(FolderMacros, ExpandsDateAndTimeEverywhere) {
    const std::tm t = LocalTime(2015, 3, 5, 14, 7, 9);
    // For 5 March 2015 the month, day and year give 03, 05 and 15, so [%d] becomes 030515.
    EXPECT_EQ(ExpandFolderMacros("C:\\Sites\\[%d]\\", t), "C:\\Sites\\030515\\");
    EXPECT_EQ(ExpandFolderMacros("[%t]", t), "14_07_09");
    EXPECT_EQ(ExpandFolderMacros("a[%d]b[%t]c[%d]", t), "a030515b14_07_09c030515");
    EXPECT_EQ(ExpandFolderMacros("no macros [%x] [%D]", t), "no macros [%x] [%D]");
}

TEST(FolderMacros, TwoDigitYearsAcrossCenturies) {
    EXPECT_EQ(ExpandFolderMacros("[%d]", LocalTime(1999, 12, 31, 0, 0, 0)), "123199");
    EXPECT_EQ(ExpandFolderMacros("[%d]", LocalTime(2000, 1, 1, 0, 0, 0)), "010100");
    // Only the last two digits of the year are kept, so 2000 and 2100 both give 00.
    EXPECT_EQ(ExpandFolderMacros("[%d]", LocalTime(2100, 1, 1, 0, 0, 0)), "010100");
}

TEST(FolderMacros, ReadsTheInjectedClockOnce) {
    int calls = 0;
    const LocalClock clock = [&] {
        ++calls;
        return LocalTime(2026, 12, 13, 23, 59, 59);
    };
    EXPECT_EQ(ExpandFolderMacros("[%d]_[%t]_[%t]", clock), "121326_23_59_59_23_59_59");
    // One read serves all three macros, so every macro in a path shows the same instant.
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace qv

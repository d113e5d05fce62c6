// The quick settings of the command bar: fields that show and change the
// open project's connections, level limits, time-out, retries and pause.
#pragma once

#include <optional>

namespace qv {

struct ProjectSettings;

enum QuickSetting : int {
    kQuickThreads = 32930,
    kQuickLimitLevels = 32931,
    kQuickMaxLevels = 32932,
    kQuickLimitOffsiteLevels = 32933,
    kQuickMaxOffsiteLevels = 32934,
    kQuickTimeout = 32935,
    kQuickRetries = 32936,
    kQuickPause = 32937,
};

struct QuickRange {
    int low;
    int high;
};
// The range of a field; the two checks take 0 or 1.
QuickRange RangeOf(QuickSetting field);

// The value a field shows for the project.
int QuickValue(const ProjectSettings& s, QuickSetting field);

// Writes a value typed into a field: only one in range that differs from the
// project's, and a level number only while its check is on. True when the
// settings changed (the project is then modified).
bool ApplyQuickSetting(ProjectSettings& s, QuickSetting field, int value);

}  // namespace qv

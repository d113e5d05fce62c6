#include "ui/QuickSettings.h"

#include "project/ProjectSettings.h"

namespace qv {

namespace {

int ProjectSettings::*MemberOf(QuickSetting field) {
    switch (field) {
        case kQuickThreads:
            return &ProjectSettings::threads;
        case kQuickLimitLevels:
            return &ProjectSettings::limitLevels;
        case kQuickMaxLevels:
            return &ProjectSettings::maxLevels;
        case kQuickLimitOffsiteLevels:
            return &ProjectSettings::limitOffsiteLevels;
        case kQuickMaxOffsiteLevels:
            return &ProjectSettings::maxOffsiteLevels;
        case kQuickTimeout:
            return &ProjectSettings::timeout;
        case kQuickRetries:
            return &ProjectSettings::retries;
        case kQuickPause:
            return &ProjectSettings::pauseSeconds;
    }
    return nullptr;
}

}  // namespace

QuickRange RangeOf(QuickSetting field) {
    switch (field) {
        case kQuickThreads:
            return {1, 100};
        case kQuickLimitLevels:
        case kQuickLimitOffsiteLevels:
            return {0, 1};
        case kQuickMaxLevels:
        case kQuickMaxOffsiteLevels:
            return {0, 32000};
        case kQuickTimeout:
            return {10, 600};
        case kQuickRetries:
            return {0, 100};
        case kQuickPause:
            return {0, 3600};
    }
    return {0, 0};
}

int QuickValue(const ProjectSettings& s, QuickSetting field) {
    const auto member = MemberOf(field);
    return member ? s.*member : 0;
}

bool ApplyQuickSetting(ProjectSettings& s, QuickSetting field, int value) {
    const QuickRange range = RangeOf(field);
    const auto member = MemberOf(field);
    if (!member || value < range.low || value > range.high || s.*member == value) {
        return false;
    }
    if (field == kQuickMaxLevels && !s.limitLevels) {
        return false;  // typed while its check is off
    }
    s.*member = value;
    return true;
}

}  // namespace qv

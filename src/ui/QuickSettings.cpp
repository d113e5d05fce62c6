#include "ui/QuickSettings.h"

#include "project/ProjectSettings.h"

namespace qv {

namespace {

struct QuickField {
    QuickSetting field;
    int ProjectSettings::*member;
    QuickRange range;
};

// Each field, the setting it shows and its range (the checks take 0 or 1).
constexpr QuickField kFields[] = {
    {kQuickThreads, &ProjectSettings::threads, {1, 100}},
    {kQuickLimitLevels, &ProjectSettings::limitLevels, {0, 1}},
    {kQuickMaxLevels, &ProjectSettings::maxLevels, {0, 32000}},
    {kQuickLimitOffsiteLevels, &ProjectSettings::limitOffsiteLevels, {0, 1}},
    {kQuickMaxOffsiteLevels, &ProjectSettings::maxOffsiteLevels, {0, 32000}},
    {kQuickTimeout, &ProjectSettings::timeout, {10, 600}},
    {kQuickRetries, &ProjectSettings::retries, {0, 100}},
    {kQuickPause, &ProjectSettings::pauseSeconds, {0, 3600}},
};

const QuickField* Find(QuickSetting field) {
    for (const QuickField& f : kFields) {
        if (f.field == field) {
            return &f;
        }
    }
    return nullptr;
}

}  // namespace

QuickRange RangeOf(QuickSetting field) {
    const QuickField* f = Find(field);
    return f ? f->range : QuickRange{0, 0};
}

int QuickValue(const ProjectSettings& s, QuickSetting field) {
    const QuickField* f = Find(field);
    return f ? s.*(f->member) : 0;
}

bool ApplyQuickSetting(ProjectSettings& s, QuickSetting field, int value) {
    const QuickField* f = Find(field);
    if (!f || value < f->range.low || value > f->range.high || s.*(f->member) == value) {
        return false;
    }
    if (field == kQuickMaxLevels && !s.limitLevels) {
        return false;  // typed while its check is off
    }
    s.*(f->member) = value;
    return true;
}

}  // namespace qv

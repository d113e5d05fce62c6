// Settings templates: a project's settings as text lines ("KEY \t\tvalue").
#pragma once

#include <string>
#include <string_view>

namespace qv {

struct ProjectSettings;

// How a template key's value is written.
enum class TemplateForm { kUnknown, kText, kInt, kFlag, kReal, kChar, kSpecial };

class SettingsTemplate {
  public:
    // The form of `key` (any case); kUnknown for a text that is no key.
    static TemplateForm FormOf(std::string_view key);
    // The key as the table spells it; empty for no key.
    static std::string_view KeyName(std::string_view key);
    // Creates or replaces the file; false when it cannot be written.
    static bool Write(const std::string& path, const ProjectSettings& settings);
    // Reads over the given settings (no reset first). False when the file cannot
    // be opened, holds no known key, or has a malformed filter or extension line.
    static bool Read(const std::string& path, ProjectSettings& settings);
    // The same over text held in memory.
    static bool ReadText(const std::string& text, ProjectSettings& settings);
    static std::string Text(const ProjectSettings& settings);
};

}  // namespace qv

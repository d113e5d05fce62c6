// Settings templates: a project's settings as text lines ("KEY \t\tvalue").
#pragma once

#include <string>

namespace qv {

struct ProjectSettings;

class CQVTempl {
  public:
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

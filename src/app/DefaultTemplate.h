// The default template of new projects ("default.qvt").
#pragma once

#include <string>

namespace qv {

struct ProgramOptions;
struct ProjectSettings;

// "Set As Default": writes default.qvt into "LastDir", else the current
// project's folder, else the program's folder, and makes it the template of new
// projects. Returns the file written, or empty when it could not be written.
std::string SetAsDefaultTemplate(ProgramOptions& options, const ProjectSettings& settings,
                                 const std::string& projectPath, const std::string& programFolder);

// Reads the default template over `settings` when one is chosen. False with
// `message` set ("Cannot open the file '...'.") when it cannot be read.
bool ApplyDefaultTemplate(const ProgramOptions& options, ProjectSettings& settings,
                          std::string& message);

}  // namespace qv

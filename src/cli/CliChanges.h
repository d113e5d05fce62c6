// quarvel-cli --changes: what the project's last download changed in the copy,
// from the list it kept beside its report.
#pragma once

#include <ostream>

#include "project/ProjectSettings.h"

namespace qv {

// Prints the changes as text or as one JSON document; false (with a message
// on `err`) when the project has no list or it cannot be read.
bool PrintCopyChanges(const ProjectSettings& settings, bool json, std::ostream& out,
                      std::ostream& err);

}  // namespace qv

// The terminal program's work: arguments to a project, a download, a report.
#pragma once

#include <atomic>
#include <iosfwd>
#include <string>
#include <vector>

#include "cli/Progress.h"

namespace qv {

enum CliExit : int {
    kExitCompleted = 0,
    kExitFailedFiles = 1,
    kExitStopped = 2,
    kExitBadArguments = 3,
};

// Runs quarvel-cli with `args` (without the program name). `interrupts` counts
// the user's Ctrl-C presses: the first stops the download as the Stop command
// does; the project is saved either way. A second one while a web archive is
// open ends the process (exit status kExitStopped) once the archive is closed
// with its index (SessionArchive::OpenCount tells a signal handler to leave that
// to the run). On a `terminal` the download is shown as a live status block.
int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
           const std::atomic<int>& interrupts, const CliTerminal& terminal = {});

}  // namespace qv

// quarvel-cli's exports: one kind of the project written out, with its
// progress on a terminal and Ctrl-C as the stop.
#pragma once

#include <atomic>
#include <ostream>

#include "export/ProjectExport.h"

namespace qv {

// Runs `request` on the tree and says how it ended; true when it was written.
// `incomplete` is set when files that could not be read were left out. A
// Ctrl-C, also one pressed before, stops it.
bool RunCliExport(const ContentsTree& tree, const ExportRequest& request, DownloadLog* log,
                  bool quiet, bool live, std::ostream& out, std::ostream& err,
                  const std::atomic<int>& interrupts, bool& incomplete);

}  // namespace qv

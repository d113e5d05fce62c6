// An encrypted project in a terminal run: unpacked before it is read, with
// the password from QUARVEL_PROJECT_PASSWORD or typed on the terminal, and
// packed again when the run ends, as its settings ask.
#pragma once

#include <ostream>
#include <string>
#include <utility>

#include "cli/Progress.h"

namespace qv {

struct ProjectSettings;
class ContentsTree;

// The environment variable that may hold an encrypted project's password.
inline constexpr const char* kProjectPasswordVariable = "QUARVEL_PROJECT_PASSWORD";

// Unpacks `projectFile` when it is packed. False (with the reason on `err`)
// when it stays packed: no password to be had, a wrong one, or a damaged
// archive. `password` holds the one that worked.
bool UnpackProjectFile(const std::string& projectFile, std::string& password,
                       const CliTerminal& terminal, std::ostream& err, bool quiet);

// Unpacks the archive of downloaded files of the project opened from
// `projectFile`, when its settings keep them packed. False when the archive
// is there and could not be unpacked whole.
bool UnpackDownloadedFiles(const std::string& projectFile, ProjectSettings& settings,
                           const ContentsTree& tree, const CliTerminal& terminal, std::ostream& err,
                           bool quiet);

// Packs the project as its settings ask when the object goes, whichever way
// the run ends: the file at `projectFile` (where the run saves it) when there
// is one, else the one it was opened from.
class RepackOnExit {
  public:
    RepackOnExit(const std::string& projectFile, std::string openedFile,
                 const ProjectSettings& settings, const ContentsTree& tree, std::ostream& err,
                 bool quiet)
        : projectFile_(projectFile),
          openedFile_(std::move(openedFile)),
          settings_(settings),
          tree_(tree),
          err_(err),
          quiet_(quiet) {}
    ~RepackOnExit();
    RepackOnExit(const RepackOnExit&) = delete;
    RepackOnExit& operator=(const RepackOnExit&) = delete;

  private:
    const std::string& projectFile_;
    std::string openedFile_;
    const ProjectSettings& settings_;
    const ContentsTree& tree_;
    std::ostream& err_;
    bool quiet_;
};

}  // namespace qv

// The compiled help export: a contents file (.hhc) and a project file (.hhp)
// written beside the project file, compiled by chmcmd (Free Pascal's CHM
// compiler) into one .chm file, and removed again.
//
// The compiler runs as a child process with an argument vector, its output
// kept for the failure message; a stop ends it. The .chm is compiled beside
// its destination and moved into place only when the compiler made it, so
// an earlier result stays when the export fails or is stopped.
#pragma once

#include <functional>
#include <ostream>
#include <string>

#include "export/ProjectExport.h"

namespace qv {

class ContentsTree;

// The files of one help export. Paths are native.
struct HelpLayout {
    std::string baseFolder;    // the project file's folder, ending in '/'; paths are relative to it
    std::string filesRoot;     // where the saved files are taken from (ending in '/'; empty: any)
    std::string contentsFile;  // <project>.hhc beside the project file
    std::string projectFile;   // <project>.hhp beside the project file
    std::string compiledFile;  // what the compiler writes: the destination's staged name
    std::string title;         // the project's title
};

// The layout of `request` (its paths absolute): the project file's name
// without its extension names the two input files ("project" when the
// project has no file, which then lie in the download folder).
HelpLayout HelpLayoutFor(const ExportRequest& request);

// Called at every second node; false stops the walk.
using HelpStep = std::function<bool()>;

// The contents file: the tree in pre-order as nested lists, one entry for the
// root and one for each saved HTML page other than a style sheet. False when
// the walk was stopped or the stream failed.
bool WriteHelpContents(const ContentsTree& tree, const HelpLayout& layout, std::ostream& out,
                       const HelpStep& step);
// The project file: the options, then every saved file in level order.
bool WriteHelpProject(const ContentsTree& tree, const HelpLayout& layout, std::ostream& out,
                      const HelpStep& step);

// The compiler: `stored` (the program option) when it names a program that
// can be run, else "chmcmd" in a folder of `searchPath` (PATH's form). Empty
// when there is none.
std::string FindHelpCompiler(const std::string& stored, const std::string& searchPath);
// The same with the process's PATH.
std::string FindHelpCompiler(const std::string& stored);

// The reason of an export that found no compiler.
inline constexpr const char* kNoHelpCompiler =
    "No CHM compiler was found: install chmcmd (Debian package fp-utils) or choose its "
    "path in the export wizard.";

// Writes both files, compiles them into request.target and removes them.
// The progress runs over twice the node count: the two walks move its first
// half; while the compiler runs it moves from the half on every 100 ms, and a
// stop ends the compiler.
ExportOutcome CompileHelpFile(const ContentsTree& tree, const ExportRequest& request,
                              const ExportProgress& progress);

}  // namespace qv

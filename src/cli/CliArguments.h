// quarvel-cli's command line: the arguments it names, read and checked, and
// what the familiar options of other mirroring tools set in a project.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/Progress.h"
#include "export/ProjectExport.h"
#include "project/UrlFilterRule.h"

namespace qv {

struct ProjectSettings;

// --mode preview: the project's start addresses, pages only.
constexpr int kPreviewMode = 0;

struct Arguments {
    std::vector<std::string> urls;
    std::string projectFile;  // an existing project or template to open
    std::string output;
    std::string project;
    std::string templateFile;
    std::vector<std::string> sets;
    bool download = false;
    std::optional<int> mode;  // a StartMode, or kPreviewMode
    bool convert = false;
    bool info = false;
    bool tree = false;
    bool check = false;    // whether every link of the saved copy leads to a saved file
    bool changes = false;  // what the last download changed in the copy
    bool json = false;     // --info, --tree, --check and --changes as JSON
    bool quiet = false;
    bool showSecrets = false;  // --info and --tree show passwords as stored
    // The familiar options that change lists and texts rather than one value.
    UrlFilterRules filters;  // --include, --exclude
    std::vector<std::string> accept, reject;
    std::optional<std::string> userAgent;
    std::optional<std::string> user;
    std::string passwordFile;
    bool noRobots = false;
    // --export KIND DEST: the project written out to DEST.
    std::string exportKind;
    std::string exportTo;
    // --warc FILE: every HTTP request and response of the download as WARC
    // records in FILE, indexed in WarcIndexPath(FILE).
    std::string warc;
};

// The export kind of --export's name: folder, zip, mht, sitemap, list, cache.
std::optional<ExportKind> ExportKindByName(std::string_view name);

// Reads the arguments (without the program name); false with `error` set on
// a bad one.
bool ParseArguments(const std::vector<std::string>& args, Arguments& a, std::string& error);

// The URL filters, file types, agent and user name the arguments choose,
// written over the project's (after templates and --set).
void ApplyArgumentChoices(const Arguments& a, ProjectSettings& s);

// The password for --user or --password-file: the file's first line, else
// QUARVEL_PASSWORD, else asked for on the terminal. Nullopt with `error` set
// when there is none.
std::optional<std::string> ReadPassword(const Arguments& a, const CliTerminal& terminal,
                                        std::string& error);

}  // namespace qv

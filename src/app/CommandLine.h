// The program's command line: one project file and the switches -D, -E, -SHUT, -DISC, -CONV.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qv {

struct CommandLine {
    static constexpr std::size_t kMaxFileName = 1039;

    std::string fileName;       // full path of the project given, or empty
    bool projectGiven = false;  // a file name was on the command line
    bool download = false;      // -D
    bool exitAfter = false;     // -E
    bool shutdown = false;      // -SHUT
    bool disconnect = false;    // -DISC
    bool convert = false;       // -CONV

    // -E and -SHUT act with -D or -CONV; -DISC only with -D.
    bool ExitWhenDone() const { return exitAfter && (download || convert); }
    bool ShutdownWhenDone() const { return shutdown && (download || convert); }
    bool DisconnectWhenDone() const { return disconnect && download; }
};

// Parses a command-line text: blanks separate words, a word in double quotes
// is a file name that may hold blanks, unquoted words are switches (any case)
// or file names. Only the first file name counts; a relative one is taken
// from `programFolder`.
CommandLine ParseCommandLine(std::string_view text, const std::string& programFolder);

// The same rules over words the shell has already split (argv without the program name).
CommandLine ParseArguments(const std::vector<std::string>& args, const std::string& programFolder);

}  // namespace qv

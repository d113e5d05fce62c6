#include "app/CommandLine.h"

#include <filesystem>

#include "project/AsciiText.h"

namespace qv {

namespace {

// Records a switch; false when `word` is none.
bool ApplySwitch(CommandLine& cl, std::string_view word) {
    struct Switch {
        std::string_view name;
        bool CommandLine::*flag;
    };
    static constexpr Switch kSwitches[] = {
        {"-D", &CommandLine::download},    {"-E", &CommandLine::exitAfter},
        {"-SHUT", &CommandLine::shutdown}, {"-DISC", &CommandLine::disconnect},
        {"-CONV", &CommandLine::convert},
    };
    for (const Switch& s : kSwitches) {
        if (EqualsNoCase(word, s.name)) {
            cl.*s.flag = true;
            return true;
        }
    }
    return false;
}

void AddFileName(CommandLine& cl, std::string_view name) {
    if (cl.projectGiven || name.empty()) {
        return;
    }
    cl.fileName = std::string(name.substr(0, CommandLine::kMaxFileName));
    cl.projectGiven = true;
}

void MakeFullPath(CommandLine& cl, const std::string& programFolder) {
    if (!cl.projectGiven) {
        return;
    }
    std::filesystem::path path(cl.fileName);
    if (!path.is_absolute()) {
        path = std::filesystem::path(programFolder) / path;
    }
    cl.fileName = path.lexically_normal().string();
}

constexpr bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

}  // namespace

CommandLine ParseCommandLine(std::string_view text, const std::string& programFolder) {
    CommandLine cl;
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (IsBlank(text[pos])) {
            ++pos;
            continue;
        }
        if (text[pos] == '"') {
            const std::size_t close = text.find('"', pos + 1);
            const std::size_t end = close == std::string_view::npos ? text.size() : close;
            AddFileName(cl, text.substr(pos + 1, end - pos - 1));
            pos = end + 1;
            continue;
        }
        std::size_t end = pos;
        while (end < text.size() && !IsBlank(text[end])) {
            ++end;
        }
        const std::string_view word = text.substr(pos, end - pos);
        if (!ApplySwitch(cl, word)) {
            AddFileName(cl, word);
        }
        pos = end;
    }
    MakeFullPath(cl, programFolder);
    return cl;
}

CommandLine ParseArguments(const std::vector<std::string>& args, const std::string& programFolder) {
    CommandLine cl;
    for (const std::string& word : args) {
        if (!ApplySwitch(cl, word)) {
            AddFileName(cl, word);
        }
    }
    MakeFullPath(cl, programFolder);
    return cl;
}

}  // namespace qv

#include "cli/Cli.h"

#include <unistd.h>
#include <charconv>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <ostream>
#include <string_view>

#include "address/Address.h"
#include "app/SessionOptions.h"
#include "cli/JsonOutput.h"
#include "cli/Progress.h"
#include "contents/DownloadLog.h"
#include "contents/FormatSize.h"
#include "contents/ProjectFile.h"
#include "engine/DownloadSession.h"
#include "platform/SpecialFolders.h"
#include "project/AsciiText.h"
#include "project/FileExt.h"
#include "project/FolderMacros.h"
#include "project/LocalPath.h"
#include "project/SettingCheck.h"
#include "project/SettingsTemplate.h"
#include "session/SessionParser.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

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
    bool json = false;  // --info and --tree as JSON
    bool quiet = false;
    bool showSecrets = false;  // --info and --tree show passwords as stored
    // The familiar options that change lists and texts rather than one value.
    UrlFilterRules filters;  // --include, --exclude
    std::vector<std::string> accept, reject;
    std::optional<std::string> userAgent;
    std::optional<std::string> user;
    std::string passwordFile;
    bool noRobots = false;
};

bool LooksLikeProject(const std::string& arg) {
    const fs::path p(arg);
    const std::string ext = p.extension().string();
    return ext == ".qvp" || ext == ".qvt" || ext == ".qvb" ||
           (arg.find("://") == std::string::npos && fs::is_regular_file(p));
}

// --mode preview: the project's start addresses, pages only.
constexpr int kPreviewMode = 0;

std::optional<int> ModeByName(std::string_view name) {
    static const std::pair<std::string_view, int> kModes[] = {
        {"new", kNewDownload},   {"continue", kContinueDownload}, {"selected", kSelectedOnly},
        {"failed", kFailedOnly}, {"incomplete", kIncompleteOnly}, {"preview", kPreviewMode},
    };
    for (const auto& [n, m] : kModes) {
        if (n == name) {
            return m;
        }
    }
    return std::nullopt;
}

// A whole number from `low` to `high`.
std::optional<long long> WholeNumber(std::string_view text, long long low, long long high) {
    long long v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || v < low || v > high) {
        return std::nullopt;
    }
    return v;
}

// A size with an optional K, M or G (powers of 1024), in bytes.
std::optional<long long> SizeInBytes(std::string_view text) {
    long long unit = 1;
    if (!text.empty()) {
        switch (text.back()) {
            case 'k':
            case 'K':
                unit = 1LL << 10;
                break;
            case 'm':
            case 'M':
                unit = 1LL << 20;
                break;
            case 'g':
            case 'G':
                unit = 1LL << 30;
                break;
            default:
                break;
        }
    }
    const auto v =
        WholeNumber(unit == 1 ? text : text.substr(0, text.size() - 1), 0, (1LL << 50) / unit);
    return v ? std::optional<long long>(*v * unit) : std::nullopt;
}

// A duration with s, m or h (minutes without one), in whole minutes (seconds round up).
std::optional<long long> DurationInMinutes(std::string_view text) {
    long long seconds = 60;
    if (!text.empty() && (text.back() == 's' || text.back() == 'm' || text.back() == 'h')) {
        seconds = text.back() == 's' ? 1 : (text.back() == 'm' ? 60 : 3600);
        text.remove_suffix(1);
    }
    const auto v = WholeNumber(text, 1, 100LL * 365 * 24 * 3600 / seconds);
    return v ? std::optional<long long>((*v * seconds + 59) / 60) : std::nullopt;
}

// The familiar options of other mirroring tools, as the settings they set.
// Empty `error` and false: not one of them.
bool FamiliarOption(const std::string& arg, const std::string& value,
                    std::vector<std::string>& sets, std::string& error) {
    const auto bad = [&](const char* what) {
        error = "option " + arg + " needs " + what + ", not '" + value + "'";
        return false;
    };
    if (arg == "-l" || arg == "--depth") {
        const auto v = WholeNumber(value, 0, 32000);
        if (!v) {
            return bad("a link depth from 0 to 32000");
        }
        sets.insert(sets.end(), {"QV_LIM_L=1", "QV_MAX_L=" + std::to_string(*v)});
    } else if (arg == "-c" || arg == "--connections") {
        const auto v = WholeNumber(value, 1, 100);
        if (!v) {
            return bad("a number of connections from 1 to 100");
        }
        sets.push_back("QV_THREADS=" + std::to_string(*v));
    } else if (arg == "--max-files") {
        const auto v = WholeNumber(value, 0, 2147483647);
        if (!v) {
            return bad("a number of files");
        }
        sets.insert(sets.end(), {"QV_LIM_FQ=1", "QV_MAX_FQ=" + std::to_string(*v)});
    } else if (arg == "--max-size") {
        const auto v = SizeInBytes(value);
        if (!v) {
            return bad("a size such as 500K, 200M or 2G");
        }
        sets.insert(sets.end(), {"QV_LIM_DS=1", "QV_MAX_DS=" + std::to_string(*v)});
    } else if (arg == "--time-limit") {
        const auto v = DurationInMinutes(value);
        if (!v) {
            return bad("a duration such as 90s, 30m or 2h");
        }
        sets.insert(sets.end(), {"QV_LIM_TIME=1", "QV_MAX_TIME=" + std::to_string(*v)});
    } else {
        return false;
    }
    return true;
}

// Text settings hold at most this much.
constexpr std::size_t kMaxTextSetting = 256;

bool HasControlOrQuote(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '"';
    });
}

// A text typed for a setting: 1 to 256 characters, none of them a control
// character or a double quote (which request headers and templates cannot hold).
bool PlainText(const std::string& arg, const std::string& text, std::string& error) {
    if (text.empty() || text.size() > kMaxTextSetting || HasControlOrQuote(text)) {
        error = arg + " needs 1 to 256 characters without control characters or double quotes";
        return false;
    }
    return true;
}

// The URL filter rules of an --include or --exclude pattern. Without a '/',
// the pattern is a file name; otherwise it reads as an address, with or
// without its scheme: the host up to the first '/', then the folders, then a
// last name holding a '.' as the file name. A folder covers its subfolders.
bool AddFilterRules(const std::string& pattern, bool include, UrlFilterRules& rules,
                    std::string& error) {
    if (pattern.empty() || pattern.size() > kMaxTextSetting || HasControlOrQuote(pattern)) {
        error =
            "a filter pattern needs 1 to 256 characters without control characters or "
            "double quotes, not '" +
            pattern + "'";
        return false;
    }
    UrlFilterRule rule;
    rule.action = include ? 1 : 0;
    std::string_view rest = pattern;
    static constexpr std::pair<std::string_view, int> kSchemes[] = {{"http://", kProtoHttp},
                                                                    {"https://", kProtoHttps},
                                                                    {"ftp://", kProtoFtp},
                                                                    {"file://", kProtoFile}};
    bool schemed = false;
    for (const auto& [scheme, protocol] : kSchemes) {
        if (StartsWithNoCase(rest, scheme)) {
            rule.protocols = protocol;
            rest.remove_prefix(scheme.size());
            schemed = true;
            break;
        }
    }
    const std::size_t slash = rest.find('/');
    if (!schemed && slash == std::string_view::npos) {
        rule.file = std::string(rest);
    } else {
        rule.host = std::string(rest.substr(0, slash));
        std::string_view path =
            slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        const std::size_t last = path.rfind('/');
        const std::string_view name = last == std::string_view::npos ? path : path.substr(last + 1);
        if (name.find('.') != std::string_view::npos) {
            rule.file = std::string(name);
            path = last == std::string_view::npos ? std::string_view() : path.substr(0, last);
        }
        while (!path.empty() && path.back() == '/') {
            path.remove_suffix(1);
        }
        rule.folder = std::string(path);
    }
    if (rule.host.empty() && rule.folder.empty() && rule.file.empty() && !schemed) {
        error = "the filter pattern '" + pattern + "' names no host, folder or file";
        return false;
    }
    const auto add = [&](const UrlFilterRule& r) {
        if (std::find(rules.begin(), rules.end(), r) == rules.end()) {
            rules.push_back(r);
        }
    };
    add(rule);
    if (!rule.folder.empty() && rule.folder.back() != '*') {
        rule.folder += "/*";
        add(rule);
    }
    return true;
}

// The extensions of "pdf,.zip,*.mp4", without their dots, lower-cased.
bool AddExtensions(const std::string& list, std::vector<std::string>& into, std::string& error) {
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find(',', start);
        if (end == std::string::npos) {
            end = list.size();
        }
        std::string_view ext = TrimBlanks(std::string_view(list).substr(start, end - start));
        if (StartsWithNoCase(ext, "*.")) {
            ext.remove_prefix(2);
        } else if (!ext.empty() && ext.front() == '.') {
            ext.remove_prefix(1);
        }
        const bool plain = std::all_of(ext.begin(), ext.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '+';
        });
        if (ext.empty() || ext.size() > FileExtEntry::kMaxName || !plain) {
            error = "'" + list + "' is not a list of file extensions such as pdf,zip,mp4";
            return false;
        }
        into.push_back(ToLowerAscii(ext));
        start = end + 1;
    }
    return true;
}

// --accept: the extensions given, and no other but those of pages (pages are
// read for their links); --reject: never these. An extension no list holds
// joins the "Other" group.
void ApplyExtensionChoices(const Arguments& a, ProjectSettings& s) {
    const auto listed = [](const std::vector<std::string>& exts, std::string_view name) {
        return std::any_of(exts.begin(), exts.end(),
                           [&](const std::string& e) { return EqualsNoCase(e, name); });
    };
    const auto addMissing = [&](const std::vector<std::string>& exts, bool enabled) {
        for (const std::string& ext : exts) {
            bool found = false;
            for (const FileExtList& list : s.fileExtLists) {
                found = found || FindEntry(list, ext) != nullptr;
            }
            if (!found) {
                s.fileExtLists[GroupSlot(kGroupOther)].emplace_back(ext, enabled);
            }
        }
    };
    if (!a.accept.empty()) {
        addMissing(a.accept, true);
        for (int slot = 0; slot < kGroupCount; ++slot) {
            if (kGroupSlots[slot] == kGroupHtml) {
                continue;
            }
            for (FileExtEntry& e : s.fileExtLists[slot]) {
                e.enabled = listed(a.accept, e.Name()) ? 1 : 0;
                if (e.enabled) {
                    s.fileTypes |= kGroupSlots[slot];
                }
            }
        }
        s.fileTypes |= kGroupHtml;
    }
    addMissing(a.reject, false);
    for (FileExtList& list : s.fileExtLists) {
        for (FileExtEntry& e : list) {
            if (listed(a.reject, e.Name())) {
                e.enabled = 0;
            }
        }
    }
}

bool IsFamiliarOption(std::string_view arg) {
    return arg == "-l" || arg == "--depth" || arg == "-c" || arg == "--connections" ||
           arg == "--max-files" || arg == "--max-size" || arg == "--time-limit";
}

// False with `error` set on a bad argument.
// "--depth=3" as "--depth 3", for the long options that take a value.
std::vector<std::string> SplitLongOptions(const std::vector<std::string>& given) {
    static constexpr std::string_view kTakeValues[] = {
        "--output",        "--project",   "--template", "--set",        "--depth",
        "--connections",   "--max-files", "--max-size", "--time-limit", "--include",
        "--exclude",       "--accept",    "--reject",   "--user-agent", "--user",
        "--password-file", "--password",  "--mode"};
    std::vector<std::string> args;
    for (const std::string& arg : given) {
        const std::size_t eq = arg.find('=');
        if (arg.starts_with("--") && eq != std::string::npos &&
            std::find(std::begin(kTakeValues), std::end(kTakeValues),
                      std::string_view(arg).substr(0, eq)) != std::end(kTakeValues)) {
            args.push_back(arg.substr(0, eq));
            args.push_back(arg.substr(eq + 1));
        } else {
            args.push_back(arg);
        }
    }
    return args;
}

bool ParseArguments(const std::vector<std::string>& given, Arguments& a, std::string& error) {
    const std::vector<std::string> args = SplitLongOptions(given);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        auto value = [&](std::string& into) {
            if (i + 1 >= args.size()) {
                error = "option " + arg + " needs a value";
                return false;
            }
            into = args[++i];
            return true;
        };
        std::string v;
        if (arg == "-o" || arg == "--output") {
            if (!value(a.output))
                return false;
        } else if (arg == "-p" || arg == "--project") {
            if (!value(a.project))
                return false;
        } else if (arg == "-t" || arg == "--template") {
            if (!value(a.templateFile))
                return false;
        } else if (arg == "--set") {
            if (!value(v))
                return false;
            const std::size_t eq = v.find('=');
            if (eq == 0 || eq == std::string::npos) {
                error = "--set needs KEY=VALUE, not '" + v + "'";
                return false;
            }
            a.sets.push_back(v);
        } else if (IsFamiliarOption(arg)) {
            if (!value(v) || !FamiliarOption(arg, v, a.sets, error))
                return false;
        } else if (arg == "--include" || arg == "--exclude") {
            if (!value(v) || !AddFilterRules(v, arg == "--include", a.filters, error))
                return false;
        } else if (arg == "--accept" || arg == "--reject") {
            if (!value(v) || !AddExtensions(v, arg == "--accept" ? a.accept : a.reject, error))
                return false;
        } else if (arg == "--user-agent" || arg == "--user") {
            if (!value(v) || !PlainText(arg, v, error))
                return false;
            if (arg == "--user" && v.find(':') != std::string::npos) {
                error = "--user needs a name without ':', which a login cannot carry";
                return false;
            }
            (arg == "--user" ? a.user : a.userAgent) = v;
        } else if (arg == "--password-file") {
            if (!value(a.passwordFile))
                return false;
        } else if (arg == "--password") {
            error =
                "a password on the command line can be read by other users: use "
                "--password-file FILE, the variable QUARVEL_PASSWORD, or the prompt of --user";
            return false;
        } else if (arg == "-np" || arg == "--no-parent") {
            a.sets.push_back("QV_DOWN=1");
        } else if (arg == "--offsite-images") {
            a.sets.push_back("QV_IMAGEALWAYS=1");
        } else if (arg == "--no-robots") {
            a.noRobots = true;
        } else if (arg == "-D" || arg == "--download") {
            a.download = true;
        } else if (arg == "--mode") {
            if (!value(v))
                return false;
            a.mode = ModeByName(v);
            if (!a.mode) {
                error = "unknown mode '" + v + "'";
                return false;
            }
        } else if (arg == "-CONV" || arg == "--convert") {
            a.convert = true;
        } else if (arg == "--info") {
            a.info = true;
        } else if (arg == "--tree") {
            a.tree = true;
        } else if (arg == "--json") {
            a.json = true;
        } else if (arg == "--show-secrets") {
            a.showSecrets = true;
        } else if (arg == "-q" || arg == "--quiet") {
            a.quiet = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            error = "unknown option " + arg;
            return false;
        } else if (std::error_code ec;
                   arg.find("://") == std::string::npos && fs::is_directory(arg, ec)) {
            error = "'" + arg +
                    "' is a folder: give a project file (.qvp), a template (.qvt) or a start "
                    "address (http://" +
                    arg + " for the site of that name)";
            return false;
        } else if (LooksLikeProject(arg)) {
            if (!a.projectFile.empty()) {
                error = "only one project can be opened at a time";
                return false;
            }
            a.projectFile = arg;
        } else {
            a.urls.push_back(arg);
        }
    }
    if (a.urls.empty() == a.projectFile.empty()) {
        error = a.urls.empty() ? "give start addresses or a project file"
                               : "give either start addresses or a project file, not both";
        return false;
    }
    if (a.urls.size() > kMaxStartUrls) {
        error = "at most " + std::to_string(kMaxStartUrls) + " start addresses";
        return false;
    }
    if (a.json && !a.info && !a.tree) {
        error = "--json changes what --info and --tree print: give one of them or both";
        return false;
    }
    a.quiet = a.quiet || a.json;  // nothing but the document on the output
    return true;
}

class TerminalUi : public ProjectFileUi {
  public:
    TerminalUi(std::ostream& err, bool quiet) : err_(err), quiet_(quiet) {}
    void Error(const std::string& message) override {
        err_ << "quarvel-cli: " << MaskSecrets(message) << '\n';
    }
    // Nothing is asked in a terminal run: the answer is always No. For a
    // damaged project the user learns where its backup copy is instead.
    bool Ask(const std::string& question) override {
        if (!backupOf_.empty() && question == "Do you want to load the project backup copy?") {
            err_ << "quarvel-cli: the project's backup copy is '" << BackupName(backupOf_)
                 << "'; copy it over '" << backupOf_ << "' to go on from it\n";
        } else {
            err_ << "quarvel-cli: " << question << " (answered No)\n";
        }
        return false;
    }
    // The project being opened, whose backup copy a damaged file points to.
    void SetProject(const std::string& path) { backupOf_ = path; }
    void Log(const std::string& line) override {
        if (!quiet_) {
            err_ << MaskSecrets(line) << '\n';
        }
    }

  private:
    std::ostream& err_;
    bool quiet_;
    std::string backupOf_;
};

// Reading template text starts the start-address list afresh; the list is put
// back after a text that names none (and addresses given here always win).
struct StartList {
    explicit StartList(const ProjectSettings& s)
        : urls(s.startUrls), count(s.urlCount), single(s.singleUrl) {}
    void Restore(ProjectSettings& s) const {
        s.startUrls = urls;
        s.urlCount = count;
        s.singleUrl = single;
    }
    decltype(ProjectSettings::startUrls) urls;
    int count, single;
};

// A folder typed by the user, in the internal form with its final separator.
// Project files keep '\\' as their separator, so a folder whose name holds a
// backslash cannot be kept as given: refused with `error` set.
bool FolderSetting(const std::string& typed, std::string& folder, std::string& error) {
    if (typed.find('\\') != std::string::npos) {
        error = "the folder '" + typed +
                "' has a backslash in its name, which project files use to separate folders; "
                "choose a folder without one";
        return false;
    }
    std::error_code ec;
    const fs::path absolute = fs::absolute(typed.empty() ? "." : typed, ec);
    if (ec) {
        error = "cannot use the folder '" + typed + "': " + ec.message();
        return false;
    }
    folder = InternalPath(absolute.lexically_normal().string());
    if (folder.empty() || folder.back() != '\\') {
        folder += '\\';
    }
    return true;
}

// Whether files can be written into `folder` (native; `what` goes there): the folder, or the
// nearest folder above it that exists, when the download is to create it.
bool CheckWritableFolder(const std::string& folder, std::string_view what, std::string& error) {
    std::error_code ec;
    fs::path p = fs::absolute(folder, ec);
    while (!ec && !fs::exists(p, ec) && p.has_relative_path()) {
        p = p.parent_path();
    }
    if (ec) {
        error = "cannot use the folder '" + folder + "': " + ec.message();
        return false;
    }
    if (!fs::is_directory(p, ec)) {
        error = "'" + p.string() + "' is a file, not a folder: " + std::string(what) +
                " cannot go into '" + folder + "'";
        return false;
    }
    // A file made and removed again tells what permission bits alone do not
    // (the superuser, read-only and virtual file systems).
    std::string probe = (p / "qvXXXXXX").string();
    const int fd = mkstemp(probe.data());
    if (fd < 0) {
        error = "the folder '" + p.string() + "' cannot be written (" + std::strerror(errno) +
                "): " + std::string(what) + " cannot go into '" + folder + "'";
        return false;
    }
    close(fd);
    unlink(probe.c_str());
    return true;
}

// The template of new projects chosen in the program options ("UseTemplFile",
// "TemplFile"). One that cannot be read is said and passed over, as the desktop
// program does; one with a bad value is refused.
bool ReadNewProjectTemplate(const ProgramOptions& options, ProjectSettings& s, TerminalUi& ui) {
    if (!options.useTemplFile || options.templFile.empty()) {
        return true;
    }
    std::ifstream in(options.templFile, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string error;
    if (!in || !CheckTemplateText(text, error)) {
        if (!error.empty()) {
            ui.Error("the template of new projects '" + options.templFile + "', " + error);
            return false;
        }
        ui.Error("Cannot open the file '" + options.templFile + "'.");
        return true;
    }
    ProjectSettings read = s;
    if (SettingsTemplate::ReadText(text, read)) {
        s = read;
    } else {
        ui.Error("Cannot open the file '" + options.templFile + "'.");
    }
    return true;
}

bool ApplySettings(const Arguments& a, ProjectSettings& s, std::ostream& err) {
    const auto refuse = [&](const std::string& message) {
        err << "quarvel-cli: " << MaskSecrets(message) << '\n';
        return false;
    };
    if (!a.templateFile.empty()) {
        std::ifstream in(a.templateFile, std::ios::binary);
        std::error_code ec;
        if (!in || fs::is_directory(a.templateFile, ec)) {
            return refuse("Cannot open the file '" + a.templateFile + "'.");
        }
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        std::string error;
        if (!CheckTemplateText(text, error)) {
            return refuse("template '" + a.templateFile + "', " + error);
        }
        const StartList before(s);
        if (!SettingsTemplate::ReadText(text, s)) {
            return refuse("Cannot open the file '" + a.templateFile + "'.");
        }
        if (!a.urls.empty()) {
            before.Restore(s);
        }
    }
    for (const std::string& set : a.sets) {
        const std::size_t eq = set.find('=');
        const std::string key = set.substr(0, eq);
        const std::string value = set.substr(eq + 1);
        std::string error;
        if (!CheckSettingValue(key, value, error)) {
            return refuse(error);
        }
        const StartList before(s);
        if (!SettingsTemplate::ReadText(SettingLine(key, value), s)) {
            return refuse("not a setting: " + set);
        }
        if (!EqualsNoCase(key, "QV_START_URL")) {
            before.Restore(s);
        }
        // A folder typed here is a native path, taken as typed.
        if (const std::string typed = s.projectDir;
            EqualsNoCase(key, "QV_PROJECT_DIR") && !FolderSetting(typed, s.projectDir, error)) {
            return refuse(error);
        }
    }
    for (const UrlFilterRule& rule : a.filters) {
        if (std::find(s.urlFilters.begin(), s.urlFilters.end(), rule) == s.urlFilters.end()) {
            s.urlFilters.push_back(rule);
        }
    }
    ApplyExtensionChoices(a, s);
    if (a.userAgent) {
        s.agentType = kAgentCustom;
        s.agentCustom = *a.userAgent;
    }
    if (a.user) {
        s.userId = *a.user;
    }
    return true;
}

// The password for --user or --password-file: the file's first line, else
// QUARVEL_PASSWORD, else asked for on the terminal. Nullopt with `error` set
// when there is none.
std::optional<std::string> ReadPassword(const Arguments& a, const CliTerminal& terminal,
                                        std::string& error) {
    if (!a.passwordFile.empty()) {
        std::ifstream in(a.passwordFile, std::ios::binary);
        std::error_code ec;
        if (!in || fs::is_directory(a.passwordFile, ec)) {
            error = "cannot read the password file '" + a.passwordFile + "'";
            return std::nullopt;
        }
        std::string line;
        std::getline(in, line);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        return line;
    }
    if (const char* fromEnvironment = std::getenv("QUARVEL_PASSWORD")) {
        return std::string(fromEnvironment);
    }
    if (terminal.askPassword) {
        if (auto typed = terminal.askPassword("Password for " + *a.user + ": ")) {
            return typed;
        }
    }
    error = "--user " + *a.user +
            " needs a password: give --password-file FILE or set QUARVEL_PASSWORD (there is no "
            "terminal to ask on)";
    return std::nullopt;
}

// The host of a start address as a project title: without the user name and
// password that may come before it.
std::string TitleOf(const std::string& address) {
    const std::string title = WithoutCredentials(HostOf(address).value_or("project"));
    return title.empty() ? std::string("project") : title;
}

void PrintTree(ContentsTree& tree, std::ostream& out, bool showSecrets) {
    for (ContentsNode* n = tree.Root(); n; n = ContentsTree::NextPreOrder(n, tree.Root())) {
        if (n == tree.Root()) {
            continue;
        }
        const std::string line =
            n->StatusText() + '\t' + std::to_string(n->level == kNotSet ? -1 : n->level) + '\t' +
            PrintableText(n->Url()) + '\t' + PrintableText(NativePath(n->LocalPath()));
        out << (showSecrets ? line : MaskSecrets(line)) << '\n';
    }
}

void PrintInfo(const ProjectSettings& s, ContentsTree& tree, std::ostream& out, bool showSecrets) {
    if (showSecrets) {
        out << SettingsTemplate::Text(s);
    } else {
        ProjectSettings shown = s;
        for (std::string* secret : {&shown.password, &shown.zipPassword}) {
            if (!secret->empty()) {
                *secret = "***";
            }
        }
        out << MaskSecrets(SettingsTemplate::Text(shown));
    }
    const BranchStatistics st = tree.Root() ? tree.Statistics(tree.Root()) : BranchStatistics{};
    out << "\nAddresses: " << st.nodes << "\nDownloaded: " << st.downloaded << " ("
        << FormatSize(static_cast<std::uint64_t>(st.downloadedBytes))
        << ")\nFiltered out: " << st.filteredOut << "\nFailed: " << st.errors
        << "\nIncomplete: " << st.incomplete << '\n';
}

}  // namespace

int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
           const std::atomic<int>& interrupts, const CliTerminal& terminal) {
    Arguments a;
    std::string error;
    if (!ParseArguments(args, a, error)) {
        err << "quarvel-cli: " << MaskSecrets(error) << "\nTry 'quarvel-cli --help'.\n";
        return kExitBadArguments;
    }
    // The program options, as the desktop program reads them.
    const ProgramOptions options = ReadProgramOptions();
    const bool backup = options.backupProject != 0;
    TerminalUi ui(err, a.quiet);
    Progress progress(out, a.quiet, terminal);
    Project project;
    DownloadSession session(project, progress);
    session.Transfer().options = TransferOptionsFrom(options);
    ProjectSettings& s = project.Settings();
    std::string projectPath;
    bool download = true;
    if (!a.projectFile.empty()) {
        if (ClassifyFile(a.projectFile) == FileKind::kUnreadable) {
            ui.Error("Cannot open the file '" + a.projectFile + "'.");
            return kExitBadArguments;
        }
        ui.SetProject(a.projectFile);
        if (!OpenDocument(a.projectFile, s, project.Tree(), backup, ui, projectPath)) {
            return kExitBadArguments;
        }
        ui.SetProject({});
        if (!a.project.empty()) {
            projectPath = a.project;
        }
        // Opened only to look at it, unless a download is asked for.
        download = a.download || a.mode || !(a.info || a.tree || a.convert);
    } else {
        const SettingsDefaults defaults = options.ProjectDefaults(DocumentsFolder());
        s.Reset(&defaults);
        // A new project ends after 100,000 files unless told otherwise (a
        // template or --set): a site that makes pages without end cannot fill
        // the disk.
        s.limitFileCount = 1;
        s.maxFileCount = 100000;
        if (!ReadNewProjectTemplate(options, s, ui)) {
            return kExitBadArguments;
        }
        // The download folder and the title follow the command line (ApplySettings, below).
        s.projectDir.clear();
        for (std::size_t i = 0; i < a.urls.size(); ++i) {
            s.startUrls[i] = a.urls[i];
        }
        s.urlCount = static_cast<int>(a.urls.size());
        s.singleUrl = a.urls.size() == 1 ? 1 : 0;
        const std::string first = HasScheme(a.urls[0]) ? a.urls[0] : AddScheme(a.urls[0]);
        s.title = TitleOf(first);
    }
    if (!ApplySettings(a, s, err)) {
        return kExitBadArguments;
    }
    if (a.user || !a.passwordFile.empty()) {
        std::string why;
        const std::optional<std::string> password = ReadPassword(a, terminal, why);
        if (!password) {
            err << "quarvel-cli: " << why << '\n';
            return kExitBadArguments;
        }
        s.password = *password;
    }
    if (a.noRobots) {
        session.Transfer().options.obeyRobots = 0;
    }
    if (a.projectFile.empty()) {
        // The download folder: -o, else QV_PROJECT_DIR of --set or the
        // template, else the current folder.
        const bool dirSet = std::any_of(a.sets.begin(), a.sets.end(), [](const std::string& set) {
            return EqualsNoCase(set.substr(0, set.find('=')), "QV_PROJECT_DIR");
        });
        const std::string error = [&] {
            std::string why;
            if (!a.output.empty() && dirSet) {
                return std::string(
                    "-o and --set QV_PROJECT_DIR both name the download folder: give one");
            }
            if ((!a.output.empty() || s.projectDir.empty()) &&
                !FolderSetting(a.output, s.projectDir, why)) {
                return why;
            }
            CheckWritableFolder(NativePath(ExpandFolderMacros(s.projectDir)), "the download", why);
            return why;
        }();
        if (!error.empty()) {
            err << "quarvel-cli: " << error << '\n';
            return kExitBadArguments;
        }
    }
    if (projectPath.empty()) {
        projectPath = a.project.empty() ? ProposedProjectPath(s) : a.project;
    }
    if (!a.project.empty()) {
        // The project is saved at the end: a place where it cannot be is said now.
        std::error_code ec;
        std::string error;
        if (fs::is_directory(a.project, ec)) {
            error = "'" + a.project + "' is a folder: -p names the project file";
        } else {
            const fs::path folder = fs::absolute(a.project, ec).parent_path();
            CheckWritableFolder(folder.string(), "the project file", error);
        }
        if (!error.empty()) {
            err << "quarvel-cli: " << error << '\n';
            return kExitBadArguments;
        }
    }

    int result = kExitCompleted;
    SessionParser parser(session);
    session.SetParser(&parser);
    // Ctrl-C stops what runs as the Stop command does.
    const auto waitForEnd = [&] {
        int handled = interrupts.load();
        while (!session.WaitFor(200ms)) {
            if (interrupts.load() != handled) {
                handled = interrupts.load();
                session.Stop();
            }
        }
    };
    if (download) {
        // With a download, the links are converted when it ends.
        session.SetConvertAfterDownload(a.convert);
        // A preview keeps the start mode; a new project starts anew.
        const bool preview = a.mode && *a.mode == kPreviewMode;
        if (a.projectFile.empty() && !preview) {
            session.SetStartMode(kNewDownload);
        } else if (a.mode && !preview) {
            session.SetStartMode(static_cast<StartMode>(*a.mode));
        } else if (!preview) {
            session.ChooseStartMode(nullptr);
        }
        // A saved project keeps its log beside it; a new one's moves there once saved.
        std::error_code ec;
        if (fs::exists(projectPath, ec)) {
            project.SetFile(projectPath);
        }
        progress.SetProject(s.limitFileCount != 0, s.maxFileCount, s.defaultFileName);
        progress.Start();
        session.StartDownload(nullptr, preview);
        waitForEnd();
        progress.Finish();
        if (!a.quiet) {
            out << session.FinalStatus() << ": " << session.FilesDownloaded()
                << " files downloaded ("
                << FormatSize(static_cast<std::uint64_t>(session.SessionBytes())) << "), "
                << session.FilesFailed() << " failed, " << session.FilesFilteredOut()
                << " filtered out\nOffline copy: "
                << NativePath(s.resolvedDir.empty() ? s.projectDir : s.resolvedDir) << '\n';
        }
        if (session.StoppedByUser() || session.LimitReason() != kNoLimit) {
            result = kExitStopped;
        } else if (session.FilesFailed() > 0) {
            result = kExitFailedFiles;
        }
        if (std::error_code ec; !fs::path(projectPath).parent_path().empty()) {
            fs::create_directories(fs::path(projectPath).parent_path(), ec);
        }
        if (!SaveProjectFile(projectPath, s, project.Tree(), backup, ui)) {
            return kExitStopped;
        }
        project.SetFile(projectPath);
        if (!a.quiet) {
            out << "Project: " << projectPath << '\n';
            if (const std::string log = project.LogPath(); !log.empty()) {
                out << "Log: " << log << '\n';
            }
            if (const std::string report = project.ReportPath(); !report.empty()) {
                out << "Report: " << report << '\n';
            }
        }
    } else if (a.convert) {
        // Every downloaded page of the project, now.
        session.StartConvertLinks(nullptr, false);
        waitForEnd();
        if (!a.quiet) {
            out << "Converting Links: " << session.FinalStatus() << ", " << session.ConvertedFiles()
                << " files rewritten\nOffline copy: " << NativePath(s.resolvedDir) << '\n';
        }
        if (session.StoppedByUser()) {
            result = kExitStopped;
        }
        if (std::error_code ec; !fs::path(projectPath).parent_path().empty()) {
            fs::create_directories(fs::path(projectPath).parent_path(), ec);
        }
        if (!SaveProjectFile(projectPath, s, project.Tree(), backup, ui)) {
            return kExitStopped;
        }
    }
    session.SetParser(nullptr);
    if (a.json) {
        // One document: the object of --info, the array of --tree, or both in one object.
        const bool both = a.info && a.tree;
        out << (both ? "{\"info\":" : "");
        if (a.info) {
            PrintInfoJson(s, project.Tree(), out, a.showSecrets);
        }
        out << (both ? ",\n\"tree\":" : "");
        if (a.tree) {
            PrintTreeJson(project.Tree(), out, a.showSecrets);
        }
        out << (both ? "}\n" : "\n");
    } else {
        if (a.info) {
            PrintInfo(s, project.Tree(), out, a.showSecrets);
        }
        if (a.tree) {
            PrintTree(project.Tree(), out, a.showSecrets);
        }
    }
    return result;
}

}  // namespace qv

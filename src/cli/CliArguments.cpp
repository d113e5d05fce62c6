// The command line of quarvel-cli read into its arguments, and the settings
// the familiar options of other mirroring tools stand for.
#include "cli/CliArguments.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "address/Address.h"
#include "engine/StartModes.h"
#include "project/AsciiText.h"
#include "project/FileExt.h"
#include "project/ProjectSettings.h"

namespace qv {

namespace {

namespace fs = std::filesystem;

bool LooksLikeProject(const std::string& arg) {
    const fs::path p(arg);
    const std::string ext = p.extension().string();
    return ext == ".qvp" || ext == ".qvt" || ext == ".qvb" ||
           (arg.find("://") == std::string::npos && fs::is_regular_file(p));
}

// The lookup is exact and case-sensitive: "New" is not found. The nullopt it returns becomes the
// "unknown mode" error in ParseArguments.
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
    // from_chars accepts no leading blanks or '+'. A value too large for long long comes back with
    // an error code rather than a wrapped number, so it is refused like any other.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // The whole text must be digits: for "12x" the end stops at 'x' and nothing is returned. Both
    // bounds are inclusive, so "-5" with low 0 is refused.
    if (ec != std::errc() || end != text.data() + text.size() || v < low || v > high) {
        return std::nullopt;
    }
    return v;
}

// A size with an optional K, M or G (powers of 1024), in bytes.
std::optional<long long> SizeInBytes(std::string_view text) {
    long long unit = 1;
    if (!text.empty()) {
        // Only the last character can be a unit, and any case is accepted. Any other last
        // character is left for WholeNumber, which refuses it unless it is a digit.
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
    // The upper bound is divided by the unit so the product never passes 2^50 bytes. For "200M",
    // unit is 2^20 and the digits "200" are checked against 2^30, giving 209715200. A bare "K"
    // leaves empty text and is refused.
    const auto v =
        WholeNumber(unit == 1 ? text : text.substr(0, text.size() - 1), 0, (1LL << 50) / unit);
    return v ? std::optional<long long>(*v * unit) : std::nullopt;
}

// A duration with s, m or h (minutes without one), in whole minutes (seconds round up).
std::optional<long long> DurationInMinutes(std::string_view text) {
    // Text without a suffix counts as minutes: "30" gives (30*60+59)/60 = 30.
    long long seconds = 60;
    if (!text.empty() && (text.back() == 's' || text.back() == 'm' || text.back() == 'h')) {
        seconds = text.back() == 's' ? 1 : (text.back() == 'm' ? 60 : 3600);
        text.remove_suffix(1);
    }
    // The lower bound of 1 refuses a zero duration. The upper bound caps the value at about 100
    // years, counted in the unit given.
    const auto v = WholeNumber(text, 1, 100LL * 365 * 24 * 3600 / seconds);
    // Seconds round up to whole minutes: "90s" gives (90+59)/60 = 2, and "2h" gives (7200+59)/60 =
    // 120.
    return v ? std::optional<long long>((*v * seconds + 59) / 60) : std::nullopt;
}

// The familiar options of other mirroring tools, as the settings they set.
// Empty `error` and false: not one of them.
bool FamiliarOption(const std::string& arg, const std::string& value,
                    std::vector<std::string>& sets, std::string& error) {
    // Returns false with `error` filled in, which callers tell apart from the false with an empty
    // `error` that means the option is not a familiar one.
    const auto bad = [&](const char* what) {
        error = "option " + arg + " needs " + what + ", not '" + value + "'";
        return false;
    };
    if (arg == "-l" || arg == "--depth") {
        const auto v = WholeNumber(value, 0, 32000);
        if (!v) {
            return bad("a link depth from 0 to 32000");
        }
        // Each familiar option becomes a limit switch plus its value, appended to the same list as
        // --set in command-line order. Because RunCli applies that list in order, whichever of
        // "--depth 3" and "--set QV_MAX_L=5" comes later wins.
        sets.insert(sets.end(), {"QV_LIM_L=1", "QV_MAX_L=" + std::to_string(*v)});
    } else if (arg == "-c" || arg == "--connections") {
        const auto v = WholeNumber(value, 1, 100);
        if (!v) {
            return bad("a number of connections from 1 to 100");
        }
        sets.push_back("QV_THREADS=" + std::to_string(*v));
    } else if (arg == "--max-files") {
        // The upper bound is the largest 32-bit signed value.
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
        // Reached only when IsFamiliarOption and the branches above disagree; `error` stays empty.
        return false;
    }
    return true;
}

// Text settings hold at most this much.
constexpr std::size_t kMaxTextSetting = 256;

bool HasControlOrQuote(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        // The cast keeps bytes of 0x80 and above out of the control range, so non-ASCII text
        // passes. DEL (0x7F) is refused with the other control characters.
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '"';
    });
}

// A text typed for a setting: 1 to 256 characters, none of them a control
// character or a double quote (which request headers and templates cannot hold).
bool PlainText(const std::string& arg, const std::string& text, std::string& error) {
    // The limit is counted in bytes, so a multibyte character uses more than one of the 256.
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
    // An action of 1 includes matching addresses and 0 excludes them.
    rule.action = include ? 1 : 0;
    std::string_view rest = pattern;
    static constexpr std::pair<std::string_view, int> kSchemes[] = {{"http://", kProtoHttp},
                                                                    {"https://", kProtoHttps},
                                                                    {"ftp://", kProtoFtp},
                                                                    {"file://", kProtoFile}};
    bool schemed = false;
    // Schemes are matched case-insensitively, and only the first match is removed. Without a
    // scheme, `protocols` keeps its default.
    for (const auto& [scheme, protocol] : kSchemes) {
        if (StartsWithNoCase(rest, scheme)) {
            rule.protocols = protocol;
            rest.remove_prefix(scheme.size());
            schemed = true;
            break;
        }
    }
    const std::size_t slash = rest.find('/');
    // With no scheme and no '/', the whole pattern is a file name: "*.pdf" gives a rule with only
    // `file` set.
    if (!schemed && slash == std::string_view::npos) {
        rule.file = std::string(rest);
    } else {
        // The host runs up to the first '/' or to the end. For "example.org/docs/guide.html" the
        // host is "example.org" and the path is "docs/guide.html".
        rule.host = std::string(rest.substr(0, slash));
        std::string_view path =
            slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        const std::size_t last = path.rfind('/');
        const std::string_view name = last == std::string_view::npos ? path : path.substr(last + 1);
        // The last name becomes the file only if it holds a '.': "docs/guide.html" gives file
        // "guide.html" and folder "docs". "docs/v2" stays a folder as a whole.
        if (name.find('.') != std::string_view::npos) {
            rule.file = std::string(name);
            path = last == std::string_view::npos ? std::string_view() : path.substr(0, last);
        }
        // Trailing slashes are dropped, so "site/a//" gives folder "a".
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
        // Duplicates are skipped with the rule's operator==, so giving the same --include twice
        // adds it once.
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
    // Using <= makes an empty list or a trailing comma produce an empty item, which is then
    // refused: "pdf," fails on its second item.
    while (start <= list.size()) {
        std::size_t end = list.find(',', start);
        if (end == std::string::npos) {
            end = list.size();
        }
        // Blanks around each item are trimmed, so "pdf, zip" reads as pdf and zip.
        std::string_view ext = TrimBlanks(std::string_view(list).substr(start, end - start));
        if (StartsWithNoCase(ext, "*.")) {
            ext.remove_prefix(2);
        } else if (!ext.empty() && ext.front() == '.') {
            ext.remove_prefix(1);
        }
        const bool plain = std::all_of(ext.begin(), ext.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '+';
        });
        // Names longer than the table entry can hold are refused, as are names with characters
        // other than letters, digits, '_', '-' and '+'.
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
    // Extensions are compared case-insensitively against each entry's name.
    const auto listed = [](const std::vector<std::string>& exts, std::string_view name) {
        return std::any_of(exts.begin(), exts.end(),
                           [&](const std::string& e) { return EqualsNoCase(e, name); });
    };
    // An extension found in no group's list is added to the Other group, enabled for --accept and
    // disabled for --reject.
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
        // With --accept, every entry outside the HTML group is enabled only if it is listed. Each
        // group that keeps an enabled entry gets its bit in `fileTypes`.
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
        // Pages are always kept on, so their links can still be followed.
        s.fileTypes |= kGroupHtml;
    }
    // --reject is applied after --accept, so an extension named in both ends up disabled. This
    // loop also covers the HTML group.
    addMissing(a.reject, false);
    for (FileExtList& list : s.fileExtLists) {
        for (FileExtEntry& e : list) {
            if (listed(a.reject, e.Name())) {
                e.enabled = 0;
            }
        }
    }
}

// This list must match the branches of FamiliarOption, which is called only for the names this
// accepts.
bool IsFamiliarOption(std::string_view arg) {
    return arg == "-l" || arg == "--depth" || arg == "-c" || arg == "--connections" ||
           arg == "--max-files" || arg == "--max-size" || arg == "--time-limit";
}

// "--depth=3" as "--depth 3", for the long options that take a value.
std::vector<std::string> SplitLongOptions(const std::vector<std::string>& given) {
    // Only these options are split at their first '=': "--set=KEY=V" becomes "--set" and "KEY=V".
    // Others such as "--warc=f" or "--export=zip" stay whole and are later refused as unknown
    // options.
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

}  // namespace

bool ParseArguments(const std::vector<std::string>& given, Arguments& a, std::string& error) {
    const std::vector<std::string> args = SplitLongOptions(given);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Takes the next argument whatever it looks like, so in "-o -q" the "-q" is taken as the
        // folder. Advancing `i` here keeps the value from being read again as an option.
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
            // An empty key ("=x") or a missing '=' is refused. An empty value ("KEY=") is
            // accepted.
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
            // The name is checked with PlainText first, then for ':', which is refused.
            if (arg == "--user" && v.find(':') != std::string::npos) {
                error = "--user needs a name without ':', which a login cannot carry";
                return false;
            }
            (arg == "--user" ? a.user : a.userAgent) = v;
        } else if (arg == "--password-file") {
            if (!value(a.passwordFile))
                return false;
        } else if (arg == "--password") {
            // Refused whatever follows, so a password typed here never reaches the settings.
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
        } else if (arg == "--export") {
            // A second --export is refused. Each --export takes two values, the kind and then the
            // destination.
            if (!a.exportKind.empty()) {
                error = "--export: one export at a time";
                return false;
            }
            if (!value(a.exportKind) || !value(a.exportTo))
                return false;
            if (a.exportTo.empty()) {
                error = "--export: no destination";
                return false;
            }
            // The kind is checked here, so the later lookup by name in RunCli always finds it.
            if (!ExportKindByName(a.exportKind)) {
                error = "--export: unknown kind '" + a.exportKind +
                        "' (folder, zip, mht, chm, sitemap, list, cache or device)";
                return false;
            }
        } else if (arg == "--warc") {
            if (!value(a.warc))
                return false;
            if (a.warc.empty()) {
                error = "--warc: no file";
                return false;
            }
        } else if (arg == "--info") {
            a.info = true;
        } else if (arg == "--tree") {
            a.tree = true;
        } else if (arg == "--check") {
            a.check = true;
        } else if (arg == "--changes") {
            a.changes = true;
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
            // A second project file is refused.
            if (!a.projectFile.empty()) {
                error = "only one project can be opened at a time";
                return false;
            }
            a.projectFile = arg;
        } else {
            a.urls.push_back(arg);
        }
    }
    // Exactly one of the two must be given: both empty or both present is an error.
    if (a.urls.empty() == a.projectFile.empty()) {
        error = a.urls.empty() ? "give start addresses or a project file"
                               : "give either start addresses or a project file, not both";
        return false;
    }
    // RunCli copies the addresses into the project's start list by index, so at most kMaxStartUrls
    // can be accepted.
    if (a.urls.size() > kMaxStartUrls) {
        error = "at most " + std::to_string(kMaxStartUrls) + " start addresses";
        return false;
    }
    // --json alone prints nothing, so at least one of the printing options must come with it.
    if (a.json && int(a.info) + int(a.tree) + int(a.check) + int(a.changes) == 0) {
        error =
            "--json changes what --info, --tree, --check and --changes print: give at least "
            "one";
        return false;
    }
    if (a.json && a.check && (a.info || a.tree || a.changes)) {
        error = "--check --json prints a document of its own: give the others without it";
        return false;
    }
    if (a.json && a.changes && (a.info || a.tree)) {
        error = "--changes --json prints a document of its own: give --info and --tree without it";
        return false;
    }
    // Turning quiet on keeps progress and summary lines out of the JSON document on the output.
    a.quiet = a.quiet || a.json;  // nothing but the document on the output
    return true;
}

// RunCli calls this last in ApplySettings, after the template and every --set, so these choices
// win over both.
void ApplyArgumentChoices(const Arguments& a, ProjectSettings& s) {
    for (const UrlFilterRule& rule : a.filters) {
        // Filter rules are added to the project's existing rules, and a rule already there is not
        // added again.
        if (std::find(s.urlFilters.begin(), s.urlFilters.end(), rule) == s.urlFilters.end()) {
            s.urlFilters.push_back(rule);
        }
    }
    ApplyExtensionChoices(a, s);
    // A user agent given here replaces the agent type with a custom one.
    if (a.userAgent) {
        s.agentType = kAgentCustom;
        s.agentCustom = *a.userAgent;
    }
    // Only the login name is set here; RunCli stores the password after ReadPassword.
    if (a.user) {
        s.userId = *a.user;
    }
}

std::optional<ExportKind> ExportKindByName(std::string_view name) {
    // Names must match exactly, including case.
    static constexpr std::pair<std::string_view, ExportKind> kKinds[] = {
        {"folder", ExportKind::kFolder}, {"zip", ExportKind::kZip},
        {"mht", ExportKind::kMht},       {"sitemap", ExportKind::kSitemap},
        {"list", ExportKind::kFileList}, {"cache", ExportKind::kUrlCache},
        {"chm", ExportKind::kHelp},      {"device", ExportKind::kDevice},
    };
    for (const auto& [text, kind] : kKinds) {
        if (text == name) {
            return kind;
        }
    }
    return std::nullopt;
}

std::optional<std::string> ReadPassword(const Arguments& a, const CliTerminal& terminal,
                                        std::string& error) {
    // The password is looked for in order: the file, then QUARVEL_PASSWORD, then a prompt.
    if (!a.passwordFile.empty()) {
        std::ifstream in(a.passwordFile, std::ios::binary);
        std::error_code ec;
        if (!in || fs::is_directory(a.passwordFile, ec)) {
            error = "cannot read the password file '" + a.passwordFile + "'";
            return std::nullopt;
        }
        std::string line;
        // Only the first line of the file is used. A trailing '\r' is dropped so a file saved with
        // CRLF endings works, and an empty first line gives an empty password.
        std::getline(in, line);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        return line;
    }
    // If the variable is set, even to an empty value, no prompt is shown.
    if (const char* fromEnvironment = std::getenv("QUARVEL_PASSWORD")) {
        return std::string(fromEnvironment);
    }
    // Reached only when no password file is given, which in RunCli means --user was, so *a.user
    // holds a name. A prompt that returns nothing falls through to the error below.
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

}  // namespace qv

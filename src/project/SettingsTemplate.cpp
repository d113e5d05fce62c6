/*
 * Converts ProjectSettings to and from a template text with one line per setting: a key, blanks,
 * then a value. The kKeys table drives both directions. Each key's Form chooses how its value is
 * written and parsed, and which member pointer it uses, while kSpecial keys are matched by name
 * and handled inline. Text walks kKeys in table order. ReadText takes lines in any order, skips
 * comments and unknown words, and changes only the fields its lines name, so it layers a template
 * over the settings it is given.
 */
#include "project/SettingsTemplate.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/LocalFileWriter.h"
#include "project/AgentText.h"
#include "project/AsciiText.h"
#include "project/ProjectSettings.h"

namespace qv {

namespace {

enum class Form { kText, kInt, kFlag, kReal, kChar, kSpecial };

// Only the member pointer that matches form is set; kChar and kSpecial entries set none, and their
// values are handled by name or through delimiter directly.
struct Key {
    const char* name;
    Form form;
    std::string ProjectSettings::*text = nullptr;
    int ProjectSettings::*integer = nullptr;
    double ProjectSettings::*real = nullptr;
};

using P = ProjectSettings;

// Every key, in the order it is written.
const Key kKeys[] = {
    {"QV_START_URL", Form::kSpecial},
    {"QV_SINGLE_URL", Form::kFlag, nullptr, &P::singleUrl},
    {"QV_USER_ID", Form::kText, &P::userId},
    {"QV_PASSWORD", Form::kText, &P::password},
    {"QV_PROJECT_DIR", Form::kText, &P::projectDir},
    {"QV_TITLE", Form::kText, &P::title},
    {"QV_THREADS", Form::kInt, nullptr, &P::threads},
    {"QV_FILE_TYPES", Form::kInt, nullptr, &P::fileTypes},
    {"QV_OFFSITE", Form::kFlag, nullptr, &P::offsite},
    {"QV_LIM_DS", Form::kFlag, nullptr, &P::limitDiskSpace},
    {"QV_MAX_DS", Form::kReal, nullptr, nullptr, &P::maxDiskSpace},
    {"QV_LIM_FQ", Form::kFlag, nullptr, &P::limitFileCount},
    {"QV_MAX_FQ", Form::kInt, nullptr, &P::maxFileCount},
    {"QV_LIM_MAXFS", Form::kFlag, nullptr, &P::limitMaxFileSize},
    {"QV_MAX_MAXFS", Form::kReal, nullptr, nullptr, &P::maxFileSize},
    {"QV_LIM_MINFS", Form::kFlag, nullptr, &P::limitMinFileSize},
    {"QV_MAX_MINFS", Form::kReal, nullptr, nullptr, &P::minFileSize},
    {"QV_LIM_TIME", Form::kFlag, nullptr, &P::limitTime},
    {"QV_MAX_TIME", Form::kInt, nullptr, &P::maxTime},
    {"QV_TR_UPDATE", Form::kSpecial},
    {"QV_TR_HTML", Form::kSpecial},
    {"QV_TR_INIT", Form::kFlag, nullptr, &P::treeInit},
    {"QV_TR_EXTBR", Form::kFlag, nullptr, &P::externalBrowserView},
    {"QV_TR_PR_EXTBR", Form::kFlag, nullptr, &P::externalBrowserPrint},
    {"QV_TR_LIMIT_F", Form::kFlag, nullptr, &P::treeLimitFiles},
    {"QV_TR_MAX_F", Form::kInt, nullptr, &P::treeMaxFiles},
    {"QV_TR_STRUCT", Form::kFlag, nullptr, &P::treeStructureView},
    {"QV_TR_ONLYD", Form::kFlag, nullptr, &P::treeOnlyDownloaded},
    {"QV_DIRSTR", Form::kInt, nullptr, &P::dirStructure},
    {"QV_UMETHOD", Form::kInt, nullptr, &P::updateMethod},
    {"QV_UPDLINKS", Form::kInt, nullptr, &P::linkConversion},
    {"QV_TIMEOUT", Form::kInt, nullptr, &P::timeout},
    {"QV_RETRIES", Form::kInt, nullptr, &P::retries},
    {"QV_LIM_L", Form::kFlag, nullptr, &P::limitLevels},
    {"QV_MAX_L", Form::kInt, nullptr, &P::maxLevels},
    {"QV_LIM_OL", Form::kFlag, nullptr, &P::limitOffsiteLevels},
    {"QV_MAX_OL", Form::kInt, nullptr, &P::maxOffsiteLevels},
    {"QV_DOWN", Form::kInt, nullptr, &P::belowStartDirOnly},
    {"QV_PROTOCOL", Form::kInt, nullptr, &P::protocols},
    {"QV_DETPREV", Form::kInt, nullptr, &P::detailedPreview},
    {"QV_KEEPHTML", Form::kInt, nullptr, &P::keepPreviewHtml},
    {"QV_AGENTID", Form::kSpecial},
    {"QV_DEFFNAME", Form::kText, &P::defaultFileName},
    {"QV_REPORT", Form::kInt, nullptr, &P::report},
    {"QV_RENAMEHTML", Form::kInt, nullptr, &P::renameHtml},
    {"QV_PAGEBREAK", Form::kInt, nullptr, &P::pageBreak},
    {"QV_FASTPARSE", Form::kInt, nullptr, &P::fastParse},
    {"QV_HTMLLOGIN", Form::kInt, nullptr, &P::htmlLogin},
    {"QV_HTMLFORMS", Form::kInt, nullptr, &P::htmlForms},
    {"QV_KEEPLOGFILE", Form::kInt, nullptr, &P::keepLogFile},
    {"QV_KEEPQUERY", Form::kInt, nullptr, &P::keepQuery},
    {"QV_DOWNLDPAUSE", Form::kInt, nullptr, &P::pauseSeconds},
    {"QV_IMAGEALWAYS", Form::kInt, nullptr, &P::imagesAnywhere},
    {"QV_DELOUTDATED", Form::kInt, nullptr, &P::deleteOutdated},
    {"QV_REFERERURL", Form::kText, &P::refererUrl},
    {"QV_CHECKCACHE", Form::kFlag, nullptr, &P::checkCache},
    {"QV_NONHTMLALWAYS", Form::kFlag, nullptr, &P::nonHtmlAnywhere},
    {"QV_CONVERTWHENDWNLD", Form::kFlag, nullptr, &P::convertDuringDownload},
    {"QV_CUSTOMERRORPAGE", Form::kFlag, nullptr, &P::customErrorPage},
    {"QV_USEXPARSER", Form::kFlag, nullptr, &P::useDomParser},
    {"QV_PROCESSSCRIPT", Form::kFlag, nullptr, &P::processScript},
    {"QV_PROCESSEVENTS", Form::kFlag, nullptr, &P::processEvents},
    {"QV_REPLACESCRIPTLINK", Form::kFlag, nullptr, &P::replaceScriptLinks},
    {"QV_DOWNLOADMETHOD", Form::kInt, nullptr, &P::downloadMethod},
    {"QV_CONVERTFLASHLINKS", Form::kFlag, nullptr, &P::convertFlashLinks},
    {"QV_COPYPRTO", Form::kInt, nullptr, &P::copyTarget},
    {"QV_COPYPRDIRNAME", Form::kText, &P::copyDirName},
    {"QV_COPYPROJECT", Form::kFlag, nullptr, &P::copyProjectFiles},
    {"QV_COPYDOWNLOAD", Form::kFlag, nullptr, &P::copyDownloadedFiles},
    {"QV_COPYPRZIPPASSWORD", Form::kText, &P::zipPassword},
    {"QV_DELIMITER", Form::kChar},
    {"QV_NODEEXPORTINFO", Form::kInt, nullptr, &P::nodeExportInfo},
    {"QV_AUTOEXPORT", Form::kFlag, nullptr, &P::autoExport},
    {"QV_FILE_EXT", Form::kSpecial},
    {"QV_URL_FILTER", Form::kSpecial},
    {"QV_TRAPS", Form::kFlag, nullptr, &P::trapFilter},
    {"QV_WARC", Form::kFlag, nullptr, &P::webArchive},
};

std::string Line(const char* key, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Formats the value into a 4096-byte buffer, so a longer value is cut short. Line("QV_THREADS",
// "%d", 4) gives "QV_THREADS \t\t4" followed by CR LF.
std::string Line(const char* key, const char* format, ...) {
    char buffer[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return std::string(key) + " \t\t" + buffer + "\r\n";
}

// A value cannot hold the quote that ends it nor a line break: a double
// quote is written as a single one and control characters as blanks, so that
// every reader takes the line back whole.
std::string TextLine(const char* key, std::string_view text) {
    // For example, a value a"b is written as "a'b".
    std::string value(text);
    for (char& c : value) {
        if (c == '"') {
            c = '\'';
        } else if (static_cast<unsigned char>(c) < 0x20) {
            c = ' ';
        }
    }
    return std::string(key) + " \t\t\"" + value + "\"\r\n";
}

// The characters between the first double quote and the next one, at most 256.
bool QuotedText(std::string_view rest, std::string& out) {
    // Without a closing quote the text runs to the end of the line; without an opening quote the
    // call fails, and the caller leaves the setting as it was.
    const std::size_t open = rest.find('"');
    if (open == std::string_view::npos) {
        return false;
    }
    const std::size_t close = rest.find('"', open + 1);
    out = std::string(rest.substr(
        open + 1, close == std::string_view::npos ? std::string_view::npos : close - open - 1));
    if (out.size() > 256) {
        out.resize(256);
    }
    return true;
}

// Starts at the first minus sign or digit anywhere after the key, so "x12abc" reads 12; a '-' with
// no digit after it fails.
bool FirstInteger(std::string_view rest, int& value) {
    const std::size_t at = rest.find_first_of("-0123456789");
    if (at == std::string_view::npos) {
        return false;
    }
    const std::string text(rest.substr(at));
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str()) {
        return false;
    }
    value = static_cast<int>(v);
    return true;
}

// Splits only at blanks and tabs; quotes do not group, so a quoted value that contains a blank
// becomes two words.
std::vector<std::string> Words(std::string_view rest) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < rest.size()) {
        const std::size_t start = rest.find_first_not_of(" \t", at);
        if (start == std::string_view::npos) {
            break;
        }
        const std::size_t end = rest.find_first_of(" \t", start);
        words.emplace_back(rest.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start));
        at = end == std::string_view::npos ? rest.size() : end;
    }
    return words;
}

// "\"abc\"" gives abc, and "\"abc" with only an opening quote also gives abc.
std::string Unquote(std::string word) {
    if (word.size() >= 2 && word.front() == '"' && word.back() == '"') {
        return word.substr(1, word.size() - 2);
    }
    if (!word.empty() && word.front() == '"') {
        return word.substr(1);
    }
    return word;
}

// Returns 0 when the marker is absent. Otherwise it skips blanks and applies strtod, so
// "Firefox/3.6 x" gives 3.6, and text that is not a number gives 0.
double VersionAfter(std::string_view text, std::string_view marker) {
    const std::size_t at = text.find(marker);
    if (at == std::string_view::npos) {
        return 0;
    }
    std::string_view rest = text.substr(at + marker.size());
    while (!rest.empty() && rest.front() == ' ') {
        rest.remove_prefix(1);
    }
    return std::strtod(std::string(rest).c_str(), nullptr);
}

// The agent kind (and version) a written agent text stands for.
void ReadAgent(const std::string& text, ProjectSettings& s) {
    // Versions are stored in thousandths and rounded, so 3.6 becomes 3600.
    const auto setVersion = [&](double v) {
        s.agentVersion = static_cast<int>(std::lround(v * 1000));
    };
    // The tests run in order and the first match wins. A text holding Quarvel anywhere is the
    // Quarvel kind, and a text with both Chrome/ and Mozilla/ is read as Chrome because Chrome/ is
    // tested first.
    if (text.empty()) {
        s.agentType = kAgentNone;
    } else if (text.find("Quarvel") != std::string::npos) {
        s.agentType = kAgentQuarvel;
    } else if (EqualsNoCase(text, "Anonymous")) {
        s.agentType = kAgentAnonymous;
    } else if (text.find("MSIE") != std::string::npos) {
        s.agentType = kAgentMsie;
        setVersion(VersionAfter(text, "MSIE"));
    } else if (text.find("Opera") != std::string::npos) {
        s.agentType = kAgentOpera;
        setVersion(VersionAfter(text, "Opera"));
    } else if (text.find("Mozilla/5.0 (Macintosh") != std::string::npos) {
        s.agentType = kAgentSafariMac;
        setVersion(VersionAfter(text, "Version/"));
    } else if (text.find("iPhone") != std::string::npos) {
        s.agentType = kAgentSafariIPhone;
    } else if (text.find("iPad") != std::string::npos) {
        s.agentType = kAgentSafariIPad;
    } else if (text.find("Firefox/") != std::string::npos) {
        s.agentType = kAgentFirefox;
        setVersion(VersionAfter(text, "Firefox/"));
    } else if (text.find("Chrome/") != std::string::npos) {
        s.agentType = kAgentChrome;
        setVersion(VersionAfter(text, "Chrome/"));
    } else if (text.find("Mozilla/") != std::string::npos) {
        s.agentType = kAgentNetscape;
        setVersion(VersionAfter(text, "Mozilla/"));
    } else {
        // Any text that no test matches is kept whole as the custom agent text.
        s.agentType = kAgentCustom;
        s.agentCustom = text;
    }
}

}  // namespace

std::string SettingsTemplate::Text(const ProjectSettings& s) {
    std::string out =
        "/////////////////////////////////////////////////////////////////////////////\r\n"
        "// Quarvel Template\r\n//\r\n\r\n";
    for (const Key& key : kKeys) {
        const std::string_view name = key.name;
        switch (key.form) {
            case Form::kText:
                out += TextLine(key.name, s.*key.text);
                break;
            case Form::kInt:
                out += Line(key.name, "%d", s.*key.integer);
                break;
            case Form::kFlag:
                // Any nonzero flag is written as 1.
                out += Line(key.name, "%d", s.*key.integer ? 1 : 0);
                break;
            case Form::kReal:
                // %f writes six decimals, so 1.5 becomes 1.500000.
                out += Line(key.name, "%f", s.*key.real);
                break;
            case Form::kChar:
                out += Line(key.name, "\"%c\"", s.delimiter);
                break;
            case Form::kSpecial:
                if (name == "QV_START_URL") {
                    // One QV_START_URL line per address, up to StartUrlCount.
                    for (int i = 0; i < s.StartUrlCount(); ++i) {
                        out += TextLine(key.name, s.startUrls[i]);
                    }
                } else if (name == "QV_TR_UPDATE") {
                    out += Line(key.name, "%d", s.treeUpdate);
                } else if (name == "QV_TR_HTML") {
                    // Only a mask of exactly 1 is written as 1. ReadText turns a nonzero value
                    // back into mask 1 and 0 into 511, so any other mask comes back as 511.
                    out += Line(key.name, "%d", s.treeFileMask == 1 ? 1 : 0);
                } else if (name == "QV_AGENTID") {
                    out += TextLine(key.name, AgentText(s));
                } else if (name == "QV_FILE_EXT") {
                    // Holds the same differences as block B and adds size limits. An entry is
                    // written when the reference lacks its name and state or when its limits
                    // differ. A missing limit is written as -1, which ReadText reads as no limit.
                    for (int slot = 0; slot < kGroupCount; ++slot) {
                        const int group = kGroupSlots[slot];
                        const FileExtList reference = ReferenceList(group);
                        for (const FileExtEntry& e : s.fileExtLists[slot]) {
                            const FileExtEntry* r = FindEntry(reference, e, true);
                            if (!r || r->hasMinSize != e.hasMinSize || r->minSize != e.minSize ||
                                r->hasMaxSize != e.hasMaxSize || r->maxSize != e.maxSize) {
                                const std::string name(e.Name());
                                out +=
                                    Line(key.name, "%2d %d \"%s\" %f %f", group, e.enabled ? 1 : 0,
                                         name.c_str(), e.hasMinSize ? e.minSize : -1.0,
                                         e.hasMaxSize ? e.maxSize : -1.0);
                            }
                        }
                        // A reference name missing from the list is written with state 2, which
                        // ReadText turns into a removal.
                        for (const FileExtEntry& r : reference) {
                            if (!FindEntry(s.fileExtLists[slot], r.Name())) {
                                const std::string name(r.Name());
                                out += Line(key.name, "%2d %d \"%s\"", group, 2, name.c_str());
                            }
                        }
                    }
                } else if (name == "QV_URL_FILTER") {
                    for (const UrlFilterRule& rule : s.urlFilters) {
                        // action is written as 1 or 0 from IsInclude, and ReadText stores that
                        // number back as the action.
                        out += Line(key.name, "%d %2d \"%s\" \t\"%s\" \t\"%s\"",
                                    rule.IsInclude() ? 1 : 0, rule.protocols, rule.host.c_str(),
                                    rule.folder.c_str(), rule.file.c_str());
                    }
                }
                break;
        }
    }
    return out;
}

// Maps the table's form, found by a name match without case, to the public TemplateForm; a name
// not in kKeys gives kUnknown.
TemplateForm SettingsTemplate::FormOf(std::string_view key) {
    for (const Key& k : kKeys) {
        if (EqualsNoCase(key, k.name)) {
            switch (k.form) {
                case Form::kText:
                    return TemplateForm::kText;
                case Form::kInt:
                    return TemplateForm::kInt;
                case Form::kFlag:
                    return TemplateForm::kFlag;
                case Form::kReal:
                    return TemplateForm::kReal;
                case Form::kChar:
                    return TemplateForm::kChar;
                case Form::kSpecial:
                    return TemplateForm::kSpecial;
            }
        }
    }
    return TemplateForm::kUnknown;
}

// Returns the table's spelling of a key matched without case, or an empty view when no key
// matches.
std::string_view SettingsTemplate::KeyName(std::string_view key) {
    for (const Key& k : kKeys) {
        if (EqualsNoCase(key, k.name)) {
            return k.name;
        }
    }
    return {};
}

bool SettingsTemplate::Write(const std::string& path, const ProjectSettings& settings) {
    // A template may hold a password: readable by its owner alone.
    const FileHandle file = OpenOwnerOnly(path, WriteMode::kReplace);
    if (!file) {
        return false;
    }
    const std::string text = Text(settings);
    // Success needs every byte written and the flush to succeed; a short write returns false.
    return std::fwrite(text.data(), 1, text.size(), file.get()) == text.size() &&
           std::fflush(file.get()) == 0;
}

bool SettingsTemplate::Read(const std::string& path, ProjectSettings& settings) {
    // Binary mode keeps any CR bytes; ReadText strips them at the line ends.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    return ReadText(text.str(), settings);
}

bool SettingsTemplate::ReadText(const std::string& text, ProjectSettings& s) {
    bool known = false;
    bool malformed = false;
    // urlCount restarts at 0 so that QV_START_URL lines fill startUrls from the first slot; every
    // other field keeps its value unless a line sets it.
    s.urlCount = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        // A line longer than 255 characters is cut into 255-character pieces, and each piece is
        // parsed as a line of its own; only a piece that ends a line uses up its newline. A
        // 600-character line gives pieces of 255, 255 and 90.
        std::size_t end = text.find('\n', at);
        const bool lineEnd = end != std::string::npos && end - at <= 255;
        if (end == std::string::npos || end - at > 255) {
            end = std::min(text.size(), at + 255);  // a longer line is read in pieces
        }
        std::string line = text.substr(at, end - at);
        at = end + (lineEnd ? 1 : 0);
        // Removing a trailing CR lets CR LF texts read like LF ones.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const std::size_t wordStart = line.find_first_not_of(" \t");
        if (wordStart == std::string::npos) {
            continue;
        }
        const std::size_t wordEnd = line.find_first_of(" \t", wordStart);
        const std::string word = line.substr(wordStart, wordEnd - wordStart);
        // A first word that starts with // marks a comment line.
        if (word.size() >= 2 && word.starts_with("//")) {
            continue;
        }
        const Key* key = nullptr;
        for (const Key& k : kKeys) {
            if (EqualsNoCase(word, k.name)) {
                key = &k;
                break;
            }
        }
        if (!key) {
            continue;
        }
        // One known key anywhere is enough; a text with none returns false even when nothing else
        // failed.
        known = true;
        const std::string_view rest = wordEnd == std::string::npos
                                          ? std::string_view()
                                          : std::string_view(line).substr(wordEnd);
        const std::string_view name = key->name;
        int number = 0;
        std::string quoted;
        switch (key->form) {
            case Form::kText:
                // When no value can be found, the field keeps its value; this holds for every form
                // below.
                if (QuotedText(rest, quoted)) {
                    s.*key->text = quoted;
                }
                break;
            case Form::kInt:
            case Form::kFlag:
                if (FirstInteger(rest, number)) {
                    s.*key->integer = number;
                }
                break;
            case Form::kReal: {
                const std::vector<std::string> words = Words(rest);
                if (!words.empty()) {
                    // strtod is applied to the first word only, so a word that is not a number
                    // sets 0.
                    s.*key->real = std::strtod(words[0].c_str(), nullptr);
                }
                break;
            }
            case Form::kChar:
                if (QuotedText(rest, quoted) && !quoted.empty()) {
                    s.delimiter = quoted[0];
                }
                break;
            case Form::kSpecial:
                if (name == "QV_START_URL") {
                    // Start addresses beyond kMaxStartUrls are ignored.
                    if (QuotedText(rest, quoted) && s.urlCount < kMaxStartUrls) {
                        s.startUrls[s.urlCount++] = quoted;
                    }
                } else if (name == "QV_TR_UPDATE") {
                    if (FirstInteger(rest, number)) {
                        s.treeUpdate = number == 3 ? 2 : number;
                    }
                } else if (name == "QV_TR_HTML") {
                    if (FirstInteger(rest, number)) {
                        s.treeFileMask = number != 0 ? 1 : 511;
                    }
                } else if (name == "QV_AGENTID") {
                    if (QuotedText(rest, quoted)) {
                        ReadAgent(quoted, s);
                    }
                } else if (name == "QV_FILE_EXT") {
                    const std::vector<std::string> w = Words(rest);
                    // A line with fewer than three words gets group 0. A group that GroupSlot
                    // rejects marks the text malformed, but reading goes on with the next line.
                    const int group = w.size() >= 3 ? std::atoi(w[0].c_str()) : 0;
                    const int slot = GroupSlot(group);
                    if (slot < 0) {
                        malformed = true;
                        break;
                    }
                    const int state = std::atoi(w[1].c_str());
                    const FileExtEntry probe(Unquote(w[2]));
                    FileExtList& list = s.fileExtLists[slot];
                    // State 2 removes every entry with that name, compared without case, and takes
                    // no sizes.
                    if (state == 2) {
                        std::erase_if(list, [&](const FileExtEntry& e) {
                            return EqualsNoCase(e.Name(), probe.Name());
                        });
                        break;
                    }
                    // An existing entry is updated in place, so a repeated line overrides an
                    // earlier one; missing fourth and fifth words mean no limit.
                    FileExtEntry* entry = FindEntry(list, probe);
                    if (!entry) {
                        list.push_back(probe);
                        entry = &list.back();
                    }
                    entry->enabled = state != 0 ? 1 : 0;
                    const double min = w.size() > 3 ? std::strtod(w[3].c_str(), nullptr) : -1;
                    const double max = w.size() > 4 ? std::strtod(w[4].c_str(), nullptr) : -1;
                    // Only -1 means no limit; any other number, 0 included, sets a limit.
                    entry->hasMinSize = min != -1 ? 1 : 0;
                    entry->minSize = min != -1 ? min : 0;
                    entry->hasMaxSize = max != -1 ? 1 : 0;
                    entry->maxSize = max != -1 ? max : 0;
                } else if (name == "QV_URL_FILTER") {
                    const std::vector<std::string> w = Words(rest);
                    // Fewer than five words marks the text malformed and skips the line.
                    if (w.size() < 5) {
                        malformed = true;
                        break;
                    }
                    UrlFilterRule rule;
                    rule.action = std::atoi(w[0].c_str());
                    rule.protocols = std::atoi(w[1].c_str());
                    rule.host = Unquote(w[2]);
                    rule.folder = Unquote(w[3]);
                    rule.file = Unquote(w[4]);
                    // A rule equal to one already held is not added a second time.
                    if (std::find(s.urlFilters.begin(), s.urlFilters.end(), rule) ==
                        s.urlFilters.end()) {
                        s.urlFilters.push_back(rule);
                    }
                }
                break;
        }
    }
    // At least one start address is counted even when none was read.
    if (s.urlCount == 0) {
        s.urlCount = 1;
    }
    // False when no known key appeared or an extension or filter line was malformed; either way s
    // keeps everything that was read.
    return known && !malformed;
}

}  // namespace qv

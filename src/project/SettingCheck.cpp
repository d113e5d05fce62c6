/*
 * Checks settings-template text before it is used. CheckTemplateText splits the text into lines,
 * takes each line's first word as a key and passes known keys, with the rest of the line, to
 * CheckSettingValue. That function picks a check by the key's TemplateForm: texts, single
 * characters, sizes, the special rule lines, or whole numbers bounded by kIntRanges or by 0 and 1
 * for flags. On failure it writes a message naming the key and the expected form. SettingLine
 * formats one key and value as a template line, quoting text values.
 */
#include "project/SettingCheck.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "project/AsciiText.h"
#include "project/ProjectSettings.h"
#include "project/SettingsTemplate.h"

namespace qv {

namespace {

struct IntRange {
    const char* key;
    long lo;
    long hi;
};

// The ranges of the whole-number keys; a key not listed takes any 32-bit
// number, a flag 0 or 1.
constexpr IntRange kIntRanges[] = {
    {"QV_THREADS", 1, 100},      {"QV_FILE_TYPES", 0, 511},
    {"QV_MAX_FQ", 0, INT_MAX},   {"QV_MAX_TIME", 0, INT_MAX},
    {"QV_TR_UPDATE", 0, 3},      {"QV_TR_HTML", 0, 1},
    {"QV_TR_MAX_F", 0, 100000},  {"QV_DIRSTR", 0, 2},
    {"QV_UMETHOD", 0, 2},        {"QV_UPDLINKS", 0, 2},
    {"QV_TIMEOUT", 10, 600},     {"QV_RETRIES", 0, 100},
    {"QV_MAX_L", 0, 32000},      {"QV_MAX_OL", 0, 32000},
    {"QV_DOWN", 0, 1},           {"QV_PROTOCOL", 1, 15},
    {"QV_DETPREV", 0, 1},        {"QV_KEEPHTML", 0, 1},
    {"QV_REPORT", 0, 1},         {"QV_RENAMEHTML", 0, 1},
    {"QV_PAGEBREAK", 0, 1},      {"QV_FASTPARSE", 0, 1},
    {"QV_HTMLLOGIN", 0, 1},      {"QV_HTMLFORMS", 0, 1},
    {"QV_KEEPLOGFILE", 0, 1},    {"QV_KEEPQUERY", 0, 1},
    {"QV_DOWNLDPAUSE", 0, 3600}, {"QV_IMAGEALWAYS", 0, 1},
    {"QV_DELOUTDATED", 0, 1},    {"QV_DOWNLOADMETHOD", 0, 1},
    {"QV_COPYPRTO", 0, 10},      {"QV_NODEEXPORTINFO", 0, INT_MAX},
};

// Sizes are entered between 0 and 1e301 bytes.
constexpr double kMaxSize = 1e301;

// The character filter runs before strtoll, so blanks inside and hex prefixes are refused; strtoll
// then rejects forms like "1-2" by stopping short of the end. Values outside int's range fail,
// e.g. "3000000000".
bool WholeNumber(std::string_view text, long& value) {
    const std::string s(TrimBlanks(text));
    if (s.empty() || s.find_first_not_of("+-0123456789") != std::string::npos) {
        return false;
    }
    // Reset first so that an ERANGE left by an earlier call cannot fail this one.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(s.c_str(), &end, 10);
    if (errno != 0 || end != s.c_str() + s.size() || v < INT_MIN || v > INT_MAX) {
        return false;
    }
    value = static_cast<long>(v);
    return true;
}

bool Number(std::string_view text, double& value) {
    const std::string s(TrimBlanks(text));
    if (s.empty() || s.find_first_not_of("+-0123456789.eE") != std::string::npos) {
        return false;  // also refuses nan and inf
    }
    errno = 0;
    char* end = nullptr;
    // An overflow gives ERANGE and an infinity, both rejected below; hex floats cannot reach here
    // because 'x' fails the filter.
    value = std::strtod(s.c_str(), &end);
    return errno == 0 && end == s.c_str() + s.size() && std::isfinite(value);
}

bool IsSize(std::string_view text) {
    double v = 0;
    return Number(text, v) && v >= 0 && v <= kMaxSize;
}

// A text value: quoted (the template form) or bare; no double quote inside.
bool Text(std::string_view value, std::string& text) {
    std::string_view v = TrimBlanks(value);
    // Only a pair of quotes at both ends is removed; e.g. "abc" in quotes gives abc, while a lone
    // quote stays and fails the next check.
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
        v = v.substr(1, v.size() - 2);
    }
    if (v.find('"') != std::string_view::npos) {
        return false;
    }
    text = std::string(v);
    return true;
}

// Blank-separated words; a quoted word may not hold a blank (as templates are read).
std::vector<std::string_view> Words(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    // Each word runs to the next blank or tab; after the last word at becomes npos and the search
    // ends the loop.
    while ((at = text.find_first_not_of(" \t", at)) != std::string_view::npos) {
        const std::size_t end = text.find_first_of(" \t", at);
        words.push_back(text.substr(at, end == std::string_view::npos ? end : end - at));
        at = end;
    }
    return words;
}

// The length limit counts the characters between the quotes; by default any length passes.
bool QuotedWord(std::string_view word, std::size_t maxLength = std::string_view::npos) {
    return word.size() >= 2 && word.front() == '"' && word.back() == '"' &&
           word.substr(1, word.size() - 2).find('"') == std::string_view::npos &&
           word.size() - 2 <= maxLength;
}

bool InRange(std::string_view word, long lo, long hi) {
    long v = 0;
    return WholeNumber(word, v) && v >= lo && v <= hi;
}

// The numbers of a rule line; its patterns are read as the reader reads them
// (a pattern with a blank is cut there).
bool UrlFilter(std::string_view value) {
    const auto w = Words(value);
    // Only the action (0 or 1) and the protocol mask (0 to 15) are checked; the three pattern
    // words need only exist, and more words are allowed.
    return w.size() >= 5 && InRange(w[0], 0, 1) && InRange(w[1], 0, 15);
}

bool FileExt(std::string_view value) {
    const auto w = Words(value);
    long group = 0;
    if (w.size() < 3 || !WholeNumber(w[0], group) || GroupSlot(static_cast<int>(group)) < 0 ||
        !InRange(w[1], 0, 2) || !QuotedWord(w[2], FileExtEntry::kMaxName)) {
        return false;
    }
    // The optional sizes are words 3 and 4; each must be -1 or lie from 0 to kMaxSize, and words
    // past the fifth are not looked at.
    for (std::size_t i = 3; i < w.size() && i < 5; ++i) {
        double size = 0;
        if (!Number(w[i], size) || (size != -1 && (size < 0 || size > kMaxSize))) {
            return false;
        }
    }
    return true;
}

// E.g. (0, 1) gives "0 or 1", (0, INT_MAX) "a whole number from 0 up", and (10, 600) "a whole
// number from 10 to 600".
std::string RangeText(long lo, long hi) {
    if (lo == 0 && hi == 1) {
        return "0 or 1";
    }
    if (hi == INT_MAX) {
        return "a whole number from " + std::to_string(lo) + " up";
    }
    return "a whole number from " + std::to_string(lo) + " to " + std::to_string(hi);
}

}  // namespace

bool CheckSettingValue(std::string_view key, std::string_view value, std::string& error) {
    const std::string_view name = SettingsTemplate::KeyName(key);
    const TemplateForm form = SettingsTemplate::FormOf(key);
    // A password typed wrongly is not repeated.
    const bool secret = name == "QV_PASSWORD" || name == "QV_COPYPRZIPPASSWORD";
    // Returns false, so each case can end in "check || refuse(...)": true on success, and error is
    // written only on failure. An empty name falls back to the raw key.
    const auto refuse = [&](const std::string& valid) {
        error = std::string(name.empty() ? key : name) + " must be " + valid;
        if (!secret) {
            error += ", not '" + std::string(TrimBlanks(value)) + "'";
        }
        return false;
    };
    std::string text;
    switch (form) {
        case TemplateForm::kUnknown:
            error = "not a setting: " + std::string(key);
            return false;
        case TemplateForm::kText:
            return Text(value, text) || refuse("a text without double quotes");
        case TemplateForm::kChar:
            // A single raw character passes as it stands, a blank or a quote included; otherwise a
            // quoted or trimmed text must have exactly one character.
            return value.size() == 1 || (Text(value, text) && text.size() == 1) ||
                   refuse("one character");
        case TemplateForm::kReal:
            return IsSize(value) || refuse("a number of bytes from 0 to 1e301");
        case TemplateForm::kFlag:
        case TemplateForm::kInt:
            break;
        case TemplateForm::kSpecial:
            if (name == "QV_START_URL" || name == "QV_AGENTID") {
                return Text(value, text) || refuse("a text without double quotes");
            }
            if (name == "QV_URL_FILTER") {
                return UrlFilter(value) ||
                       refuse("ACTION(0 or 1) PROTOCOLS(0 to 15) \"HOST\" \"FOLDER\" \"FILE\"");
            }
            if (name == "QV_FILE_EXT") {
                return FileExt(value) ||
                       refuse(
                           "GROUP STATE(0 to 2) \"EXTENSION\" [MINSIZE MAXSIZE], GROUP one of "
                           "1 2 8 16 32 64 128 256, a size -1 or from 0 to 1e301");
            }
            // A special key not handled above is checked as a whole number, like flags and ints.
            break;
    }
    // Flags default to 0..1 and other numbers to the full int range, and a kIntRanges entry
    // overrides either. E.g. a whole-number key QV_TIMEOUT with value 5 gives "QV_TIMEOUT must be
    // a whole number from 10 to 600, not '5'".
    long lo = form == TemplateForm::kFlag ? 0 : INT_MIN;
    long hi = form == TemplateForm::kFlag ? 1 : INT_MAX;
    for (const IntRange& r : kIntRanges) {
        if (name == r.key) {
            lo = r.lo;
            hi = r.hi;
        }
    }
    long v = 0;
    if (!WholeNumber(value, v) || v < lo || v > hi) {
        // A lo of INT_MIN marks an unlisted non-flag key, so the message asks only for a whole
        // number.
        return refuse(lo == INT_MIN ? std::string("a whole number") : RangeText(lo, hi));
    }
    return true;
}

bool CheckTemplateText(std::string_view text, std::string& error) {
    int number = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        // Lines end at '\n', and a last line without one runs to the end. A trailing '\r' is
        // dropped, so text with CRLF line ends checks the same.
        const std::size_t end = std::min(text.find('\n', at), text.size());
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        // Counted before blank lines are skipped, so the number in a message counts from 1 with
        // blank lines included.
        ++number;
        const std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string_view::npos) {
            continue;
        }
        // The key ends at the first blank, tab or carriage return; the value passed on keeps its
        // leading blanks, which each check trims or skips.
        const std::size_t wordEnd = std::min(line.find_first_of(" \t\r", start), line.size());
        const std::string_view word = line.substr(start, wordEnd - start);
        if (SettingsTemplate::FormOf(word) == TemplateForm::kUnknown) {
            continue;  // comments and unknown words are passed over as the reader does
        }
        if (!CheckSettingValue(word, line.substr(wordEnd), error)) {
            error = "line " + std::to_string(number) + ": " + error;
            return false;
        }
    }
    return true;
}

std::string SettingLine(std::string_view key, std::string_view value) {
    const TemplateForm form = SettingsTemplate::FormOf(key);
    const std::string_view name = SettingsTemplate::KeyName(key);
    const bool text = form == TemplateForm::kText || form == TemplateForm::kChar ||
                      name == "QV_START_URL" || name == "QV_AGENTID";
    // A one-character value is kept untrimmed, so a blank delimiter survives; longer values are
    // trimmed.
    const std::string_view v = value.size() == 1 ? value : TrimBlanks(value);
    const bool quoted = v.size() >= 2 && v.front() == '"' && v.back() == '"';
    // Text values get quotes unless they already have them; e.g. a text value abc becomes "abc"
    // after the key, a blank and two tabs, then a newline, while a number stays bare.
    return std::string(key) + " \t\t" +
           (text && !quoted ? "\"" + std::string(v) + "\"" : std::string(v)) + "\n";
}

}  // namespace qv

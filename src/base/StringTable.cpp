// The process-wide string source and the patterns of numbered texts
// (StringTable.h).
#include "base/StringTable.h"

#include <mutex>
#include <shared_mutex>
#include <utility>

namespace qv {

namespace {

// Look-ups share `mutex`; a swap takes it alone. A swap first holds
// `turnstile`, which every look-up passes before it takes its share, so a
// stream of look-ups cannot keep a swap waiting for ever.
struct Table {
    std::mutex turnstile;
    std::shared_mutex mutex;
    StringSource source;
};

Table& TheTable() {
    static Table table;
    return table;
}

// The source's text of `number`; nothing when there is no source, it has no
// such text or it failed.
std::optional<std::string> Lookup(int number) {
    Table& table = TheTable();
    { std::lock_guard pass(table.turnstile); }
    std::shared_lock lock(table.mutex);
    if (!table.source) {
        return std::nullopt;
    }
    try {
        return table.source(number);
    } catch (...) {
        return std::nullopt;
    }
}

bool IsFlag(char c) {
    return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0' || c == '\'';
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Walks `pattern`: its literal runs (a "%%" as "%") go to onText, the letter
// of each conversion to onConversion. A conversion is '%', flags, a width, at
// most two 'l' and one of d, i, u (or s, without 'l'). False at the first
// '%' that begins anything else; the walk stops there.
template <typename OnText, typename OnConversion>
bool Scan(std::string_view pattern, OnText onText, OnConversion onConversion) {
    std::size_t at = 0;
    while (at < pattern.size()) {
        const std::size_t percent = pattern.find('%', at);
        if (percent == std::string_view::npos) {
            onText(pattern.substr(at));
            return true;
        }
        onText(pattern.substr(at, percent - at));
        std::size_t i = percent + 1;
        if (i < pattern.size() && pattern[i] == '%') {
            onText(std::string_view("%"));
            at = i + 1;
            continue;
        }
        while (i < pattern.size() && IsFlag(pattern[i])) {
            ++i;
        }
        while (i < pattern.size() && IsDigit(pattern[i])) {
            ++i;
        }
        int longs = 0;
        while (i < pattern.size() && pattern[i] == 'l' && longs < 2) {
            ++i;
            ++longs;
        }
        if (i == pattern.size()) {
            return false;
        }
        const char letter = pattern[i];
        const bool known =
            letter == 's' ? longs == 0 : letter == 'd' || letter == 'i' || letter == 'u';
        if (!known) {
            return false;
        }
        onConversion(letter);
        at = i + 1;
    }
    return true;
}

// The letters of the conversions of `pattern`, or nothing when it has a '%'
// that is no accepted conversion.
std::optional<std::string> ConversionLetters(std::string_view pattern) {
    std::string letters;
    if (!Scan(
            pattern, [](std::string_view) {}, [&](char letter) { letters += letter; })) {
        return std::nullopt;
    }
    return letters;
}

// `pattern` (valid for Scan) with its conversions replaced by `args` in order.
std::string Expand(std::string_view pattern, std::initializer_list<std::string_view> args) {
    std::size_t size = pattern.size();
    for (const std::string_view arg : args) {
        size += arg.size();
    }
    std::string out;
    out.reserve(size);
    auto next = args.begin();
    Scan(
        pattern, [&](std::string_view text) { out += text; },
        [&](char) {
            if (next != args.end()) {
                out += *next++;
            }
        });
    return out;
}

// `text` as a string, or an empty one when even that cannot be had.
std::string Copy(std::string_view text) noexcept {
    try {
        return std::string(text);
    } catch (...) {
        return {};
    }
}

}  // namespace

void SetStringSource(StringSource source) {
    Table& table = TheTable();
    {
        std::lock_guard hold(table.turnstile);
        std::unique_lock lock(table.mutex);
        table.source.swap(source);
    }
    // The previous source ends here, outside the lock.
}

std::string LoadString(int number, std::string_view builtin) noexcept {
    try {
        if (std::optional<std::string> text = Lookup(number)) {
            return std::move(*text);
        }
    } catch (...) {
    }
    return Copy(builtin);
}

std::string FormatString(int number, std::string_view builtin,
                         std::initializer_list<std::string_view> args) noexcept {
    try {
        const std::optional<std::string> wanted = ConversionLetters(builtin);
        if (!wanted) {
            return std::string(builtin);  // not a pattern: shown as written
        }
        if (const std::optional<std::string> text = Lookup(number)) {
            if (ConversionLetters(*text) == wanted) {
                return Expand(*text, args);
            }
        }
        return Expand(builtin, args);
    } catch (...) {
        return Copy(builtin);
    }
}

}  // namespace qv

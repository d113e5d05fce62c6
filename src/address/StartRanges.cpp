/*
 * Expands "{:from-to|step}" placeholders in start addresses into addresses. ExpandInto finds the
 * first placeholder (matching "{:" without regard to case) and reads a numeric or single-character
 * range. For each value it substitutes that value, then recurses to expand the next placeholder,
 * up to kMaxPlaceholders levels deep. The first value's fully expanded address is written back to
 * `address`, and other values are added to the shared list.
 */
#include "address/StartRanges.h"

#include <cstdio>
#include <cstdlib>

#include "project/AsciiText.h"

namespace qv {

namespace {

// Placeholders after the first are expanded this many deep at most.
constexpr int kMaxPlaceholders = 16;

bool HasDigit(std::string_view s) {
    for (char c : s) {
        if (c >= '0' && c <= '9') {
            return true;
        }
    }
    return false;
}

// The integer a C conversion reads from the start of the text.
long long LeadingInteger(std::string_view s) {
    // strtoll needs a terminated string. Text without a leading number gives 0.
    const std::string text(s);
    return std::strtoll(text.c_str(), nullptr, 10);
}

bool ExpandInto(std::string& address, std::vector<std::string>& list, bool addFirst, int depth) {
    const std::size_t open = FindNoCase(address, "{:");
    if (open == std::string::npos) {
        return false;
    }
    const std::size_t close = address.find('}', open);
    if (close == std::string::npos) {
        return false;
    }
    const std::string placeholder = address.substr(open, close - open + 1);
    const std::string_view inner = std::string_view(placeholder).substr(2, placeholder.size() - 3);
    const std::size_t dash = inner.find('-');
    if (dash == std::string_view::npos) {
        return false;
    }
    const std::string_view from = inner.substr(0, dash);
    std::string_view to = inner.substr(dash + 1);
    long long step = 1;
    if (const std::size_t bar = to.find('|'); bar != std::string_view::npos) {
        // The step is the number after '|', at least 1: "{:1-9|4}" gives 1, 5 and 9.
        step = std::max(1LL, LeadingInteger(to.substr(bar + 1)));
        to = to.substr(0, bar);
    }
    // A numeric range needs a digit at both ends. Otherwise only the first character of each end
    // counts, so "{:a-c}" gives a, b and c.
    const bool numeric = HasDigit(from) && HasDigit(to);
    long long first = 0;
    long long last = 0;
    char format[32] = "%c";
    if (numeric) {
        first = LeadingInteger(from);
        last = LeadingInteger(to);
        // Zero padding is used only when both ends have the same length and the start begins with
        // '0'. "{:01-10}" gives 01 to 10, while "{:1-10}" gives 1 to 10.
        if (from.size() == to.size() && !from.empty() && from.front() == '0') {
            std::snprintf(format, sizeof format, "%%0%dlld", static_cast<int>(from.size()));
        } else {
            std::snprintf(format, sizeof format, "%%lld");
        }
    } else {
        first = from.empty() ? 0 : static_cast<signed char>(from.front());
        last = to.empty() ? 0 : static_cast<signed char>(to.front());
    }
    const std::string original = address;
    // Every depth adds to the same list, so the limit counts addresses from all placeholders
    // together.
    for (long long v = first; v <= last && list.size() < kMaxRangeAddresses;) {
        char value[64];
        if (numeric) {
            std::snprintf(value, sizeof value, format, v);
        } else {
            value[0] = static_cast<char>(v);
            value[1] = '\0';
        }
        std::string s = original;
        // Only the first occurrence of the placeholder text is replaced. Any later copy is left
        // for the recursive call.
        s.replace(s.find(placeholder), placeholder.size(), value);
        if (v != first || addFirst) {
            list.push_back(s);
            const std::size_t at = list.size() - 1;
            if (depth < kMaxPlaceholders) {
                std::string inner = list[at];
                // The stored entry is expanded in place: its next placeholder takes its first
                // value, and the other values are added after it.
                ExpandInto(inner, list, false, depth + 1);
                list[at] = inner;
                s = inner;
            }
        } else if (depth < kMaxPlaceholders) {
            ExpandInto(s, list, false, depth + 1);
        }
        if (v == first) {
            address = s;
        }
        if (last - v < step) {
            break;  // also keeps v from overflowing
        }
        v += step;
    }
    return true;
}

}  // namespace

bool ExpandRange(std::string& address, std::vector<std::string>& list, bool addFirst) {
    return ExpandInto(address, list, addFirst, 0);
}

}  // namespace qv

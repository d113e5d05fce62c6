// robots.txt groups, rules and pattern matching (RobotsRules.h).
#include "address/RobotsRules.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <unordered_set>

#include "project/AsciiText.h"

namespace qv {

namespace {

// One block of a robots.txt: the user-agent lines that start it and the rules after them. Each
// rule pairs a raw pattern with true for Allow.
struct Group {
    std::vector<std::string> agents;  // lower case
    std::vector<std::pair<std::string, bool>> rules;
    // ReadGroups sets the delay only while it is negative, so the first valid Crawl-delay line of
    // a group is kept.
    double crawlDelay = -1;  // none
};

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

bool IsTokenChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

// The name a user-agent line gives ("MyBot" of "MyBot/1.0"), lower-cased.
std::string ProductToken(std::string_view value) {
    std::size_t n = 0;
    while (n < value.size() && IsTokenChar(value[n])) {
        ++n;
    }
    // A value that starts with any other character gives an empty name. Parse never chooses an
    // empty name.
    return ToLowerAscii(value.substr(0, n));
}

// Every name in the program's own agent text, lower-cased: "Quarvel" of
// "Mozilla/5.0 (compatible; Quarvel/1.0)" as well as "Mozilla".
std::unordered_set<std::string> AgentTokens(std::string_view agent) {
    std::unordered_set<std::string> tokens;
    std::size_t i = 0;
    while (i < agent.size()) {
        std::size_t n = 0;
        while (i + n < agent.size() && IsTokenChar(agent[i + n])) {
            ++n;
        }
        if (n > 0) {
            tokens.insert(ToLowerAscii(agent.substr(i, n)));
        }
        // Each run is skipped together with the one character after it. So "(compatible;
        // Quarvel/1.0)" gives "compatible", "quarvel", "1" and "0".
        i += n + 1;
    }
    return tokens;
}

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int HexValue(char c) {
    // Called only after IsHexDigit. The OR with 0x20 lower-cases a letter, so 'A' and 'a' both
    // give 10.
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

std::vector<Group> ReadGroups(std::string_view text) {
    std::vector<Group> groups;
    bool agentLines = false;  // the last line that counted named an agent
    while (!text.empty()) {
        const std::size_t end = text.find_first_of("\r\n");
        std::string_view line = text.substr(0, end);
        // A "\r\n" pair leaves an empty line between its two characters. That line is skipped
        // because it has no colon.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // Comments are cut before the colon is looked for, so a '#' inside a value ends that
        // value.
        line = Trimmed(line.substr(0, line.find('#')));
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        const std::string key = ToLowerAscii(Trimmed(line.substr(0, colon)));
        const std::string_view value = Trimmed(line.substr(colon + 1));
        if (key == "user-agent") {
            // A run of user-agent lines shares one group. A user-agent line that follows any other
            // keyed line starts a new group.
            if (!agentLines || groups.empty()) {
                groups.emplace_back();
            }
            groups.back().agents.push_back(value == "*" ? std::string("*") : ProductToken(value));
            agentLines = true;
            continue;
        }
        if (groups.empty()) {
            continue;  // rules before any agent belong to no group
        }
        agentLines = false;
        // An empty value is dropped, so a bare "Disallow:" adds no rule.
        if ((key == "allow" || key == "disallow") && !value.empty() &&
            value.size() <= RobotsRules::kMaxPattern) {
            groups.back().rules.emplace_back(std::string(value), key == "allow");
        } else if (key == "crawl-delay" && groups.back().crawlDelay < 0) {
            // A plain decimal number; one too large to hold stands for "very long".
            double seconds = 0;
            const std::string_view number =
                value.starts_with('+') ? value.substr(1) : std::string_view(value);
            const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(),
                                                   seconds, std::chars_format::general);
            // The whole text must be the number: "10s" and an empty value are both rejected.
            if (end == number.data() + number.size() && !number.empty() &&
                (ec == std::errc() || ec == std::errc::result_out_of_range)) {
                // from_chars reports out of range for both overflow and underflow. A negative
                // exponent is taken as underflow: "1e-999" gives 0, while "1e999" gives HUGE_VAL.
                if (ec == std::errc::result_out_of_range) {
                    seconds = value.find("e-") != std::string_view::npos ||
                                      value.find("E-") != std::string_view::npos
                                  ? 0
                                  : HUGE_VAL;
                }
                // NaN (from_chars reads "nan") and negative values are ignored. The group then
                // stays free to take a later Crawl-delay line.
                if (!std::isnan(seconds) && seconds >= 0) {
                    groups.back().crawlDelay = seconds;
                }
            }
        }
    }
    return groups;
}

}  // namespace

bool RobotsPatternMatches(std::string_view pattern, std::string_view path) {
    // A final '$' anchors the pattern at the end of the path; otherwise the
    // pattern need only match a start of it.
    const bool anchored = !pattern.empty() && pattern.back() == '$';
    if (anchored) {
        pattern.remove_suffix(1);
    }
    std::size_t p = 0;
    std::size_t s = 0;
    std::size_t star = std::string_view::npos;  // the last '*' seen, and where it began to match
    std::size_t starFrom = 0;
    while (true) {
        // The match succeeds once the pattern is used up. Without '$' any rest of the path is
        // fine, so "/a" matches "/abc".
        if (p == pattern.size() && (!anchored || s == path.size())) {
            return true;
        }
        if (p < pattern.size() && pattern[p] == '*') {
            // A '*' first matches nothing. starFrom records where it began, so a later mismatch
            // can widen it.
            star = p++;
            starFrom = s;
        } else if (p < pattern.size() && s < path.size() && pattern[p] == path[s]) {
            ++p;
            ++s;
        } else if (star != std::string_view::npos && starFrom < path.size()) {
            // Trace for "/a*c$" against "/abc": '*' first takes nothing, 'c' fails against 'b',
            // the '*' takes "b", and then 'c' and the end both match.
            p = star + 1;  // the '*' takes one more character
            s = ++starFrom;
        } else {
            // Matching fails when there is no '*' to widen, or when the '*' already covers the
            // rest of the path.
            return false;
        }
    }
}

RobotsRules RobotsRules::Parse(std::string_view text, std::string_view agent) {
    if (text.size() > kMaxText) {
        text = text.substr(0, kMaxText);
    }
    // Text cut at kMaxText can end in half a line, which is read like any other line.
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);  // a byte-order mark
    }
    const std::vector<Group> groups = ReadGroups(text);
    const std::unordered_set<std::string> ownTokens = AgentTokens(agent);
    // The longest agent name that is one of the names in the program's own agent text.
    std::string best;
    for (const Group& group : groups) {
        for (const std::string& name : group.agents) {
            // Only a strictly longer name replaces best, so a tie goes to the name that comes
            // first in the file. "quarvel" and "mozilla", for example, both have seven letters.
            if (name != "*" && !name.empty() && name.size() > best.size() &&
                ownTokens.count(name) != 0) {
                best = name;
            }
        }
    }
    const std::string chosen = best.empty() ? "*" : best;
    RobotsRules rules;
    bool delaySet = false;
    // Every group that names the chosen agent adds its rules, so separate groups for one agent are
    // merged.
    for (const Group& group : groups) {
        bool named = false;
        for (const std::string& name : group.agents) {
            named = named || name == chosen;
        }
        if (!named) {
            continue;
        }
        for (const auto& [pattern, allow] : group.rules) {
            std::string normal = NormalizedPath(pattern);
            // A pattern with neither '*' nor a final '$' goes to the prefix map. The OR makes
            // Allow win when Allow and Disallow share the exact pattern, in either order.
            if (normal.find('*') == std::string::npos && normal.back() != '$') {
                // A plain prefix: an Allow of the same pattern wins.
                auto [it, added] = rules.prefixes_.try_emplace(std::move(normal), allow);
                it->second = it->second || allow;
            } else if (rules.patterns_.size() < kMaxRules) {
                rules.patterns_.push_back({std::move(normal), allow});
            } else {
                rules.overflowed_ = true;
            }
        }
        // The delay comes from the first matching group in file order that gives one. Without one,
        // crawlDelay_ stays 0.
        if (!delaySet && group.crawlDelay >= 0) {
            rules.crawlDelay_ = group.crawlDelay;
            delaySet = true;
        }
    }
    return rules;
}

std::string RobotsRules::NormalizedPath(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        // The condition needs both hex digits to be present. A '%' without them is copied as it
        // is, because it is neither a control nor above ASCII.
        if (path[i] == '%' && i + 2 < path.size() && IsHexDigit(path[i + 1]) &&
            IsHexDigit(path[i + 2])) {
            const char c = static_cast<char>(HexValue(path[i + 1]) * 16 + HexValue(path[i + 2]));
            const bool unreserved = IsTokenChar(c) || c == '.' || c == '~';
            // "%7e" becomes '~', while "%2f" stays escaped as "%2F". This keeps "/a%2Fb" distinct
            // from "/a/b".
            if (unreserved) {
                out += c;
            } else {
                out += '%';
                out += UpperAscii(path[i + 1]);
                out += UpperAscii(path[i + 2]);
            }
            i += 2;
        } else if (const auto byte = static_cast<unsigned char>(path[i]);
                   byte <= 0x20 || byte >= 0x7F) {
            // As a request line carries it: spaces, controls and bytes of
            // other scripts escaped.
            static constexpr char kHex[] = "0123456789ABCDEF";
            // A space becomes "%20", and byte 0xC3 becomes "%C3".
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        } else {
            out += path[i];
        }
    }
    return out;
}

bool RobotsRules::Allows(std::string_view pathAndQuery) const {
    // The path is compared before normalizing, so only this exact text is exempt.
    if (pathAndQuery == "/robots.txt") {
        return true;
    }
    const std::string path = NormalizedPath(pathAndQuery);
    // The longest plain prefix: one look-up per length of the path.
    std::size_t length = 0;
    bool allow = true;
    // Lengths are tried from longest to shortest, so the first hit is the longest matching prefix.
    // With "/a" disallowed and "/ab" allowed, "/abc" first misses on "/abc" and then finds "/ab"
    // at length 3: allowed.
    for (std::size_t n = path.size(); n > 0 && !prefixes_.empty(); --n) {
        if (const auto it = prefixes_.find(std::string_view(path).substr(0, n));
            it != prefixes_.end()) {
            length = n;
            allow = it->second;
            break;
        }
    }
    for (const Rule& rule : patterns_) {
        // A wildcard rule is tested only when it could override: either it is longer, or it is an
        // Allow of equal length against a Disallow. Length counts every pattern character, '*' and
        // '$' included.
        if (rule.pattern.size() < length ||
            (rule.pattern.size() == length && (allow || !rule.allow))) {
            continue;  // cannot win against what decides already
        }
        if (RobotsPatternMatches(rule.pattern, path)) {
            length = rule.pattern.size();
            allow = rule.allow;
        }
    }
    return allow;
}

}  // namespace qv

// robots.txt groups, rules and pattern matching (RobotsRules.h).
#include "address/RobotsRules.h"

#include <cmath>
#include <cstdlib>

#include "project/AsciiText.h"

namespace qv {

namespace {

struct Group {
    std::vector<std::string> agents;  // lower case
    std::vector<std::pair<std::string, bool>> rules;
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

std::vector<Group> ReadGroups(std::string_view text) {
    std::vector<Group> groups;
    bool agentLines = false;  // the last line that counted named an agent
    while (!text.empty()) {
        const std::size_t end = text.find_first_of("\r\n");
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        line = Trimmed(line.substr(0, line.find('#')));
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        const std::string key = ToLowerAscii(Trimmed(line.substr(0, colon)));
        const std::string_view value = Trimmed(line.substr(colon + 1));
        if (key == "user-agent") {
            if (!agentLines || groups.empty()) {
                groups.emplace_back();
            }
            groups.back().agents.push_back(ToLowerAscii(value));
            agentLines = true;
            continue;
        }
        if (groups.empty()) {
            continue;  // rules before any agent belong to no group
        }
        agentLines = false;
        if ((key == "allow" || key == "disallow") && !value.empty() &&
            value.size() <= RobotsRules::kMaxPattern) {
            groups.back().rules.emplace_back(std::string(value), key == "allow");
        } else if (key == "crawl-delay" && groups.back().crawlDelay < 0) {
            const std::string number(value);
            char* rest = nullptr;
            const double seconds = std::strtod(number.c_str(), &rest);
            if (rest != number.c_str() && std::isfinite(seconds) && seconds >= 0) {
                groups.back().crawlDelay = seconds;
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
        if (p == pattern.size() && (!anchored || s == path.size())) {
            return true;
        }
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            starFrom = s;
        } else if (p < pattern.size() && s < path.size() && pattern[p] == path[s]) {
            ++p;
            ++s;
        } else if (star != std::string_view::npos && starFrom < path.size()) {
            p = star + 1;  // the '*' takes one more character
            s = ++starFrom;
        } else {
            return false;
        }
    }
}

RobotsRules RobotsRules::Parse(std::string_view text, std::string_view agent) {
    if (text.size() > kMaxText) {
        text = text.substr(0, kMaxText);
    }
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);  // a byte-order mark
    }
    const std::vector<Group> groups = ReadGroups(text);
    const std::string ownAgent = ToLowerAscii(agent);
    // The longest agent name found in the program's own agent text.
    std::string best;
    for (const Group& group : groups) {
        for (const std::string& name : group.agents) {
            if (name != "*" && !name.empty() && name.size() > best.size() &&
                ownAgent.find(name) != std::string::npos) {
                best = name;
            }
        }
    }
    const std::string chosen = best.empty() ? "*" : best;
    RobotsRules rules;
    bool delaySet = false;
    for (const Group& group : groups) {
        bool named = false;
        for (const std::string& name : group.agents) {
            named = named || name == chosen;
        }
        if (!named) {
            continue;
        }
        for (const auto& [pattern, allow] : group.rules) {
            if (rules.rules_.size() < kMaxRules) {
                rules.rules_.push_back({pattern, allow});
            }
        }
        if (!delaySet && group.crawlDelay >= 0) {
            rules.crawlDelay_ = group.crawlDelay;
            delaySet = true;
        }
    }
    return rules;
}

bool RobotsRules::Allows(std::string_view pathAndQuery) const {
    if (pathAndQuery == "/robots.txt") {
        return true;
    }
    const Rule* decisive = nullptr;
    for (const Rule& rule : rules_) {
        if (!RobotsPatternMatches(rule.pattern, pathAndQuery)) {
            continue;
        }
        if (!decisive || rule.pattern.size() > decisive->pattern.size() ||
            (rule.pattern.size() == decisive->pattern.size() && rule.allow)) {
            decisive = &rule;
        }
    }
    return !decisive || decisive->allow;
}

}  // namespace qv

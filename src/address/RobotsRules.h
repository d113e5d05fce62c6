// A site's robots.txt as it applies to one agent: the group of rules that
// names the agent (or the group for every agent), which paths it allows, and
// the spacing it asks between requests.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qv {

class RobotsRules {
  public:
    // Only this much of a robots.txt is read; the rest is left out. A pattern
    // longer than any address the program sends is left out too. Each address
    // is tested against every rule with a wildcard: past the count below the
    // rules are not kept, and the file counts as overflowed.
    static constexpr std::size_t kMaxText = 512 * 1024;
    static constexpr std::size_t kMaxPattern = 2048;
    static constexpr std::size_t kMaxRules = 4096;

    // The rules of `text` for `agent` (the whole User-Agent text the program
    // sends): the groups whose user-agent names, ignoring case, the longest of
    // the names (runs of letters, digits, '-' and '_') in `agent`, else the
    // groups for "*", else none (all allowed).
    static RobotsRules Parse(std::string_view text, std::string_view agent);

    // Whether a path (with its query, as sent in the request line) may be
    // fetched: the longest matching pattern decides, an Allow winning a tie;
    // no match allows. "/robots.txt" is always allowed.
    bool Allows(std::string_view pathAndQuery) const;

    // The group's Crawl-delay in seconds (infinite for a number too large to
    // hold), 0 when it gives none.
    double CrawlDelay() const { return crawlDelay_; }
    bool Empty() const { return prefixes_.empty() && patterns_.empty(); }
    // The group held more wildcard rules than are kept: what it allows
    // cannot be told.
    bool Overflowed() const { return overflowed_; }

    // A path as the rules compare it: an escaped letter, digit or "-._~"
    // decoded, any other escape in upper case, spaces, controls and bytes
    // above ASCII escaped.
    static std::string NormalizedPath(std::string_view path);

  private:
    struct Rule {
        std::string pattern;  // '*' any text, a final '$' the end of the path
        bool allow = false;
    };
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const {
            return std::hash<std::string_view>()(text);
        }
    };
    // Patterns without wildcards, found by look-up: any number of them costs
    // one look-up per length of the tested path. Allow: true.
    std::unordered_map<std::string, bool, TextHash, std::equal_to<>> prefixes_;
    std::vector<Rule> patterns_;  // with '*' or a final '$', each tested in turn
    double crawlDelay_ = 0;
    bool overflowed_ = false;
};

// Whether `path` matches a robots.txt pattern from its start.
bool RobotsPatternMatches(std::string_view pattern, std::string_view path);

}  // namespace qv

// A site's robots.txt as it applies to one agent: the group of rules that
// names the agent (or the group for every agent), which paths it allows, and
// the spacing it asks between requests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qv {

class RobotsRules {
  public:
    // Only this much of a robots.txt is read; the rest is left out. A pattern
    // longer than any address the program sends, and rules past the count
    // below, are left out too: each address is tested against every rule.
    static constexpr std::size_t kMaxText = 512 * 1024;
    static constexpr std::size_t kMaxPattern = 2048;
    static constexpr std::size_t kMaxRules = 4096;

    // The rules of `text` for `agent` (the whole User-Agent text the program
    // sends): the groups whose user-agent names the longest token found in
    // `agent` (ignoring case), else the groups for "*", else none (all allowed).
    static RobotsRules Parse(std::string_view text, std::string_view agent);

    // Whether a path (with its query, as sent in the request line) may be
    // fetched: the longest matching pattern decides, an Allow winning a tie;
    // no match allows. "/robots.txt" is always allowed.
    bool Allows(std::string_view pathAndQuery) const;

    // The group's Crawl-delay in seconds, 0 when it gives none.
    double CrawlDelay() const { return crawlDelay_; }
    bool Empty() const { return rules_.empty(); }

  private:
    struct Rule {
        std::string pattern;  // '*' any text, a final '$' the end of the path
        bool allow = false;
    };
    std::vector<Rule> rules_;
    double crawlDelay_ = 0;
};

// Whether `path` matches a robots.txt pattern from its start.
bool RobotsPatternMatches(std::string_view pattern, std::string_view path);

}  // namespace qv

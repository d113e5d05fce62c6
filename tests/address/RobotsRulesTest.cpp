// robots.txt: which group applies to the program's agent, which paths it
// allows, and what a hostile or broken file does.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "address/RobotsRules.h"

namespace qv {
namespace {

constexpr std::string_view kAgent = "Mozilla/5.0 (compatible; Quarvel/1.0; +https://quarvel.test)";

TEST(RobotsRules, PatternsMatchFromTheStart) {
    const struct {
        const char* pattern;
        const char* path;
        bool matches;
    } cases[] = {
        {"/private", "/private", true},
        {"/private", "/private/a.html", true},
        {"/private", "/privateer", true},  // a prefix, as the rules mean it
        {"/private", "/pub/private", false},
        {"/private/", "/private", false},
        {"/*.php", "/a/b/index.php?x=1", true},
        {"/*.php$", "/a/b/index.php", true},
        {"/*.php$", "/a/b/index.php?x=1", false},
        {"/a*b*c$", "/axxbyyc", true},
        {"/a*b*c$", "/axxbyycz", false},
        {"*", "/anything", true},
        {"/$", "/", true},
        {"/$", "/a", false},
        {"/fish*", "/Fish.html", false},  // paths keep their case
        {"/a**b", "/ab", true},
        {"/x?y=1", "/x?y=1&z", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RobotsPatternMatches(c.pattern, c.path), c.matches) << c.pattern << " " << c.path;
    }
}

TEST(RobotsRules, TheGroupOfTheAgentDecidesLongestMatchWins) {
    const std::string text =
        "\xEF\xBB\xBF# comment\n"
        "Disallow: /before-any-agent\n"
        "User-agent: *\n"
        "Disallow: /\n"
        "Crawl-delay: 9\n"
        "\n"
        "User-agent: other\n"
        "User-agent: QUARVEL   # this one\r\n"
        "Disallow: /private/\n"
        "Allow: /private/open/\n"
        "Disallow: /*.pdf$\r\n"
        "Allow: /tie\n"
        "Disallow: /tie\n"
        "Disallow:\n"
        "Crawl-delay: 2.5\n"
        "User-agent: quarvel\n"
        "Disallow: /second-group\n";
    const RobotsRules rules = RobotsRules::Parse(text, kAgent);
    const struct {
        const char* path;
        bool allowed;
    } cases[] = {
        {"/", true},  // the "*" group's rules are not this agent's
        {"/before-any-agent", true},
        {"/private/x.html", false},
        {"/private/open/x.html", true},
        {"/docs/a.pdf", false},
        {"/docs/a.pdf?download", true},
        {"/tie", true},              // equal length: Allow
        {"/second-group/x", false},  // groups naming the same agent are merged
        {"/robots.txt", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rules.Allows(c.path), c.allowed) << c.path;
    }
    EXPECT_DOUBLE_EQ(rules.CrawlDelay(), 2.5);

    // Another agent gets the "*" group.
    const RobotsRules others = RobotsRules::Parse(text, "wget2/2.0");
    EXPECT_FALSE(others.Allows("/index.html"));
    EXPECT_TRUE(others.Allows("/robots.txt"));
    EXPECT_DOUBLE_EQ(others.CrawlDelay(), 9);
}

TEST(RobotsRules, BrokenAndHostileFilesAllowWhatTheyCannotSay) {
    const struct {
        std::string text;
        const char* path;
        bool allowed;
    } cases[] = {
        {"", "/x", true},
        {"<html><body>Not found</body></html>", "/x", true},
        {"User-agent: *\nDisallow /x\n", "/x", true},  // no colon: not a rule
        {"User-agent: *\nCrawl-delay: soon\nDisallow: /x\n", "/x", false},
        {"User-agent: *\nDisallow: /" + std::string(5000, 'a') + "\n", "/aaa", true},
        {"User-agent: *\nDisallow: /" + std::string(RobotsRules::kMaxText, '*') + "\n", "/x", true},
    };
    for (const auto& c : cases) {
        const RobotsRules rules = RobotsRules::Parse(c.text, kAgent);
        EXPECT_EQ(rules.Allows(c.path), c.allowed) << c.text.substr(0, 60);
        EXPECT_GE(rules.CrawlDelay(), 0);
    }
    // Many stars against a long path stay quick (bounded by the pattern limit).
    const std::string stars = "/" + std::string(RobotsRules::kMaxPattern - 2, '*') + "z";
    EXPECT_FALSE(RobotsPatternMatches(stars, "/" + std::string(1000, 'a')));
}

TEST(RobotsRules, AgentNamesEscapesAndDelays) {
    // A group applies to an agent whose text holds its name as a whole word.
    const std::string text =
        "User-agent: Bot\nDisallow: /bot\n\nUser-agent: MyBot/1.0\nDisallow: /mybot\n\n"
        "User-agent: *\nDisallow: /all\n";
    EXPECT_FALSE(RobotsRules::Parse(text, "MyBot/2.0 (+https://x.test)").Allows("/mybot"));
    EXPECT_TRUE(RobotsRules::Parse(text, "MyBot/2.0 (+https://x.test)").Allows("/bot"));
    EXPECT_FALSE(RobotsRules::Parse(text, "MyBotX/1.0").Allows("/all"));
    EXPECT_FALSE(RobotsRules::Parse(text, "Mozilla/5.0 (compatible; bot)").Allows("/bot"));

    // Escapes of plain characters mean the characters; others compare in upper case.
    const RobotsRules escaped =
        RobotsRules::Parse("User-agent: *\nDisallow: /%61.html\nDisallow: /b%2fc\n", kAgent);
    EXPECT_FALSE(escaped.Allows("/a.html"));
    EXPECT_FALSE(escaped.Allows("/%61.html"));
    EXPECT_FALSE(escaped.Allows("/b%2Fc"));
    EXPECT_TRUE(escaped.Allows("/b/c"));
    // Text of other scripts and spaces, escaped or not, on either side.
    const RobotsRules raw = RobotsRules::Parse(
        "User-agent: *\nDisallow: /\xC3\xA4\nDisallow: /a%20b/\nDisallow: /sp ace\n", kAgent);
    for (const char* path : {"/%C3%A4.html", "/%c3%a4x.html", "/\xC3\xA4x.html", "/a b/x.html",
                             "/a%20b/x.html", "/sp%20ace.html"}) {
        EXPECT_FALSE(raw.Allows(path)) << path;
    }

    const struct {
        const char* value;
        double seconds;
    } delays[] = {
        {"2.5", 2.5}, {"+2", 2}, {"1e400", HUGE_VAL}, {"1e99", 1e99}, {"0x10", 0},
        {"1,5", 0},   {"-5", 0}, {"nan", 0},          {"1e-400", 0},  {"", 0},
    };
    for (const auto& d : delays) {
        const RobotsRules rules = RobotsRules::Parse(
            std::string("User-agent: *\nCrawl-delay: ") + d.value + "\n", kAgent);
        EXPECT_EQ(rules.CrawlDelay(), d.seconds) << d.value;
    }
}

TEST(RobotsRules, EveryPlainRuleCountsWildcardsAreBounded) {
    // Plain rules, as many as the text holds, cost one look-up per path length.
    std::string text = "User-agent: *\n";
    for (int i = 0; i < 20000; ++i) {
        text += "Disallow: /r" + std::to_string(i) + "/\n";
    }
    text += "Disallow: /private/\nAllow: /private/open\n";
    const RobotsRules plain = RobotsRules::Parse(text, kAgent);
    EXPECT_FALSE(plain.Overflowed());
    EXPECT_FALSE(plain.Allows("/private/x"));
    EXPECT_FALSE(plain.Allows("/r19999/x"));
    EXPECT_TRUE(plain.Allows("/private/open/x"));
    EXPECT_TRUE(plain.Allows("/r20000/x"));

    std::string wild = "User-agent: *\n";
    for (std::size_t i = 0; i <= RobotsRules::kMaxRules; ++i) {
        wild += "Disallow: /*.x" + std::to_string(i) + "\n";
    }
    EXPECT_TRUE(RobotsRules::Parse(wild, kAgent).Overflowed());
}

}  // namespace
}  // namespace qv

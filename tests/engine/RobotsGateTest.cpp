// The robots.txt gate with a stand-in reader: what it answers for each kind of
// file a server gives, the spacing a Crawl-delay asks, and the kept copies.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "engine/RobotsGate.h"
#include "support/TempDir.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Answer = RobotsGate::Answer;

struct Fixture {
    RobotsGate::File file;
    std::atomic<int> reads{0};
    std::vector<std::string> log;
    std::vector<std::chrono::milliseconds> sleeps;
    bool sleepStopped = false;

    RobotsGate Gate(const std::string& kept = {}) {
        return RobotsGate(
            [this](const std::string&) {
                ++reads;
                return file;
            },
            "Quarvel v6.0", kept, [this](const std::string& line) { log.push_back(line); },
            [this](std::chrono::milliseconds pause) {
                sleeps.push_back(pause);
                return !sleepStopped;
            });
    }
};

TEST(RobotsGateTest, WhatEachKindOfFileAllows) {
    using Kind = RobotsGate::File::Kind;
    const struct {
        Kind kind;
        const char* text;
        const char* address;
        Answer answer;
    } cases[] = {
        {Kind::kText, "User-agent: *\nDisallow: /private/\n", "http://h/private/a.htm",
         Answer::kRefused},
        {Kind::kText, "User-agent: *\nDisallow: /private/\n", "http://h/pub/a.htm",
         Answer::kAllowed},
        // The agent's own group, not the one for every agent.
        {Kind::kText, "User-agent: quarvel\nDisallow: /q\n\nUser-agent: *\nDisallow: /\n",
         "http://h/a.htm", Answer::kAllowed},
        {Kind::kText, "User-agent: *\nDisallow: /*.php$\n", "http://h/x/a.php?x=1",
         Answer::kAllowed},
        {Kind::kText, "User-agent: *\nDisallow: /*.php$\n", "http://h/x/a.php", Answer::kRefused},
        {Kind::kText, "User-agent: *\nDisallow: /a?b\n", "http://h/a?b=1", Answer::kRefused},
        {Kind::kText, "User-agent: *\nDisallow: /\n", "http://bob:pw@h/a#frag", Answer::kRefused},
        // No file, or an unreadable one.
        {Kind::kNone, "", "http://h/private/a.htm", Answer::kAllowed},
        {Kind::kUnreachable, "", "http://h/a.htm", Answer::kRefused},
        // Only the web has robots.txt files.
        {Kind::kUnreachable, "", "ftp://h/a.zip", Answer::kAllowed},
        {Kind::kUnreachable, "", "file:///tmp/a.htm", Answer::kAllowed},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.file.kind = c.kind;
        f.file.text = c.text;
        f.file.why = "HTTP status 503";
        RobotsGate gate = f.Gate();
        EXPECT_EQ(gate.Admit(c.address), c.answer) << c.text << " / " << c.address;
        if (c.kind == Kind::kUnreachable && c.answer == Answer::kRefused) {
            ASSERT_EQ(f.log.size(), 1u);
            EXPECT_NE(f.log[0].find("could not be read (HTTP status 503)"), std::string::npos);
        }
    }
}

TEST(RobotsGateTest, EachServerIsReadOnceWhateverTheWorkers) {
    Fixture f;
    f.file.kind = RobotsGate::File::kText;
    f.file.text = "User-agent: *\nDisallow: /no\n";
    RobotsGate gate = f.Gate();
    std::vector<std::thread> workers;
    std::atomic<int> refused{0};
    for (int i = 0; i < 8; ++i) {
        workers.emplace_back([&, i] {
            for (int j = 0; j < 50; ++j) {
                refused += gate.Admit("http://H/" + std::string(j % 2 ? "no" : "yes") +
                                      std::to_string(i)) == Answer::kRefused;
            }
        });
    }
    for (std::thread& t : workers) {
        t.join();
    }
    EXPECT_EQ(f.reads.load(), 1);
    EXPECT_EQ(refused.load(), 8 * 25);
    gate.Admit("https://h/");  // another scheme is another server
    gate.Admit("http://h:8080/");
    EXPECT_EQ(f.reads.load(), 3);
}

TEST(RobotsGateTest, CrawlDelaySpacesTheRequestsAndIsCapped) {
    Fixture f;
    f.file.kind = RobotsGate::File::kText;
    f.file.text = "User-agent: *\nCrawl-delay: 2\n";
    RobotsGate gate = f.Gate();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(gate.Admit("http://h/" + std::to_string(i)), Answer::kAllowed);
    }
    // The file's own request is the first: each request waits for its turn,
    // 2 s after the one before.
    ASSERT_EQ(f.sleeps.size(), 3u);
    EXPECT_GT(f.sleeps[0], 1900ms);
    EXPECT_LE(f.sleeps[0], 2000ms);
    EXPECT_GT(f.sleeps[2], 5900ms);
    f.sleepStopped = true;
    EXPECT_EQ(gate.Admit("http://h/x"), Answer::kStopped);

    Fixture huge;
    huge.file.kind = RobotsGate::File::kText;
    huge.file.text = "User-agent: *\nCrawl-delay: 1e400\n";
    RobotsGate capped = huge.Gate();
    capped.Admit("http://h/a");
    ASSERT_EQ(huge.sleeps.size(), 1u);
    EXPECT_LE(huge.sleeps[0], std::chrono::milliseconds(RobotsGate::kMaxSpacing));
    EXPECT_GT(huge.sleeps[0], std::chrono::milliseconds(RobotsGate::kMaxSpacing) - 100ms);
    ASSERT_EQ(huge.log.size(), 1u);
    EXPECT_NE(huge.log[0].find("asks for more than 60 s between requests: 60 s are kept"),
              std::string::npos)
        << huge.log[0];
}

TEST(RobotsGateTest, WhatCannotBeToldRefusesAndAStopTellsNothing) {
    Fixture many;
    many.file.kind = RobotsGate::File::kText;
    many.file.text = "User-agent: *\n";
    for (std::size_t i = 0; i <= RobotsRules::kMaxRules; ++i) {
        many.file.text += "Disallow: /*.x" + std::to_string(i) + "\n";
    }
    EXPECT_EQ(many.Gate().Admit("http://h/a.htm"), Answer::kRefused);
    ASSERT_EQ(many.log.size(), 1u);
    EXPECT_NE(many.log[0].find("rules with wildcards"), std::string::npos);

    // A read the stop cut: no refusal, nothing logged, nothing kept.
    test::TempDir dir;
    Fixture stopped;
    stopped.file.kind = RobotsGate::File::kStopped;
    RobotsGate gate = stopped.Gate(dir.Path().string());
    EXPECT_EQ(gate.Admit("http://h/a.htm"), Answer::kStopped);
    EXPECT_EQ(gate.Admit("http://h/b.htm"), Answer::kStopped);
    EXPECT_TRUE(stopped.log.empty());
    EXPECT_TRUE(fs::is_empty(dir.Path()));
}

TEST(RobotsGateTest, AFileReadIsKeptAndUsedForADay) {
    test::TempDir dir;
    const std::string kept = (dir.Path() / "_QVrobots").string();
    Fixture f;
    f.file.kind = RobotsGate::File::kText;
    f.file.text = "User-agent: *\nDisallow: /old\n";
    EXPECT_EQ(f.Gate(kept).Admit("http://Example.com:81/old"), Answer::kRefused);
    const fs::path copy = fs::path(kept) / "http___example.com_81.txt";
    ASSERT_TRUE(fs::exists(copy));

    // The next download takes the kept copy, not the server's new file.
    f.file.text = "User-agent: *\nDisallow: /new\n";
    EXPECT_EQ(f.Gate(kept).Admit("http://example.com:81/old"), Answer::kRefused);
    EXPECT_EQ(f.reads.load(), 1);
    // A copy older than a day is read again.
    fs::last_write_time(copy, fs::file_time_type::clock::now() - RobotsGate::kKeptFor - 1min);
    EXPECT_EQ(f.Gate(kept).Admit("http://example.com:81/old"), Answer::kAllowed);
    EXPECT_EQ(f.reads.load(), 2);
    // So is one dated in the future.
    fs::last_write_time(copy, fs::file_time_type::clock::now() + 48h);
    f.file.text = "User-agent: *\nDisallow: /\n";
    EXPECT_EQ(f.Gate(kept).Admit("http://example.com:81/old"), Answer::kRefused);
    EXPECT_EQ(f.reads.load(), 3);

    // An unreadable file is not kept: the next download asks again.
    Fixture down;
    down.file.kind = RobotsGate::File::kUnreachable;
    EXPECT_EQ(down.Gate(kept).Admit("http://down/a"), Answer::kRefused);
    EXPECT_FALSE(fs::exists(fs::path(kept) / "http___down.txt"));

    // A host never makes a name outside the folder.
    EXPECT_EQ(RobotsGate::KeptName("http://../..%2f/x"), "http___.._.._2f_x.txt");
    EXPECT_EQ(RobotsGate::KeptName(std::string(500, 'a')).size(), 204u);
}

}  // namespace
}  // namespace qv

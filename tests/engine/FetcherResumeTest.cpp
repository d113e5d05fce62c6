// Answers cut short, resumed, stopped, retried or lying: a file is whole only
// when every byte came.
#include <chrono>
#include <filesystem>
#include <thread>

#include "engine/TransferTestSupport.h"

namespace qv::test {
namespace {

using namespace std::chrono_literals;

// A partial file of which nothing is known (no validator kept from its first
// answer) is fetched again from the start, whether the server takes ranges or
// not: the rest of another version must not be appended to it.
TEST_F(TransferTest, ResumeWithRangeOrFromTheStart) {
    for (const std::string query : {"", "?norange=1"}) {
        SCOPED_TRACE(query);
        std::string path = LocalPathFor(http_ + "/range/5000" + query);
        std::filesystem::create_directories(std::filesystem::path(NativePath(path)).parent_path());
        std::ofstream(NativePath(path), std::ios::binary) << Pattern(5000).substr(0, 1200);
        Fetcher inet(session_);
        bool incomplete = true;
        const FetchResult r = Fetch(inet, http_ + "/range/5000" + query, path, true, &incomplete);
        ASSERT_TRUE(r.success) << observer_.AllLogs();
        EXPECT_FALSE(incomplete);
        EXPECT_EQ(inet.HttpStatus(), 200);
        EXPECT_EQ(ReadFile(path), Pattern(5000));
        EXPECT_EQ(inet.Size(), 5000u);
    }
}

TEST_F(TransferTest, ShortBodyGivesAPercentage) {
    Fetcher inet(session_);
    for (const bool last : {false, true}) {
        observer_.Clear();
        std::string path;
        bool incomplete = false;
        const FetchResult r = Fetch(inet, http_ + "/short/10000", path, last, &incomplete);
        EXPECT_FALSE(r.success);
        EXPECT_TRUE(r.retryWanted);
        EXPECT_TRUE(incomplete);
        EXPECT_EQ(inet.Size(), 50u);
        EXPECT_EQ(observer_.AllLogs().find("may be downloaded incompletely") != std::string::npos,
                  last);
        std::filesystem::remove(NativePath(path));  // each time a file not there before
    }
}

// A whole copy (an update) is replaced only by a whole body: one cut short
// leaves it as it was, with nothing beside it and nothing to continue.
TEST_F(TransferTest, ACutBodyLeavesTheCopyBefore) {
    const std::string address = http_ + "/short/10000";
    std::string path = LocalPathFor(address);
    std::filesystem::create_directories(std::filesystem::path(NativePath(path)).parent_path());
    std::ofstream(NativePath(path), std::ios::binary) << "the copy before";
    Fetcher inet(session_);
    bool incomplete = false;
    const FetchResult r = Fetch(inet, address, path, true, &incomplete);
    EXPECT_FALSE(r.success);
    EXPECT_FALSE(incomplete);
    EXPECT_EQ(ReadFile(path), "the copy before");
    EXPECT_FALSE(std::filesystem::exists(NativePath(path) + ".qvpart"));
    EXPECT_FALSE(std::filesystem::exists(NativePath(path) + ".qvresume"));
}

TEST_F(TransferTest, StopAndAbortEndTheTransferQuickly) {
    struct Case {
        std::string path;
        bool stop;  // else abort this slot
    };
    const Case cases[] = {
        {"/slow?bytes=200&delay=50", true},
        {"/slow?bytes=200&delay=50", false},
        {"/slow?bytes=5&first=20000", true},  // the server sends nothing at all
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        session_.stop.Reset();
        Fetcher inet(session_);
        std::thread stopper([&] {
            std::this_thread::sleep_for(300ms);
            if (c.stop) {
                session_.stop.Stop();
            } else {
                session_.abortRequest[3] = true;
            }
        });
        const auto start = std::chrono::steady_clock::now();
        std::string path;
        const FetchResult r = Fetch(inet, http_ + c.path, path, true, nullptr, 3);
        stopper.join();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
        EXPECT_FALSE(r.success);
        EXPECT_FALSE(r.retryWanted);
        EXPECT_EQ(r.aborted, c.stop);
    }
    session_.stop.Reset();
}

// A server that lies or breaks off: no answer of these is a whole file. The
// stall waits out the shortest time-out (10 s): the one slow case.
TEST_F(TransferTest, BrokenAnswersAreNeverComplete) {
    struct Case {
        std::string name;
        bool incomplete;  // body bytes were written: kept for a resume
        std::string log;  // on the last attempt
    };
    const Case cases[] = {
        {"badchunk", true, "may be downloaded incompletely"},
        {"cutchunk", true, "may be downloaded incompletely"},
        {"length4g", true, "may be downloaded incompletely"},
        {"negative", false, "Content-Length"},
        {"garbage", false, "Content-Length"},
        {"hugeheader", false, "Response header too large"},
        {"stall", true, "may be downloaded incompletely"},
    };
    settings_.timeout = 10;  // the shortest
    Fetcher inet(session_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        observer_.Clear();
        std::string path;
        bool incomplete = false;
        const FetchResult r = Fetch(inet, http_ + "/raw/" + c.name, path, true, &incomplete);
        EXPECT_FALSE(r.success);
        EXPECT_TRUE(r.retryWanted);
        EXPECT_EQ(incomplete, c.incomplete);
        EXPECT_NE(observer_.AllLogs().find(c.log), std::string::npos) << observer_.AllLogs();
        EXPECT_EQ(observer_.AllLogs().find("Out of memory"), std::string::npos)
            << observer_.AllLogs();
        if (c.incomplete) {
            EXPECT_LT(inet.Size(), 100u);  // a percentage
        }
    }
}

TEST_F(TransferTest, ResumeKeepsOnlyARangeThatFits) {
    struct Case {
        std::string first;   // the answer cut in half
        std::string second;  // the answer to the resume
        int status;          // of the last answer
        int seed;            // of the body the file must hold
    };
    const Case cases[] = {
        // The rest, appended (a rest as long as the part is no reason to keep the part).
        {"etag=v1", "etag=v1", 206, 0},
        {"lm=1420070400", "lm=1420070400", 206, 0},
        {"etag=v1", "etag=v2&seed=1", 200, 1},    // changed on the server: If-Range gets it all
        {"etag=v1", "etag=v1&cr=whole", 200, 0},  // a 206 from the start
        {"etag=v1", "etag=v1&cr=later", 200, 0},  // a 206 after our offset
        {"etag=v1", "etag=v1&cr=total", 200, 0},  // a 206 of another length
        {"etag=v1", "etag=v1&cr=416", 200, 0},    // the range is not satisfiable
        // A server that ignores If-Range sends the rest of another version.
        {"etag=v1", "etag=v2&seed=1&ignoreifrange=1", 200, 1},
        {"lm=1420070400", "lm=1420070500&seed=1&ignoreifrange=1", 200, 1},
        // Nothing tells whether the rest belongs to the saved part: all of it.
        {"", "seed=1", 200, 1},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.second);
        std::string path = LocalPathFor(http_ + "/resumable/5000/" + std::to_string(i++) + ".bin");
        Fetcher inet(session_);
        bool incomplete = false;
        EXPECT_FALSE(
            Fetch(inet, http_ + "/resumable/5000?cut=1&" + c.first, path, true, &incomplete)
                .success);
        ASSERT_TRUE(incomplete);
        ASSERT_EQ(ReadFile(path).size(), 2500u);
        const FetchResult r =
            Fetch(inet, http_ + "/resumable/5000?" + c.second, path, true, &incomplete);
        ASSERT_TRUE(r.success) << observer_.AllLogs();
        EXPECT_FALSE(incomplete);
        EXPECT_EQ(inet.HttpStatus(), c.status);
        EXPECT_EQ(ReadFile(path), Pattern(5000, c.seed));
        EXPECT_EQ(inet.Size(), 5000u);
        EXPECT_FALSE(std::filesystem::exists(NativePath(path) + ".qvresume"));
    }
}

// A cut first answer, then a retry that ignores the range and sends all of it:
// the file is whole, as a file and as a page held for its links, after a cut
// with and without a length.
TEST_F(TransferTest, ACutAnswerThenAWholeOneThatIgnoresTheRange) {
    constexpr int kRounds = 5;
    const std::string kinds[] = {"", "?page=1", "?chunked=1", "?page=1&chunked=1"};
    int key = 0;
    for (const bool hold : {false, true}) {
        session_.holdPages = hold;
        for (const std::string& kind : kinds) {
            for (int round = 0; round < kRounds; ++round) {
                SCOPED_TRACE(kind + (hold ? " held" : ""));
                const std::string address =
                    http_ + "/cutonce/" + std::to_string(key++) + "/204800" + kind;
                Fetcher inet(session_);
                std::string path;
                bool incomplete = false;
                FetchResult r = Fetch(inet, address, path, false, &incomplete);
                EXPECT_FALSE(r.success);
                EXPECT_TRUE(r.retryWanted);
                ASSERT_TRUE(incomplete);
                r = Fetch(inet, address, path, true, &incomplete);
                ASSERT_TRUE(r.success) << observer_.AllLogs();
                if (inet.HoldsPage()) {
                    ASSERT_TRUE(inet.WriteHeldPage(path));
                }
                EXPECT_EQ(inet.Size(), 204800u);
                EXPECT_EQ(ReadFile(path), Pattern(204800));
            }
        }
    }
}

TEST_F(TransferTest, RetryAfterIsWaitedForUpToABound) {
    struct Case {
        std::string path;
        bool retry;
        std::chrono::milliseconds atLeast, below;
    };
    const Case cases[] = {
        {"/retry-after/503?after=1", true, 900ms, 5s},
        {"/retry-after/429?after=%2B2", true, 900ms, 5s},  // an HTTP date
        {"/retry-after/503?after=3600", false, 0ms, 2s},   // beyond the bound: fails now
    };
    Fetcher inet(session_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        observer_.Clear();
        std::string path;
        const auto start = std::chrono::steady_clock::now();
        const FetchResult r = Fetch(inet, http_ + c.path, path, false);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_FALSE(r.success);
        EXPECT_EQ(r.retryWanted, c.retry);
        EXPECT_GE(took, c.atLeast);
        EXPECT_LT(took, c.below);
        if (!c.retry) {
            EXPECT_NE(observer_.AllLogs().find("in 3600 seconds, more than 60"), std::string::npos)
                << observer_.AllLogs();
        }
    }
    // A stop ends the wait.
    std::thread stopper([&] {
        std::this_thread::sleep_for(300ms);
        session_.stop.Stop();
    });
    const auto start = std::chrono::steady_clock::now();
    std::string path;
    const FetchResult r = Fetch(inet, http_ + "/retry-after/503?after=50", path, false);
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_TRUE(r.aborted);
    session_.stop.Reset();
}

}  // namespace
}  // namespace qv::test

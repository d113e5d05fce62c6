// The bookkeeping of one fetched node and the start-mode choice, as tables:
// no thread, no server, no file.
#include <gtest/gtest.h>

#include "address/FilterReason.h"
#include "contents/ContentsNode.h"
#include "engine/Fetcher.h"
#include "engine/NodeOutcome.h"
#include "engine/StartModes.h"
#include "project/FileExt.h"
#include "project/ProjectSettings.h"

namespace qv {
namespace {

// DecideSaved turns facts about a saved file, plus the rules, into a count and whether the file is
// dropped. kKept and kFromCache count as downloaded but add no bytes, except a kept image in
// preview. A page that is unwanted or has a false third fact is filtered out with
// kReasonFileFilter. A refusal reason in the facts passes on as the detail.
TEST(NodeOutcome, SavedFiles) {
    struct Case {
        const char* what;
        bool preview;
        bool keepPreviewHtml;
        bool htmlWanted;
        // The facts are given in this order: outcome, file group, a flag that filters the page out
        // when false, and a refusal reason.
        SavedFacts facts;
        NodeCount count;
        bool countBytes;
        bool dropFile;
        int status;  // with dropFile
        int detail;
    };
    const Case cases[] = {
        {"an image",
         false,
         false,
         true,
         {kFetched, kGroupImage, true, 0},
         NodeCount::kDownloaded,
         true,
         false,
         0,
         0},
        {"an unchanged image adds no bytes",
         false,
         false,
         true,
         {kKept, kGroupImage, true, 0},
         NodeCount::kDownloaded,
         false,
         false,
         0,
         0},
        {"a page from the cache adds no bytes",
         false,
         false,
         true,
         {kFromCache, kGroupHtml, true, 0},
         NodeCount::kDownloaded,
         false,
         false,
         0,
         0},
        {"a page of a project without pages",
         false,
         false,
         false,
         {kFetched, kGroupHtml, true, 0},
         NodeCount::kFilteredOut,
         false,
         true,
         kFilteredOut,
         kReasonFileFilter},
        {"a page whose type is not allowed",
         false,
         false,
         true,
         {kFetched, kGroupHtml, false, 0},
         NodeCount::kFilteredOut,
         false,
         true,
         kFilteredOut,
         kReasonFileFilter},
        {"a page too big says so",
         false,
         false,
         true,
         {kFetched, kGroupHtml, true, kReasonTooBig},
         NodeCount::kFilteredOut,
         false,
         true,
         kFilteredOut,
         kReasonTooBig},
        {"a preview's image",
         true,
         false,
         true,
         {kKept, kGroupImage, true, 0},
         NodeCount::kDownloaded,
         true,
         false,
         0,
         0},
        {"a preview's page goes",
         true,
         false,
         false,
         {kFetched, kGroupHtml, true, 0},
         NodeCount::kDownloaded,
         true,
         true,
         kDownloading,
         0},
        {"a preview may keep its pages",
         true,
         true,
         true,
         {kFetched, kGroupHtml, true, 0},
         NodeCount::kDownloaded,
         true,
         false,
         0,
         0},
    };
    // In preview a page is counted as downloaded even when htmlWanted is false. Without
    // keepPreviewHtml it is dropped with status kDownloading.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OutcomeRules rules;
        rules.preview = c.preview;
        rules.keepPreviewHtml = c.keepPreviewHtml;
        rules.htmlWanted = c.htmlWanted;
        const SavedOutcome o = DecideSaved(c.facts, rules);
        EXPECT_EQ(o.count, c.count);
        EXPECT_EQ(o.countBytes, c.countBytes);
        // uncountStart is expected exactly when the node ends up filtered out.
        EXPECT_EQ(o.uncountStart, c.count == NodeCount::kFilteredOut);
        EXPECT_EQ(o.dropFile, c.dropFile);
        // Status and detail are checked only when the file is dropped.
        if (c.dropFile) {
            EXPECT_EQ(o.status, c.status);
            EXPECT_EQ(o.detail, c.detail);
        }
    }
}

// DecideFailed chooses between retrying, leaving the node pending and reporting it. A stop without
// partial data, or a disk-limit refusal with no reason, leaves it pending, uncounted and
// unreported. A node already kFilteredOut is not counted again. Partial data keeps its size, with
// kIncompleteDownload as the detail.
TEST(NodeOutcome, FailedFetches) {
    struct Case {
        const char* what;
        StartMode mode;
        FailedFacts facts;
        NodeCount count;
        bool report;
        int status;
        // A retry on a node that is halfway done also trims the separator and sets
        // kIncompleteDownload, yet the node stays pending.
        int detail;  // kNotSet: the detail stays
        bool keepPartialSize;
        bool retry;
        bool trimSeparator;
        // In kSelectedOnly and kFailedOnly modes a retry marks the node selected. kFailedOnly
        // keeps kError as its status instead of kPending.
        bool markSelected;
    };
    // retryWanted, aborted, incomplete, outcome, error, refusal, attempts, status
    const Case cases[] = {
        {"a failure",
         kNewDownload,
         {false, false, false, kFetched, 404, 0, 0, kDownloading},
         NodeCount::kFailed,
         true,
         kError,
         404,
         false,
         false,
         false,
         false},
        {"a refusal",
         kNewDownload,
         {false, false, false, kNotFetched, 0, kReasonTooBig, 0, kDownloading},
         NodeCount::kFilteredOut,
         true,
         kFilteredOut,
         kReasonTooBig,
         false,
         false,
         false,
         false},
        {"the disk space limit: taken by the next download",
         kNewDownload,
         {false, false, false, kNotFetched, 0, 0, 0, kDownloading},
         NodeCount::kNone,
         false,
         kPending,
         kNotSet,
         false,
         false,
         false,
         false},
        {"a refusal counted before",
         kNewDownload,
         {false, false, false, kNotFetched, 0, kReasonTooBig, 0, kFilteredOut},
         NodeCount::kNone,
         true,
         kFilteredOut,
         kReasonTooBig,
         false,
         false,
         false,
         false},
        {"a failure that left part of the file",
         kNewDownload,
         {false, false, true, kFetched, 500, 0, 0, kDownloading},
         NodeCount::kFailed,
         true,
         kError,
         500,
         true,
         false,
         false,
         false},
        {"a stop",
         kNewDownload,
         {false, true, false, kFetched, 0, 0, 0, kDownloading},
         NodeCount::kNone,
         false,
         kPending,
         kNotSet,
         false,
         false,
         false,
         false},
        {"a stop in the middle of the file",
         kNewDownload,
         {false, true, true, kFetched, 0, 0, 0, kDownloading},
         NodeCount::kNone,
         false,
         kError,
         kIncompleteDownload,
         true,
         false,
         false,
         false},
        {"a first retry",
         kNewDownload,
         {true, false, false, kFetched, -5, 0, 0, kDownloading},
         NodeCount::kNone,
         false,
         kPending,
         kNotSet,
         false,
         true,
         false,
         false},
        {"a retry halfway loses the separator",
         kNewDownload,
         {true, false, true, kFetched, -5, 0, 2, kDownloading},
         NodeCount::kNone,
         false,
         kPending,
         kIncompleteDownload,
         false,
         true,
         true,
         false},
        {"a retry of a selected node",
         kSelectedOnly,
         {true, false, false, kFetched, -5, 0, 0, kDownloading},
         NodeCount::kNone,
         false,
         kPending,
         kNotSet,
         false,
         true,
         false,
         true},
        {"a retry of a failed node stays an error",
         kFailedOnly,
         {true, false, false, kFetched, -5, 0, 0, kDownloading},
         NodeCount::kNone,
         false,
         kError,
         kNotSet,
         false,
         true,
         false,
         true},
        {"retries used up",
         kNewDownload,
         {true, false, false, kFetched, -5, 0, 4, kDownloading},
         NodeCount::kFailed,
         true,
         kError,
         -5,
         false,
         false,
         false,
         false},
        {"retries used up, part of the file",
         kNewDownload,
         {true, false, true, kFetched, -5, 0, 4, kDownloading},
         NodeCount::kFailed,
         true,
         kError,
         kIncompleteDownload,
         true,
         false,
         false,
         false},
        {"retries used up by a refusal",
         kNewDownload,
         {true, false, false, kNotFetched, -5, kReasonTooSmall, 4, kFilteredOut},
         NodeCount::kFilteredOut,
         true,
         kFilteredOut,
         kReasonTooSmall,
         false,
         false,
         false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OutcomeRules rules;
        // With 4 retries, attempts of 0 and 2 still retry, while 4 ends retrying. The node is then
        // counted failed and reported, with detail -5, kIncompleteDownload, or the refusal reason.
        rules.retries = 4;
        rules.mode = c.mode;
        const FailedOutcome o = DecideFailed(c.facts, rules);
        EXPECT_EQ(o.count, c.count);
        EXPECT_EQ(o.report, c.report);
        EXPECT_EQ(o.status, c.status);
        // setDetail must be false exactly where the case gives kNotSet, which leaves the node's
        // detail unchanged.
        EXPECT_EQ(o.setDetail, c.detail != kNotSet);
        if (o.setDetail) {
            EXPECT_EQ(o.detail, c.detail);
        }
        EXPECT_EQ(o.keepPartialSize, c.keepPartialSize);
        EXPECT_EQ(o.retry, c.retry);
        EXPECT_EQ(o.trimSeparator, c.trimSeparator);
        EXPECT_EQ(o.markSelected, c.markSelected);
    }
}

// An image arrives as kDownloaded when the first argument is false and as kDownloading when it is
// true, while a page is kDownloaded either way. The three words match the status words the fetcher
// tests observe.
TEST(NodeOutcome, ArrivalParseAndWord) {
    EXPECT_EQ(StatusOnArrival(false, kGroupImage), kDownloaded);
    EXPECT_EQ(StatusOnArrival(true, kGroupHtml), kDownloaded);
    EXPECT_EQ(StatusOnArrival(true, kGroupImage), kDownloading);
    // An unchanged page whose links are in the tree already is not parsed again.
    EXPECT_FALSE(ParseWanted(kKept, true));
    EXPECT_TRUE(ParseWanted(kKept, false));
    EXPECT_TRUE(ParseWanted(kFromCache, true));
    EXPECT_STREQ(SavedWord(kFetched), "Done");
    EXPECT_STREQ(SavedWord(kKept), "Unchanged");
    EXPECT_STREQ(SavedWord(kFromCache), "From cache");
}

// StartChoicesFor reads the last outcome and the statistics. enabled is a bit mask of StartMode
// values joined with |. A never-run or completed project asks nothing. A stop or a save while
// running preselects continuing. Selected nodes add kSelectedOnly and come first, errors enable
// kFailedOnly, and incomplete nodes enable kIncompleteOnly.
TEST(StartModes, ChoicesByTheLastOutcome) {
    struct Case {
        const char* what;
        int last;
        ProjectStatistics statistics;
        bool ask;
        int enabled;
        int preselected;
        StartMode automatic;
    };
    // selected, errors, incomplete, waiting
    const Case cases[] = {
        {"never downloaded",
         kLastDownloadNone,
         {},
         false,
         kNewDownload,
         kNewDownload,
         kNewDownload},
        {"completed", kLastDownloadCompleted, {}, false, kNewDownload, kNewDownload, kNewDownload},
        {"stopped",
         kLastDownloadStopped,
         {},
         true,
         kNewDownload | kContinueDownload,
         kContinueDownload,
         kContinueDownload},
        {"saved while running",
         kLastDownloadRunning,
         {},
         true,
         kNewDownload | kContinueDownload,
         kContinueDownload,
         kContinueDownload},
        {"nodes still waiting",
         kLastDownloadCompleted,
         {0, 0, 0, true},
         true,
         kNewDownload | kContinueDownload,
         kContinueDownload,
         kNewDownload},
        {"selected nodes come first",
         kLastDownloadStopped,
         {2, 1, 1, false},
         true,
         kNewDownload | kContinueDownload | kSelectedOnly | kFailedOnly | kIncompleteOnly,
         kSelectedOnly,
         kContinueDownload},
        {"failures after a preview",
         kLastDownloadPreviewed,
         {0, 3, 0, false},
         true,
         kNewDownload | kFailedOnly,
         kNewDownload,
         kNewDownload},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const StartChoices choices = StartChoicesFor(c.last, c.statistics);
        EXPECT_EQ(choices.ask, c.ask);
        EXPECT_EQ(choices.enabled, c.enabled);
        EXPECT_EQ(choices.preselected, c.preselected);
        // StartModeByOutcome reads only the last outcome. That is why waiting nodes preselect
        // continuing, while the automatic start stays a new download.
        EXPECT_EQ(StartModeByOutcome(c.last), c.automatic);
    }
}

}  // namespace
}  // namespace qv

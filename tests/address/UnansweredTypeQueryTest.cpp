// Links whose names give no type: when the server does not answer the question
// for their type, they are fetched like any file and fail with their reason,
// instead of being filtered out as of a refused type.
#include <gtest/gtest.h>

#include "engine/CQVDoc.h"
#include "parse/SessionParser.h"
#include "project/LocalPath.h"
#include "support/TempDir.h"
#include "support/TestServers.h"

namespace qv {
namespace {

class QuietEvents : public EngineObserver {
  public:
    void OnEvent(const DownloadEvent&) override {}
    void OnLog(int, const std::string&) override {}
};

TEST(UnansweredTypeQuery, LinkIsFetchedAndFailsWithItsReason) {
    const std::string site =
        "http://127.0.0.1:" + std::to_string(test::Servers().http) + "/unanswered/";
    test::TempDir dir;
    QuietEvents events;
    CQVDoc doc(events);
    SessionParser parser(doc);
    ProjectSettings& s = doc.Settings();
    s.startUrls[0] = site + "index.htm";
    s.projectDir = InternalPath(dir.Path().string()) + "\\";
    s.threads = 2;
    s.retries = 1;
    doc.SetParser(&parser);
    ASSERT_TRUE(doc.StartDownload());
    doc.Wait();
    // A reset before any byte, an answer whose header is too large, and error
    // statuses that name no type.
    for (const char* name : {"reset", "hugeheader", "five", "missing"}) {
        SCOPED_TRACE(name);
        const CQVDocNode* node = doc.Tree().FindByAddress(site + name, true);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->Status(), kError) << node->StatusText();
        EXPECT_EQ(node->StatusText().find("Filtered out"), std::string::npos);
    }
    for (const char* name : {"reset", "hugeheader", "five"}) {
        EXPECT_EQ(doc.Tree().FindByAddress(site + name, true)->Attempts(), 1);  // its retry
    }
    EXPECT_EQ(doc.FilesFailed(), 4);
    EXPECT_EQ(doc.FilesFilteredOut(), 0);
    EXPECT_EQ(doc.FilesDownloaded(), 1);
}

}  // namespace
}  // namespace qv

// Links whose names give no type: when the server does not answer the question
// for their type, they are fetched like any file and fail with their reason,
// instead of being filtered out as of a refused type.
#include <gtest/gtest.h>

#include "project/LocalPath.h"
#include "support/SessionDownload.h"
#include "support/TestServers.h"

namespace qv {
namespace {

TEST(UnansweredTypeQuery, LinkIsFetchedAndFailsWithItsReason) {
    const std::string site =
        "http://127.0.0.1:" + std::to_string(test::Servers().http) + "/unanswered/";
    test::SessionDownload download(site + "index.htm");
    DownloadSession& doc = download.doc;
    download.Settings().threads = 2;
    download.Settings().retries = 1;
    doc.StartDownload();
    doc.Wait();
    // A reset before any byte, an answer whose header is too large, and error
    // statuses that name no type.
    for (const char* name : {"reset", "hugeheader", "five", "missing"}) {
        SCOPED_TRACE(name);
        const ContentsNode* node = doc.GetProject().Tree().FindByAddress(site + name, true);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->Status(), kError) << node->StatusText();
        EXPECT_EQ(node->StatusText().find("Filtered out"), std::string::npos);
    }
    for (const char* name : {"reset", "hugeheader", "five"}) {
        EXPECT_EQ(doc.GetProject().Tree().FindByAddress(site + name, true)->Attempts(),
                  1);  // its retry
    }
    EXPECT_EQ(doc.FilesFailed(), 4);
    EXPECT_EQ(doc.FilesFilteredOut(), 0);
    EXPECT_EQ(doc.FilesDownloaded(), 1);
}

}  // namespace
}  // namespace qv

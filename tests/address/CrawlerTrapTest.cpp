// A site whose pages link ever deeper copies of themselves: the download ends
// at the repeated folder names and says why, unless the project turns that off.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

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

TEST(CrawlerTrap, EndsAtRepeatedFoldersWithItsReason) {
    const std::string site = "http://127.0.0.1:" + std::to_string(test::Servers().http) + "/trap/";
    for (const bool filter : {true, false}) {
        SCOPED_TRACE(filter);
        test::TempDir dir;
        QuietEvents events;
        CQVDoc doc(events);
        SessionParser parser(doc);
        ProjectSettings& s = doc.Settings();
        s.startUrls[0] = site + "p.htm";
        s.projectDir = InternalPath(dir.Path().string()) + "\\";
        s.threads = 2;
        s.retries = 0;
        s.trapFilter = filter ? 1 : 0;
        s.limitFileCount = 1;  // without the filter only this ends it
        s.maxFileCount = 8;
        doc.SetParser(&parser);
        ASSERT_TRUE(doc.StartDownload());
        doc.Wait();
        const std::string trap = site + "x/x/x/x/p.htm";
        const CQVDocNode* refused = doc.Tree().FindByAddress(trap, true);
        ASSERT_NE(refused, nullptr);
        std::ifstream in(doc.LogPath(), std::ios::binary);
        const std::string log(std::istreambuf_iterator<char>(in), {});
        const std::string line = " Filtered out - repeated path segments - '" + trap + "'";
        if (filter) {
            EXPECT_EQ(doc.FinalStatus(), "Completed...");
            EXPECT_EQ(doc.FilesDownloaded(), 4);
            EXPECT_EQ(refused->StatusText(), "Filtered out - repeated path segments");
            EXPECT_NE(log.find(line), std::string::npos) << log;
        } else {
            EXPECT_EQ(refused->Status(), kDownloaded);
            EXPECT_EQ(doc.FilesDownloaded(), 8);
            EXPECT_EQ(log.find(line), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace qv

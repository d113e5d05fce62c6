// A site whose pages link ever deeper copies of themselves: the download ends
// at the repeated folder names and says why, unless the project turns that off.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "project/LocalPath.h"
#include "support/SessionDownload.h"
#include "support/TestServers.h"

namespace qv {
namespace {

TEST(CrawlerTrap, EndsAtRepeatedFoldersWithItsReason) {
    const std::string server = "http://127.0.0.1:" + std::to_string(test::Servers().http);
    struct Case {
        const char* start;  // every page links deeper copies of itself
        const char* trap;   // an address the filter refuses
        bool filter;
        int downloaded;
    };
    const Case cases[] = {
        {"/trap/p.htm", "/trap/x/x/x/x/p.htm", true, 4},
        {"/trap/p.htm", "/trap/x/x/x/x/p.htm", false, 8},  // only the file limit ends it
        // Pages link a/ and b/: the pages whose folders hold each name at most three times.
        {"/branch/", "/branch/a/b/a/b/b/a/a/", true, 69},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.start) + (c.filter ? " filtered" : ""));
        test::SessionDownload download(server + c.start);
        DownloadSession& doc = download.doc;
        ProjectSettings& s = download.Settings();
        s.threads = 2;
        s.retries = 0;
        s.trapFilter = c.filter ? 1 : 0;
        s.limitFileCount = 1;  // bounds the run without the filter
        s.maxFileCount = c.filter ? 200 : 8;
        doc.StartDownload();
        doc.Wait();
        const std::string trap = server + c.trap;
        const ContentsNode* refused = doc.GetProject().Tree().FindByAddress(trap, true);
        ASSERT_NE(refused, nullptr);
        std::ifstream in(doc.GetProject().LogPath(), std::ios::binary);
        const std::string log(std::istreambuf_iterator<char>(in), {});
        const std::string line = " Filtered out - repeated path segments - '" + trap + "'";
        EXPECT_EQ(doc.FilesDownloaded(), c.downloaded);
        if (c.filter) {
            EXPECT_EQ(doc.FinalStatus(), "Completed...");
            EXPECT_EQ(refused->StatusText(), "Filtered out - repeated path segments");
            EXPECT_NE(log.find(line), std::string::npos) << log;
        } else {
            EXPECT_EQ(refused->Status(), kDownloaded);
            EXPECT_EQ(log.find(line), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace qv

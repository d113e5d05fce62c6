/*
 * Checks how ProgramOptions is filled from outside sources: proxy variables read through an
 * injected environment lookup, a Language.ini file in a folder, the version-check due rule on
 * dates the test builds, and a default project template written and read back. Each test starts
 * from fresh options, makes one call and compares the fields it should set or leave alone.
 */
#include <gtest/gtest.h>

#include <map>

#include "app/ProgramOptions.h"
#include "support/TempDir.h"

namespace qv {
namespace {

// The map moves into the lambda, so each returned c_str() points into the lambda's own copy; a
// name not in the map gives nullptr, a name set to "" gives an empty string.
EnvLookup FakeEnv(std::map<std::string, std::string> vars) {
    return [vars = std::move(vars)](const char* name) -> const char* {
        const auto it = vars.find(name);
        return it == vars.end() ? nullptr : it->second.c_str();
    };
}

TEST(ImportProxySettings, FromEnvironment) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        std::string host;
        int port;
        std::string ftpHost;
        int ftpPort;
    };
    // Scheme and trailing slash are dropped; a missing or non-numeric port gives 80 for HTTP and
    // 21 for FTP; lower-case names beat upper-case ones; https_proxy serves when alone; the FTP
    // proxy copies the HTTP one unless ftp_proxy is set; IPv6 keeps its brackets.
    const Case cases[] = {
        {"url with port",
         {{"http_proxy", "http://proxy.test:3128/"}},
         "proxy.test",
         3128,
         "proxy.test",
         3128},
        {"bare host", {{"http_proxy", "proxy.test"}}, "proxy.test", 80, "proxy.test", 80},
        {"upper case", {{"HTTP_PROXY", "proxy.test:8000"}}, "proxy.test", 8000, "proxy.test", 8000},
        {"lower wins",
         {{"http_proxy", "low.test:1"}, {"HTTP_PROXY", "up.test:2"}},
         "low.test",
         1,
         "low.test",
         1},
        {"https only", {{"https_proxy", "https://sec.test:443"}}, "sec.test", 443, "sec.test", 443},
        {"separate ftp without port",
         {{"http_proxy", "proxy.test:3128"}, {"ftp_proxy", "ftp://ftpgate.test"}},
         "proxy.test",
         3128,
         "ftpgate.test",
         21},
        {"ipv6", {{"http_proxy", "http://[::1]:3128"}}, "[::1]", 3128, "[::1]", 3128},
        {"bad port", {{"http_proxy", "proxy.test:http"}}, "proxy.test", 80, "proxy.test", 80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramOptions o;
        // Starting from 0 shows that a successful import itself switches connType to 2.
        o.connType = 0;
        ASSERT_TRUE(ImportProxySettings(o, FakeEnv(c.env)));
        EXPECT_EQ(o.useProxy, 1);
        EXPECT_EQ(o.connType, 2);
        EXPECT_EQ(o.proxyAddress, c.host);
        EXPECT_EQ(o.proxyPort, c.port);
        EXPECT_EQ(o.ftpProxyAddress, c.ftpHost);
        EXPECT_EQ(o.ftpProxyPort, c.ftpPort);
    }
}

TEST(ImportProxySettings, NothingSetChangesNothing) {
    ProgramOptions o;
    o.connType = 1;
    // An empty http_proxy counts as unset and no_proxy alone names no proxy, so the call returns
    // false and even connType keeps its 1.
    EXPECT_FALSE(ImportProxySettings(o, FakeEnv({{"http_proxy", ""}, {"no_proxy", "x"}})));
    EXPECT_EQ(o.useProxy, 0);
    EXPECT_EQ(o.connType, 1);
    EXPECT_EQ(o.proxyAddress, "");
}

TEST(ImportProxySettings, TakesCredentials) {
    ProgramOptions o;
    // The user:password@ part goes into the user and password fields, not into the address.
    ASSERT_TRUE(ImportProxySettings(o, FakeEnv({{"http_proxy", "http://me:pw@proxy.test:3128"}})));
    EXPECT_EQ(o.proxyAddress, "proxy.test");
    EXPECT_EQ(o.proxyUserId, "me");
    EXPECT_EQ(o.proxyPassword, "pw");
}

TEST(LanguageIni, FirstLngFileLineNamesTheLanguageFile) {
    test::TempDir dir;
    const std::string folder = dir.Path().string();
    ProgramOptions o;
    EXPECT_FALSE(ApplyLanguageIni(o, folder));  // no file

    // CRLF endings, a comment, a blank line and extra spaces are passed over; the keyword matches
    // case aside, only the first LngFile line counts, and a relative name is joined to the folder
    // with '/'.
    dir.Write("Language.ini",
              "// chosen by the installer\r\n\r\nLanguage \"x\"\r\nlngfile   \"Deutsch.qvg\"\r\n"
              "LngFile \"Other.qvg\"\r\n");
    ASSERT_TRUE(ApplyLanguageIni(o, folder));
    EXPECT_EQ(o.useLngFile, 1);
    EXPECT_EQ(o.lngFile, folder + "/Deutsch.qvg");

    dir.Write("Language.ini", "LngFile \"/usr/share/quarvel/Français.qvg\"\n");
    ASSERT_TRUE(ApplyLanguageIni(o, folder));
    EXPECT_EQ(o.lngFile, "/usr/share/quarvel/Français.qvg");

    ProgramOptions none;
    // A commented-out line, a longer keyword and an unquoted name are all rejected, so useLngFile
    // stays 0.
    dir.Write("Language.ini", "// LngFile \"a.qvg\"\nLngFiles \"b.qvg\"\nLngFile no quotes\n");
    EXPECT_FALSE(ApplyLanguageIni(none, folder));
    EXPECT_EQ(none.useLngFile, 0);
}

// tm_isdst -1 lets mktime decide daylight saving; noon keeps an hour's shift from moving the date.
std::time_t LocalNoon(int year, int month, int day) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = 12;
    t.tm_isdst = -1;
    return std::mktime(&t);
}

TEST(VersionCheck, DueByInterval) {
    struct Case {
        int interval;
        const char* last;
        int year, month, day;
        bool due;
    };
    // Dates are MM/DD/YYYY. Interval 0 is due a day after the last check, 1 after seven days
    // (12/06 to 12/13, or 12/31 to 01/07 across a year), 2 after thirty (11/13 to 12/13); a day
    // less is not due, and an empty or unreadable date is due.
    const Case cases[] = {
        {0, "12/13/2026", 2026, 12, 13, false}, {0, "12/12/2026", 2026, 12, 13, true},
        {1, "12/07/2026", 2026, 12, 13, false}, {1, "12/06/2026", 2026, 12, 13, true},
        {2, "11/14/2026", 2026, 12, 13, false}, {2, "11/13/2026", 2026, 12, 13, true},
        {1, "12/31/2025", 2026, 1, 7, true},    {1, "", 2026, 1, 7, true},
        {1, "garbage", 2026, 1, 7, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.last) + " interval " + std::to_string(c.interval));
        ProgramOptions o;
        o.checkInterval = c.interval;
        o.versionUpdated = c.last;
        EXPECT_EQ(IsVersionCheckDue(o, LocalNoon(c.year, c.month, c.day)), c.due);
    }
    ProgramOptions off;
    off.checkUpdates = 0;
    EXPECT_FALSE(IsVersionCheckDue(off, LocalNoon(2026, 1, 1)));
    EXPECT_EQ(VersionCheckDate(LocalNoon(2026, 3, 5)), "03/05/2026");
}

}  // namespace
}  // namespace qv

#include "app/DefaultTemplate.h"
#include "project/ProjectSettings.h"

namespace qv {
namespace {

TEST(DefaultTemplate, SetAndApply) {
    test::TempDir dir;
    ProgramOptions options;
    ProjectSettings settings;
    settings.threads = 33;
    // No LastDir: the project's folder.
    const std::string written =
        SetAsDefaultTemplate(options, settings, dir.File("site.qvp"), "/nonexistent");
    // With no lastDir the template goes beside the project file as default.qvt, and the options
    // switch to using it.
    EXPECT_EQ(written, dir.File("default.qvt"));
    EXPECT_EQ(options.useTemplFile, 1);
    EXPECT_EQ(options.templFile, written);

    ProjectSettings fresh;
    std::string message;
    ASSERT_TRUE(ApplyDefaultTemplate(options, fresh, message));
    EXPECT_EQ(fresh.threads, 33);

    options.templFile = dir.File("gone.qvt");
    EXPECT_FALSE(ApplyDefaultTemplate(options, fresh, message));
    // A missing template makes the apply call return false and put the quoted path in the message.
    EXPECT_EQ(message, "Cannot open the file '" + dir.File("gone.qvt") + "'.");

    options.lastDir = dir.Path().string() + "/sub";
    std::filesystem::create_directory(options.lastDir);
    EXPECT_EQ(SetAsDefaultTemplate(options, settings, "", ""), options.lastDir + "/default.qvt");
}

}  // namespace
}  // namespace qv

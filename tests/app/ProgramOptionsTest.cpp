/*
 * Checks ProgramOptions against an INI settings store and a separate secrets file: defaults on an
 * empty, broken or unreadable store, first-run window placement by screen size, clamping of stored
 * values, recent lists, proxy text, project defaults and the mapping to TransferOptions. The
 * fixture gives each test a temporary folder holding both files. Store() opens a new QSettings
 * each call, and tests that seed values close it in a brace block, since QSettings writes pending
 * changes when destroyed; a load opened earlier would not see them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QSettings>
#include <fstream>
#include <sstream>

#include "app/ProgramOptions.h"
#include "app/SessionOptions.h"
#include "platform/SecretStore.h"
#include "platform/SettingsStore.h"
#include "project/ProjectSettings.h"
#include "support/TempDir.h"

namespace qv {
namespace {

// The last two numbers bound stored positions: left may reach width minus twice the third (1920 -
// 72 = 1848), top height minus the fourth (1050).
const ScreenInfo kFullHd{1920, 1080, 36, 30};

class ProgramOptionsTest : public testing::Test {
  protected:
    QString IniPath() const { return QString::fromStdString(dir_.File("Quarvel_PRO.ini")); }
    std::unique_ptr<QSettings> Store() const { return OpenSettingsStore(IniPath()); }
    // Reads the raw file so tests can check the exact section and key names written.
    std::string ReadIni() const {
        std::ifstream in(dir_.File("Quarvel_PRO.ini"));
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    ProgramOptions LoadFresh(const ScreenInfo& screen = kFullHd) {
        ProgramOptions o;
        o.Load(*Store(), &secrets_, screen);
        return o;
    }

    test::TempDir dir_;
    // Declared after dir_ so that dir_ already exists when its path is used here; members are
    // built in declaration order.
    FileSecretStore secrets_{dir_.File("Quarvel_PRO.secrets")};
};

TEST_F(ProgramOptionsTest, EmptyStoreGivesDefaults) {
    const ProgramOptions o = LoadFresh();
    EXPECT_EQ(o.firstRun, 1);
    EXPECT_EQ(o.proxyPort, 80);
    EXPECT_EQ(o.ftpProxyPort, 21);
    EXPECT_EQ(o.redirect, 1);
    EXPECT_EQ(o.autoSaveValue, 5);
    EXPECT_EQ(o.fontName, "Ms Sans Serif");
    EXPECT_EQ(o.fontHeight, -10);
    EXPECT_EQ(o.connType, 2);
    EXPECT_EQ(o.skinType, 5);
    EXPECT_EQ(o.copyPrTo, 3);
    EXPECT_EQ(o.browserId, -1);
    EXPECT_EQ(o.projectWizardStartDownload, 0);
    EXPECT_TRUE(o.proxyPassword.empty());
    for (const RecentList& list : o.recent) {
        EXPECT_TRUE(list.Values().empty());
    }
}

// On 1920x1080 the first window is two thirds of the screen, 1280x720, centred at (320, 180); on
// 1024x768 it gets showState 3 instead.
TEST_F(ProgramOptionsTest, FirstStartPlacesTheWindowByScreenSize) {
    const ProgramOptions small = LoadFresh({1024, 768, 36, 30});
    EXPECT_EQ(small.desktop.showState, 3);

    const ProgramOptions large = LoadFresh(kFullHd);
    EXPECT_EQ(large.desktop.showState, 1);
    EXPECT_EQ(large.desktop.left, 320);
    EXPECT_EQ(large.desktop.top, 180);
    EXPECT_EQ(large.desktop.right - large.desktop.left, 1280);
    EXPECT_EQ(large.desktop.bottom - large.desktop.top, 720);
    EXPECT_EQ(large.desktop.splitPos, 200);

    // Width decides the state here: 1024 still gives 3, 1025 gives 1.
    EXPECT_EQ(DesktopPlacement::Defaults({1024, 801, 0, 0}).showState, 1 + 2);
    EXPECT_EQ(DesktopPlacement::Defaults({1025, 801, 0, 0}).showState, 1);
}

// Left 5000 is pulled back to 1848, top -40 up to 0, top 2000 down to 1050.
TEST_F(ProgramOptionsTest, StoredPlacementIsClampedOntoTheScreen) {
    {
        auto store = Store();
        store->setValue("Desktop/Left", 5000);
        store->setValue("Desktop/Top", -40);
    }
    ProgramOptions o = LoadFresh(kFullHd);
    EXPECT_EQ(o.desktop.left, 1920 - 2 * 36);
    EXPECT_EQ(o.desktop.top, 0);
    {
        auto store = Store();
        store->setValue("Desktop/Top", 2000);
    }
    o = LoadFresh(kFullHd);
    EXPECT_EQ(o.desktop.top, 1080 - 30);
}

TEST_F(ProgramOptionsTest, SaveAndLoadRoundTrip) {
    ProgramOptions o = LoadFresh();
    o.firstRun = 0;
    o.useProxy = 1;
    o.proxyAddress = "proxy.test";
    o.proxyPort = 3128;
    o.proxyUserId = "me";
    o.proxyPassword = "pr0xy s3cret";
    o.rasUserPsw = "d1al";
    o.fontName = "DejaVu Sans";
    o.checkInterval = 2;
    o.versionUpdated = "12/01/2026";
    o.lngFile = "/opt/quarvel/Deutsch.qvg";
    o.desktop.left = 10;
    o.desktop.splitPos = 333;
    o.recent[kRecentUrl].Add("http://a.test/");
    o.recent[kRecentUrl].Add("http://b.test/");
    o.recent[kRecentFind].Add("needle");
    o.recentFiles = {"/p/one.qvp", "/p/two.qvp"};
    ASSERT_TRUE(o.Save(*Store(), &secrets_));

    const ProgramOptions back = LoadFresh();
    EXPECT_EQ(back.firstRun, 0);
    EXPECT_EQ(back.useProxy, 1);
    EXPECT_EQ(back.proxyAddress, "proxy.test");
    EXPECT_EQ(back.proxyPort, 3128);
    EXPECT_EQ(back.proxyUserId, "me");
    EXPECT_EQ(back.proxyPassword, "pr0xy s3cret");
    EXPECT_EQ(back.rasUserPsw, "d1al");
    EXPECT_EQ(back.fontName, "DejaVu Sans");
    EXPECT_EQ(back.checkInterval, 2);
    EXPECT_EQ(back.versionUpdated, "12/01/2026");
    EXPECT_EQ(back.lngFile, "/opt/quarvel/Deutsch.qvg");
    EXPECT_EQ(back.desktop.left, 10);
    EXPECT_EQ(back.desktop.splitPos, 333);
    // Lists come back newest first: a.test was added before b.test, so b.test leads.
    EXPECT_EQ(back.recent[kRecentUrl].Values(),
              (std::vector<std::string>{"http://b.test/", "http://a.test/"}));
    EXPECT_EQ(back.recent[kRecentFind].Values(), std::vector<std::string>{"needle"});
    EXPECT_EQ(back.recentFiles, o.recentFiles);

    // Section and value names as the store keeps them; no password in the settings file.
    const std::string ini = ReadIni();
    EXPECT_NE(ini.find("[Options]"), std::string::npos);
    EXPECT_NE(ini.find("ProxyPort=3128"), std::string::npos);
    EXPECT_NE(ini.find("URLQuant=2"), std::string::npos);
    // The proxy password travels only through the secrets store; neither its value nor its key
    // reaches the INI text.
    EXPECT_EQ(ini.find("s3cret"), std::string::npos);
    EXPECT_EQ(ini.find("ProxyPassword"), std::string::npos);
}

// Saving 8 entries and then 3 sets the count to 3 and blanks slots 04 to 10 rather than removing
// them, so old entries cannot resurface; slot names are two-digit, zero-padded.
TEST_F(ProgramOptionsTest, ShorterListClearsStaleEntries) {
    ProgramOptions o = LoadFresh();
    for (int i = 1; i <= 8; ++i) {
        o.recent[kRecentBrowserUrl].Add("http://site" + std::to_string(i) + ".test/");
    }
    ASSERT_TRUE(o.Save(*Store(), &secrets_));
    o.recent[kRecentBrowserUrl].Assign({"x", "y", "z"});
    ASSERT_TRUE(o.Save(*Store(), &secrets_));

    auto store = Store();
    EXPECT_EQ(store->value("ExOptions/BrowserURLQuant").toInt(), 3);
    EXPECT_EQ(store->value("ExOptions/BrowserURL03").toString(), "z");
    for (int n = 4; n <= 10; ++n) {
        const QString key = QString("ExOptions/BrowserURL%1").arg(n, 2, 10, QChar('0'));
        EXPECT_TRUE(store->contains(key)) << n;
        EXPECT_EQ(store->value(key).toString(), "") << n;
    }
}

// A stored count of 25 is cut to the ten slots, and a count of 2 reads only two slots though
// twelve exist.
TEST_F(ProgramOptionsTest, ListCountsAreBoundedByTenAndByTheCount) {
    {
        auto store = Store();
        store->setValue("ExOptions/FindQuant", 25);
        store->setValue("ExOptions/URLQuant", 2);
        for (int n = 1; n <= 12; ++n) {
            const QString suffix = QString("%1").arg(n, 2, 10, QChar('0'));
            store->setValue("ExOptions/Find" + suffix, "f" + suffix);
            store->setValue("ExOptions/URL" + suffix, "u" + suffix);
        }
    }
    const ProgramOptions o = LoadFresh();
    EXPECT_EQ(o.recent[kRecentFind].Values().size(), 10u);
    EXPECT_EQ(o.recent[kRecentFind].Values().back(), "f10");
    EXPECT_EQ(o.recent[kRecentUrl].Values(), (std::vector<std::string>{"u01", "u02"}));
}

// Unparsable values fall back (port "eighty" to 80, ShowState "max" to 1, an unreadable template
// count to an empty list); out-of-range ones are corrected (ConnType 7 to 2, CheckInterval -1 to
// 1, AutoSaveValue 0 to 1, an overflowing UseProxy to 0, "2abc" to 1, an 80-character font name
// cut to 31).
TEST_F(ProgramOptionsTest, GarbageValuesGiveDefaultsOrClamping) {
    {
        auto store = Store();
        store->setValue("Options/ProxyPort", "eighty");
        store->setValue("Options/ConnType", 7);
        store->setValue("Options/CheckInterval", -1);
        store->setValue("Options/UseProxy", "99999999999999");
        store->setValue("Options/AutoSaveValue", 0);
        store->setValue("Options/FontName", QString(80, 'F'));
        store->setValue("Options/HandlePopup", "2abc");
        store->setValue("Desktop/ShowState", "max");
        store->setValue("ExOptions/TemplateFileQuant", "many");
    }
    const ProgramOptions o = LoadFresh();
    EXPECT_EQ(o.proxyPort, 80);
    EXPECT_EQ(o.connType, 2);
    EXPECT_EQ(o.checkInterval, 1);
    EXPECT_EQ(o.useProxy, 0);
    EXPECT_EQ(o.autoSaveValue, 1);
    EXPECT_EQ(o.AutoSaveMinutes(), 1);
    EXPECT_EQ(o.fontName, std::string(31, 'F'));
    EXPECT_EQ(o.handlePopup, 1);
    EXPECT_EQ(o.desktop.showState, 1);
    EXPECT_TRUE(o.recent[kRecentTemplate].Values().empty());
}

TEST_F(ProgramOptionsTest, UnreadableStoreGivesDefaults) {
    // The length is given so that the leading NUL byte is kept as part of the text.
    const std::string junk("\x00\xff[[[\n=\n\x01\x02 ProxyPort\n[Options\nUseProxy==1=\n", 44);
    dir_.Write("Quarvel_PRO.ini", junk);
    ProgramOptions o = LoadFresh();
    EXPECT_EQ(o.proxyPort, 80);
    EXPECT_EQ(o.connType, 2);

    // A folder where the file should be cannot be read or written.
    std::filesystem::remove(dir_.File("Quarvel_PRO.ini"));
    // A folder in the file's place still loads defaults, and Save reports failure.
    std::filesystem::create_directory(dir_.File("Quarvel_PRO.ini"));
    o = LoadFresh();
    EXPECT_EQ(o.proxyPort, 80);
    EXPECT_FALSE(o.Save(*Store(), &secrets_));
}

// Fifteen adds keep the newest ten, v14 to v5; re-adding v10 moves it to the front without a
// second copy; the empty string is ignored, or it would lead and push v5 out.
TEST(RecentList, NewestFirstWithoutRepeatsAndAtMostTen) {
    RecentList list;
    for (int i = 0; i < 15; ++i) {
        list.Add("v" + std::to_string(i));
    }
    list.Add("v10");
    list.Add("");
    ASSERT_EQ(list.Values().size(), 10u);
    EXPECT_EQ(list.Values()[0], "v10");
    EXPECT_EQ(list.Values()[1], "v14");
    EXPECT_EQ(list.Values()[9], "v5");
    list.Clear();
    EXPECT_TRUE(list.Values().empty());
}

TEST(ProgramOptions, ProxyText) {
    ProgramOptions o;
    o.proxyAddress = "proxy.test";
    o.proxyPort = 8080;
    EXPECT_EQ(o.ProxyText(), "proxy.test:8080");
    o.ftpProxyAddress = "ftpproxy.test";
    // The FTP part is appended only when an FTP address is set, with its port taken from the
    // options, 21 here.
    EXPECT_EQ(o.ProxyText(), "proxy.test:8080 ftp=ftp://ftpproxy.test:21");
}

// The documents folder becomes a backslash path ending in "My Downloads\", and the drive "F:"
// becomes the single letter 'F'.
TEST(ProgramOptions, ProjectDefaultsFeedAProjectReset) {
    ProgramOptions o;
    o.lastCopyDir = "/exports";
    o.storageName = "Card";
    o.readerDrive = "F:";
    const SettingsDefaults d = o.ProjectDefaults("/home/u/Documents");
    ProjectSettings s;
    s.Reset(&d);
    EXPECT_EQ(s.projectDir, "\\home\\u\\Documents\\My Downloads\\");
    EXPECT_EQ(s.copyDirName, "/exports");
    EXPECT_EQ(s.deviceDir, "Card");
    EXPECT_EQ(s.cardReaderDrive, 'F');
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

TEST(SessionOptions, TransferOptionsFromProgramOptions) {
    struct Case {
        int connType, useProxy;
        const char* address;
        bool named;  // the named proxy is used; else the environment decides
    };
    // A named proxy reaches TransferOptions only when connType is not 2, useProxy is set and the
    // address is non-empty; otherwise host and password stay empty. The other flags pass through
    // unchanged.
    const Case cases[] = {
        {0, 1, "proxy.test", true},  {1, 1, "proxy.test", true}, {2, 1, "proxy.test", false},
        {0, 0, "proxy.test", false}, {0, 1, "", false},
    };
    for (const Case& c : cases) {
        ProgramOptions o;
        o.connType = c.connType;
        o.useProxy = c.useProxy;
        o.proxyAddress = c.address;
        o.proxyPort = 3128;
        o.proxyUserId = "puser";
        o.proxyPassword = "ppass";
        o.ignoreCertErrors = 1;
        o.redirect = 0;
        o.useCache = 1;
        const TransferOptions t = TransferOptionsFrom(o);
        SCOPED_TRACE(std::to_string(c.connType) + "/" + std::to_string(c.useProxy) + "/" +
                     c.address);
        EXPECT_EQ(t.useProxy != 0 && t.connType != 2, c.named);
        EXPECT_EQ(t.proxyHost, c.named ? c.address : "");
        EXPECT_EQ(t.proxyPassword, c.named ? "ppass" : "");
        EXPECT_EQ(t.ignoreCertErrors, 1);
        EXPECT_EQ(t.redirect, 0);
        EXPECT_EQ(t.useCache, 1);
    }
}

TEST(SessionOptions, ProxyPasswordFromTheSecretsFile) {
    test::TempDir dir;
    const QString ini = QString::fromStdString(dir.File("Quarvel_PRO.ini"));
    dir.Write("Quarvel_PRO.ini",
              "[Options]\nConnType=0\nUseProxy=1\nProxyAddress=p.test\nProxyUserID=u\n"
              "IgnoreCertErrors=1\n");
    // The INI holds no password; loading from the INI path still finds it in the secrets file
    // beside it and hands it on to the transfer options.
    ASSERT_TRUE(FileSecretStore(dir.File("Quarvel_PRO.secrets")).Write("ProxyPassword", "pw"));
    const ProgramOptions o = ReadProgramOptions(ini);
    EXPECT_EQ(o.ignoreCertErrors, 1);
    EXPECT_EQ(o.proxyPassword, "pw");
    EXPECT_EQ(TransferOptionsFrom(o).proxyPassword, "pw");
}

}  // namespace
}  // namespace qv

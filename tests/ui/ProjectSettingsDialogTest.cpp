// The Project Settings dialog on the offscreen platform: data exchange of every
// page with the record, the range and password checks, the enable rules, the
// start-address list, the file and URL filters, and "Set As Default".
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "app/ProgramOptions.h"
#include "project/ProjectSettings.h"
#include "project/SettingsTemplate.h"
#include "support/TempDir.h"
#include "ui/AdvancedPages.h"
#include "ui/ProjectSettingsDialog.h"
#include "ui/QtTestApplication.h"

namespace qv {
namespace {

// Registered during static initialization, so its setup runs once before any test in this binary;
// gtest takes ownership of the environment and deletes it at the end.
testing::Environment* const kQt = testing::AddGlobalTestEnvironment(new test::QtTestApplication);

using Dialog = ProjectSettingsDialog;

// What differs between two records, for failure messages: the template lines
// and the fields a template does not hold.
std::string Differences(const ProjectSettings& a, const ProjectSettings& b) {
    // Builds a readable diff for failure messages. An empty result with a failed equality means
    // the records differ in a field that neither the template text nor the list below covers.
    std::string out;
    // Each record is rendered as template text and split on CRLF. A line counts as different only
    // if the exact same line is absent from the other side, so reordered or repeated lines produce
    // no output.
    const QStringList left = QString::fromStdString(SettingsTemplate::Text(a)).split("\r\n");
    const QStringList right = QString::fromStdString(SettingsTemplate::Text(b)).split("\r\n");
    // Lines only in the first record are marked "-", and lines only in the second are marked "+".
    for (const QString& line : left) {
        if (!right.contains(line)) {
            out += "\n- " + line.toStdString();
        }
    }
    for (const QString& line : right) {
        if (!left.contains(line)) {
            out += "\n+ " + line.toStdString();
        }
    }
    // Each entry pairs a name with whether both records agree. "agent" and "encryption" each fold
    // three fields into one flag, so the message names the group and not the single field.
    const std::pair<const char*, bool> more[] = {
        {"urlCount", a.urlCount == b.urlCount},
        {"startUrls", a.startUrls == b.startUrls},
        {"agent", a.agentType == b.agentType && a.agentVersion == b.agentVersion &&
                      a.agentCustom == b.agentCustom},
        {"retainFileNames", a.retainFileNames == b.retainFileNames},
        {"encryption", a.encryptProjectFiles == b.encryptProjectFiles &&
                           a.encryptDownloadedFiles == b.encryptDownloadedFiles &&
                           a.encryptionPassword == b.encryptionPassword},
        {"imagesFirst", a.imagesFirst == b.imagesFirst},
        {"fileExtLists", a.fileExtLists == b.fileExtLists},
        {"urlFilters", a.urlFilters == b.urlFilters},
    };
    // Only groups that disagree are reported, each on its own "*" line.
    for (const auto& [name, same] : more) {
        if (!same) {
            out += std::string("\n* ") + name;
        }
    }
    return out;
}

// A dialog whose message boxes are recorded instead of shown.
struct Opened {
    // Builds the dialog over the caller's record, which the dialog writes back into on Apply. The
    // `downloading` flag and the starting page are forwarded unchanged.
    explicit Opened(ProjectSettings& s, bool downloading = false, int page = 0)
        : dialog(s, nullptr, downloading, page, options) {
        // Every message the dialog would show is appended to `told`, so tests can assert the exact
        // texts and their count instead of dismissing modal boxes.
        dialog.SetTell([this](const QString& m) { told << m; });
        // The folder chooser, the local-file chooser and the filter editor are replaced so that no
        // modal window opens offscreen. They return an empty path or no rule; individual tests
        // install other callbacks when they need a result.
        dialog.SetChooseFolder([](const QString&) { return QString(); });
        dialog.SetChooseLocalFile([] { return QString(); });
        dialog.SetEditFilter([](const UrlFilterRule&) { return std::nullopt; });
    }
    template <class T>
    T* Get(const QString& name) {
        // `findChild` searches the whole widget tree by object name. A missing widget records a
        // non-fatal failure naming it but still returns null, so the caller's dereference then
        // crashes that test.
        T* widget = dialog.findChild<T*>(name);
        EXPECT_NE(widget, nullptr) << name.toStdString();
        return widget;
    }
    QLineEdit* Edit(const QString& name) { return Get<QLineEdit>(name); }
    QCheckBox* Check(const QString& name) { return Get<QCheckBox>(name); }
    QRadioButton* Radio(const QString& name) { return Get<QRadioButton>(name); }
    QAction* Action(const QString& name) { return Get<QAction>(name); }
    GeneralPage* General() {
        // The cast trusts that the General page index holds a `GeneralPage`; nothing checks the
        // type.
        return static_cast<GeneralPage*>(dialog.PageAt(Dialog::kGeneralPage));
    }
    FileFiltersTab* FileFilters() {
        // Tab 1 of the Advanced page's tab widget is taken as the file filters tab, matching the
        // order used for the screenshot names at the end of this file.
        return static_cast<FileFiltersTab*>(dialog.AdvancedTabs()->widget(1));
    }

    // Declared before `dialog` because members are constructed in declaration order. The dialog's
    // constructor receives `options`, so this member must already exist when that constructor
    // runs.
    ProgramOptions options;
    // Collected texts of the dialog's messages, in the order they were shown.
    QStringList told;
    Dialog dialog;
};

// A list-mode record (`singleUrl` 0) with three start addresses, one of them ftp, used wherever
// the address list must be populated.
ProjectSettings ListRecord() {
    ProjectSettings s;
    s.singleUrl = 0;
    s.urlCount = 3;
    s.startUrls[0] = "http://a.test/";
    s.startUrls[1] = "http://b.test/x";
    s.startUrls[2] = "ftp://c.test/";
    return s;
}

// For both a near-default record and one with awkward values, opening the dialog on each page and
// pressing OK without edits must leave the record bit-for-bit equal and report no change and no
// message.
TEST(SettingsDialog, OkWithoutChangesKeepsTheRecord) {
    ProjectSettings plain;
    plain.title = "plain";
    // A backslash-terminated directory checks that the record's own path form survives unchanged
    // when the page shows it.
    plain.projectDir = "/tmp/Sites\\";
    plain.startUrls[0] = "http://example.test/";
    plain.limitOffsiteLevels = 0;  // shown or not, the offsite limit stays as it is

    ProjectSettings rich = ListRecord();
    rich.maxFileSize = 1000;  // bytes that are no whole KB
    // 3.3 MB is 3460300.8 bytes, a fraction that must survive being shown in MB and read back.
    rich.maxDiskSpace = 3.3 * 1048576;
    // Lies just under the 1e301 upper bound that the size checks enforce further down.
    rich.minFileSize = 1e300;
    rich.treeUpdate = 1;
    rich.treeStructureView = 0;
    rich.treeOnlyDownloaded = 1;
    rich.agentType = kAgentOpera;
    rich.agentVersion = 9125;  // more than the two decimals shown
    rich.offsite = 1;
    rich.dirStructure = kDirOneFolder;
    rich.retainFileNames = 1;
    // Every group except video is enabled, so the group check boxes must reproduce the exact mask.
    rich.fileTypes = kAllFileTypes & ~kGroupVideo;
    rich.ExtList(kGroupHtml).push_back(FileExtEntry("xhtml", false));
    rich.ExtList(kGroupImage)[0].hasMaxSize = 1;
    rich.ExtList(kGroupImage)[0].maxSize = 5000;
    rich.urlFilters.push_back({0, 1, "ads.test", "", ""});
    rich.encryptProjectFiles = 1;
    rich.encryptionPassword = "pw";
    rich.copyTarget = 4;
    rich.copyDirName = "/tmp/out";

    // The record is copied fresh for every page, so an earlier Apply cannot leak into a later run.
    for (const ProjectSettings& original : {plain, rich}) {
        for (int page = 0; page < Dialog::kPageCount; ++page) {
            ProjectSettings s = original;
            Opened o(s, false, page);
            // On a refused Apply, the collected messages are joined into the failure text.
            ASSERT_TRUE(o.dialog.Apply()) << o.told.join("|").toStdString();
            EXPECT_TRUE(s == original) << "page " << page << Differences(s, original);
            EXPECT_FALSE(o.dialog.Changed());
            EXPECT_TRUE(o.told.isEmpty());
        }
    }
}

TEST(SettingsDialog, CancelChangesNothing) {
    ProjectSettings s;
    const ProjectSettings original = s;
    Opened o(s);
    o.Edit("title")->setText("changed");
    o.Get<QSpinBox>("threads")->setValue(50);
    o.dialog.reject();
    EXPECT_TRUE(s == original);
}

// Each case changes controls of one page; OK must put exactly the values
// expected into the record.
struct RoundTrip {
    // The label shown through `SCOPED_TRACE` when a case fails.
    const char* what;
    // Edits widgets of one page through their object names.
    std::function<void(Opened&)> change;
    std::function<void(ProjectSettings&)> expect;  // applied to the original
};

// Each case starts from a default record with `offsite` set, applies its edits and requires
// `Apply` to succeed silently, with `Changed()` true. The record must then equal the default as
// adjusted by the case's `expect`.
TEST(SettingsDialog, EveryPageRoundTrips) {
    const RoundTrip cases[] = {
        {"general texts",
         [](Opened& o) {
             o.Edit("title")->setText("Docs");
             o.Edit("projectDir")->setText("/srv/sites/");
             o.Get<QComboBox>("startUrl")->setCurrentText("http://docs.test/");
         },
         [](ProjectSettings& s) {
             s.title = "Docs";
             s.projectDir = "\\srv\\sites\\";  // kept in the record's own form
             s.startUrls[0] = "http://docs.test/";
         }},
        {"threads and limits in KB and MB",
         [](Opened& o) {
             o.Get<QSpinBox>("threads")->setValue(100);
             o.Check("limitDiskSpace")->setChecked(true);
             // The disk limit is typed in MB and stored in bytes: 2.5 becomes 2.5 × 1048576 =
             // 2621440.
             o.Edit("maxDiskSpace")->setText("2.5");
             o.Check("limitFileCount")->setChecked(true);
             // The largest count the field accepts (the `countRange` message below) is stored as
             // `INT_MAX`, as the expectation states.
             o.Edit("maxFileCount")->setText("4294967295");
             o.Check("limitMaxFileSize")->setChecked(true);
             // The file size fields are typed in KB: 3 becomes 3 × 1024 = 3072 bytes and 0.5
             // becomes 512 bytes.
             o.Edit("maxFileSize")->setText("3");
             o.Check("limitMinFileSize")->setChecked(true);
             o.Edit("minFileSize")->setText("0.5");
             o.Check("limitTime")->setChecked(true);
             // Zero is inside the time range and stays zero.
             o.Edit("maxTime")->setText("0");
             o.Edit("userId")->setText("ann");
             o.Edit("password")->setText("pw");
         },
         [](ProjectSettings& s) {
             s.threads = 100;
             s.limitDiskSpace = s.limitFileCount = s.limitMaxFileSize = 1;
             s.limitMinFileSize = s.limitTime = 1;
             s.maxDiskSpace = 2.5 * 1048576;
             s.maxFileCount = INT_MAX;  // the record's largest count
             s.maxFileSize = 3 * 1024;
             s.minFileSize = 512;
             s.maxTime = 0;
             s.userId = "ann";
             s.password = "pw";
         }},
        {"contents tree",
         [](Opened& o) {
             o.Check("treeInit")->setChecked(true);
             // Radio buttons are named "field=value"; clicking one selects that value for the
             // field.
             o.Radio("treeUpdate=1")->click();
             o.Radio("treeStructureView=0")->click();
             o.Check("treeOnlyDownloaded")->setChecked(true);
             o.Radio("treeFileMask=1")->click();
             o.Edit("treeMaxFiles")->setText("100000");
             // `toggle` flips whatever state the default record gives. The expectation therefore
             // shows `externalBrowserView` starting off and the other six starting on.
             for (const char* name : {"externalBrowserView", "externalBrowserPrint", "pageBreak",
                                      "renameHtml", "keepQuery", "fastParse", "customErrorPage"}) {
                 o.Check(name)->toggle();
             }
         },
         [](ProjectSettings& s) {
             s.treeInit = 1;
             s.treeUpdate = 1;
             s.treeStructureView = 0;
             s.treeOnlyDownloaded = 1;
             s.treeFileMask = 1;
             s.treeMaxFiles = 100000;
             s.externalBrowserView = 1;
             s.externalBrowserPrint = s.pageBreak = s.renameHtml = s.keepQuery = 0;
             s.fastParse = s.customErrorPage = 0;
         }},
        {"tree not updated", [](Opened& o) { o.Check("treeUpdate")->setChecked(false); },
         [](ProjectSettings& s) { s.treeUpdate = 0; }},
        {"advanced download",
         [](Opened& o) {
             o.Check("limitLevels")->setChecked(true);
             o.Get<QSpinBox>("maxLevels")->setValue(32000);
             // Zero offsite levels is still valid, because `offsite` is 1 and the offsite limit
             // stays available.
             o.Get<QSpinBox>("maxOffsiteLevels")->setValue(0);
             // The radio values map to named constants: `updateMethod` 2 is `kUpdateNever` and
             // `linkConversion` 2 is `kConvertAll`.
             o.Radio("updateMethod=2")->click();
             o.Radio("linkConversion=2")->click();
             for (const char* name : {"convertDuringDownload", "report", "htmlLogin", "htmlForms",
                                      "keepLogFile", "imagesAnywhere", "deleteOutdated",
                                      "checkCache", "nonHtmlAnywhere", "webArchive"}) {
                 o.Check(name)->toggle();
             }
         },
         [](ProjectSettings& s) {
             s.limitLevels = 1;
             s.maxLevels = 32000;
             s.maxOffsiteLevels = 0;
             s.updateMethod = kUpdateNever;
             s.linkConversion = kConvertAll;
             s.convertDuringDownload = 0;
             s.report = s.htmlLogin = s.htmlForms = s.keepLogFile = s.nonHtmlAnywhere = 1;
             s.webArchive = 1;
             s.imagesAnywhere = s.deleteOutdated = s.checkCache = 0;
         }},
        {"url filter scope",
         [](Opened& o) {
             o.Radio("offsite=1")->click();
             o.Radio("belowStartDirOnly=1")->click();
             // Protocol check boxes are named "protocols|bit". Clearing bits 4 and 8 leaves 3, so
             // the remaining default bits are 1 and 2.
             o.Check("protocols|4")->setChecked(false);
             o.Check("protocols|8")->setChecked(false);
         },
         [](ProjectSettings& s) {
             s.offsite = 1;
             s.belowStartDirOnly = 1;
             s.protocols = 3;
         }},
        {"versioned agent",
         [](Opened& o) {
             o.Get<QComboBox>("agentType")->setCurrentIndex(kAgentFirefox);
             // The version is stored as an integer in thousandths: "115.5" gives 115 × 1000 + 500
             // = 115500. Only two decimals are shown, which is why 9125 above appears as 9.12 or
             // 9.13 and must still survive OK.
             o.Edit("agentVersion")->setText("115.5");
         },
         [](ProjectSettings& s) {
             s.agentType = kAgentFirefox;
             s.agentVersion = 115500;
         }},
        {"custom agent and other fields",
         [](Opened& o) {
             o.Get<QComboBox>("agentType")->setCurrentIndex(kAgentCustom);
             o.Edit("agentCustom")->setText("bot/1.0");
             // `dirStructure` 2 is the one-folder layout, the only one under which "retain file
             // names" can be checked.
             o.Radio("dirStructure=2")->click();
             o.Check("retainFileNames")->setChecked(true);
             o.Check("detailedPreview")->setChecked(true);
             o.Check("keepPreviewHtml")->setChecked(true);
             o.Edit("defaultFileName")->setText("index.html");
             o.Edit("refererUrl")->setText("http://ref.test/");
             o.Edit("timeout")->setText("600");
             o.Edit("retries")->setText("0");
             o.Edit("pauseSeconds")->setText("3600");
         },
         [](ProjectSettings& s) {
             s.agentType = kAgentCustom;
             s.agentCustom = "bot/1.0";
             s.dirStructure = kDirOneFolder;
             s.retainFileNames = 1;
             s.detailedPreview = s.keepPreviewHtml = 1;
             s.defaultFileName = "index.html";
             s.refererUrl = "http://ref.test/";
             s.timeout = 600;
             s.retries = 0;
             s.pauseSeconds = 3600;
         }},
        {"privacy",
         [](Opened& o) {
             o.Check("encryptDownloadedFiles")->setChecked(true);
             // A matching password and confirmation are needed here because the default record
             // holds no known password to keep.
             o.Edit("encryptionPassword")->setText("s3cret");
             o.Edit("encryptionConfirm")->setText("s3cret");
         },
         [](ProjectSettings& s) {
             s.encryptDownloadedFiles = 1;
             s.encryptionPassword = "s3cret";
         }},
        {"pro settings",
         [](Opened& o) {
             // Choosing the DOM parser also checks `replaceScriptLinks`, which is why the
             // expectation sets it without any click.
             o.Radio("useDomParser=1")->click();
             o.Check("convertFlashLinks")->setChecked(true);
             o.Check("autoExport")->setChecked(true);
             o.Radio("downloadMethod=1")->click();
             o.Check("imagesFirst")->setChecked(false);
         },
         [](ProjectSettings& s) {
             s.useDomParser = 1;
             s.replaceScriptLinks = 1;
             s.convertFlashLinks = 1;
             s.autoExport = 1;
             s.downloadMethod = 1;
             s.imagesFirst = 0;
         }},
    };
    for (const RoundTrip& c : cases) {
        SCOPED_TRACE(c.what);
        ProjectSettings s;
        s.offsite = 1;  // the offsite limit stays available
        ProjectSettings expected = s;
        c.expect(expected);
        Opened o(s);
        c.change(o);
        ASSERT_TRUE(o.dialog.Apply()) << o.told.join("|").toStdString();
        EXPECT_TRUE(s == expected) << Differences(s, expected);
        EXPECT_TRUE(o.dialog.Changed());
        EXPECT_TRUE(o.told.isEmpty());
    }
}

// A bad value: its message, the page brought forward, the focus on the
// control, and nothing applied.
struct BadValue {
    // Object name of the control that must hold focus after the refusal.
    const char* field;
    std::function<void(Opened&)> change;
    const char* message;
    // Page index the dialog must bring forward.
    int page;
};

// Clicks OK on a shown dialog for each bad value. Exactly one message must appear, the record must
// be untouched, the dialog must stay open, and the named page and control must be current and
// focused.
TEST(SettingsDialog, BadValuesAreRefusedWithTheirMessages) {
    const char* threadsRange = "Please enter an integer between 1 and 100.";
    // Size limits are checked in the units shown, from 0 up to 1e301, and non-numeric text such as
    // "ten" gets the same message.
    const char* sizeRange = "Please enter a number between 0 and 1e+301.";
    const char* countRange = "Please enter an integer between 0 and 4294967295.";
    const char* levelRange = "Please enter an integer between 0 and 32000.";
    // Returns an edit step that sets a spin box. The name and value are captured by value, because
    // the step runs after the helper returns.
    auto spin = [](const char* name, int value) {
        return [name, value](Opened& o) { o.Get<QSpinBox>(name)->setValue(value); };
    };
    // Returns an edit step that first ticks the enabling check box, so the field is validated,
    // then types the text. An empty check name skips the tick, because `*check` is then the
    // terminating zero.
    auto text = [](const char* check, const char* name, const char* value) {
        return [check, name, value](Opened& o) {
            if (*check) {
                o.Check(check)->setChecked(true);
            }
            o.Edit(name)->setText(value);
        };
    };
    const BadValue cases[] = {
        {"threads", spin("threads", 0), threadsRange, Dialog::kDownloadPage},
        {"threads", spin("threads", 101), threadsRange, Dialog::kDownloadPage},
        {"maxDiskSpace", text("limitDiskSpace", "maxDiskSpace", "-1"), sizeRange,
         Dialog::kDownloadPage},
        {"maxDiskSpace", text("limitDiskSpace", "maxDiskSpace", "1.1e301"), sizeRange,
         Dialog::kDownloadPage},
        {"maxFileCount", text("limitFileCount", "maxFileCount", "4294967296"), countRange,
         Dialog::kDownloadPage},
        {"maxFileSize", text("limitMaxFileSize", "maxFileSize", "ten"), sizeRange,
         Dialog::kDownloadPage},
        {"minFileSize", text("limitMinFileSize", "minFileSize", "-0.5"), sizeRange,
         Dialog::kDownloadPage},
        {"maxTime", text("limitTime", "maxTime", "-1"), countRange, Dialog::kDownloadPage},
        {"treeMaxFiles", text("", "treeMaxFiles", "100001"),
         "Please enter an integer between 0 and 100000.", Dialog::kContentsPage},
        {"maxLevels",
         [](Opened& o) {
             o.Check("limitLevels")->setChecked(true);
             o.Get<QSpinBox>("maxLevels")->setValue(32001);
         },
         levelRange, Dialog::kAdvancedPage},
        {"maxOffsiteLevels", spin("maxOffsiteLevels", -1), levelRange, Dialog::kAdvancedPage},
        {"timeout", text("", "timeout", "9"), "Please enter an integer between 10 and 600.",
         Dialog::kAdvancedPage},
        {"timeout", text("", "timeout", "601"), "Please enter an integer between 10 and 600.",
         Dialog::kAdvancedPage},
        {"retries", text("", "retries", "101"), "Please enter an integer between 0 and 100.",
         Dialog::kAdvancedPage},
        {"pauseSeconds", text("", "pauseSeconds", "3601"),
         "Please enter an integer between 0 and 3600.", Dialog::kAdvancedPage},
        {"encryptionPassword", text("encryptProjectFiles", "encryptionPassword", ""),
         "You need to enter a Password.", Dialog::kAdvancedPage},
        {"encryptionConfirm", text("encryptDownloadedFiles", "encryptionPassword", "new"),
         "You need to confirm the Password.", Dialog::kAdvancedPage},
        {"encryptionConfirm",
         [](Opened& o) {
             o.Check("encryptProjectFiles")->setChecked(true);
             o.Edit("encryptionPassword")->setText("new");
             // The confirmation comparison is case-sensitive: "New" does not match "new".
             o.Edit("encryptionConfirm")->setText("New");
         },
         "Failed to confirm the Password.", Dialog::kAdvancedPage},
        // The first failing page in bar order wins.
        {"threads",
         [](Opened& o) {
             // Both the Advanced page (timeout 5) and the Download page (threads 0) are invalid,
             // yet only the Download page's message appears, with focus on `threads`.
             o.Edit("timeout")->setText("5");
             o.Get<QSpinBox>("threads")->setValue(0);
         },
         threadsRange, Dialog::kDownloadPage},
    };
    for (const BadValue& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " " + c.message);
        ProjectSettings s;
        s.offsite = 1;
        // A stored password is what makes typing "new" count as a change that needs confirmation.
        s.encryptionPassword = "old";
        const ProjectSettings original = s;
        Opened o(s);
        // Shown so that staying open after the refused OK can be checked through `isVisible` and
        // so that focus can land on a control.
        o.dialog.show();
        c.change(o);
        // Clicking the real OK button exercises the accept path, not only `Apply`.
        o.dialog.OkButton()->click();
        // Comparing against a one-element list also proves that no second message was shown.
        EXPECT_EQ(o.told, QStringList{c.message});
        EXPECT_TRUE(s == original);
        EXPECT_TRUE(o.dialog.isVisible());
        EXPECT_EQ(o.dialog.CurrentPage(), c.page);
        ASSERT_NE(o.dialog.focusWidget(), nullptr);
        EXPECT_EQ(o.dialog.focusWidget()->objectName().toStdString(),
                  QString(c.field).toStdString());
    }
}

// With project encryption already on and a stored password, adding file encryption needs no
// confirmation and keeps the old password.
TEST(SettingsDialog, KnownPasswordNeedsNoConfirmation) {
    ProjectSettings s;
    s.encryptProjectFiles = 1;
    s.encryptionPassword = "old";
    Opened o(s);
    o.Check("encryptDownloadedFiles")->setChecked(true);
    ASSERT_TRUE(o.dialog.Apply());
    EXPECT_EQ(s.encryptDownloadedFiles, 1);
    EXPECT_EQ(s.encryptionPassword, "old");
}

// Covers paste normalization and the 100-address cap, including the message shown for each address
// that does not fit.
TEST(SettingsDialog, AddressListLimitAndPaste) {
    ProjectSettings s = ListRecord();
    Opened o(s);
    GeneralPage* general = o.General();
    QListWidget* list = general->List();
    // Three lines: one without a scheme, an empty one, one with ftp://.
    general->PasteText("www.one.test/a\r\n\r\nftp://two.test/\n");
    ASSERT_EQ(list->count(), 5);
    EXPECT_EQ(list->item(3)->text(), "http://www.one.test/a");
    EXPECT_EQ(list->item(4)->text(), "ftp://two.test/");
    // Fills the list to 99 entries. Each address embeds the current count, so all of them differ.
    while (list->count() < 99) {
        ASSERT_TRUE(general->AppendAddress(QString("http://h%1.test/").arg(list->count())));
    }
    // Paste stops at the limit and tells of every line it drops.
    general->PasteText("http://x.test/\nhttp://y.test/\nhttp://z.test/");
    EXPECT_EQ(list->count(), kMaxStartUrls);
    const QString limit = "You can't have more then 100 URLs in the list.";
    EXPECT_EQ(o.told, (QStringList{limit, limit}));
    // The add command at the limit shows a third limit message and adds nothing.
    o.Action("addUrl")->trigger();
    EXPECT_EQ(list->count(), kMaxStartUrls);
    EXPECT_EQ(o.told.size(), 3);
    ASSERT_TRUE(o.dialog.Apply());
    EXPECT_EQ(s.urlCount, 100);
    // The pasted address that fitted is stored in the last slot.
    EXPECT_EQ(s.startUrls[99], "http://x.test/");
}

// Exercises the move, delete, local-file and paste commands of the address list, and the enable
// state of each.
TEST(SettingsDialog, AddressListCommands) {
    ProjectSettings s = ListRecord();
    Opened o(s);
    QListWidget* list = o.General()->List();
    auto texts = [list] {
        QStringList all;
        for (int i = 0; i < list->count(); ++i) {
            all << list->item(i)->text();
        }
        return all;
    };
    // Move-up is disabled on the first row. Move-down swaps the first two rows, and the selection
    // follows the moved address to row 1.
    list->setCurrentRow(0);
    EXPECT_FALSE(o.Action("moveUrlUp")->isEnabled());
    o.Action("moveUrlDown")->trigger();
    EXPECT_EQ(texts(), (QStringList{"http://b.test/x", "http://a.test/", "ftp://c.test/"}));
    EXPECT_EQ(list->currentRow(), 1);
    // Moving back up restores a, b, c. On the last row, move-down is disabled.
    o.Action("moveUrlUp")->trigger();
    list->setCurrentRow(2);
    EXPECT_FALSE(o.Action("moveUrlDown")->isEnabled());
    // Deleting the last selects the one now last; deleting the first, the next.
    o.Action("deleteUrl")->trigger();
    EXPECT_EQ(list->currentRow(), 1);
    list->setCurrentRow(0);
    o.Action("deleteUrl")->trigger();
    EXPECT_EQ(texts(), QStringList{"http://b.test/x"});
    EXPECT_EQ(list->currentRow(), 0);
    // A local file is appended in list mode and replaces the address in single-site mode.
    o.dialog.SetChooseLocalFile([] { return QString("/tmp/page one.html"); });
    o.Get<QAction>("importLocalFile")->trigger();
    EXPECT_EQ(texts().last(), "file:///tmp/page one.html");
    o.Radio("singleUrl=1")->click();
    o.Get<QAction>("importLocalFile")->trigger();
    EXPECT_EQ(o.Get<QComboBox>("startUrl")->currentText(), "file:///tmp/page one.html");
    // The paste command follows the clipboard.
    o.Radio("singleUrl=0")->click();
    QApplication::clipboard()->setText("paste.test");
    EXPECT_TRUE(o.Action("pasteUrls")->isEnabled());
    o.Action("pasteUrls")->trigger();
    EXPECT_EQ(texts().last(), "http://paste.test");
    QApplication::clipboard()->clear();
    EXPECT_FALSE(o.Action("pasteUrls")->isEnabled());
}

// Switching a list record to single-site mode overwrites only the first address. `urlCount` and
// the later entries are kept for a later return to list mode.
TEST(SettingsDialog, BackToSingleSiteKeepsTheListAfterTheFirst) {
    ProjectSettings s = ListRecord();
    Opened o(s);
    o.Radio("singleUrl=1")->click();
    o.Get<QComboBox>("startUrl")->setCurrentText("http://single.test/");
    ASSERT_TRUE(o.dialog.Apply());
    EXPECT_EQ(s.singleUrl, 1);
    EXPECT_EQ(s.urlCount, 3);
    EXPECT_EQ(s.startUrls[0], "http://single.test/");
    EXPECT_EQ(s.startUrls[1], "http://b.test/x");
    EXPECT_EQ(s.startUrls[2], "ftp://c.test/");
}

// With ten remembered addresses and the current one, the drop-down holds ten entries, the record's
// address first and shown as current.
TEST(SettingsDialog, RememberedAddressesInTheDropDown) {
    ProjectSettings s;
    s.startUrls[0] = "http://current.test/";
    ProgramOptions options;
    for (int i = 0; i < 10; ++i) {
        options.recent[kRecentUrl].Add("http://r" + std::to_string(i) + ".test/");
    }
    Dialog dialog(s, nullptr, false, 0, options);
    auto* url = dialog.findChild<QComboBox*>("startUrl");
    ASSERT_EQ(url->count(), 10);
    EXPECT_EQ(url->itemText(0), "http://current.test/");
    EXPECT_EQ(url->currentText(), "http://current.test/");
}

// Checks all four combinations of address mode and a running download.
TEST(SettingsDialog, ModeAndDownloadingRules) {
    struct Case {
        int singleUrl;
        bool downloading;
    };
    for (const Case c : {Case{1, false}, Case{0, false}, Case{0, true}, Case{1, true}}) {
        SCOPED_TRACE(testing::Message() << c.singleUrl << c.downloading);
        ProjectSettings s = ListRecord();
        s.singleUrl = c.singleUrl;
        s.dirStructure = kDirOneFolder;
        Opened o(s, c.downloading);
        // In list mode the single-address box and its import button are disabled and the list is
        // enabled; single-site mode is the reverse.
        const bool list = c.singleUrl == 0;
        EXPECT_EQ(o.Get<QComboBox>("startUrl")->isEnabled(), !list);
        EXPECT_EQ(o.Get<QWidget>("importAddress")->isEnabled(), !list);
        EXPECT_EQ(o.General()->List()->isEnabled(), list);
        for (const char* tool : {"addUrl", "importUrls", "editUrl", "deleteUrl", "moveUrlDown"}) {
            // The list's editing tools work only in list mode when no download is running.
            EXPECT_EQ(o.Action(tool)->isEnabled(), list && !c.downloading) << tool;
        }
        EXPECT_FALSE(o.Action("moveUrlUp")->isEnabled());  // the first is selected
        for (const char* name : {"report", "webArchive", "dirStructure=0", "dirStructure=1",
                                 "dirStructure=2", "retainFileNames"}) {
            // A running download locks the report, the web archive, the folder layout and the
            // default file name, while the timeout stays editable.
            EXPECT_EQ(o.Get<QAbstractButton>(name)->isEnabled(), !c.downloading) << name;
        }
        EXPECT_EQ(o.Edit("defaultFileName")->isEnabled(), !c.downloading);
        EXPECT_TRUE(o.Edit("timeout")->isEnabled());
    }
}

TEST(SettingsDialog, DependentControls) {
    ProjectSettings s;
    Opened o(s);
    // "Show only downloaded files" only with "Site Map".
    QCheckBox* onlyDownloaded = o.Check("treeOnlyDownloaded");
    // The default record does not use the site map view, so "only downloaded" starts disabled.
    EXPECT_FALSE(onlyDownloaded->isEnabled());
    o.Radio("treeStructureView=0")->click();
    ASSERT_TRUE(onlyDownloaded->isEnabled());
    onlyDownloaded->setChecked(true);
    // Leaving the site map view both clears and disables the check, so a hidden value cannot reach
    // the record.
    o.Radio("treeStructureView=1")->click();
    EXPECT_FALSE(onlyDownloaded->isChecked());
    EXPECT_FALSE(onlyDownloaded->isEnabled());

    // Each check box enables its field.
    const std::pair<const char*, const char*> pairs[] = {
        {"treeUpdate", "treeUpdate=1"},
        {"treeLimitFiles", "treeMaxFiles"},
        {"limitDiskSpace", "maxDiskSpace"},
        {"limitFileCount", "maxFileCount"},
        {"limitMaxFileSize", "maxFileSize"},
        {"limitMinFileSize", "minFileSize"},
        {"limitTime", "maxTime"},
        {"limitLevels", "maxLevels"},
        {"encryptProjectFiles", "encryptionPassword"},
    };
    for (const auto& [check, field] : pairs) {
        // Each check box is set on and then off, and its field must follow both ways.
        for (bool on : {true, false}) {
            o.Check(check)->setChecked(on);
            EXPECT_EQ(o.Get<QWidget>(field)->isEnabled(), on) << check;
        }
    }
    // With no link conversion (value 0), "convert during download" has nothing to act on and is
    // disabled.
    o.Radio("linkConversion=0")->click();
    EXPECT_FALSE(o.Check("convertDuringDownload")->isEnabled());
    o.Radio("linkConversion=1")->click();
    EXPECT_TRUE(o.Check("convertDuringDownload")->isEnabled());

    // "Retain file names" only with "One directory", cleared by another.
    o.Radio("dirStructure=2")->click();
    o.Check("retainFileNames")->setChecked(true);
    // Any layout other than one folder clears "retain file names" as well as disabling it.
    o.Radio("dirStructure=1")->click();
    EXPECT_FALSE(o.Check("retainFileNames")->isChecked());
    EXPECT_FALSE(o.Check("retainFileNames")->isEnabled());

    // The agent's version only for versioned kinds, the custom text only for "User defined".
    auto* agent = o.Get<QComboBox>("agentType");
    for (int kind = 0; kind <= kAgentChrome; ++kind) {
        agent->setCurrentIndex(kind);
        // The versioned kinds are indices 2, 3, 4, 6, 9 and 10. For any other kind the version box
        // is disabled and emptied.
        const bool versioned =
            kind == 2 || kind == 3 || kind == 4 || kind == 6 || kind == 9 || kind == 10;
        EXPECT_EQ(o.Edit("agentVersion")->isEnabled(), versioned) << kind;
        EXPECT_EQ(o.Edit("agentVersion")->text().isEmpty(), !versioned) << kind;
        EXPECT_EQ(o.Edit("agentCustom")->isEnabled(), kind == kAgentCustom) << kind;
    }
    agent->setCurrentIndex(kAgentMsie);
    // Picking MSIE shows its default version with two decimals.
    EXPECT_EQ(o.Edit("agentVersion")->text(), "7.00");

    // The parser choice sets the script options; they follow "Professional".
    o.Radio("useDomParser=1")->click();
    EXPECT_TRUE(o.Check("processScript")->isEnabled());
    EXPECT_TRUE(o.Check("replaceScriptLinks")->isChecked());
    o.Check("processScript")->setChecked(false);
    // Switching back from the DOM parser checks `processScript` and `processEvents`, clears
    // `replaceScriptLinks`, and disables `processScript` even after the user unchecked it.
    o.Radio("useDomParser=0")->click();
    EXPECT_TRUE(o.Check("processScript")->isChecked());
    EXPECT_TRUE(o.Check("processEvents")->isChecked());
    EXPECT_FALSE(o.Check("replaceScriptLinks")->isChecked());
    EXPECT_FALSE(o.Check("processScript")->isEnabled());

    // "Settings..." needs the export check and an export wizard.
    auto* exportSettings = o.Get<QPushButton>("exportSettings");
    o.Check("autoExport")->setChecked(true);
    // The settings button stays disabled until a callback is installed, even with the export check
    // on.
    EXPECT_FALSE(exportSettings->isEnabled());
    int opened = 0;
    // The callback edits the settings it is given. The value 7 must reach the record on Apply,
    // even though `autoExport` is unchecked afterwards.
    o.dialog.SetExportSettings([&opened](ProjectSettings& e) {
        ++opened;
        e.copyTarget = 7;
    });
    ASSERT_TRUE(exportSettings->isEnabled());
    exportSettings->click();
    o.Check("autoExport")->setChecked(false);
    EXPECT_FALSE(exportSettings->isEnabled());
    ASSERT_TRUE(o.dialog.Apply());
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(s.copyTarget, 7);
    // The help button is disabled but still carries a tooltip.
    EXPECT_FALSE(o.Get<QPushButton>("help")->isEnabled());
    EXPECT_FALSE(o.Get<QPushButton>("help")->toolTip().isEmpty());
}

// The offsite level limit is offered only when `offsite` is 1 or an include rule exists. An
// exclude-only rule list (first field 0) does not count.
TEST(SettingsDialog, OffsiteLimitNeedsAllServersOrAnIncludeRule) {
    struct Case {
        int offsite;
        int includeRules;
        bool available;
    };
    for (const Case c : {Case{0, 0, false}, Case{1, 0, true}, Case{0, 1, true}}) {
        SCOPED_TRACE(testing::Message() << c.offsite << c.includeRules);
        ProjectSettings s;
        s.offsite = c.offsite;
        s.urlFilters.push_back({0, kAllProtocols, "ads.test", "", ""});
        if (c.includeRules) {
            s.urlFilters.push_back({1, kAllProtocols, "cdn.test", "", ""});
        }
        // The default record has the limit on, so an unchecked box means the dialog hides an
        // unavailable limit and does not show the stored value.
        ASSERT_EQ(s.limitOffsiteLevels, 1);
        Opened o(s, false, Dialog::kAdvancedPage);
        EXPECT_EQ(o.Check("limitOffsiteLevels")->isChecked(), c.available);
        EXPECT_EQ(o.Check("limitOffsiteLevels")->isEnabled(), c.available);
        EXPECT_EQ(o.Get<QWidget>("maxOffsiteLevels")->isEnabled(), c.available);
        if (!c.available) {
            // "All Servers" on the URL Filters tab makes it available again.
            o.dialog.SelectPage(Dialog::kAdvancedPage, AdvancedPage::kUrlFiltersTab);
            o.Radio("offsite=1")->click();
            o.dialog.SelectPage(Dialog::kAdvancedPage, AdvancedPage::kDownloadTab);
            EXPECT_TRUE(o.Check("limitOffsiteLevels")->isEnabled());
            EXPECT_FALSE(o.Check("limitOffsiteLevels")->isChecked());
        }
    }
}

// Walks the add, remove, limit, group, clear and reset controls of the file filters tab, then
// checks what Apply stores.
TEST(SettingsDialog, FileFilters) {
    ProjectSettings s;
    Opened o(s);
    FileFiltersTab* tab = o.FileFilters();
    tab->SelectGroup(kGroupImage);
    QTreeWidget* extensions = tab->Extensions();
    // The image group opens with exactly its built-in list.
    ASSERT_EQ(extensions->topLevelItemCount(), int(DefaultList(kGroupImage).size()));
    // "<<" adds the typed name with the size fields' limits and clears the field.
    o.Check("hasMinSize")->setChecked(true);
    o.Edit("minSize")->setText("10");
    o.Edit("extensionName")->setText("jxl");
    o.Get<QPushButton>("addExtension")->click();
    EXPECT_TRUE(o.Edit("extensionName")->text().isEmpty());
    EXPECT_EQ(extensions->currentItem()->text(0), "jxl");
    // ">>" takes the selected one out and puts its name in the field.
    extensions->setCurrentItem(extensions->topLevelItem(0));
    o.Get<QPushButton>("removeExtension")->click();
    EXPECT_EQ(o.Edit("extensionName")->text(), "gif");
    // Limits typed for the selected one; an empty value stores none.
    extensions->setCurrentItem(extensions->topLevelItem(0));  // jpg
    o.Check("hasMaxSize")->setChecked(true);
    // `keyClicks` sends real key events so that the edit reports a user edit (`setText` does not
    // emit `textEdited`). The 2 is stored as 2048 bytes on jpg.
    QTest::keyClicks(o.Edit("maxSize"), "2");
    o.Check("hasMinSize")->setChecked(true);
    o.Edit("minSize")->clear();
    // Clearing and then pressing Backspace produces a user edit with empty text, which removes
    // jpg's minimum limit and stores 0.
    QTest::keyClick(o.Edit("minSize"), Qt::Key_Backspace);
    // Unchecking a group, then "Clear All" in another.
    tab->Groups()->topLevelItem(1)->setCheckState(0, Qt::Unchecked);  // Image
    tab->SelectGroup(kGroupJava);
    // "Clear All" unchecks every extension of the selected Java group, leaving no enabled entries.
    o.Get<QPushButton>("clearAll")->click();
    ASSERT_TRUE(o.dialog.Apply());

    const FileExtList& images = s.ExtList(kGroupImage);
    EXPECT_EQ(s.fileTypes, kAllFileTypes & ~kGroupImage);
    EXPECT_EQ(FindEntry(images, "gif"), nullptr);
    const FileExtEntry* webp = FindEntry(images, "jxl");
    ASSERT_NE(webp, nullptr);
    EXPECT_EQ(webp->hasMinSize, 1);
    EXPECT_EQ(webp->minSize, 10240);
    // An added extension goes to the end of its group's list.
    EXPECT_EQ(images.back().Name(), "jxl");
    const FileExtEntry* jpg = FindEntry(images, "jpg");
    EXPECT_EQ(jpg->hasMaxSize, 1);
    EXPECT_EQ(jpg->maxSize, 2048);
    EXPECT_EQ(jpg->hasMinSize, 0);
    EXPECT_EQ(jpg->minSize, 0);
    EXPECT_EQ(CountEnabled(s.ExtList(kGroupJava)), 0);

    // "Same" gives a limit to the whole group; "Reset" brings back the built-in lists.
    Opened again(s);
    FileFiltersTab* tab2 = again.FileFilters();
    tab2->SelectGroup(kGroupAudio);
    // With "same" checked, a limit typed once applies to every audio entry: 64 KB gives 65536
    // bytes.
    again.Check("sameLimits")->setChecked(true);
    again.Check("hasMaxSize")->setChecked(true);
    QTest::keyClicks(again.Edit("maxSize"), "64");
    // Copies the tab's audio list before Reset replaces it.
    const FileExtList audio = tab2->Lists()[GroupSlot(kGroupAudio)];
    EXPECT_TRUE(std::all_of(audio.begin(), audio.end(), [](const FileExtEntry& e) {
        return e.hasMaxSize == 1 && e.maxSize == 65536;
    }));
    // Reset brings back the built-in list for every group slot, discarding the audio limits and
    // the earlier image and Java changes.
    again.Get<QPushButton>("resetExtensions")->click();
    ASSERT_TRUE(again.dialog.Apply());
    for (int slot = 0; slot < kGroupCount; ++slot) {
        EXPECT_EQ(s.fileExtLists[slot], DefaultList(kGroupSlots[slot])) << slot;
    }
}

// Insert, edit and remove on the URL filter table, with the editor replaced by callbacks.
TEST(SettingsDialog, UrlFilterRules) {
    ProjectSettings s;
    Opened o(s);
    QTreeWidget* rules = o.Get<QTreeWidget>("urlFilters");
    // With no row selected, edit and remove are disabled.
    EXPECT_FALSE(o.Action("editFilter")->isEnabled());
    EXPECT_FALSE(o.Action("removeFilter")->isEnabled());
    const UrlFilterRule rules3[] = {{1, 2, "cdn.test", "img", ""},
                                    {0, kAllProtocols, "ads.test", "", ""},
                                    {0, 4, "", "", "*.iso"}};
    int next = 0;
    // Each insert takes the next rule in order. `next` is captured by reference so that the count
    // advances across calls.
    o.dialog.SetEditFilter([&](const UrlFilterRule&) { return rules3[next++]; });
    for (int i = 0; i < 3; ++i) {
        o.Action("insertFilter")->trigger();
    }
    ASSERT_EQ(rules->topLevelItemCount(), 3);
    // Column 1 shows the protocol: 2 reads "https" and `kAllProtocols` reads "All". Column 2 holds
    // the host and column 4 the file mask.
    EXPECT_EQ(rules->topLevelItem(0)->text(1), "https");
    EXPECT_EQ(rules->topLevelItem(1)->text(1), "All");
    EXPECT_EQ(rules->topLevelItem(2)->text(4), "*.iso");
    // Edit changes the selected row; Remove takes it out.
    rules->setCurrentItem(rules->topLevelItem(1));
    o.dialog.SetEditFilter([](const UrlFilterRule& r) {
        UrlFilterRule changed = r;
        changed.host = "tracker.test";
        return changed;
    });
    o.Action("editFilter")->trigger();
    EXPECT_EQ(rules->topLevelItem(1)->text(2), "tracker.test");
    rules->setCurrentItem(rules->topLevelItem(0));
    // Removing row 0 drops the cdn rule, leaving the edited rule first.
    o.Action("removeFilter")->trigger();
    // A cancelled editor changes nothing.
    o.dialog.SetEditFilter([](const UrlFilterRule&) { return std::nullopt; });
    o.Action("editFilter")->trigger();
    ASSERT_TRUE(o.dialog.Apply());
    ASSERT_EQ(s.urlFilters.size(), 2u);
    EXPECT_EQ(s.urlFilters[0].host, "tracker.test");
    EXPECT_TRUE(s.urlFilters[1] == rules3[2]);
}

// Each case makes one edit and checks which change flags Apply raises.
TEST(SettingsDialog, WhatChanged) {
    struct Case {
        const char* what;
        std::function<void(Opened&)> change;
        bool changed, display, title, fastParse;
    };
    const Case cases[] = {
        {"address case only",
         [](Opened& o) { o.Get<QComboBox>("startUrl")->setCurrentText("HTTP://Site.Test/"); },
         false, false, false, false},
        {"title", [](Opened& o) { o.Edit("title")->setText("new"); }, true, false, true, false},
        {"tree limit", [](Opened& o) { o.Edit("treeMaxFiles")->setText("5"); }, true, true, false,
         false},
        {"site map", [](Opened& o) { o.Radio("treeStructureView=0")->click(); }, true, true, false,
         false},
        {"fast parsing", [](Opened& o) { o.Check("fastParse")->setChecked(false); }, true, false,
         false, true},
        {"threads", [](Opened& o) { o.Get<QSpinBox>("threads")->setValue(9); }, true, false, false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProjectSettings s;
        s.startUrls[0] = "http://site.test/";
        Opened o(s);
        c.change(o);
        ASSERT_TRUE(o.dialog.Apply());
        // On a mismatch, prints what differs from the record the dialog started with.
        EXPECT_EQ(o.dialog.Changed(), c.changed) << Differences(s, o.dialog.Previous());
        EXPECT_EQ(o.dialog.DisplayChanged(), c.display);
        EXPECT_EQ(o.dialog.TitleChanged(), c.title);
        EXPECT_EQ(o.dialog.FastParseChanged(), c.fastParse);
    }
}

// "Set As Default" must apply the pages, write default.qvt into `lastDir`, and point the options
// at it.
TEST(SettingsDialog, SetAsDefaultWritesTheTemplate) {
    test::TempDir dir;
    ProjectSettings s = ListRecord();
    s.urlFilters.push_back({1, 1, "keep.test", "", ""});
    s.treeUpdate = 2;  // templates read a fresh record's 3 as 2
    Opened o(s);
    // The template is written into this folder, so the test uses a temporary one.
    o.options.lastDir = dir.Path().string();
    o.Edit("title")->setText("Default title");
    o.Get<QSpinBox>("threads")->setValue(12);
    o.Check("limitMaxFileSize")->setChecked(true);
    o.Edit("maxFileSize")->setText("256");
    o.Radio("updateMethod=1")->click();
    o.Get<QPushButton>("setAsDefault")->click();
    const std::string path = (dir.Path() / "default.qvt").string();
    ASSERT_TRUE(std::filesystem::exists(path));
    // The program options are switched to use the written template file.
    EXPECT_EQ(o.options.useTemplFile, 1);
    EXPECT_EQ(o.options.templFile, path);
    EXPECT_EQ(s.threads, 12);  // the record took the pages' values

    ProjectSettings read;
    ASSERT_TRUE(SettingsTemplate::Read(path, read));
    // The template read back renders to the same text as the applied record.
    EXPECT_EQ(SettingsTemplate::Text(read), SettingsTemplate::Text(s));
    EXPECT_EQ(read.title, "Default title");
    // 256 typed as KB comes back as 262144 bytes.
    EXPECT_EQ(read.maxFileSize, 256 * 1024);
    EXPECT_EQ(read.urlCount, 3);

    // A failing page writes nothing.
    std::filesystem::remove(path);
    // Zero threads fails the Download page, so `SetAsDefault` returns an empty result and leaves
    // no file behind.
    o.Get<QSpinBox>("threads")->setValue(0);
    EXPECT_TRUE(o.dialog.SetAsDefault().empty());
    EXPECT_FALSE(std::filesystem::exists(path));
}

// Covers the starting page, the caption that follows the bar, and the Enter and Escape keys.
TEST(SettingsDialog, KeyboardAndBar) {
    ProjectSettings s;
    Opened o(s, false, Dialog::kContentsPage);
    EXPECT_EQ(o.dialog.CurrentPage(), Dialog::kContentsPage);
    EXPECT_EQ(o.dialog.Caption()->text(), "Contents");
    // Selecting a bar row changes the page, and the caption follows it.
    o.dialog.Bar()->setCurrentRow(Dialog::kProPage);
    EXPECT_EQ(o.dialog.Caption()->text(), "Pro Settings");
    o.dialog.show();
    // Enter is OK, Escape is Cancel.
    o.Edit("title")->setText("typed");
    o.Edit("title")->setFocus();
    // Return in a line edit triggers the default OK button, which accepts the dialog and writes
    // the typed title.
    QTest::keyClick(o.Edit("title"), Qt::Key_Return);
    EXPECT_EQ(o.dialog.result(), QDialog::Accepted);
    EXPECT_EQ(s.title, "typed");
    Opened again(s);
    again.dialog.show();
    again.Edit("title")->setText("dropped");
    // Escape rejects the second dialog, so the title typed there never reaches the record.
    QTest::keyClick(&again.dialog, Qt::Key_Escape);
    EXPECT_EQ(again.dialog.result(), QDialog::Rejected);
    EXPECT_EQ(s.title, "typed");
}

// Pictures of every page and tab, taken when QV_SCREENSHOTS names a folder.
TEST(SettingsDialogScreenshots, EveryPageAndTab) {
    // The test is skipped when the variable is unset; when set, its value is the folder the
    // pictures are written into.
    const char* shots = std::getenv("QV_SCREENSHOTS");
    if (!shots) {
        GTEST_SKIP() << "QV_SCREENSHOTS names no folder";
    }
    ProjectSettings s = ListRecord();
    s.title = "Example documentation";
    s.projectDir = "/home/ann/My Downloads/";
    s.urlFilters.push_back({0, kAllProtocols, "ads.example.test", "", ""});
    s.urlFilters.push_back({1, 2, "cdn.example.test", "img", "*.png"});
    Opened o(s);
    o.dialog.show();
    // Indexed by page number; the Advanced entry is never used, because that page is saved tab by
    // tab.
    const char* pages[] = {"general", "download", "contents", "advanced", "pro"};
    const char* tabs[] = {"download", "file-filters", "url-filters", "other", "privacy"};
    for (int page = 0; page < Dialog::kPageCount; ++page) {
        if (page != Dialog::kAdvancedPage) {
            o.dialog.SelectPage(page);
            // Waits briefly so that the page switch is painted before the grab.
            QTest::qWait(100);
            // Renders the dialog to a pixmap and saves it as settings-<page>.png in the named
            // folder.
            o.dialog.grab().save(QString("%1/settings-%2.png").arg(shots, pages[page]));
            continue;
        }
        // Five tabs, saved as settings-advanced-<tab>.png in the order of the `tabs` names.
        for (int tab = 0; tab < 5; ++tab) {
            o.dialog.SelectPage(page, tab);
            QTest::qWait(100);
            o.dialog.grab().save(QString("%1/settings-advanced-%2.png").arg(shots, tabs[tab]));
        }
    }
}

}  // namespace
}  // namespace qv

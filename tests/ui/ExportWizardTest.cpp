// The export wizard driven as a person would on the offscreen platform (its
// pages, texts and refusals per kind), and the window's exports: Export
// Project with its progress dialog, the wizard in settings mode from the
// project settings, and the export after a download with its countdown.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QTest>
#include <QTextBrowser>
#include <QThread>
#include <QTreeWidget>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "export/ProjectExport.h"
#include "export/SiteLists.h"
#include "export/ZipArchive.h"
#include "project/LocalPath.h"
#include "project/ProjectSettings.h"
#include "support/DevicePeer.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/TestServers.h"
#include "ui/ExportWizard.h"
#include "ui/MainWindow.h"
#include "ui/ProjectSettingsDialog.h"
#include "ui/QtTestApplication.h"
#include "ui/WindowTesting.h"
#include "ui/WizardTesting.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::Quiet;
using test::SavedProject;
using test::WaitUntil;

// The test framework owns the environments it is given.
testing::Environment* const kQt = testing::AddGlobalTestEnvironment(new test::QtTestApplication);

const QRegularExpression kLater("^Not available yet: .+ comes with a later version\\.$");

using test::Press;
using test::Shown;

template <typename T>
T* Field(QWidget& parent, const char* name) {
    T* field = parent.findChild<T*>(name);
    EXPECT_NE(field, nullptr) << name;
    return field;
}

// Replaces a line's text by typing.
void Type(QLineEdit* field, const QString& text) {
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Delete);
    QTest::keyClicks(field, text);
}

// The texts of the labels on the wizard's current page.
QStringList PageTexts(QWizard& wizard) {
    QStringList texts;
    for (const QLabel* label : wizard.currentPage()->findChildren<QLabel*>()) {
        texts << Shown(label->text());
    }
    return texts;
}

QRadioButton* Choice(ExportWizard& wizard, int choice) {
    return Field<QRadioButton>(wizard, QString("kind%1").arg(choice).toLatin1().constData());
}

// From the welcome page to the target page, choosing `choice` (and, for "Put
// files into", the drop-down's entry of `archive`).
void ToTargetPage(ExportWizard& wizard, int choice, ExportKind archive = ExportKind::kZip) {
    ASSERT_TRUE(Press(wizard, QWizard::NextButton));
    ASSERT_EQ(wizard.currentId(), ExportWizard::kKindPage);
    QRadioButton* button = Choice(wizard, choice);
    ASSERT_TRUE(button->isEnabled());
    // Radio buttons take clicks on their mark and text only.
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
    if (choice == ExportWizard::kChoicePutInto) {
        auto* entries = Field<QComboBox>(wizard, "archiveKind");
        entries->setCurrentIndex(entries->findData(int(archive)));
    }
    ASSERT_TRUE(Press(wizard, QWizard::NextButton));
    ASSERT_EQ(wizard.currentId(), ExportWizard::kTargetPage);
}

// An export wizard whose messages are kept instead of shown.
struct Wizard {
    Wizard(const ProjectSettings& settings, bool settingsMode = false)
        : w(settings, "/home/ann/site.qvp", settingsMode) {
        w.SetTell([this](const QString& message) { told << message; });
        w.SetChooseFolder([this](const QString&) { return chosen; });
        w.SetChooseFile([this](const QString&) { return chosen; });
        w.show();
    }
    ExportWizard w;
    QStringList told;
    QString chosen;
};

ProjectSettings ExportSettings() {
    ProjectSettings s;
    s.copyDirName = "\\tmp\\qv-export-out\\";
    s.copyTarget = 3;
    return s;
}

TEST(ExportWizard, PagesTextsAndTheWayBackPerKind) {
    const char* const kFolderHeading =
        "Please specify the directory name you want the files to be exported to.";
    const char* const kFileHeading =
        "Please specify the file name you want the project to be exported to.";
    const struct {
        int choice;
        ExportKind archive;
        const char* heading;
        const char* label;
        const char* target;
        bool files;  // "Files to Export"
        bool zip;    // password and confirmation
        bool table;  // delimiter and fields
        bool cacheNote;
        int copyTarget;
        const char* copyDirName;
    } cases[] = {
        {3, ExportKind::kZip, kFolderHeading, "Export to Directory:", "/tmp/qv-export-out/", true,
         false, false, false, 3, "\\tmp\\qv-export-out\\"},
        {4, ExportKind::kZip, kFileHeading, "Export to File:", "/tmp/qv-export-out/site.zip", true,
         true, false, false, 4, "\\tmp\\qv-export-out\\site.zip"},
        {4, ExportKind::kMht, kFileHeading, "Export to File:", "/tmp/qv-export-out/site.mht", false,
         false, false, false, 5, "\\tmp\\qv-export-out\\"},
        {4, ExportKind::kUrlCache, kFileHeading, "Export to File:", "/tmp/qv-export-out/site",
         false, false, false, true, 8, "\\tmp\\qv-export-out\\"},
        {7, ExportKind::kZip, kFileHeading, "Export to File:", "/tmp/qv-export-out/site.txt", false,
         false, true, false, 7, "\\tmp\\qv-export-out\\"},
        {9, ExportKind::kZip, kFileHeading, "Export to File:", "/tmp/qv-export-out/site.xml", false,
         false, false, false, 9, "\\tmp\\qv-export-out\\"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.copyTarget);
        Wizard p(ExportSettings());
        EXPECT_EQ(p.w.windowTitle(), "Export Project");
        EXPECT_EQ(p.w.currentPage()->title(), "Welcome to Export Project Wizard.");
        EXPECT_FALSE(p.w.button(QWizard::BackButton)->isVisible());  // Next only
        ToTargetPage(p.w, c.choice, c.archive);
        EXPECT_EQ(p.w.currentPage()->title(), c.heading);
        EXPECT_TRUE(PageTexts(p.w).contains(c.label)) << PageTexts(p.w).join('|').toStdString();
        EXPECT_EQ(Field<QLineEdit>(p.w, "target")->text(), c.target);
        EXPECT_EQ(Field<QCheckBox>(p.w, "copyProjectFiles")->isVisible(), c.files);
        EXPECT_EQ(Field<QLineEdit>(p.w, "zipPassword")->isVisible(), c.zip);
        EXPECT_EQ(Field<QComboBox>(p.w, "delimiter")->isVisible(), c.table);
        EXPECT_EQ(Field<QLabel>(p.w, "cacheNote")->isVisible(), c.cacheNote);
        EXPECT_TRUE(p.w.button(QWizard::BackButton)->isVisible());

        ASSERT_TRUE(Press(p.w, QWizard::NextButton));
        ASSERT_EQ(p.w.currentId(), ExportWizard::kReadyPage);
        EXPECT_EQ(p.w.currentPage()->title(), "Ready to Export.");
        EXPECT_TRUE(
            PageTexts(p.w).contains("Please press 'Finish' button to start the project export."));
        EXPECT_FALSE(p.w.button(QWizard::NextButton)->isVisible());
        EXPECT_TRUE(p.w.button(QWizard::FinishButton)->isVisible());

        // Back leads the same way home, the choice kept.
        for (const int page : {ExportWizard::kTargetPage, ExportWizard::kKindPage}) {
            ASSERT_TRUE(Press(p.w, QWizard::BackButton));
            EXPECT_EQ(p.w.currentId(), page);
        }
        EXPECT_TRUE(Choice(p.w, c.choice)->isChecked());
        ASSERT_TRUE(Press(p.w, QWizard::BackButton));
        EXPECT_EQ(p.w.currentId(), ExportWizard::kWelcomePage);
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(Press(p.w, QWizard::NextButton));
        }
        ASSERT_TRUE(Press(p.w, QWizard::FinishButton));
        EXPECT_EQ(p.w.result(), QDialog::Accepted);
        EXPECT_TRUE(p.told.isEmpty()) << p.told.join('\n').toStdString();
        EXPECT_EQ(p.w.WorkingCopy().copyTarget, c.copyTarget);
        EXPECT_EQ(p.w.WorkingCopy().copyDirName, c.copyDirName);
    }
}

TEST(ExportWizard, TheKindsOfferedAndTheStoredOneChecked) {
    Wizard p(ExportSettings());
    ASSERT_TRUE(Press(p.w, QWizard::NextButton));
    EXPECT_EQ(p.w.currentPage()->title(), "Please specify what you would like to export");
    const struct {
        int choice;
        const char* text;
        bool available;
    } choices[] = {
        {3, "Copy files to a different Directory or Drive (CD, ZIP disk, USB drive, etc)", true},
        {4, "Put files into", true},
        {7, "Export files information to Text file", true},
        {9, "Generate Google Sitemap file", true},
        {10, "Copy files to iPhone / iPod touch/ iPad", true},
        {1, "Copy files to Windows Mobile device", false},
        {2, "Copy files to Card Reader (for mobile device)", false},
    };
    for (const auto& c : choices) {
        QRadioButton* button = Choice(p.w, c.choice);
        EXPECT_EQ(Shown(button->text()), c.text);
        EXPECT_EQ(button->isEnabled(), c.available) << c.text;
        EXPECT_EQ(kLater.match(button->toolTip()).hasMatch(), !c.available) << c.text;
    }
    // The drop-down: every archive kind can be written.
    auto* archive = Field<QComboBox>(p.w, "archiveKind");
    auto* entries = qobject_cast<QStandardItemModel*>(archive->model());
    const struct {
        const char* text;
        ExportKind kind;
        bool available;
    } archives[] = {{"ZIP archive", ExportKind::kZip, true},
                    {"MHT web archive", ExportKind::kMht, true},
                    {"CHM file", ExportKind::kHelp, true},
                    {"IE cache", ExportKind::kUrlCache, true}};
    ASSERT_EQ(archive->count(), 4);
    for (int i = 0; i < archive->count(); ++i) {
        EXPECT_EQ(archive->itemText(i), archives[i].text);
        EXPECT_EQ(archive->itemData(i).toInt(), int(archives[i].kind));
        EXPECT_EQ(entries->item(i)->isEnabled(), archives[i].available);
        EXPECT_EQ(kLater.match(entries->item(i)->toolTip()).hasMatch(), !archives[i].available);
    }
    EXPECT_TRUE(entries->item(3)->toolTip().contains("URL cache"));

    // On entry the stored kind is checked; one that cannot be written gives way.
    const struct {
        int stored;
        int checked;
        const char* entry;  // the drop-down's, with "Put files into"
    } stored[] = {
        {0, 3, nullptr}, {2, 3, nullptr},           {10, 10, nullptr},  {7, 7, nullptr},
        {9, 9, nullptr}, {5, 4, "MHT web archive"}, {6, 4, "CHM file"}, {8, 4, "IE cache"},
    };
    for (const auto& c : stored) {
        SCOPED_TRACE(c.stored);
        ProjectSettings s = ExportSettings();
        s.copyTarget = c.stored;
        Wizard q(s);
        ASSERT_TRUE(Press(q.w, QWizard::NextButton));
        EXPECT_TRUE(Choice(q.w, c.checked)->isChecked());
        auto* entry = Field<QComboBox>(q.w, "archiveKind");
        EXPECT_EQ(entry->isEnabled(), c.entry != nullptr);
        if (c.entry) {
            EXPECT_EQ(entry->currentText(), c.entry);
        }
    }
}

// The device's pages: its address checked by Next with the device's own
// answer, then the transfer options as far as the device takes them.
TEST(ExportWizard, TheDevicePagesAskTheDevice) {
    const struct {
        const char* name;
        DeviceStatus status;
        const char* told;  // null: on to the transfer options
    } cases[] = {
        {"no status page",
         {false, false, false},
         "Can't connect to Lumbrel on your iPhone/iPod/iPad.\n\nPlease make sure that Lumbrel app "
         "is running,\nit is \"Sharing\" files, and you've entered its URL correctly."},
        {"no project uploads",
         {true, false, true},
         "Your version of Lumbrel app doesn't support Quarvel project uploads.\n\nPlease get "
         "latest version of Lumbrel app from App Store."},
        {"no batches", {true, true, false}, nullptr},
        {"batches", {true, true, true}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Wizard p(ExportSettings());
        std::vector<std::string> asked;
        p.w.SetCheckDevice([&](const std::string& address) {
            asked.push_back(address);
            return c.status;
        });
        ASSERT_TRUE(Press(p.w, QWizard::NextButton));
        QRadioButton* device = Choice(p.w, ExportWizard::kChoiceDevice);
        QTest::mouseClick(device, Qt::LeftButton, {}, QPoint(8, device->height() / 2));
        ASSERT_TRUE(Press(p.w, QWizard::NextButton));
        ASSERT_EQ(p.w.currentId(), ExportWizard::kDevicePage);
        const QStringList texts = PageTexts(p.w);
        for (const char* line :
             {"- Start Lumbrel app", "- Tap on Gear buton, choose \"Share via...\"",
              "- Tap on \"Start Sharing files\" button ",
              "- Enter URL shown on Lumbrel screen in the field below"}) {
            EXPECT_TRUE(texts.contains(line)) << line;
        }
        const QString apps = Field<QLabel>(p.w, "deviceApps")->text();
        EXPECT_TRUE(apps.contains(">Lumbrel</a>") && apps.contains(">Lumbrel Lite</a>"))
            << apps.toStdString();
        EXPECT_EQ(apps.count("https://apps.example.invalid/"), 2);
        Type(Field<QLineEdit>(p.w, "deviceAddress"), " http://127.0.0.1:8080/ ");
        ASSERT_TRUE(Press(p.w, QWizard::NextButton));
        EXPECT_EQ(asked, std::vector<std::string>{"http://127.0.0.1:8080/"});
        if (c.told) {
            EXPECT_EQ(p.w.currentId(), ExportWizard::kDevicePage);
            EXPECT_EQ(p.told, QStringList{c.told});
            continue;
        }
        ASSERT_EQ(p.w.currentId(), ExportWizard::kDeviceOptionsPage);
        EXPECT_TRUE(p.told.isEmpty());
        auto* batches = Field<QRadioButton>(p.w, "uploadBatches");
        auto* separately = Field<QRadioButton>(p.w, "uploadSeparately");
        auto* size = Field<QComboBox>(p.w, "batchSize");
        auto* unsupported = Field<QLabel>(p.w, "batchesUnsupported");
        EXPECT_EQ(Shown(batches->text()), "Transfer files in Batches (Faster)");
        EXPECT_EQ(Shown(separately->text()), "Transfer each file separately (Slower)");
        EXPECT_EQ(batches->isEnabled(), c.status.batches);
        EXPECT_EQ(batches->isChecked(), c.status.batches);  // batches are the default
        EXPECT_EQ(unsupported->isVisible(), !c.status.batches);
        EXPECT_EQ(unsupported->text(),
                  "Your version of Lumbrel app doesn't support Batch uploads.\n\nPlease get "
                  "latest version of Lumbrel app from App Store.");
        EXPECT_EQ(size->currentText(), "Medium");
        if (c.status.batches) {
            size->setCurrentIndex(size->findText("Large"));
        }
        ASSERT_TRUE(Press(p.w, QWizard::NextButton));
        EXPECT_EQ(p.w.currentId(), ExportWizard::kReadyPage);
        const ProjectSettings& s = p.w.WorkingCopy();
        EXPECT_EQ(s.copyTarget, 10);
        EXPECT_EQ(s.copyText1, "http://127.0.0.1:8080/");
        EXPECT_EQ(s.uploadBatches, c.status.batches ? 1 : 0);
        EXPECT_EQ(s.uploadBatchSize, c.status.batches ? 31457280 : 20971520);
    }
}

// Next refuses a target it cannot export to, with a message, and stays.
TEST(ExportWizard, TheTargetPageRefuses) {
    test::TempDir dir;
    dir.Write("file", "x");
    const QString folder = QString::fromStdString(dir.Path().string());
    const QString file = QString::fromStdString(dir.File("file"));
    const struct {
        int choice;
        const char* target;  // "%1" is the temporary folder, "%2" a file in it
        const char* password;
        const char* confirm;
        const char* delimiter;
        const char* message;
    } cases[] = {
        {3, "", "", "", ",", "Please enter the folder the project is exported to."},
        {4, "", "", "", ",", "Please enter the file the project is exported to."},
        {3, "exports/site", "", "", ",", "Please give the whole path, beginning with '/'."},
        {3, "%2", "", "", ",", "The folder cannot be made: '%2' is a file, not a folder."},
        {9, "%2/sub/site.xml", "", "", ",",
         "The folder cannot be made: '%2' is a file, not a folder."},
        {4, "%1", "", "", ",", "'%1' is a folder: please give the name of the file to export to."},
        {4, "%1/site.zip", "one", "two", ",", "Failed to confirm the Password."},
        {4, "%1/site.zip", "one", "", ",", "Failed to confirm the Password."},
        {7, "%1/site.txt", "", "", "ab", "Please choose one character, or Tab, as the delimiter."},
    };
    const auto fill = [&](const char* text) {
        return QString(text).replace("%1", folder).replace("%2", file);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        Wizard p(ExportSettings());
        ToTargetPage(p.w, c.choice);
        Type(Field<QLineEdit>(p.w, "target"), fill(c.target));
        auto* password = Field<QLineEdit>(p.w, "zipPassword");
        auto* confirm = Field<QLineEdit>(p.w, "zipConfirm");
        EXPECT_EQ(password->echoMode(), QLineEdit::Password);
        EXPECT_EQ(confirm->echoMode(), QLineEdit::Password);
        password->setText(c.password);
        confirm->setText(c.confirm);
        Field<QComboBox>(p.w, "delimiter")->setCurrentText(c.delimiter);
        EXPECT_TRUE(Press(p.w, QWizard::NextButton));
        EXPECT_EQ(p.w.currentId(), ExportWizard::kTargetPage);
        EXPECT_EQ(p.told, QStringList{fill(c.message)});
    }
}

// The CHM file's target page: the compiler found on PATH is kept as the
// option; without one, the page says where to get it and takes its place,
// which an export needs and settings mode does not.
TEST(ExportWizard, TheHelpFileNeedsItsCompiler) {
    test::TempDir dir;
    fs::create_directories(dir.Path() / "bin");
    const std::string onPath = (dir.Path() / "bin" / "chmcmd").string();
    const std::string chosen = dir.File("my-chmcmd");
    for (const std::string& program : {onPath, chosen}) {
        std::ofstream(program) << "#!/bin/sh\n";
        fs::permissions(program, fs::perms::owner_all);
    }
    dir.Write("plain", "not a program");
    const QString plain = QString::fromStdString(dir.File("plain"));
    const struct {
        const char* name;
        std::string path;    // PATH
        std::string stored;  // the option
        bool settingsMode;
        bool asked;  // the compiler group shown
        QString typed;
        QStringList told;
        std::string kept;  // the option after Finish
    } cases[] = {
        {"found on PATH", (dir.Path() / "bin").string(), "", false, false, {}, {}, onPath},
        {"the option's", "", chosen, false, false, {}, {}, chosen},
        {"none, one chosen",
         "",
         "",
         false,
         true,
         {},
         {"Please choose the CHM compiler (chmcmd)."},
         chosen},
        {"none, a file that is no program",
         "",
         "",
         false,
         true,
         plain,
         {"'" + plain + "' is not a program: please choose the CHM compiler (chmcmd)."},
         chosen},
        {"none, settings kept for later", "", "", true, true, {}, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const test::ScopedEnv path("PATH", c.path.c_str());
        ProjectSettings s = ExportSettings();
        Wizard p(s, c.settingsMode);
        p.w.SetHelpCompiler(c.stored);
        p.w.SetChooseProgram([&](const QString&) { return QString::fromStdString(chosen); });
        ToTargetPage(p.w, ExportWizard::kChoicePutInto, ExportKind::kHelp);
        EXPECT_EQ(Field<QLineEdit>(p.w, "target")->text(), "/tmp/qv-export-out/site.chm");
        auto* group = Field<QWidget>(p.w, "helpCompiler");
        EXPECT_EQ(group->isVisible(), c.asked);
        if (c.asked) {
            const QStringList texts = PageTexts(p.w);
            for (const char* text :
                 {"In order to export to CHM file you must have chmcmd installed on your "
                  "computer.",
                  "If you already have chmcmd installed, you can select its (chmcmd) location "
                  "here"}) {
                EXPECT_TRUE(texts.contains(text)) << texts.join('|').toStdString();
            }
            EXPECT_TRUE(texts.join('|').contains("fp-utils"));
            if (const char* shots = std::getenv("QV_SCREENSHOTS"); shots && c.typed.isEmpty()) {
                p.w.grab().save(QString(shots) + "/export-wizard-chm-compiler.png");
            }
            Type(Field<QLineEdit>(p.w, "helpCompilerPath"), c.typed);
        }
        ASSERT_TRUE(Press(p.w, QWizard::NextButton));
        EXPECT_EQ(p.told, c.told);
        if (!c.told.isEmpty()) {
            EXPECT_EQ(p.w.currentId(), ExportWizard::kTargetPage);
            QTest::mouseClick(Field<QPushButton>(p.w, "helpCompilerBrowse"), Qt::LeftButton);
            EXPECT_EQ(Field<QLineEdit>(p.w, "helpCompilerPath")->text(),
                      QString::fromStdString(chosen));
            ASSERT_TRUE(Press(p.w, QWizard::NextButton));
        }
        ASSERT_EQ(p.w.currentId(), ExportWizard::kReadyPage);
        ASSERT_TRUE(Press(p.w, QWizard::FinishButton));
        EXPECT_EQ(p.w.WorkingCopy().copyTarget, 6);
        EXPECT_EQ(p.w.HelpCompiler(), c.kept);
    }
}

// What the target page stores: the folder in the record's form, the files
// to export, the password, the delimiter and the fields of the file table.
TEST(ExportWizard, TheTargetPageStores) {
    test::TempDir dir;
    const QString folder = QString::fromStdString(dir.Path().string());
    const std::string stored = InternalPath(dir.Path().string());

    // A folder chosen with "...", without the project files.
    {
        Wizard p(ExportSettings());
        ToTargetPage(p.w, ExportWizard::kChoiceFolder);
        p.chosen = folder + "/copy";
        QTest::mouseClick(Field<QPushButton>(p.w, "browse"), Qt::LeftButton);
        EXPECT_EQ(Field<QLineEdit>(p.w, "target")->text(), folder + "/copy/");
        Field<QCheckBox>(p.w, "copyProjectFiles")->setChecked(false);
        ASSERT_TRUE(Press(p.w, QWizard::NextButton));
        ASSERT_TRUE(Press(p.w, QWizard::FinishButton));
        EXPECT_EQ(p.w.WorkingCopy().copyDirName, stored + "\\copy\\");
        EXPECT_EQ(p.w.WorkingCopy().copyProjectFiles, 0);
        EXPECT_EQ(p.w.WorkingCopy().copyDownloadedFiles, 1);
    }
    // An archive with a password; the archive's folder is offered again for
    // a file kind, the archive's path for the archive.
    {
        Wizard p(ExportSettings());
        ToTargetPage(p.w, ExportWizard::kChoicePutInto, ExportKind::kZip);
        Type(Field<QLineEdit>(p.w, "target"), folder + "/packs/mirror.zip");
        Field<QLineEdit>(p.w, "zipPassword")->setText("s3cret pass");
        Field<QLineEdit>(p.w, "zipConfirm")->setText("s3cret pass");
        ASSERT_TRUE(Press(p.w, QWizard::NextButton));
        EXPECT_EQ(p.w.currentId(), ExportWizard::kReadyPage);
        EXPECT_EQ(p.w.WorkingCopy().copyDirName, stored + "\\packs\\mirror.zip");
        EXPECT_EQ(p.w.WorkingCopy().zipPassword, "s3cret pass");
        ASSERT_TRUE(Press(p.w, QWizard::BackButton));
        EXPECT_EQ(Field<QLineEdit>(p.w, "target")->text(), folder + "/packs/mirror.zip");
        ASSERT_TRUE(Press(p.w, QWizard::BackButton));
        QTest::mouseClick(Choice(p.w, 9), Qt::LeftButton, {}, QPoint(8, 8));
        ASSERT_TRUE(Press(p.w, QWizard::NextButton));
        EXPECT_EQ(Field<QLineEdit>(p.w, "target")->text(), folder + "/packs/site.xml");
    }
    // The file table: only the folder of the typed file is kept.
    {
        Wizard p(ExportSettings());
        ToTargetPage(p.w, ExportWizard::kChoiceFileList);
        Type(Field<QLineEdit>(p.w, "target"), folder + "/lists/other-name.txt");
        Field<QComboBox>(p.w, "delimiter")->setCurrentText("Tab");
        auto* fields = Field<QTreeWidget>(p.w, "fields");
        const auto box = [fields](const QString& text) {
            const auto found = fields->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
            EXPECT_EQ(found.size(), 1) << text.toStdString();
            return found.value(0);
        };
        EXPECT_EQ(box("URL")->checkState(0), Qt::Checked);  // the default field
        box("URL")->setCheckState(0, Qt::Unchecked);
        // None chosen: refused.
        EXPECT_TRUE(Press(p.w, QWizard::NextButton));
        EXPECT_EQ(p.told, QStringList{"Please choose at least one field to export."});
        box("Title")->setCheckState(0, Qt::Checked);
        box("File")->setCheckState(0, Qt::Checked);  // a branch chooses all of its fields
        ASSERT_TRUE(Press(p.w, QWizard::NextButton));
        ASSERT_TRUE(Press(p.w, QWizard::FinishButton));
        EXPECT_EQ(p.w.WorkingCopy().copyTarget, 7);
        EXPECT_EQ(p.w.WorkingCopy().copyDirName, stored + "\\lists\\");
        EXPECT_EQ(p.w.WorkingCopy().delimiter, '\t');
        EXPECT_EQ(p.w.WorkingCopy().nodeExportInfo,
                  kFieldTitle | kFieldFileName | kFieldSize | kFieldDate | kFieldTime);
    }
}

// Runs the export wizard as a person would: `choice` (with the drop-down's
// `archive`), the target typed, Finish. Its result.
int FillIn(ExportWizard& wizard, int choice, ExportKind archive, const QString& target) {
    wizard.show();
    ToTargetPage(wizard, choice, archive);
    if (wizard.currentId() != ExportWizard::kTargetPage) {
        return QDialog::Rejected;
    }
    Type(wizard.findChild<QLineEdit*>("target"), target);
    Press(wizard, QWizard::NextButton);
    Press(wizard, QWizard::FinishButton);
    return wizard.result();
}

// The text of the window's status line.
QString StatusText(MainWindow& window) {
    QStringList texts;
    for (const QLabel* label : window.statusBar()->findChildren<QLabel*>()) {
        texts << label->text();
    }
    return texts.join('|');
}

// Cancel on a progress dialog, as a person presses it.
void PressCancel(QProgressDialog* dialog) {
    ASSERT_NE(dialog, nullptr);
    auto* button = dialog->findChild<QPushButton*>();
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(Shown(button->text()), "Cancel");
    QTest::mouseClick(button, Qt::LeftButton);
}

// A window with the fixture site downloaded into `dir` and saved there.
void Download(MainWindow& window, const QString& project) {
    ASSERT_TRUE(window.OpenProject(project));
    EXPECT_TRUE(window.CommandEnabled(kCmdExport));
    ASSERT_TRUE(window.RunCommand(kCmdStartDownload));
    EXPECT_FALSE(window.CommandEnabled(kCmdExport));  // not while it downloads
    // Ended, and the end taken in by the window: the project saved.
    ASSERT_TRUE(WaitUntil([&] {
        return !window.Session().Running() && !window.Modified() &&
               StatusText(window).startsWith("Saved ");
    }));
    ASSERT_TRUE(fs::exists(fs::path(project.toStdString()).parent_path() / "page5.htm"));
}

// "Settings..." of the project settings: the wizard in settings mode stores
// the choices with the project and exports nothing.
TEST(ExportFromTheWindow, SettingsModeStoresWithoutExporting) {
    test::TempDir dir;
    test::TempDir out;
    const QString project = SavedProject(dir);
    MainWindow window{ProgramOptions{}};
    Quiet(window);
    window.show();
    ASSERT_TRUE(window.OpenProject(project));
    const std::string name = "127.0.0.1_" + std::to_string(test::Servers().http);
    window.SetRunSettings([](ProjectSettingsDialog& dialog) {
        dialog.show();
        dialog.SelectPage(ProjectSettingsDialog::kProPage);
        dialog.findChild<QCheckBox*>("autoExport")->setChecked(true);
        QTest::mouseClick(dialog.findChild<QPushButton*>("exportSettings"), Qt::LeftButton);
        return dialog.Apply() ? int(QDialog::Accepted) : int(QDialog::Rejected);
    });
    int ran = 0;
    window.SetRunExport([&](ExportWizard& wizard) {
        ++ran;
        EXPECT_TRUE(wizard.SettingsMode());
        wizard.show();
        ToTargetPage(wizard, ExportWizard::kChoiceSitemap);
        // Named after the project file; no export folder was chosen yet.
        EXPECT_EQ(wizard.findChild<QLineEdit*>("target")->text(),
                  QString::fromStdString(name + ".xml"));
        Type(wizard.findChild<QLineEdit*>("target"),
             QString::fromStdString((out.Path() / "maps" / "any.xml").string()));
        EXPECT_TRUE(Press(wizard, QWizard::NextButton));
        EXPECT_EQ(wizard.currentPage()->title(), "Ready to Save.");
        EXPECT_TRUE(PageTexts(wizard).contains(
            "Please press 'Finish' button to save the project export parameters."));
        EXPECT_TRUE(Press(wizard, QWizard::FinishButton));
        return wizard.result();
    });
    ASSERT_TRUE(window.RunCommand(kCmdProjectSettings));
    EXPECT_EQ(ran, 1);
    const ProjectSettings& s = window.CurrentProject().Settings();
    EXPECT_EQ(s.autoExport, 1);
    EXPECT_EQ(s.copyTarget, 9);
    EXPECT_EQ(s.copyDirName, InternalPath((out.Path() / "maps").string()) + "\\");
    EXPECT_FALSE(window.Exporting());
    EXPECT_EQ(window.ExportProgress(), nullptr);
    QTest::qWait(200);
    EXPECT_FALSE(fs::exists(out.Path() / "maps"));
}

// Export Project on a downloaded project: the wizard, the progress dialog
// over a locked window, the output at the target, the status line.
TEST(ExportFromTheWindow, FolderZipAndSitemap) {
    test::TempDir dir;
    test::TempDir out;
    const QString project = SavedProject(dir);
    const std::string name = "127.0.0.1_" + std::to_string(test::Servers().http);
    MainWindow window{ProgramOptions{}};
    Quiet(window);
    window.show();
    Download(window, project);
    const struct {
        int choice;
        ExportKind archive;
        fs::path target;
        fs::path written;  // what the export wrote: the target, or the file in it
    } cases[] = {
        {3, ExportKind::kZip, out.Path() / "copy", out.Path() / "copy"},
        {4, ExportKind::kZip, out.Path() / "packs" / "site.zip", out.Path() / "packs" / "site.zip"},
        {9, ExportKind::kZip, out.Path() / "maps" / "x.xml", out.Path() / "maps" / (name + ".xml")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target.string());
        window.SetRunExport([&](ExportWizard& wizard) {
            EXPECT_FALSE(wizard.SettingsMode());
            return FillIn(wizard, c.choice, c.archive, QString::fromStdString(c.target.string()));
        });
        ASSERT_TRUE(window.RunCommand(kCmdExport));
        EXPECT_TRUE(window.Modified());  // the choices are the project's now
        EXPECT_EQ(window.CurrentProject().Settings().copyTarget, c.choice);
        // While it runs the window waits for it.
        ASSERT_TRUE(window.Exporting());
        ASSERT_NE(window.ExportProgress(), nullptr);
        EXPECT_EQ(window.ExportProgress()->labelText(), "Exporting project...");
        if (c.choice != 9) {
            EXPECT_EQ(window.ExportProgress()->maximum(),
                      CountExportedFiles(window.CurrentProject().Tree()));
        }
        EXPECT_FALSE(window.centralWidget()->isEnabled());
        EXPECT_FALSE(window.CommandEnabled(kCmdNew));
        EXPECT_FALSE(window.CommandEnabled(kCmdStartDownload));
        EXPECT_FALSE(window.OpenProject(project));  // nor from a drop or another start
        ASSERT_NE(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        ASSERT_TRUE(WaitUntil([&] { return !window.Exporting(); }));
        EXPECT_EQ(window.ExportProgress(), nullptr);
        EXPECT_TRUE(window.centralWidget()->isEnabled());
        EXPECT_TRUE(window.CommandEnabled(kCmdNew));
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        EXPECT_TRUE(
            StatusText(window).contains("Exported: " + QString::fromStdString(c.written.string())))
            << StatusText(window).toStdString();
        EXPECT_TRUE(fs::exists(c.written));
    }
    // What each holds: the copy the project file and the pages; the archive
    // the same; the sitemap the addresses.
    EXPECT_TRUE(fs::exists(out.Path() / "copy" / (name + ".qvp")));
    EXPECT_TRUE(fs::exists(out.Path() / "copy" / "page5.htm"));
    ZipArchive zip;
    ASSERT_TRUE(zip.Open((out.Path() / "packs" / "site.zip").string()));
    std::vector<std::string> entries;
    for (std::int64_t i = 0; i < zip.EntryCount(); ++i) {
        entries.push_back(zip.EntryName(i));
    }
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(),
                            [&](const std::string& e) { return e.ends_with(name + ".qvp"); }));
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(),
                            [](const std::string& e) { return e.ends_with("page5.htm"); }));
    std::ifstream sitemap(out.Path() / "maps" / (name + ".xml"));
    const std::string xml{std::istreambuf_iterator<char>(sitemap), {}};
    EXPECT_NE(xml.find("<urlset"), std::string::npos);
    EXPECT_NE(xml.find("/site/page5.htm</loc>"), std::string::npos);
}

// A compiled help file from Export Project: made by chmcmd (the one on PATH,
// kept as the program option), its input files gone, and shown by the
// desktop's viewer (a stand-in here).
TEST(ExportFromTheWindow, AHelpFileIsCompiledAndShown) {
    if (std::system("command -v chmcmd >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "chmcmd (fp-utils) is not installed";
    }
    test::TempDir dir;
    test::TempDir out;
    const QString project = SavedProject(dir);
    const std::string name = "127.0.0.1_" + std::to_string(test::Servers().http);
    MainWindow window{ProgramOptions{}};
    Quiet(window);
    window.show();
    Download(window, project);
    QTextBrowser viewer;
    struct Handler {
        explicit Handler(QObject* viewer) {
            QDesktopServices::setUrlHandler("file", viewer, "setSource");
        }
        ~Handler() { QDesktopServices::unsetUrlHandler("file"); }
    } handler(&viewer);
    window.SetRunExport([&](ExportWizard& wizard) {
        return FillIn(wizard, ExportWizard::kChoicePutInto, ExportKind::kHelp,
                      QString::fromStdString((out.Path() / "help" / "any.chm").string()));
    });
    ASSERT_TRUE(window.RunCommand(kCmdExport));
    ASSERT_TRUE(WaitUntil([&] { return !window.Exporting(); }));
    const fs::path chm = out.Path() / "help" / (name + ".chm");
    EXPECT_TRUE(StatusText(window).contains("Exported: " + QString::fromStdString(chm.string())))
        << StatusText(window).toStdString();
    std::ifstream in(chm, std::ios::binary);
    std::string signature(4, '\0');
    in.read(signature.data(), 4);
    EXPECT_EQ(signature, "ITSF");
    EXPECT_EQ(viewer.source(), QUrl::fromLocalFile(QString::fromStdString(chm.string())));
    EXPECT_TRUE(fs::path(window.Options().cmhCompilerPath).filename() == "chmcmd")
        << window.Options().cmhCompilerPath;
    for (const auto& entry : fs::directory_iterator(dir.Path())) {
        EXPECT_NE(entry.path().extension(), ".hhc") << entry.path();
        EXPECT_NE(entry.path().extension(), ".hhp") << entry.path();
    }
}

// Adds `count` files of random bytes (`size` each) to the project's tree, so
// that packing them takes a while.
void AddLargeFiles(MainWindow& window, const fs::path& folder, int count, std::size_t size) {
    ContentsTree& tree = window.CurrentProject().Tree();
    std::mt19937 random(7);
    std::string bytes(size, '\0');
    for (int i = 0; i < count; ++i) {
        for (char& b : bytes) {
            b = char(random());
        }
        const fs::path file = folder / ("large" + std::to_string(i) + ".bin");
        std::ofstream(file, std::ios::binary) << bytes;
        ContentsNode* node = tree.AddFileNode(tree.Root());
        tree.SetUrl(node, "http://127.0.0.1/large" + std::to_string(i) + ".bin");
        tree.SetLocalPath(node, InternalPath(file.string()));
    }
}

// Cancel on the progress dialog stops the export: nothing is left at the
// target, no message, the window is back.
TEST(ExportFromTheWindow, CancelLeavesNoOutput) {
    test::TempDir dir;
    test::TempDir out;
    const QString project = SavedProject(dir);
    MainWindow window{ProgramOptions{}};
    Quiet(window);
    window.show();
    Download(window, project);
    AddLargeFiles(window, dir.Path(), 120, 512 * 1024);
    window.SetRunExport([&](ExportWizard& wizard) {
        return FillIn(wizard, ExportWizard::kChoicePutInto, ExportKind::kZip,
                      QString::fromStdString((out.Path() / "packs" / "site.zip").string()));
    });
    ASSERT_TRUE(window.RunCommand(kCmdExport));
    ASSERT_NE(window.ExportProgress(), nullptr);
    if (const char* shots = std::getenv("QV_SCREENSHOTS")) {
        QTest::qWait(300);
        if (window.ExportProgress()) {
            window.ExportProgress()->grab().save(QString(shots) + "/export-progress.png");
        }
    }
    ASSERT_NE(window.ExportProgress(), nullptr);
    PressCancel(window.ExportProgress());
    ASSERT_TRUE(WaitUntil([&] { return !window.Exporting(); }));
    EXPECT_TRUE(StatusText(window).contains("The export was stopped."));
    EXPECT_TRUE(window.centralWidget()->isEnabled());
    EXPECT_FALSE(fs::exists(out.Path() / "packs" / "site.zip"));
    if (fs::exists(out.Path() / "packs")) {
        EXPECT_TRUE(fs::is_empty(out.Path() / "packs"));
    }
}

// Export Project to a device: Next asks the device itself, the upload runs on
// the export's thread while each refused file is asked about on the window's,
// and the project keeps the sync id every request carried.
TEST(ExportFromTheWindow, ToADeviceAskingAboutRefusedFiles) {
    test::TempDir dir;
    const QString project = SavedProject(dir);
    test::DevicePeer peer(dir.Path() / "device");
    ASSERT_GT(peer.Port(), 0);
    peer.Control("\"fail_name\": \".htm\"");  // every page is refused
    MainWindow window{ProgramOptions{}};
    Quiet(window);
    window.show();
    Download(window, project);
    std::vector<std::string> questions;
    bool askedOnTheWindowsThread = true;
    window.SetAsk([&](const QString& question) {
        questions.push_back(question.toStdString());
        askedOnTheWindowsThread =
            askedOnTheWindowsThread && QThread::currentThread() == qApp->thread();
        return questions.size() == 1;  // Yes, then No
    });
    QStringList told;
    window.SetTell([&](const QString& message) { told << message; });
    const std::string address = peer.Address("/");
    window.SetRunExport([&](ExportWizard& wizard) {
        wizard.show();
        Press(wizard, QWizard::NextButton);
        QRadioButton* device = Choice(wizard, ExportWizard::kChoiceDevice);
        QTest::mouseClick(device, Qt::LeftButton, {}, QPoint(8, device->height() / 2));
        Press(wizard, QWizard::NextButton);
        Type(wizard.findChild<QLineEdit*>("deviceAddress"), QString::fromStdString(address));
        Press(wizard, QWizard::NextButton);
        if (wizard.currentId() != ExportWizard::kDeviceOptionsPage) {
            return int(QDialog::Rejected);
        }
        auto* separately = wizard.findChild<QRadioButton*>("uploadSeparately");
        QTest::mouseClick(separately, Qt::LeftButton, {}, QPoint(8, separately->height() / 2));
        Press(wizard, QWizard::NextButton);
        Press(wizard, QWizard::FinishButton);
        return wizard.result();
    });
    ASSERT_TRUE(window.RunCommand(kCmdExport));
    ASSERT_TRUE(window.Exporting());
    ASSERT_TRUE(WaitUntil([&] { return !window.Exporting(); }));
    ASSERT_EQ(questions.size(), 2u);
    EXPECT_TRUE(askedOnTheWindowsThread);
    for (const std::string& question : questions) {
        EXPECT_TRUE(
            question.starts_with("Failed to copy this file to the device (HTTP code: 500)\n"))
            << question;
        EXPECT_TRUE(question.ends_with(".htm\n\nDo you want co Continue?\n")) << question;
    }
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told[0].startsWith("Failed to copy downloaded files to iPhone."))
        << told[0].toStdString();
    const ProjectSettings& s = window.CurrentProject().Settings();
    EXPECT_EQ(s.copyTarget, 10);
    EXPECT_EQ(s.copyText1, address);
    EXPECT_EQ(s.uploadBatches, 0);
    EXPECT_FALSE(s.copyText2.empty());
    EXPECT_TRUE(window.Modified());
    const auto posts = peer.Posts();
    ASSERT_GE(posts.size(), 2u);
    for (std::size_t i = 0; i < posts.size(); ++i) {
        EXPECT_NE(posts[i].head.find("; project_sync_id=" + s.copyText2 + "; starting_file=" +
                                     (i == 0 ? "yes" : "no") + "; intermediate_zip=no\r\n"),
                  std::string::npos)
            << posts[i].head;
    }
}

// "Export project after download": a countdown, then the export with the
// stored settings; with -E the window closes only once it has ended. A
// cancelled countdown, or no export folder, exports nothing.
TEST(ExportAfterDownload, CountdownThenExportThenTheWindowCloses) {
    const struct {
        bool folder;  // an export folder is stored
        bool cancel;  // the countdown is cancelled
    } cases[] = {{true, false}, {true, true}, {false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.folder << c.cancel);
        test::TempDir dir;
        test::TempDir out;
        const QString project = SavedProject(dir);
        const fs::path copy = out.Path() / "copy";
        {
            MainWindow setup{ProgramOptions{}};
            Quiet(setup);
            ASSERT_TRUE(setup.OpenProject(project));
            ProjectSettings& s = setup.CurrentProject().Settings();
            s.autoExport = 1;
            s.copyTarget = 3;
            s.copyDirName = c.folder ? InternalPath(copy.string()) + "\\" : std::string();
            ASSERT_TRUE(setup.RunCommand(kCmdSave));
        }
        MainWindow window{ProgramOptions{}};
        Quiet(window);
        window.SetExportCountdown(c.cancel ? 60000 : 1000);
        window.show();
        window.RunCommandLine({project, "-D", "-E"});
        if (c.folder) {
            ASSERT_TRUE(WaitUntil([&] { return window.Countdown() != nullptr; }));
            EXPECT_TRUE(window.isVisible());
            EXPECT_FALSE(window.CommandEnabled(kCmdNew));
            if (c.cancel) {
                EXPECT_EQ(window.Countdown()->labelText(), "Exporting project in 60 seconds");
                PressCancel(window.Countdown());
            } else {
                EXPECT_EQ(window.Countdown()->labelText(), "Exporting project in 1 seconds");
            }
        }
        ASSERT_TRUE(WaitUntil([&] { return !window.isVisible(); }));
        EXPECT_FALSE(window.Exporting());
        EXPECT_EQ(fs::exists(copy / "page5.htm"), c.folder && !c.cancel);
        if (!c.folder || c.cancel) {
            EXPECT_FALSE(fs::exists(copy));
        }
        const QString status = StatusText(window);
        if (c.folder) {
            EXPECT_TRUE(status.contains(c.cancel ? "The export was cancelled." : "Exported: "))
                << status.toStdString();
        } else {
            EXPECT_FALSE(status.contains("Export")) << status.toStdString();
        }
    }
}

// Pictures of the wizard for the documentation, taken when QV_SCREENSHOTS
// names a folder.
TEST(ExportWizardScreenshots, KindAndTargetPages) {
    const char* shots = std::getenv("QV_SCREENSHOTS");
    if (!shots) {
        GTEST_SKIP() << "QV_SCREENSHOTS names no folder";
    }
    ProjectSettings s = ExportSettings();
    s.copyTarget = 4;
    s.copyDirName = "\\home\\ann\\Exports\\site.zip";
    s.zipPassword = "secret";
    Wizard p(s);
    p.w.resize(640, 480);
    QTest::qWait(100);
    p.w.grab().save(QString(shots) + "/export-wizard-welcome.png");
    ASSERT_TRUE(Press(p.w, QWizard::NextButton));
    QTest::qWait(100);
    p.w.grab().save(QString(shots) + "/export-wizard-kind.png");
    ASSERT_TRUE(Press(p.w, QWizard::NextButton));
    QTest::qWait(100);
    p.w.grab().save(QString(shots) + "/export-wizard-target.png");
    ASSERT_TRUE(Press(p.w, QWizard::BackButton));
    QTest::mouseClick(Choice(p.w, 7), Qt::LeftButton, {}, QPoint(8, 8));
    ASSERT_TRUE(Press(p.w, QWizard::NextButton));
    QTest::qWait(100);
    p.w.grab().save(QString(shots) + "/export-wizard-file-table.png");
    ASSERT_TRUE(Press(p.w, QWizard::NextButton));
    QTest::qWait(100);
    p.w.grab().save(QString(shots) + "/export-wizard-ready.png");
}

}  // namespace
}  // namespace qv

// The program options dialog, the language files and menu, the themes and skins.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/SkinArchive.h"
#include "contents/FormatSize.h"
#include "export/ZipArchive.h"
#include "platform/SettingsStore.h"
#include "support/TempDir.h"
#include "ui/ContentsPanel.h"
#include "ui/DownloadInfoView.h"
#include "ui/DownloadTypeDialog.h"
#include "ui/EncryptionDialogs.h"
#include "ui/LanguageDialog.h"
#include "ui/LanguageTexts.h"
#include "ui/MainWindow.h"
#include "ui/ProgramOptionsDialog.h"
#include "ui/ProjectSettingsDialog.h"
#include "ui/ProjectsPanel.h"
#include "ui/QtTestApplication.h"
#include "ui/ScheduleDialog.h"
#include "ui/TipOfTheDay.h"
#include "ui/TrayIcon.h"
#include "ui/UrlFilterDialog.h"
#include "ui/VisualTheme.h"
#include "ui/WindowTesting.h"

namespace qv {
namespace {

testing::Environment* const kQt = testing::AddGlobalTestEnvironment(new test::QtTestApplication);

namespace fs = std::filesystem;

// The shipped German table built with the repository's tool into `file`.
void MakeGerman(const fs::path& file) {
    // Builds the command line for the system's python3 with each path in single quotes and
    // discards the script's output. The ASSERT on a zero exit status returns only from this
    // helper, so a failed build leaves no file and the caller's later checks on the loaded
    // language are what fail.
    const std::string tool = std::string(QV_TOOLS_DIR) + "/make_language_file.py";
    const std::string table = std::string(QV_TRANSLATIONS_DIR) + "/German.txt";
    ASSERT_EQ(std::system(("/usr/bin/python3 '" + tool + "' '" + table + "' '" + file.string() +
                           "' > /dev/null")
                              .c_str()),
              0);
}

// Looks a child up by object name and records a non-fatal failure that names the missing child. It
// still returns the null pointer, so the report naming the child comes out before the caller uses
// the result.
template <typename T>
T* Find(QWidget* parent, const char* name) {
    T* found = parent->findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// A picture for the documentation, when QV_SCREENSHOTS names a folder.
void Screenshot(QWidget* widget, const char* name) {
    // Does something only when the variable is set, so ordinary runs write no files. show() and
    // processEvents() let the widget lay itself out and paint before grab() copies it.
    if (const char* shots = std::getenv("QV_SCREENSHOTS")) {
        widget->show();
        QCoreApplication::processEvents();
        widget->grab().save(QString(shots) + "/" + name);
    }
}

// The text of the menu bar's pop-up `index` (the classic bars' mode).
QString MenuText(MainWindow& window, int index) {
    // The menu widget is a QMenuBar only in the classic bars' mode. Under the ribbon the cast
    // gives null, and the placeholder text makes any expected menu title fail with a readable
    // value.
    auto* bar = qobject_cast<QMenuBar*>(window.menuWidget());
    return bar ? bar->actions().value(index)->text() : QString("(no menu bar)");
}

TEST(ProgramOptionsDialog, EveryPageLoadsAndSavesItsOptions) {
    ProgramOptions options;
    // Gives the template list an entry whose text matches the one chosen in the combo below.
    options.recent[kRecentTemplate].Add("/t/one.qvt");
    // "Modem" is the only dial-up entry offered, and that is the value expected in rasEntry after
    // accepting.
    ProgramOptionsDialog dialog(options, "/nonexistent", {"Modem"}, {});
    QWidget* d = &dialog;

    // Every switch turned, every field given a value the defaults do not have.
    for (const char* name : {"autoLoad",      "autoSave",
                             "autoSaveTime",  "wizards",
                             "useTemplFile",  "showWelcome",
                             "showFirstPage", "showTips",
                             "checkUpdates",  "useProxy",
                             "autoDisconn",   "autoShutdown",
                             "useCache",      "redirect",
                             "useTray",       "backupProject",
                             "obeyRobots",    "ignoreCertErrors",
                             "remFind",       "remUrl",
                             "remBrowserUrl", "remTemplateFileNames",
                             "useRibbonUi",   "blockJsErrors"}) {
        // Each switch is looked up as a QAbstractButton, so check boxes and radio buttons are
        // handled alike. The ASSERT stops the test at the first missing name.
        auto* box = d->findChild<QAbstractButton*>(name);
        ASSERT_NE(box, nullptr) << name;
        // Flipping each switch, instead of setting it, makes every expectation below the negation
        // of the default, whatever that default is.
        box->setChecked(!box->isChecked());
    }
    Find<QSpinBox>(d, "autoSaveValue")->setValue(17);
    Find<QComboBox>(d, "templFile")->setCurrentText("/t/one.qvt");
    Find<QComboBox>(d, "checkInterval")->setCurrentIndex(2);
    Find<QRadioButton>(d, "popup2")->setChecked(true);
    // The surrounding spaces check trimming: the address is expected back as "proxy.test", while
    // the password below keeps its trailing space.
    Find<QLineEdit>(d, "proxyAddress")->setText(" proxy.test ");
    Find<QSpinBox>(d, "proxyPort")->setValue(3128);
    Find<QLineEdit>(d, "ftpProxyAddress")->setText("ftp.proxy.test");
    Find<QSpinBox>(d, "ftpProxyPort")->setValue(2121);
    Find<QLineEdit>(d, "proxyUserId")->setText("me");
    Find<QLineEdit>(d, "proxyPassword")->setText("s3cret ");
    Find<QLineEdit>(d, "rasUserId")->setText("dialer");
    Find<QLineEdit>(d, "rasUserPsw")->setText("pin");
    // This radio button is expected to yield skinType 5 with skinStyle 1.
    Find<QRadioButton>(d, "theme4")->setChecked(true);  // Office 2007 Black
    auto* skin = Find<QGroupBox>(d, "useSkinFile");
    skin->setChecked(true);
    Find<QLineEdit>(d, "skinFile")->setText("/skins/blue.zip");
    // The second radio button on the connection tabs gives connType 1. That is also the kind that
    // enables the dial-up fields in the next test.
    Find<QWidget>(d, "connectionTabs")->findChildren<QRadioButton*>().value(1)->setChecked(true);
    // accept() copies the widget values into the options returned by Options(). Nothing is read
    // before this call.
    dialog.accept();

    const ProgramOptions& n = dialog.Options();
    // A default-constructed ProgramOptions is the baseline every flipped switch is compared
    // against.
    const ProgramOptions o;
    EXPECT_EQ(n.autoLoad, !o.autoLoad);
    EXPECT_EQ(n.autoSave, !o.autoSave);
    EXPECT_EQ(n.autoSaveTime, !o.autoSaveTime);
    EXPECT_EQ(n.autoSaveValue, 17);
    EXPECT_EQ(n.wizards, !o.wizards);
    // The template switch is checked against 1 directly, together with the chosen file.
    EXPECT_EQ(n.useTemplFile, 1);
    EXPECT_EQ(n.templFile, "/t/one.qvt");
    EXPECT_EQ(n.showWelcome, !o.showWelcome);
    EXPECT_EQ(n.showFirstPage, !o.showFirstPage);
    EXPECT_EQ(n.showTips, !o.showTips);
    EXPECT_EQ(n.checkUpdates, !o.checkUpdates);
    EXPECT_EQ(n.checkInterval, 2);
    EXPECT_EQ(n.connType, 1);
    EXPECT_EQ(n.rasEntry, "Modem");
    EXPECT_EQ(n.rasUserId, "dialer");
    EXPECT_EQ(n.rasUserPsw, "pin");
    EXPECT_EQ(n.useProxy, 1);
    EXPECT_EQ(n.proxyAddress, "proxy.test");
    EXPECT_EQ(n.proxyPort, 3128);
    EXPECT_EQ(n.ftpProxyAddress, "ftp.proxy.test");
    EXPECT_EQ(n.ftpProxyPort, 2121);
    EXPECT_EQ(n.proxyUserId, "me");
    EXPECT_EQ(n.proxyPassword, "s3cret ");  // a password keeps its spaces
    EXPECT_EQ(n.autoDisconn, !o.autoDisconn);
    EXPECT_EQ(n.autoShutdown, !o.autoShutdown);
    EXPECT_EQ(n.useCache, !o.useCache);
    EXPECT_EQ(n.redirect, !o.redirect);
    EXPECT_EQ(n.useTray, !o.useTray);
    EXPECT_EQ(n.backupProject, !o.backupProject);
    EXPECT_EQ(n.obeyRobots, !o.obeyRobots);
    EXPECT_EQ(n.ignoreCertErrors, !o.ignoreCertErrors);
    EXPECT_EQ(n.remFind, !o.remFind);
    EXPECT_EQ(n.remTemplateFileNames, !o.remTemplateFileNames);
    EXPECT_EQ(n.useRibbonUi, !o.useRibbonUi);
    EXPECT_EQ(n.blockJsErrors, !o.blockJsErrors);
    // The third popup radio button, popup2, gives handlePopup 2.
    EXPECT_EQ(n.handlePopup, 2);
    EXPECT_EQ(n.skinType, 5);
    EXPECT_EQ(n.skinStyle, 1);
    EXPECT_EQ(n.useSkinFile, 1);
    EXPECT_EQ(n.skinFile, "/skins/blue.zip");
}

TEST(ProgramOptionsDialog, FieldsFollowTheirSwitches) {
    ProgramOptionsDialog dialog(ProgramOptions{}, "/nonexistent", {}, {});
    QWidget* d = &dialog;
    const struct {
        const char* button;
        const char* field;
    } rules[] = {
        {"autoSaveTime", "autoSaveValue"}, {"useTemplFile", "templFile"},
        {"useTemplFile", "templBrowse"},   {"checkUpdates", "checkInterval"},
        {"useProxy", "proxyAddress"},      {"useProxy", "ftpProxyPort"},
        {"useProxy", "proxyPassword"},
    };
    // The radio buttons in findChildren order: index 0 is the broadband kind, 1 enables the
    // dial-up fields, and 2 uses the system's settings, as the checks below show.
    QList<QRadioButton*> kinds = Find<QWidget>(d, "connectionTabs")->findChildren<QRadioButton*>();
    // The proxy fields depend on both the proxy switch and the connection kind. The kind is fixed
    // first so that the loop tests the switch alone.
    kinds[0]->setChecked(true);  // broadband: the proxy named here is used
    for (const auto& rule : rules) {
        auto* button = Find<QAbstractButton>(d, rule.button);
        QWidget* field = Find<QWidget>(d, rule.field);
        // Checking both directions shows that the field follows the switch each way. Each rule
        // also ends with its switch off.
        for (bool on : {true, false}) {
            button->setChecked(on);
            EXPECT_EQ(field->isEnabled(), on) << rule.button << " " << rule.field;
        }
    }
    // With the system's settings the proxy fields are off, the switch too.
    Find<QCheckBox>(d, "useProxy")->setChecked(true);
    // The system-settings kind turns off both the fields and the proxy switch itself, even while
    // that switch is checked.
    kinds[2]->setChecked(true);
    EXPECT_FALSE(Find<QWidget>(d, "proxyAddress")->isEnabled());
    EXPECT_FALSE(Find<QWidget>(d, "useProxy")->isEnabled());
    // Going back to broadband re-enables the fields, because the switch is still checked.
    kinds[0]->setChecked(true);
    EXPECT_TRUE(Find<QWidget>(d, "proxyAddress")->isEnabled());
    // The dial-up fields follow the modem connection.
    QWidget* ras = Find<QWidget>(d, "rasUserId");
    kinds[1]->setChecked(true);
    EXPECT_TRUE(ras->isEnabled());
    kinds[0]->setChecked(true);
    EXPECT_FALSE(ras->isEnabled());
}

TEST(ProgramOptions, ClearingAListStaysDoneAfterCancel) {
    ProgramOptions options;
    // With firstRun left at its default, StartUp asks for the language. It is zero here so the
    // window behaves as on a later start.
    options.firstRun = 0;
    options.recent[kRecentFind].Add("needle");
    options.recent[kRecentUrl].Add("http://127.0.0.1:1/");
    MainWindow window{options};
    test::Quiet(window);
    QStringList told;
    // SetTell collects the messages the window would show, so they can be compared instead of
    // popping up.
    window.SetTell([&](const QString& message) { told << message; });
    // Writes the window state first and asserts that it is there, so its absence at the end can
    // only come from "Reset Layout".
    window.KeepPlacement();
    ASSERT_TRUE(OpenSettingsStore()->contains("Workspace/State"));
    // The injected runner stands in for running the dialog. It clicks the buttons while the dialog
    // is open and then returns Rejected, as Cancel would.
    window.SetRunOptions([](ProgramOptionsDialog& dialog) {
        Find<QPushButton>(&dialog, "clear_remFind")->click();
        Find<QPushButton>(&dialog, "resetLayout")->click();
        return int(QDialog::Rejected);
    });
    ASSERT_TRUE(window.RunCommand(kCmdProgramOptions));
    // Only the Find list is cleared. The URL list keeps its single entry, which shows that the
    // clear button touches one list.
    EXPECT_TRUE(window.Options().recent[kRecentFind].Values().empty());
    EXPECT_EQ(window.Options().recent[kRecentUrl].Values().size(), 1U);
    // "Reset Layout" too acts at once: the layout is not kept for the next start.
    EXPECT_EQ(told, QStringList{"These changes will be applied next time you start the program."});
    // After the reset, KeepPlacement no longer writes the state key, so the saved layout stays
    // gone for the next start.
    window.KeepPlacement();
    EXPECT_FALSE(OpenSettingsStore()->contains("Workspace/State"));
}

TEST(ProgramOptions, OkAppliesTheDifferencesAtOnce) {
    test::TempDir dir;
    MakeGerman(dir.Path() / "German.qvg");
    ProgramOptions options;
    options.firstRun = 0;
    options.useLngFile = 1;
    options.lngFile = (dir.Path() / "German.qvg").string();
    MainWindow window{options};
    test::Quiet(window);
    QStringList told;
    window.SetTell([&](const QString& message) { told << message; });
    LanguageTexts* german = window.Language();
    ASSERT_NE(german, nullptr);
    // The string table's texts come from the file, also where the engine makes them.
    EXPECT_EQ(FormatSize(0, true, false), "unbekannt");

    // The same language in other letters is not loaded again; the theme in
    // use is not installed again.
    const int installs = window.ThemeInstalls();
    ProgramOptions next = window.Options();
    // The path differs only in letter case. Getting the same LanguageTexts pointer back afterwards
    // shows the file was not loaded again.
    next.lngFile = (dir.Path() / "GERMAN.QVG").string();
    window.ApplyProgramOptions(next);
    EXPECT_EQ(window.Language(), german);
    EXPECT_EQ(window.ThemeInstalls(), installs);

    // Proxy, timer, theme, ribbon and tray, and the store written at once.
    next = window.Options();
    // Turning the language off while changing several other options at once checks that one
    // ApplyProgramOptions call handles them all together.
    next.useLngFile = 0;
    next.useProxy = 1;
    next.connType = 0;
    next.proxyAddress = "proxy.test";
    next.proxyPort = 3128;
    next.autoSaveTime = 0;
    next.skinType = 5;
    next.skinStyle = 1;
    next.useRibbonUi = !next.useRibbonUi;
    next.ignoreCertErrors = 1;
    window.ApplyProgramOptions(next);
    // With no language, the engine text and the action both fall back to English. The action's
    // built-in text is kept in its qvBuiltInText property.
    EXPECT_EQ(window.Language(), nullptr);
    EXPECT_EQ(FormatSize(0, true, false), "unknown");
    EXPECT_EQ(window.Action(57600)->text(), window.Action(57600)->property("qvBuiltInText"));
    // An autoSaveTime of zero stops the auto-save timer rather than leaving it running.
    EXPECT_FALSE(window.AutoSaveRunning());
    // Changing to theme 5 style 1 installs exactly one theme. That theme's palette is dark, with a
    // window lightness under 100.
    EXPECT_EQ(window.ThemeInstalls(), installs + 1);
    EXPECT_LT(QApplication::palette().color(QPalette::Window).lightness(), 100);
    // The ribbon switch cannot take effect while the window runs, so flipping it produces the
    // restart notice.
    EXPECT_TRUE(told.contains("These changes will be applied next time you start the program."));
    // The settings store is read back directly, proving the options were written at once rather
    // than only on exit.
    const auto store = OpenSettingsStore();
    EXPECT_EQ(store->value("Options/ProxyAddress").toString(), "proxy.test");
    EXPECT_EQ(store->value("Options/IgnoreCertErrors").toInt(), 1);
    // The palette belongs to the whole QApplication, which every test shares, so the default theme
    // is restored.
    window.SelectTheme(5, 2);  // back to the default look for the other tests
}

TEST(ProgramOptions, TheLanguageFileMadeByTheToolSwitchesTheDialogs) {
    test::TempDir dir;
    MakeGerman(dir.Path() / "german.qvg");
    ProgramOptions options;
    options.firstRun = 0;
    // The classic menu bar is needed so that MenuText can read the first pop-up's title.
    options.useRibbonUi = 0;
    // One recent project gives kCmdRecentFirst an action whose text must survive the language
    // switches.
    options.recentFiles = {(dir.Path() / "kept.qvp").string()};
    MainWindow window{options};
    test::Quiet(window);
    // Setting the folder rebuilds the language menu from the .qvg files found there.
    window.SetLanguageFolder(dir.Path().string());
    EXPECT_EQ(MenuText(window, 0), "&File");

    // The language menu: "English", the folder's file, then more languages.
    QMenu* menu = window.findChild<QMenu*>("languageMenu");
    ASSERT_NE(menu, nullptr);
    QStringList items;
    for (QAction* item : menu->actions()) {
        // Separators are written as "-" and a checked item gets a trailing "*", so the whole menu
        // compares as one list.
        items << (item->isSeparator() ? "-" : item->text()) + (item->isChecked() ? "*" : "");
    }
    // The file german.qvg is listed under the name "German".
    EXPECT_EQ(items, (QStringList{"English*", "German", "-", "Download other languages"}));
    // Command offset 0 is English, so offset 1 is the first file in the folder.
    ASSERT_TRUE(window.RunCommand(kCmdFirstLanguage + 1));
    EXPECT_EQ(window.Options().useLngFile, 1);
    // Only the file name is stored, not the folder path.
    EXPECT_EQ(window.Options().lngFile, "german.qvg");
    EXPECT_EQ(MenuText(window, 0), "&Datei");
    EXPECT_EQ(window.Action(57600)->text(), "&Neu...");
    EXPECT_TRUE(window.Action(kCmdFirstLanguage + 1)->isChecked());

    // The options dialog and its pages in German, with the file's font.
    window.SetRunOptions([&](ProgramOptionsDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8("Quarvel-Optionen"));
        EXPECT_EQ(dialog.Bar()->item(0)->text(), "Allgemein");
        EXPECT_EQ(dialog.Bar()->item(5)->text(), "Profi-Optionen");
        EXPECT_EQ(Find<QCheckBox>(&dialog, "autoLoad")->text(),
                  QString::fromUtf8("Zuletzt geöffnetes Projekt beim Programmstart laden"));
        EXPECT_EQ(Find<QCheckBox>(&dialog, "ignoreCertErrors")->text(),
                  QString::fromUtf8("Nicht prüfbare HTTPS-Zertifikate annehmen (unsicher)"));
        EXPECT_EQ(Find<QPushButton>(&dialog, "cancel")->text(), "Abbrechen");
        // The font family comes from the language file as well as the texts.
        EXPECT_EQ(Find<QCheckBox>(&dialog, "autoLoad")->font().family(), "Tahoma");
        // What the file leaves out keeps the program's text.
        EXPECT_EQ(Find<QPushButton>(&dialog, "changeFont")->text(),
                  QString::fromUtf8("Schrift ändern..."));
        EXPECT_EQ(Find<QLineEdit>(&dialog, "proxyAddress")
                      ->parentWidget()
                      ->findChildren<QLabel*>()
                      .value(0)
                      ->text(),
                  "HTTP");
        // The General page is selected so that the screenshot shows it.
        dialog.SelectPage(ProgramOptionsDialog::kGeneralPage);
        Screenshot(&dialog, "options-general-german.png");
        return int(QDialog::Rejected);
    });
    ASSERT_TRUE(window.RunCommand(kCmdProgramOptions));

    // The other dialogs translate themselves the same way.
    LanguageDialog choose(ListLanguages(dir.Path().string(), window.Options()));
    EXPECT_EQ(choose.windowTitle(), QString::fromUtf8("Sprache wählen"));
    EXPECT_EQ(choose.List()->currentText(), "German");
    EXPECT_TRUE(choose.findChildren<QLabel*>().value(0)->text() == "Besuchen Sie");
    Screenshot(&choose, "choose-the-language-german.png");

    // Back to English: the program's own texts again, in the notification
    // area's menu too; the recent projects keep their names.
    window.SetUseTray(true);
    ASSERT_NE(window.Tray(), nullptr);
    EXPECT_EQ(window.Tray()->Menu()->actions().value(1)->text(), "&Download starten");
    // Captured while German is active. The recent-project entry shows a file name, which must not
    // change when the language does.
    const QString recent = window.Action(kCmdRecentFirst)->text();
    // Offset 0 chooses English: useLngFile becomes 0, the stored file name becomes empty and the
    // LanguageTexts object is released.
    ASSERT_TRUE(window.RunCommand(kCmdFirstLanguage));
    EXPECT_EQ(window.Tray()->Menu()->actions().value(1)->text(), "Start &Download");
    EXPECT_EQ(window.Action(kCmdRecentFirst)->text(), recent);
    EXPECT_EQ(window.Options().useLngFile, 0);
    EXPECT_EQ(window.Options().lngFile, "");
    EXPECT_EQ(window.Language(), nullptr);
    EXPECT_EQ(MenuText(window, 0), "&File");
    EXPECT_EQ(window.Action(57600)->text(), window.Action(57600)->property("qvBuiltInText"));

    // A file that cannot be opened: said, the program's texts shown (not the
    // last language's), and the options back at English.
    ASSERT_TRUE(window.RunCommand(kCmdFirstLanguage + 1));
    ASSERT_EQ(MenuText(window, 0), "&Datei");
    // Writes an empty file. Rescanning the folder moves German one place down, so offset 1 now
    // chooses the broken file.
    std::ofstream(dir.Path() / "Broken.qvg") << "";
    window.SetLanguageFolder(dir.Path().string());  // English, Broken, German
    QStringList told;
    window.SetTell([&](const QString& message) { told << message; });
    ASSERT_TRUE(window.RunCommand(kCmdFirstLanguage + 1));
    // Exactly one message is expected, naming the full path of the file.
    EXPECT_EQ(told,
              QStringList{QString("Cannot open the file '%1'.")
                              .arg(QString::fromStdString((dir.Path() / "Broken.qvg").string()))});
    EXPECT_EQ(MenuText(window, 0), "&File");
    EXPECT_EQ(window.Options().useLngFile, 0);
    // The English entry is checked again, matching useLngFile being 0.
    EXPECT_TRUE(window.Action(kCmdFirstLanguage)->isChecked());
}

TEST(ProgramOptions, TheFirstRunAsksForTheLanguage) {
    test::TempDir dir;
    MakeGerman(dir.Path() / "German.qvg");
    ProgramOptions options;
    // The classic menu bar is used so that MenuText can read the File menu's title.
    options.useRibbonUi = 0;
    MainWindow window{options};
    test::Quiet(window);
    window.SetLanguageFolder(dir.Path().string());
    QStringList asked;
    // The injected runner replaces the modal run. The static_cast relies on the window passing its
    // LanguageDialog here.
    window.SetRunLanguage([&](QDialog& dialog) {
        auto& choose = static_cast<LanguageDialog&>(dialog);
        asked << choose.windowTitle();
        // The choice is made by the visible text and confirmed with Accepted.
        choose.List()->setCurrentText("German");
        return int(QDialog::Accepted);
    });
    // With firstRun at its default, StartUp asks once. The title is in English because no language
    // is loaded yet.
    window.StartUp({});
    EXPECT_EQ(asked, QStringList{"Choose the Language"});
    // The chosen file is stored by name only, as when it is chosen from the language menu.
    EXPECT_EQ(window.Options().lngFile, "German.qvg");
    EXPECT_EQ(MenuText(window, 0), "&Datei");
}

// The dialogs numbered in the order their controls are made. Their texts as a
// table a translator starts from: written when QV_WRITE_TEXT_TABLE names a file.
TEST(ProgramOptions, DialogsNumberedInOrderTranslateAsTheyShow) {
    test::TempDir dir;
    MakeGerman(dir.Path() / "German.qvg");
    ProgramOptions options;
    options.firstRun = 0;
    ProjectSettings settings;
    std::vector<std::unique_ptr<QWidget>> dialogs;
    dialogs.push_back(
        std::make_unique<ProjectSettingsDialog>(settings, nullptr, false, 0, options));
    dialogs.push_back(std::make_unique<DownloadTypeDialog>(0x1F, 1));
    dialogs.push_back(std::make_unique<TipOfTheDay>(0, true));
    dialogs.push_back(std::make_unique<UrlFilterDialog>(UrlFilterRule{}));
    dialogs.push_back(std::make_unique<PasswordDialog>());
    // The table starts with comment lines and a codepage line, followed by one block per dialog.
    QString table =
        "# The texts of the dialogs whose controls are numbered in the order they are made, as a\n"
        "# table to translate (see tools/README.md). Written by the options tests:\n"
        "#   QV_WRITE_TEXT_TABLE=translations/Dialogs.txt build/tests/options_tests "
        "--gtest_filter='*InOrder*'\n"
        "codepage = utf-8\n";
    for (const auto& dialog : dialogs) {
        // NumberOf maps the dialog's object name to its number, and 0 means the name is not known.
        // The ASSERT stops the whole test there.
        const int number = DialogTranslator::NumberOf(dialog->objectName());
        ASSERT_NE(number, 0) << dialog->objectName().toStdString();
        // Gives each control a qvControlNumber property in the order it was made. The sort and the
        // filter below rely on that property.
        NumberControlsInOrder(dialog.get());
        table += QStringLiteral("\n# %1\ndialog %2 caption = %3\n")
                     .arg(dialog->objectName())
                     .arg(number)
                     .arg(dialog->windowTitle());
        int numbered = 0;
        QList<QWidget*> controls = dialog->findChildren<QWidget*>();
        // Controls without the property convert to 0 and sort to the front. They are then skipped
        // by the validity check below.
        std::sort(controls.begin(), controls.end(), [](QWidget* a, QWidget* b) {
            return a->property("qvControlNumber").toInt() < b->property("qvControlNumber").toInt();
        });
        for (QWidget* control : controls) {
            const QVariant n = control->property("qvControlNumber");
            if (!n.isValid()) {
                continue;
            }
            QString text;
            // Buttons, labels and group boxes give their text or title. Any other numbered control
            // still gets a line, with empty text.
            if (auto* button = qobject_cast<QAbstractButton*>(control)) {
                text = button->text();
            } else if (auto* label = qobject_cast<QLabel*>(control)) {
                text = label->text();
            } else if (auto* group = qobject_cast<QGroupBox*>(control)) {
                text = group->title();
            }
            // Backslashes are doubled first, so the backslashes added for newlines and quotes are
            // not doubled again. For example, C:\x becomes C:\\x and a"b becomes a\"b, while a
            // newline becomes the two characters \n.
            text.replace('\\', "\\\\").replace('\n', "\\n").replace('"', "\\\"");
            table += QStringLiteral("dialog %1 %2 = \"%3\"\n").arg(number).arg(n.toInt()).arg(text);
            ++numbered;
        }
        // At least two numbered controls are required per dialog, so a dialog that numbers nothing
        // fails here.
        EXPECT_GE(numbered, 2) << dialog->objectName().toStdString();
    }
    // The table is written only when the variable names a file. Otherwise it is built and
    // discarded.
    if (const char* out = std::getenv("QV_WRITE_TEXT_TABLE")) {
        std::ofstream(out) << table.toStdString();
    }

    // Shown while a language file is in use, a dialog takes its texts.
    options.useLngFile = 1;
    options.lngFile = (dir.Path() / "German.qvg").string();
    MainWindow window{options};
    test::Quiet(window);
    DownloadTypeDialog type(0x1F, 1);
    type.show();
    EXPECT_EQ(type.windowTitle(), "Download-Art");
    type.hide();
}

TEST(ProgramOptions, HostileLanguageFilesAreSaidAndTheProgramsTextsShown) {
    test::TempDir dir;
    const fs::path good = dir.Path() / "good.qvg";
    MakeGerman(good);
    std::string bytes;
    {
        // Reads the converted file whole, so each case can change a copy of it.
        std::ifstream in(good, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Writes a 32-bit value least significant byte first. For example, 0x7FFFFFF0 is stored as F0
    // FF FF 7F at positions at to at+3.
    const auto put = [](std::string& b, std::size_t at, std::int32_t value) {
        for (int i = 0; i < 4; ++i) {
            b[at + i] = char((std::uint32_t(value) >> (8 * i)) & 0xFF);
        }
    };
    // Reads a 32-bit little-endian value from the unchanged bytes, so the offsets below always
    // come from the file as converted.
    const auto word = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            v |= std::uint32_t(std::uint8_t(bytes[at + i])) << (8 * i);
        }
        return std::int32_t(v);
    };
    // The word at 200 is used as an offset into the file, and the word 12 bytes past that offset
    // as a further offset. The cases below change the values found there.
    const std::int32_t menus = word(200);
    const std::int32_t firstMenu = word(menus + 12);
    const struct {
        const char* name;
        std::function<std::string()> make;
        const char* said;
    } cases[] = {
        {"truncated header", [&] { return bytes.substr(0, 100); }, "Cannot open the file"},
        {"empty", [&] { return std::string(); }, "Cannot open the file"},
        {"menu section past the end",
         [&] {
             std::string b = bytes;
             // Points the offset far past the end of the file.
             put(b, 200, 0x7FFFFFF0);
             return b;
         },
         "is damaged"},
        {"entries in a cycle",
         [&] {
             std::string b = bytes;
             // Together these two changes make the lookup never match while its next link keeps
             // returning to the same entry. The loader has to notice the loop instead of spinning.
             put(b, firstMenu + 4, 999);         // never the number looked for
             put(b, firstMenu + 24, firstMenu);  // its next entry is itself
             return b;
         },
         "is damaged"},
        {"huge item count with items in a cycle",
         [&] {
             std::string b = bytes;
             // The count is set to the largest positive value, and the item's offset is read from
             // the unchanged bytes.
             put(b, firstMenu + 8, 0x7FFFFFFF);
             const std::int32_t item = word(firstMenu + 16);
             put(b, item + 4, 1);      // no command has number 1
             put(b, item + 16, item);  // and it points at itself
             return b;
         },
         "is damaged"},  // the walk stops where it comes back, never runs the count
        {"no menu section",
         [&] {
             std::string b = bytes;
             // An offset of zero, so the section is absent.
             put(b, 200, 0);
             return b;
         },
         "is damaged"},
    };
    for (const auto& c : cases) {
        const fs::path file = dir.Path() / (std::string(c.name) + ".qvg");
        {
            std::ofstream out(file, std::ios::binary);
            const std::string b = c.make();
            out.write(b.data(), std::streamsize(b.size()));
        }
        ProgramOptions options;
        options.firstRun = 0;
        options.useLngFile = 1;
        options.lngFile = file.string();
        // Turning the tray on makes the loader reach the file's first entry, which several cases
        // damage.
        options.useTray = 1;  // the notification-area menu is the file's first entry
        MainWindow window{options};
        QStringList told;
        window.SetTell([&](const QString& message) { told << message; });
        // StartUp loads the language file named in the options and reports a problem through
        // SetTell.
        window.StartUp({});
        SCOPED_TRACE(c.name);
        // Exactly one message per case. Being an ASSERT, a failure here ends the whole test, not
        // just this case.
        ASSERT_EQ(told.size(), 1);
        EXPECT_TRUE(told[0].contains(c.said)) << c.name << ": " << told[0].toStdString();
        EXPECT_TRUE(told[0].contains(QString::fromStdString(file.string()))) << c.name;
        // This action keeps its English text "&Open...", so nothing from the damaged file was
        // applied.
        EXPECT_EQ(window.Action(57601)->text(), "&Open...") << c.name;
    }
}

TEST(ProgramOptions, ThemesAndTheDesktopsColourScheme) {
    ProgramOptions options;
    options.firstRun = 0;
    MainWindow window{options};
    test::Quiet(window);
    // The two menus are there to be opened, on the ribbon too.
    EXPECT_TRUE(window.Action(kMenuThemes)->isEnabled());
    EXPECT_TRUE(window.Action(kMenuLanguages)->isEnabled());
    // Each command is run twice. The first run must install the theme, unless it is the theme
    // already in use, and the second must install nothing.
    for (const VisualThemeChoice& theme : kVisualThemes) {
        const int command = theme.command;
        const int installs = window.ThemeInstalls();
        ASSERT_TRUE(window.RunCommand(command)) << theme.menuText;
        // Counts as a change only if exactly one install happened. The only theme allowed to
        // install nothing is the one the starting options already select.
        const bool changed = window.ThemeInstalls() == installs + 1;
        EXPECT_TRUE(changed ||
                    (options.skinType == theme.skinType && options.skinStyle == theme.skinStyle))
            << theme.menuText;
        EXPECT_EQ(window.Options().skinType, theme.skinType);
        EXPECT_EQ(window.Options().skinStyle, theme.skinStyle);
        EXPECT_TRUE(window.Action(command)->isChecked()) << theme.menuText;
        ASSERT_TRUE(window.RunCommand(command));
        EXPECT_EQ(window.ThemeInstalls(), installs + (changed ? 1 : 0)) << "chosen again";
        const bool dark = QApplication::palette().color(QPalette::Window).lightness() < 100;
        // Only theme 5 style 1 is expected to give a dark window, with a lightness under 100.
        EXPECT_EQ(dark, theme.skinType == 5 && theme.skinStyle == 1) << theme.menuText;
        // Every theme keeps the Fusion style. Only the palette changes.
        EXPECT_EQ(QApplication::style()->name().toLower(), "fusion");
    }
    // The system theme follows the desktop.
    ASSERT_EQ(window.Options().skinType, kSystemThemeType);
    // The system theme follows the desktop's scheme: dark gives a window lightness under 100,
    // light gives one over 200.
    window.SetDesktopColourScheme(ColourScheme::kDark);
    EXPECT_LT(QApplication::palette().color(QPalette::Window).lightness(), 100);
    window.SetDesktopColourScheme(ColourScheme::kLight);
    EXPECT_GT(QApplication::palette().color(QPalette::Window).lightness(), 200);
    // The ribbon switch twice: two notices, and as it was.
    QStringList told;
    window.SetTell([&](const QString& message) { told << message; });
    const int ribbon = window.Options().useRibbonUi;
    // Each toggle of the ribbon switch gives one notice. Two toggles restore the original value.
    window.RunCommand(kCmdUseRibbon);
    window.RunCommand(kCmdUseRibbon);
    EXPECT_EQ(told.size(), 2);
    EXPECT_EQ(window.Options().useRibbonUi, ribbon);
    // The palette belongs to the whole application, so the default theme is restored for the later
    // tests.
    window.SelectTheme(5, 2);
}

// A skin archive with `inf` as Skin.inf and a picture for the information view.
std::string MakeSkin(const fs::path& folder, const std::string& inf) {
    {
        // Writes the Skin.inf file and an 8 by 8 picture of a single colour into the folder. The
        // later check reads one pixel and compares it with that colour.
        std::ofstream(folder / "Skin.inf") << inf;
        QImage picture(8, 8, QImage::Format_RGB32);
        picture.fill(QColor(0x20, 0x40, 0x60));
        picture.save(QString::fromStdString((folder / "DownloadInfoBkgrnd.bmp").string()), "BMP");
    }
    // The archive is always named skin.zip inside the given folder. Two calls therefore need two
    // folders.
    const std::string archive = (folder / "skin.zip").string();
    ZipArchive zip;
    EXPECT_TRUE(zip.Create(archive));
    EXPECT_TRUE(zip.AddFile((folder / "Skin.inf").string(), "Skin.inf"));
    EXPECT_TRUE(
        zip.AddFile((folder / "DownloadInfoBkgrnd.bmp").string(), "DownloadInfoBkgrnd.bmp"));
    EXPECT_TRUE(zip.Close(false));
    return archive;
}

TEST(ProgramOptions, ASkinArchiveChangesTheColours) {
    test::TempDir dir;
    // This skin uses CRLF line endings and the partial one below uses LF, so both line endings are
    // read.
    const std::string skin =
        MakeSkin(dir.Path(),
                 "[General]\r\nVersion=1.0\r\n"
                 "[Dialogs]\r\nBkgrndColor=#F4E0C0\r\nTextColor=#402000\r\n"
                 "[Left Pane.Tree]\r\nBkgrndColor=#FFF8E0\r\nTextColor=#800000\r\n"
                 "[Status Bar]\r\nBkgrndColor=#C08040\r\n"
                 "[Right Pane.Download Info]\r\nUseBkgrndBmp=1\r\n"
                 "[Toolbar]\r\nBkgrndColor=#E0C8A0\r\n");
    ProgramOptions options;
    options.firstRun = 0;
    options.useSkinFile = 1;
    options.skinFile = skin;
    MainWindow window{options};
    test::Quiet(window);
    // Each section lands on a different target: Dialogs on the application palette, the tree on
    // the contents view, then the status bar and the ribbon.
    ASSERT_NE(window.Skin(), nullptr);
    EXPECT_TRUE(window.Skin()->InUse());
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor(0xF4, 0xE0, 0xC0));
    EXPECT_EQ(QApplication::palette().color(QPalette::WindowText), QColor(0x40, 0x20, 0x00));
    EXPECT_EQ(window.Contents()->palette().color(QPalette::Base), QColor(0xFF, 0xF8, 0xE0));
    EXPECT_EQ(window.Contents()->palette().color(QPalette::Text), QColor(0x80, 0x00, 0x00));
    EXPECT_EQ(window.statusBar()->palette().color(QPalette::Window), QColor(0xC0, 0x80, 0x40));
    EXPECT_EQ(window.Ribbon()->palette().color(QPalette::Window), QColor(0xE0, 0xC8, 0xA0));
    // Because UseBkgrndBmp is 1, the information view draws the picture, and a pixel inside it
    // shows the picture's colour.
    const QImage shown = window.Info()->grab().toImage();
    EXPECT_EQ(shown.pixelColor(2, 2), QColor(0x20, 0x40, 0x60))
        << "the information view's background picture";
    // The window is resized before the screenshot.
    window.resize(1600, 860);
    Screenshot(&window, "skin-applied.png");

    // A skin turned off gives the theme's colours back.
    ProgramOptions plain = window.Options();
    // With the skin off, the window colour returns to the palette of theme 5 style 2.
    plain.useSkinFile = 0;
    window.ApplyProgramOptions(plain);
    EXPECT_EQ(QApplication::palette().color(QPalette::Window),
              ThemePalette(5, 2, ColourScheme::kNoPreference).color(QPalette::Window));

    // A hostile or broken skin is said, and the theme's colours stay.
    const struct {
        const char* name;
        std::string bytes;
    } hostile[] = {
        {"not a zip", "this is not a zip archive"},
        {"empty", ""},
    };
    QStringList told;
    window.SetTell([&](const QString& message) { told << message; });
    for (const auto& h : hostile) {
        const fs::path file = dir.Path() / (std::string(h.name) + ".zip");
        // The "empty" case writes a zero-length file.
        std::ofstream(file, std::ios::binary) << h.bytes;
        ProgramOptions next = window.Options();
        next.useSkinFile = 1;
        next.skinFile = file.string();
        // The list is cleared for each case, so exactly one message is expected per file, and that
        // message must name it.
        told.clear();
        window.ApplyProgramOptions(next);
        ASSERT_EQ(told.size(), 1) << h.name;
        EXPECT_TRUE(told[0].contains(QString::fromStdString(file.string()))) << h.name;
        EXPECT_FALSE(window.Skin()->InUse());
        EXPECT_EQ(QApplication::palette().color(QPalette::Window),
                  ThemePalette(5, 2, ColourScheme::kNoPreference).color(QPalette::Window));
    }

    // A skin that sets some backgrounds only, over the dark theme: the text on
    // them stays readable, and so does the speed plot's line.
    const fs::path partial = dir.Path() / "partial";
    fs::create_directories(partial);
    ProgramOptions dark = window.Options();
    dark.skinType = 5;
    dark.skinStyle = 1;
    dark.useSkinFile = 1;
    // Only backgrounds are set, all of them light, on top of the dark theme. Any text colour
    // therefore has to be chosen by the program.
    dark.skinFile = MakeSkin(partial,
                             "[Left Pane.Tree]\nBkgrndColor=#FFFFFF\n"
                             "[Status Bar]\nBkgrndColor=#FFFF00\n"
                             "[Right Pane.Download Info]\nListBkgrndColor=#F0F0F0\n");
    window.ApplyProgramOptions(dark);
    ASSERT_TRUE(window.Skin()->InUse());
    // The contrast is the absolute difference in HSL lightness, which runs from 0 to 255. For
    // example, a white background at 255 with text at 150 gives 105 and passes the limit of 96,
    // while text at 200 gives 55 and fails.
    const auto contrast = [](const QPalette& p, QPalette::ColorRole back,
                             QPalette::ColorRole text) {
        return std::abs(p.color(back).lightness() - p.color(text).lightness());
    };
    EXPECT_GE(contrast(window.Contents()->palette(), QPalette::Base, QPalette::Text), 96);
    EXPECT_GE(contrast(window.Projects()->palette(), QPalette::Base, QPalette::Text), 96);
    EXPECT_GE(contrast(window.statusBar()->palette(), QPalette::Window, QPalette::WindowText), 96);
    // The information view is checked with Highlight against Base.
    EXPECT_GE(contrast(window.Info()->palette(), QPalette::Base, QPalette::Highlight), 96);
    // The default theme is restored, because the palette is shared with the other tests.
    window.SelectTheme(5, 2);
}

TEST(ProgramOptions, ScreenshotsOfThePages) {
    // Without the folder variable the test is skipped, since taking screenshots is its only
    // purpose.
    if (!std::getenv("QV_SCREENSHOTS")) {
        GTEST_SKIP() << "QV_SCREENSHOTS names no folder";
    }
    ProgramOptions options;
    options.recent[kRecentFind].Add("x");
    ProgramOptionsDialog dialog(options, "/nonexistent", {"Mobile broadband"}, {});
    // One file name per page, indexed by page number in the order SelectPage uses.
    const char* names[] = {"options-general.png", "options-connection.png", "options-language.png",
                           "options-theme.png",   "options-advanced.png",   "options-pro.png"};
    for (int page = 0; page < ProgramOptionsDialog::kPageCount; ++page) {
        dialog.SelectPage(page);
        Screenshot(&dialog, names[page]);
    }
    MainWindow window{options};
    // The dark theme is shown for its own screenshot, then the default is restored, as the other
    // tests do.
    window.SelectTheme(5, 1);
    window.resize(1600, 860);
    Screenshot(&window, "theme-office-2007-black.png");
    window.SelectTheme(5, 2);
}

}  // namespace
}  // namespace qv

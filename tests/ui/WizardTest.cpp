// The project wizard and the connection wizard driven as a person would, with
// the mouse and the keyboard on the offscreen platform: what each leaves in
// its copy of the settings or options, which page follows which, and what a
// page refuses.
#include <gtest/gtest.h>

#include <fstream>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTest>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "project/LocalPath.h"
#include "project/ProjectSettings.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "ui/ConnectionWizard.h"
#include "ui/ProjectWizard.h"
#include "ui/QtTestApplication.h"
#include "ui/WizardTesting.h"

namespace qv {
namespace {

// The test framework owns the environments it is given.
testing::Environment* const kQt = testing::AddGlobalTestEnvironment(new test::QtTestApplication);

using test::Press;
using test::Shown;

// The button, radio button or check box of the current page showing `text`.
QAbstractButton* Control(QWizard& wizard, const QString& text) {
    for (QAbstractButton* button : wizard.currentPage()->findChildren<QAbstractButton*>()) {
        if (Shown(button->text()) == text) {
            return button;
        }
    }
    ADD_FAILURE() << "no control \"" << text.toStdString() << "\" on page " << wizard.currentId();
    return nullptr;
}

void Click(QWizard& wizard, const QString& text) {
    if (QAbstractButton* button = Control(wizard, text)) {
        // Radio buttons and check boxes take clicks on their mark and text only.
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
    }
}

template <typename T>
T* Field(QWizard& wizard, const char* name) {
    T* field = wizard.findChild<T*>(name);
    EXPECT_NE(field, nullptr) << name;
    return field;
}

// Replaces a line's text by typing.
void Type(QLineEdit* field, const QString& text) {
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Delete);
    QTest::keyClicks(field, text);
}

// A project wizard whose messages are kept instead of shown.
struct Wizard {
    explicit Wizard(const ProjectSettings& settings, const QString& browserUrl = {},
                    bool startDownloadNow = false, ProjectWizard::Advanced advanced = {})
        : w(settings, browserUrl, startDownloadNow, std::move(advanced)) {
        w.SetTell([this](const QString& message) { told << message; });
        w.SetChooseFolder([this](const QString&) { return folder; });
        w.SetChooseFile([this](const QString&) { return file; });
        w.show();
    }
    ProjectWizard w;
    QStringList told;
    QString folder;
    QString file;
};

ProjectSettings NewProjectSettings() {
    ProjectSettings s;
    s.projectDir = "\\home\\ann\\My Downloads\\";
    s.threads = 7;
    s.fileTypes = kAllFileTypes & ~64;  // a template without "Other"
    return s;
}

TEST(ProjectWizard, FilledInEndToEnd) {
    test::TempDir dir;
    const ProjectSettings before = NewProjectSettings();
    Wizard p(before);
    p.folder = QString::fromStdString(dir.Path().string());
    EXPECT_FALSE(p.w.button(QWizard::BackButton)->isVisible());  // the first page: Next only
    ASSERT_TRUE(Press(p.w, QWizard::NextButton));

    ASSERT_EQ(p.w.currentId(), ProjectWizard::kTitlePage);
    EXPECT_EQ(p.w.windowTitle(), "Create a New Project - Title");
    QTest::keyClicks(Field<QLineEdit>(p.w, "title"), "  Docs mirror ");
    ASSERT_TRUE(Press(p.w, QWizard::NextButton));
    ASSERT_TRUE(Press(p.w, QWizard::NextButton));  // typing the address is the first choice

    ASSERT_EQ(p.w.currentId(), ProjectWizard::kUrlPage);
    QTest::keyClicks(Field<QLineEdit>(p.w, "url"), "docs.example.test/guide/");
    ASSERT_TRUE(Press(p.w, QWizard::NextButton));

    ASSERT_EQ(p.w.currentId(), ProjectWizard::kAuthenticationPage);
    QTest::keyClicks(Field<QLineEdit>(p.w, "userId"), "ann");
    QTest::keyClicks(Field<QLineEdit>(p.w, "password"), "pw 1");
    ASSERT_TRUE(Press(p.w, QWizard::NextButton));

    ASSERT_EQ(p.w.currentId(), ProjectWizard::kFolderPage);
    EXPECT_EQ(Field<QLineEdit>(p.w, "projectDir")->text(), "/home/ann/My Downloads/");
    Click(p.w, "...");
    ASSERT_TRUE(Press(p.w, QWizard::NextButton));

    ASSERT_EQ(p.w.currentId(), ProjectWizard::kOptionsPage);
    Click(p.w, "Let me specify custom download options");
    ASSERT_TRUE(Press(p.w, QWizard::NextButton));

    ASSERT_EQ(p.w.currentId(), ProjectWizard::kCustomOptionsPage);
    EXPECT_FALSE(Control(p.w, "Advanced...")->isEnabled());  // no settings dialog was given
    Click(p.w, "All Servers");
    Click(p.w, "Within the starting Dir. & below");
    Click(p.w, "Image");
    Click(p.w, "Arch.");
    auto* threads = Field<QSpinBox>(p.w, "threads");
    threads->selectAll();
    QTest::keyClicks(threads, "12");
    ASSERT_TRUE(Press(p.w, QWizard::NextButton));

    ASSERT_EQ(p.w.currentId(), ProjectWizard::kFinishPage);
    EXPECT_FALSE(p.w.button(QWizard::NextButton)->isVisible());
    EXPECT_TRUE(p.w.button(QWizard::BackButton)->isVisible());
    Click(p.w, "Save the project and start the download now");
    Click(p.w, "Don't show this wizard again");
    ASSERT_TRUE(Press(p.w, QWizard::FinishButton));

    EXPECT_EQ(p.w.result(), QDialog::Accepted);
    EXPECT_TRUE(p.told.isEmpty()) << p.told.join('\n').toStdString();
    ProjectSettings expected = before;
    expected.title = "Docs mirror";
    expected.startUrls[0] = "http://docs.example.test/guide/";
    expected.userId = "ann";
    expected.password = "pw 1";
    expected.projectDir = InternalPath(dir.Path().string()) + "\\";
    expected.offsite = 1;
    expected.belowStartDirOnly = 1;
    expected.fileTypes = kAllFileTypes & ~(2 | 256);  // "Other" (64) is on again
    expected.threads = 12;
    EXPECT_EQ(p.w.WorkingCopy(), expected);
    EXPECT_TRUE(p.w.StartDownloadNow());
    EXPECT_TRUE(p.w.HideWizard());
}

// Walks Next from the welcome page to the finish page and Back again, making
// the choices of `path` on the way; the ids of the pages shown.
struct Walk {
    std::vector<int> forward;
    std::vector<int> back;
};

// The caption of each page, by page id.
const char* const kCaptions[] = {
    "Create a New Project",
    "Create a New Project - Title",
    "Create a New Project - URL",
    "Create a New Project - URL",
    "Create a New Project - URL Import",
    "Create a New Project - User Authentication",
    "Create a New Project - Project Directory",
    "Create a New Project - Options",
    "Create a New Project - Custom Options",
    "Create a New Project - Finish",
};

TEST(ProjectWizard, PagesFollowTheChoices) {
    test::TempDir dir;
    dir.Write("saved.htm", "<html></html>");
    const QString browserUrl = "https://shown.example.test/news/";
    const QString localFile = QString::fromStdString(dir.File("saved.htm"));
    using W = ProjectWizard;
    const struct {
        QString browserUrl;
        QString source;  // the choice on the URL page
        bool custom;
        std::vector<int> pages;
        std::string address;  // what the working copy starts from
    } cases[] = {
        {{},
         "Add the address by entering its URL",
         false,
         {W::kTitlePage, W::kSourcePage, W::kUrlPage, W::kAuthenticationPage, W::kFolderPage,
          W::kOptionsPage, W::kFinishPage},
         "http://typed.example.test"},
        {{},
         "Add the address by entering its URL",
         true,
         {W::kTitlePage, W::kSourcePage, W::kUrlPage, W::kAuthenticationPage, W::kFolderPage,
          W::kOptionsPage, W::kCustomOptionsPage, W::kFinishPage},
         "http://typed.example.test"},
        {browserUrl,
         "Use URL shown in the Integrated Browser",
         false,
         {W::kTitlePage, W::kSourcePage, W::kUrlPage, W::kAuthenticationPage, W::kFolderPage,
          W::kOptionsPage, W::kFinishPage},
         browserUrl.toStdString()},
        {browserUrl,
         "Import Browser Bookmarks or Favorites",
         true,
         {W::kTitlePage, W::kSourcePage, W::kImportPage, W::kAuthenticationPage, W::kFolderPage,
          W::kOptionsPage, W::kCustomOptionsPage, W::kFinishPage},
         "file://" + localFile.toStdString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source.toStdString() + (c.custom ? ", custom" : ", default"));
        const ProjectSettings before = NewProjectSettings();
        Wizard p(before, c.browserUrl);
        p.file = localFile;
        Walk walk;
        for (int step = 0; step < 12 && p.w.currentId() != W::kFinishPage; ++step) {
            switch (p.w.currentId()) {
                case W::kTitlePage:
                    Type(Field<QLineEdit>(p.w, "title"), "Walk");
                    break;
                case W::kSourcePage:
                    EXPECT_EQ(Control(p.w, "Use URL shown in the Integrated Browser")->isEnabled(),
                              !c.browserUrl.isEmpty());
                    Click(p.w, c.source);
                    break;
                case W::kUrlPage: {
                    auto* url = Field<QLineEdit>(p.w, "url");
                    // The browser's address is there already; otherwise one is typed.
                    EXPECT_EQ(url->text(), c.browserUrl);
                    if (url->text().isEmpty()) {
                        QTest::keyClicks(url, "typed.example.test");
                    }
                    break;
                }
                case W::kImportPage:
                    EXPECT_FALSE(p.w.button(QWizard::NextButton)->isEnabled());  // no URL yet
                    Click(p.w, "Specify a local file");
                    Click(p.w, "Import...");
                    break;
                case W::kOptionsPage:
                    Click(p.w, c.custom ? "Let me specify custom download options"
                                        : "Use the default download options");
                    break;
                case W::kCustomOptionsPage:
                    Click(p.w, "All Servers");
                    break;
            }
            ASSERT_TRUE(Press(p.w, QWizard::NextButton)) << "page " << p.w.currentId();
            walk.forward.push_back(p.w.currentId());
            EXPECT_EQ(p.w.windowTitle(), kCaptions[p.w.currentId()]);
        }
        for (int step = 0; step < 12 && Press(p.w, QWizard::BackButton); ++step) {
            walk.back.insert(walk.back.begin(), p.w.currentId());
        }
        EXPECT_EQ(walk.forward, c.pages);
        // Back retraces the same pages to the welcome page.
        std::vector<int> retraced(c.pages.begin(), c.pages.end() - 1);
        retraced.insert(retraced.begin(), W::kWelcomePage);
        EXPECT_EQ(walk.back, retraced);
        EXPECT_EQ(p.w.WorkingCopy().startUrls[0], c.address);
        const ProjectSettings& s = p.w.WorkingCopy();
        if (!c.custom) {  // the default options leave the scope as it was
            EXPECT_EQ(s.offsite, before.offsite);
            EXPECT_EQ(s.belowStartDirOnly, before.belowStartDirOnly);
            EXPECT_EQ(s.fileTypes, before.fileTypes);
            EXPECT_EQ(s.threads, before.threads);
        } else {
            EXPECT_EQ(s.offsite, 1);  // Back kept what was chosen
        }
        EXPECT_EQ(p.w.UseDefaultOptions(), !c.custom);
        EXPECT_TRUE(p.told.isEmpty()) << p.told.join('\n').toStdString();
    }
}

TEST(ProjectWizard, PagesRefuseBadEntries) {
    using W = ProjectWizard;
    const struct {
        int page;
        const char* field;
        QString typed;
        std::optional<QString> kept;  // nullopt: refused
        bool nextOffered;
    } cases[] = {
        {W::kTitlePage, "title", "", std::nullopt, true},
        {W::kTitlePage, "title", "   ", std::nullopt, true},
        {W::kTitlePage, "title", "Docs & more", "Docs & more", true},
        {W::kUrlPage, "url", "", std::nullopt, false},
        {W::kUrlPage, "url", "   ", std::nullopt, false},
        {W::kUrlPage, "url", "example.test", "http://example.test", true},
        {W::kUrlPage, "url", "localhost:8080/docs/", "http://localhost:8080/docs/", true},
        {W::kUrlPage, "url", " HTTPS://Example.test/a?b=1 ", "HTTPS://Example.test/a?b=1", true},
        {W::kUrlPage, "url", "ftp://files.example.test/pub/", "ftp://files.example.test/pub/",
         true},
        {W::kUrlPage, "url", "http://", std::nullopt, true},
        {W::kUrlPage, "url", "http:/example.test/", std::nullopt, true},
        {W::kUrlPage, "url", "https://exa mple.test/", std::nullopt, true},
        {W::kUrlPage, "url", "mailto:ann@example.test", std::nullopt, true},
        {W::kUrlPage, "url", "gopher://example.test/", std::nullopt, true},
        {W::kUrlPage, "url", "javascript:alert(1)", std::nullopt, true},
        {W::kFolderPage, "projectDir", "  ", std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        Wizard p(NewProjectSettings());
        for (int step = 0; step < 10 && p.w.currentId() != c.page; ++step) {
            if (p.w.currentId() == W::kTitlePage) {
                QTest::keyClicks(Field<QLineEdit>(p.w, "title"), "T");
            } else if (p.w.currentId() == W::kUrlPage) {
                QTest::keyClicks(Field<QLineEdit>(p.w, "url"), "example.test");
            }
            ASSERT_TRUE(Press(p.w, QWizard::NextButton));
        }
        ASSERT_EQ(p.w.currentId(), c.page);
        auto* field = Field<QLineEdit>(p.w, c.field);
        Type(field, c.typed);
        EXPECT_EQ(p.w.button(QWizard::NextButton)->isEnabled(), c.nextOffered);
        Press(p.w, QWizard::NextButton);
        if (c.kept) {
            EXPECT_NE(p.w.currentId(), c.page);
            EXPECT_TRUE(p.told.isEmpty());
            const ProjectSettings& s = p.w.WorkingCopy();
            EXPECT_EQ(QString::fromStdString(c.page == W::kTitlePage ? s.title : s.startUrls[0]),
                      *c.kept);
        } else {
            EXPECT_EQ(p.w.currentId(), c.page);
            EXPECT_EQ(p.told.size(), c.nextOffered ? 1 : 0);
            if (c.nextOffered) {
                EXPECT_EQ(p.w.focusWidget(), field);  // on the offending field
            }
        }
    }
}

// The download folder must be a whole path under a folder that exists and
// can be written (what is missing below it is made at the download).
TEST(ProjectWizard, FolderChecks) {
    test::TempDir dir;
    const std::string file = (dir.Path() / "a-file").string();
    std::ofstream(file) << "x";
    const struct {
        std::string folder;
        const char* problem;  // in the message; empty: accepted
    } cases[] = {
        {dir.Path().string(), ""},       {(dir.Path() / "new" / "sub").string(), ""},
        {"relative/dir", "whole path"},  {file + "/x", "is a file"},
        {"", "Please enter the folder"},
    };
    for (const auto& c : cases) {
        const QString problem = ProjectWizard::FolderProblem(QString::fromStdString(c.folder));
        EXPECT_TRUE(std::string(c.problem).empty() ? problem.isEmpty()
                                                   : problem.contains(c.problem))
            << c.folder << ": " << problem.toStdString();
    }
}

TEST(ProjectWizard, CancelLeavesTheRecordAlone) {
    ProjectSettings settings = NewProjectSettings();
    const ProjectSettings before = settings;
    for (const bool byKey : {false, true}) {
        Wizard p(settings);
        ASSERT_TRUE(Press(p.w, QWizard::NextButton));
        QTest::keyClicks(Field<QLineEdit>(p.w, "title"), "Never kept");
        ASSERT_TRUE(Press(p.w, QWizard::NextButton));
        ASSERT_TRUE(Press(p.w, QWizard::NextButton));
        QTest::keyClicks(Field<QLineEdit>(p.w, "url"), "gone.example.test");
        ASSERT_TRUE(Press(p.w, QWizard::NextButton));
        if (byKey) {
            QTest::keyClick(p.w.focusWidget(), Qt::Key_Escape);
        } else {
            ASSERT_TRUE(Press(p.w, QWizard::CancelButton));
        }
        EXPECT_EQ(p.w.result(), QDialog::Rejected);
        EXPECT_FALSE(p.w.isVisible());
    }
    EXPECT_EQ(settings, before);
}

TEST(ProjectWizard, KeyboardAlone) {
    Wizard p(NewProjectSettings());
    p.w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&p.w));
    const auto key = [&](int k, Qt::KeyboardModifiers mod = Qt::NoModifier) {
        QWidget* target = QApplication::focusWidget();
        QTest::keyClick(target ? target : &p.w, Qt::Key(k), mod);
        if (mod & Qt::AltModifier) {
            QTest::qWait(250);  // a mnemonic clicks its button after a short show of it pressed
        }
    };
    key(Qt::Key_Return);
    ASSERT_EQ(p.w.currentId(), ProjectWizard::kTitlePage);
    EXPECT_EQ(QApplication::focusWidget(), p.w.findChild<QLineEdit*>("title"));
    QTest::keyClicks(QApplication::focusWidget(), "Keys");
    key(Qt::Key_Return);
    key(Qt::Key_Return);
    ASSERT_EQ(p.w.currentId(), ProjectWizard::kUrlPage);
    QTest::keyClicks(QApplication::focusWidget(), "keys.example.test");
    key(Qt::Key_Return);
    key(Qt::Key_Return);
    key(Qt::Key_Return);
    ASSERT_EQ(p.w.currentId(), ProjectWizard::kOptionsPage);
    key(Qt::Key_L, Qt::AltModifier);  // "&Let me specify custom download options"
    key(Qt::Key_Return);
    ASSERT_EQ(p.w.currentId(), ProjectWizard::kCustomOptionsPage);
    key(Qt::Key_V, Qt::AltModifier);  // "All Ser&vers"
    key(Qt::Key_Return);
    ASSERT_EQ(p.w.currentId(), ProjectWizard::kFinishPage);
    key(Qt::Key_S, Qt::AltModifier);  // "&Save the project and start the download now"
    key(Qt::Key_Return);
    EXPECT_EQ(p.w.result(), QDialog::Accepted);
    EXPECT_EQ(p.w.WorkingCopy().title, "Keys");
    EXPECT_EQ(p.w.WorkingCopy().offsite, 1);
    EXPECT_TRUE(p.w.StartDownloadNow());
}

TEST(ProjectWizard, AdvancedEditsTheWorkingCopy) {
    int opened = 0;
    Wizard p(NewProjectSettings(), {}, true, [&](ProjectSettings& copy) {
        ++opened;
        EXPECT_EQ(copy.threads, 9);  // the page was saved first
        copy.threads = 33;
        copy.offsite = 1;
        copy.title = "Renamed in the settings";
    });
    ASSERT_TRUE(Press(p.w, QWizard::NextButton));
    QTest::keyClicks(Field<QLineEdit>(p.w, "title"), "First");
    for (int step = 0; step < 8 && p.w.currentId() != ProjectWizard::kOptionsPage; ++step) {
        if (p.w.currentId() == ProjectWizard::kUrlPage) {
            QTest::keyClicks(Field<QLineEdit>(p.w, "url"), "a.example.test");
        }
        ASSERT_TRUE(Press(p.w, QWizard::NextButton));
    }
    Click(p.w, "Let me specify custom download options");
    ASSERT_TRUE(Press(p.w, QWizard::NextButton));
    auto* threads = Field<QSpinBox>(p.w, "threads");
    threads->setValue(9);
    Click(p.w, "Advanced...");
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(threads->value(), 33);
    EXPECT_TRUE(Control(p.w, "All Servers")->isChecked());
    // The pages passed before show the dialog's changes too.
    for (int step = 0; step < 8 && p.w.currentId() != ProjectWizard::kTitlePage; ++step) {
        ASSERT_TRUE(Press(p.w, QWizard::BackButton));
    }
    EXPECT_EQ(Field<QLineEdit>(p.w, "title")->text(), "Renamed in the settings");
    for (int step = 0; step < 8 && p.w.currentId() != ProjectWizard::kFinishPage; ++step) {
        ASSERT_TRUE(Press(p.w, QWizard::NextButton));
    }
    EXPECT_TRUE(Control(p.w, "Save the project and start the download now")->isChecked());
    ASSERT_TRUE(Press(p.w, QWizard::FinishButton));
    EXPECT_EQ(p.w.WorkingCopy().threads, 33);
    EXPECT_EQ(p.w.WorkingCopy().title, "Renamed in the settings");
    EXPECT_TRUE(p.w.StartDownloadNow());
    EXPECT_FALSE(p.w.HideWizard());
}

// No proxy reaches the connection wizard from the machine the tests run on.
struct NoProxyEnvironment {
    test::ScopedEnv vars[6] = {{"http_proxy", nullptr},  {"HTTP_PROXY", nullptr},
                               {"https_proxy", nullptr}, {"HTTPS_PROXY", nullptr},
                               {"ftp_proxy", nullptr},   {"FTP_PROXY", nullptr}};
};

TEST(ConnectionWizard, PagesFollowTheConnectionKind) {
    NoProxyEnvironment clean;
    using C = ConnectionWizard;
    const struct {
        QString kind;
        std::vector<int> pages;
        int connType;
    } cases[] = {
        {"Direct (cable modem, LAN)", {C::kProxyPage, C::kFinishPage}, 0},
        {"Using a modem (dial-up connection)", {C::kDialUpPage, C::kFinishPage}, 1},
        {"Use Internet Explorer connection settings", {C::kFinishPage}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind.toStdString());
        ProgramOptions options;
        options.connType = 1;
        C wizard(options, {});
        wizard.show();
        EXPECT_EQ(wizard.windowTitle(), "Welcome");
        EXPECT_FALSE(wizard.button(QWizard::BackButton)->isVisible());
        Click(wizard, c.kind);
        std::vector<int> forward, back;
        for (int step = 0; step < 6 && Press(wizard, QWizard::NextButton); ++step) {
            forward.push_back(wizard.currentId());
        }
        EXPECT_EQ(forward, c.pages);
        for (int step = 0; step < 6 && Press(wizard, QWizard::BackButton); ++step) {
            back.insert(back.begin(), wizard.currentId());
        }
        std::vector<int> retraced(c.pages.begin(), c.pages.end() - 1);
        retraced.insert(retraced.begin(), C::kWelcomePage);
        EXPECT_EQ(back, retraced);
        for (int step = 0; step < 6 && Press(wizard, QWizard::NextButton); ++step) {
        }
        ASSERT_TRUE(Press(wizard, QWizard::FinishButton));
        EXPECT_EQ(wizard.result(), QDialog::Accepted);
        EXPECT_EQ(wizard.Options().connType, c.connType);
    }
}

TEST(ConnectionWizard, DialUpConnections) {
    NoProxyEnvironment clean;
    const struct {
        std::vector<std::string> connections;
        std::string entry;  // chosen before
        const char* pick;   // chosen in the wizard, or null
        std::string kept;
    } cases[] = {
        {{}, "Gone", nullptr, "Gone"},
        {{"Office", "Home"}, "Home", nullptr, "Home"},
        {{"Office", "Home"}, "", "Home", "Home"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        ProgramOptions options;
        options.connType = 1;
        options.rasEntry = c.entry;
        ConnectionWizard wizard(options, c.connections);
        wizard.show();
        ASSERT_TRUE(Press(wizard, QWizard::NextButton));
        ASSERT_EQ(wizard.currentId(), ConnectionWizard::kDialUpPage);
        EXPECT_EQ(wizard.windowTitle(), "Welcome - Dial-up Settings");
        auto* none = wizard.findChild<QLabel*>("noConnections");
        EXPECT_EQ(none && none->isVisible(), c.connections.empty());
        if (none) {
            EXPECT_TRUE(none->text().startsWith("No dial-up connections are set up"));
        }
        auto* entry = Field<QComboBox>(wizard, "rasEntry");
        if (c.pick) {
            entry->setCurrentText(c.pick);
        }
        QTest::keyClicks(Field<QLineEdit>(wizard, "rasUserId"), "dialer");
        ASSERT_TRUE(Press(wizard, QWizard::NextButton));
        ASSERT_TRUE(Press(wizard, QWizard::FinishButton));
        EXPECT_EQ(wizard.Options().rasEntry, c.kept);
        EXPECT_EQ(wizard.Options().rasUserId, "dialer");
    }
}

TEST(ConnectionWizard, ProxyFieldsFollowTheirBox) {
    NoProxyEnvironment clean;
    for (const bool useProxy : {true, false}) {
        SCOPED_TRACE(useProxy);
        ProgramOptions options;
        options.connType = 0;
        ConnectionWizard wizard(options, {});
        wizard.show();
        ASSERT_TRUE(Press(wizard, QWizard::NextButton));
        ASSERT_EQ(wizard.currentId(), ConnectionWizard::kProxyPage);
        auto* address = Field<QLineEdit>(wizard, "proxyAddress");
        EXPECT_FALSE(address->isEnabled());
        if (useProxy) {
            Click(wizard, "Access the Internet using a Proxy server");
            for (const char* name : {"proxyAddress", "proxyPort", "ftpProxyAddress", "ftpProxyPort",
                                     "proxyUserId", "proxyPassword"}) {
                EXPECT_TRUE(Field<QWidget>(wizard, name)->isEnabled()) << name;
            }
            // A proxy without its address: Next waits for it.
            EXPECT_FALSE(wizard.button(QWizard::NextButton)->isEnabled());
            QTest::keyClicks(address, "127.0.0.1");
            auto* port = Field<QSpinBox>(wizard, "proxyPort");
            port->selectAll();
            QTest::keyClicks(port, "3128");
            QTest::keyClicks(Field<QLineEdit>(wizard, "ftpProxyAddress"), "127.0.0.2");
            QTest::keyClicks(Field<QLineEdit>(wizard, "proxyUserId"), "ann");
        }
        ASSERT_TRUE(Press(wizard, QWizard::NextButton));
        ASSERT_TRUE(Press(wizard, QWizard::FinishButton));
        const ProgramOptions& o = wizard.Options();
        EXPECT_EQ(o.useProxy, useProxy ? 1 : 0);
        EXPECT_EQ(o.proxyAddress, useProxy ? "127.0.0.1" : "");
        EXPECT_EQ(o.proxyPort, useProxy ? 3128 : 80);
        EXPECT_EQ(o.ftpProxyAddress, useProxy ? "127.0.0.2" : "");
        EXPECT_EQ(o.ftpProxyPort, 21);
        EXPECT_EQ(o.proxyUserId, useProxy ? "ann" : "");
        EXPECT_EQ(o.connType, 0);
    }
}

TEST(ConnectionWizard, ProxyFromTheEnvironment) {
    NoProxyEnvironment clean;
    test::ScopedEnv http("http_proxy", "http://ann:s3cret@127.0.0.1:3128/");
    test::ScopedEnv ftp("ftp_proxy", "127.0.0.1:2121");
    const struct {
        std::string held;  // the options' own proxy
        std::string address;
        int port;
        std::string ftpAddress;
        int ftpPort;
        std::string user;
    } cases[] = {
        {"", "127.0.0.1", 3128, "127.0.0.1", 2121, "ann"},
        {"cache.example.test", "cache.example.test", 8080, "", 21, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.held);
        ProgramOptions options;
        options.connType = 0;
        options.proxyAddress = c.held;
        options.proxyPort = c.held.empty() ? 80 : 8080;
        ConnectionWizard wizard(options, {});
        wizard.show();
        Click(wizard, "Direct (cable modem, LAN)");
        ASSERT_TRUE(Press(wizard, QWizard::NextButton));
        ASSERT_EQ(wizard.currentId(), ConnectionWizard::kProxyPage);
        EXPECT_EQ(Field<QLineEdit>(wizard, "proxyAddress")->text().toStdString(), c.address);
        EXPECT_EQ(Field<QSpinBox>(wizard, "proxyPort")->value(), c.port);
        EXPECT_EQ(Field<QLineEdit>(wizard, "ftpProxyAddress")->text().toStdString(), c.ftpAddress);
        EXPECT_EQ(Field<QSpinBox>(wizard, "ftpProxyPort")->value(), c.ftpPort);
        EXPECT_EQ(Field<QLineEdit>(wizard, "proxyUserId")->text().toStdString(), c.user);
        EXPECT_EQ(Field<QLineEdit>(wizard, "proxyPassword")->echoMode(), QLineEdit::Password);
        // The password is nowhere in clear.
        for (QLineEdit* line : wizard.findChildren<QLineEdit*>()) {
            EXPECT_FALSE(line->displayText().contains("s3cret"))
                << line->objectName().toStdString();
        }
        for (QLabel* label : wizard.findChildren<QLabel*>()) {
            EXPECT_FALSE(label->text().contains("s3cret"));
        }
        EXPECT_FALSE(wizard.windowTitle().contains("s3cret"));
        ASSERT_TRUE(Press(wizard, QWizard::NextButton));
        ASSERT_TRUE(Press(wizard, QWizard::FinishButton));
        EXPECT_EQ(wizard.Options().proxyPassword, c.held.empty() ? "s3cret" : "");
        EXPECT_EQ(wizard.Options().useProxy, c.held.empty() ? 1 : 0);
    }
}

// Pictures of every page of both wizards, taken when QV_SCREENSHOTS names a folder.
TEST(WizardScreenshots, EveryPage) {
    const char* shots = std::getenv("QV_SCREENSHOTS");
    if (!shots) {
        GTEST_SKIP() << "QV_SCREENSHOTS names no folder";
    }
    QDir().mkpath(shots);
    const auto save = [&](QWizard& wizard, const QString& name) {
        QTest::qWait(50);
        wizard.grab().save(QString("%1/%2-%3.png").arg(shots, name).arg(wizard.currentId()));
    };
    {
        ProjectSettings settings = NewProjectSettings();
        Wizard p(settings, "https://www.example.test/", false, [](ProjectSettings&) {});
        p.file = "/home/ann/saved/index.htm";
        for (int step = 0; step < 12; ++step) {
            switch (p.w.currentId()) {
                case ProjectWizard::kTitlePage:
                    QTest::keyClicks(Field<QLineEdit>(p.w, "title"), "Example site");
                    break;
                case ProjectWizard::kUrlPage:
                    QTest::keyClicks(Field<QLineEdit>(p.w, "url"), "www.example.test/docs/");
                    break;
                case ProjectWizard::kOptionsPage:
                    Click(p.w, "Let me specify custom download options");
                    break;
            }
            save(p.w, "wizard");
            if (p.w.currentId() == ProjectWizard::kFinishPage) {
                break;
            }
            ASSERT_TRUE(Press(p.w, QWizard::NextButton));
        }
        for (int step = 0; step < 12 && p.w.currentId() != ProjectWizard::kSourcePage; ++step) {
            ASSERT_TRUE(Press(p.w, QWizard::BackButton));
        }
        Click(p.w, "Import Browser Bookmarks or Favorites");
        ASSERT_TRUE(Press(p.w, QWizard::NextButton));
        Click(p.w, "Specify a local file");
        Click(p.w, "Import...");
        save(p.w, "wizard");
    }
    NoProxyEnvironment clean;
    ProgramOptions options;
    options.connType = 1;
    ConnectionWizard connection(options, {});
    connection.show();
    save(connection, "connection");
    ASSERT_TRUE(Press(connection, QWizard::NextButton));
    save(connection, "connection");
    ASSERT_TRUE(Press(connection, QWizard::NextButton));
    save(connection, "connection");
    ASSERT_TRUE(Press(connection, QWizard::BackButton));
    ASSERT_TRUE(Press(connection, QWizard::BackButton));
    Click(connection, "Direct (cable modem, LAN)");
    ASSERT_TRUE(Press(connection, QWizard::NextButton));
    Click(connection, "Access the Internet using a Proxy server");
    save(connection, "connection");
}

}  // namespace
}  // namespace qv

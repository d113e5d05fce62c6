// The password dialog and the info window, and a project packed when the
// window closes it and unpacked when it is opened again.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "contents/ProjectFile.h"
#include "export/ProjectEncryption.h"
#include "support/FileTesting.h"
#include "support/TempDir.h"
#include "ui/EncryptionDialogs.h"
#include "ui/MainWindow.h"
#include "ui/QtTestApplication.h"
#include "ui/WindowTesting.h"

namespace qv {
namespace {

testing::Environment* const kQt = testing::AddGlobalTestEnvironment(new test::QtTestApplication);

namespace fs = std::filesystem;
using test::Read;
using test::Write;

TEST(EncryptionUiTest, PasswordWithCharactersAboveAsciiIsRefused) {
    PasswordDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), "Enter Password");
    EXPECT_EQ(dialog.Field()->echoMode(), QLineEdit::Password);
    QStringList told;
    dialog.SetTell([&](const QString& message) { told << message; });
    dialog.show();
    if (const char* shots = std::getenv("QV_SCREENSHOTS")) {
        dialog.Field()->setText("secret");
        dialog.grab().save(QString(shots) + "/enter-password.png");
    }
    for (const QString& refused : {QString::fromUtf8("caf\u00e9"), QString::fromUtf8("\u20ac1")}) {
        dialog.Field()->setText(refused);
        dialog.accept();
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_NE(dialog.result(), QDialog::Accepted);
    }
    EXPECT_EQ(told, QStringList(2,
                                "Password cannot have characters with ASCII code greater "
                                "than 127."));
    dialog.Field()->setText("plain ~ascii~ 127");
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.Password(), "plain ~ascii~ 127");
    EXPECT_EQ(told.size(), 2);
}

TEST(EncryptionUiTest, InfoWindowWithTheWaitCursorWhileAnOperationWorks) {
    QWidget parent;
    parent.show();
    WindowEncryptionUi ui(&parent, [](const QString&) {});
    ui.ShowInfo("Encrypting Project Files...");
    const auto* info = parent.findChild<EncryptionInfoWindow*>();
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(info->isVisible());
    EXPECT_TRUE(info->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(info->Text(), "Encrypting Project Files...");
    if (const char* shots = std::getenv("QV_SCREENSHOTS")) {
        const_cast<EncryptionInfoWindow*>(info)->grab().save(QString(shots) +
                                                             "/encryption-info.png");
    }
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    ui.CloseInfo();
    EXPECT_FALSE(info->isVisible());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// Answers the next password dialog with `answer` (nullopt: Cancel).
void AnswerPassword(std::optional<QString> answer, int* asked) {
    auto* timer = new QTimer;
    timer->setInterval(20);
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, answer, asked, tries] {
        auto* dialog = qobject_cast<PasswordDialog*>(QApplication::activeModalWidget());
        if (!dialog && ++*tries < 1000) {
            return;
        }
        timer->stop();
        timer->deleteLater();
        if (!dialog) {
            return;
        }
        ++*asked;
        if (answer) {
            dialog->Field()->setText(*answer);
            dialog->accept();
        } else {
            dialog->reject();
        }
    });
    timer->start();
}

TEST(EncryptionUiTest, ClosedProjectIsPackedAndOpenedAgain) {
    test::TempDir dir;
    MainWindow window{ProgramOptions{}};
    test::Quiet(window);
    QStringList told;
    window.SetTell([&](const QString& message) { told << message; });
    // A project that is never downloaded: no address is fetched.
    window.NewProject("http://127.0.0.1:9/", QString::fromStdString(dir.Path().string()));
    ProjectSettings& s = window.CurrentProject().Settings();
    s.encryptProjectFiles = 1;
    s.encryptDownloadedFiles = 1;
    s.encryptionPassword = "open sesame";
    ASSERT_TRUE(window.RunCommand(kCmdSave));
    const std::string file = window.CurrentProject().File();
    const ProjectFiles files = ProjectFilesOf(file, s, window.CurrentProject().Tree());
    Write(files.logFile, "the log\r\n");
    Write(files.reportFile, "<html>the report</html>");
    const fs::path logo = fs::path(files.reportFile).parent_path() / "qvlogo.gif";
    Write(logo, "GIF89a");
    const std::string plain = Read(file);

    ASSERT_TRUE(window.RunCommand(kCmdClose));
    EXPECT_TRUE(told.isEmpty()) << told.join("\n").toStdString();
    EXPECT_TRUE(IsEncryptedProjectFile(file));
    EXPECT_EQ(Read(file).find("open sesame"), std::string::npos);
    EXPECT_FALSE(fs::exists(files.logFile));
    EXPECT_FALSE(fs::exists(files.reportFile));
    EXPECT_FALSE(fs::exists(logo));
    EXPECT_TRUE(fs::exists(DownloadArchivePath(file)));
    const std::string packed = Read(file);
    ASSERT_TRUE(window.RunCommand(kCmdClose));  // closed already: nothing packed again
    EXPECT_EQ(Read(file), packed);

    // Declined: nothing is opened and the archives stay.
    int asked = 0;
    AnswerPassword(std::nullopt, &asked);
    EXPECT_FALSE(window.OpenProject(QString::fromStdString(file)));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(told, QStringList{"Project files won't be decrypted."});
    EXPECT_EQ(Read(file), packed);
    told.clear();

    // The password asked once opens both archives and stays with the project.
    AnswerPassword(QString("open sesame"), &asked);
    ASSERT_TRUE(window.OpenProject(QString::fromStdString(file)));
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(told.isEmpty()) << told.join("\n").toStdString();
    EXPECT_EQ(window.CurrentProject().Settings().encryptionPassword, "open sesame");
    EXPECT_EQ(Read(file), plain);
    EXPECT_EQ(Read(files.logFile), "the log\r\n");
    EXPECT_EQ(Read(files.reportFile), "<html>the report</html>");
    EXPECT_EQ(Read(logo), "GIF89a");
    EXPECT_FALSE(fs::exists(DownloadArchivePath(file)));

    // Closed and opened again without a word from the person about the
    // missing archive of downloaded files: its error is shown.
    ASSERT_TRUE(window.RunCommand(kCmdClose));
    fs::remove(DownloadArchivePath(file));
    AnswerPassword(QString("open sesame"), &asked);
    ASSERT_TRUE(window.OpenProject(QString::fromStdString(file)));
    EXPECT_EQ(told, QStringList{"Failed to Decrypt Downloaded files."});

    // Leaving the program packs the open project as well.
    EXPECT_FALSE(IsEncryptedProjectFile(file));
    window.close();
    EXPECT_TRUE(IsEncryptedProjectFile(file));
    EXPECT_TRUE(fs::exists(DownloadArchivePath(file)));
}

}  // namespace
}  // namespace qv

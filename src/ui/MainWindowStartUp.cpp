// The window's start-up and shut-down: the program's command line, the first
// run, the welcome page, the tip of the day, the window's place kept in the
// program options, and the version check.
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QRandomGenerator>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>
#include <utility>

#include <ctime>

#include "app/CommandLine.h"
#include "app/SessionOptions.h"
#include "app/VersionCheck.h"
#include "engine/Fetcher.h"
#include "platform/SecretStore.h"
#include "platform/SettingsStore.h"
#include "platform/SpecialFolders.h"
#include "ui/BrowserView.h"
#include "ui/ConnectionWizard.h"
#include "ui/LogPane.h"
#include "ui/MainWindow.h"
#include "ui/ProjectsPanel.h"
#include "ui/SessionBridge.h"
#include "ui/TipOfTheDay.h"
#include "ui/WelcomePage.h"

namespace qv {

// Takes the main window through its start and its end. StartUp runs once the window exists: it
// reports held messages, runs the first-run wizard, shows the welcome page and a tip, then passes
// the command line to RunCommandLine or reopens the most recent project. KeepPlacement writes the
// geometry, show state, dock layout, schedule and options to the settings store, and
// RestorePlacement reads the placement and layout back. CheckVersion fetches a version description
// on a worker thread and posts the answer to the GUI thread, where ShowVersionAnswer ends the
// check and offers a newer version.
void MainWindow::RunCommandLine(const QStringList& words) {
    std::vector<std::string> args;
    for (const QString& word : words) {
        args.push_back(word.toStdString());
    }
    // The words are parsed afresh here, as StartUp also does before calling this.
    const CommandLine line = ParseArguments(args, QDir::currentPath().toStdString());
    // Nothing happens without a project name or while a session runs, so a command line never
    // replaces the project of a running session.
    if (!line.projectGiven || session_->Running()) {
        return;
    }
    if (!OpenProject(QString::fromStdString(line.fileName))) {
        return;  // the messages were shown; -D and -CONV do nothing then
    }
    // The end-of-run flags are set only after the project opened, so a failed open leaves the
    // flags of any earlier run untouched.
    exitWhenDone_ = line.ExitWhenDone();
    if (line.download) {
        askStartMode_ = false;  // for every later download of this run too
    }
    shutdownWhenDone_ = line.ShutdownWhenDone();
    disconnectWhenDone_ = line.DisconnectWhenDone();
    // A download takes precedence when both a download and a conversion are asked for.
    if (line.download) {
        StartDownload();
    } else if (line.convert) {
        RunCommand(kCmdConvertLinks);
    }
}

void MainWindow::StartUp(const QStringList& words) {
    if (!languageProblem_.isEmpty()) {
        // std::exchange hands over the held message and empties it in one step, so it is told only
        // once.
        tell_(std::exchange(languageProblem_, {}));
    }
    const QString listProblem = projects_->TakeLoadMessage();
    if (!listProblem.isEmpty()) {
        tell_(listProblem);
    }
    std::vector<std::string> args;
    for (const QString& word : words) {
        args.push_back(word.toStdString());
    }
    // Only download and projectGiven are read here; a download run gets no tip.
    const CommandLine line = ParseArguments(args, QDir::currentPath().toStdString());
    if (options_.firstRun) {
        // A first run: the language, then how this computer reaches the
        // Internet, on a copy of the options, taken when the wizard finishes.
        options_.firstRun = 0;
        ChooseFirstLanguage();
        // The dial-up connections are NetworkManager's.
        ConnectionWizard wizard(options_, dialer_->Entries(), {}, this);
        if (runConnection_(wizard) == QDialog::Accepted) {
            // The placement comes from the live options rather than the wizard's copy, and
            // firstRun is cleared again in case the wizard's options carry it.
            const DesktopPlacement place = options_.desktop;
            // secretsChanged_ tells KeepPlacement whether the secret store must be opened at all.
            secretsChanged_ = wizard.Options().proxyPassword != options_.proxyPassword ||
                              wizard.Options().rasUserPsw != options_.rasUserPsw;
            options_ = wizard.Options();
            options_.desktop = place;
            options_.firstRun = 0;
        }
    }
    if (options_.showWelcome) {
        ShowWelcomePage();
    }
    if (options_.showTips && !line.download) {
        // bounded(n) gives an index from 0 to n - 1, e.g. 0 to 29 for 30 tips.
        ShowTip(QRandomGenerator::global()->bounded(TipOfTheDay::TipCount()));
    }
    // A project on the command line takes precedence over reopening the most recent one.
    if (line.projectGiven) {
        RunCommandLine(words);
    } else if (options_.autoLoad && !options_.recentFiles.empty()) {
        RunCommand(kCmdRecentFirst);
    }
}

void MainWindow::ShowWelcomePage() {
    const QString page = WriteWelcomePage(DataFolder());
    // An empty path means the page could not be written; the message goes to the status bar, not a
    // dialog.
    if (page.isEmpty()) {
        statusText_->setText(tr("The welcome page could not be written to the data folder."));
        return;
    }
    browser_->Navigate(page);
    tabs_->setCurrentWidget(browser_);
}

void MainWindow::ShowTip(int first) {
    // At most one tip dialog exists; while it is open a later call only shows and raises it, and
    // `first` is then ignored.
    if (!tip_) {
        tip_ = new TipOfTheDay(first, options_.showTips != 0, this);
        tip_->setAttribute(Qt::WA_DeleteOnClose);
        // The dialog deletes itself on close, so its start-up choice is copied to showTips and the
        // pointer cleared here.
        connect(tip_, &QDialog::finished, this, [this] {
            options_.showTips = tip_->ShowAtStartup() ? 1 : 0;
            tip_ = nullptr;
        });
    }
    tip_->show();
    tip_->raise();
}

void MainWindow::RestorePlacement() {
    const DesktopPlacement& d = options_.desktop;
    // Right and bottom are exclusive edges, as KeepPlacement writes them; an empty or inverted
    // rectangle keeps the default geometry.
    if (d.right > d.left && d.bottom > d.top) {
        // Kept on the screen it is shown on, whatever size that screen has now.
        QRect place(d.left, d.top, d.right - d.left, d.bottom - d.top);
        if (const QScreen* screen = QGuiApplication::screenAt(place.center())
                                        ? QGuiApplication::screenAt(place.center())
                                        : QGuiApplication::primaryScreen()) {
            const QRect room = screen->availableGeometry();
            // The size shrinks to fit first, then the corner is clamped: with 1920 pixels
            // available from 0 and a width of 800, left may be at most 1919 - 800 + 1 = 1120, so a
            // saved 1500 moves to 1120.
            place.setSize(place.size().boundedTo(room.size()));
            place.moveLeft(std::clamp(place.left(), room.left(), room.right() - place.width() + 1));
            place.moveTop(std::clamp(place.top(), room.top(), room.bottom() - place.height() + 1));
        }
        setGeometry(place);
    }
    const auto store = OpenSettingsStore();
    // The dock and toolbar layout KeepPlacement saved; an empty value leaves the layout as built.
    restoreState(store->value("Workspace/State").toByteArray());
    // Show state 3 is the maximized value KeepPlacement writes.
    if (d.showState == 3) {
        setWindowState(windowState() | Qt::WindowMaximized);
    }
}

void MainWindow::KeepPlacement() {
    DesktopPlacement& d = options_.desktop;
    d.showState = isMaximized() ? 3 : 1;
    // When maximized the normal geometry is kept, so leaving the maximized state after the next
    // start returns to the earlier size.
    const QRect normal = isMaximized() ? normalGeometry() : geometry();
    d.left = normal.left();
    d.top = normal.top();
    // QRect's right and bottom are inclusive, so one is added: a window 800 wide at left 100
    // stores right 900.
    d.right = normal.right() + 1;
    d.bottom = normal.bottom() + 1;
    const auto store = OpenSettingsStore();
    if (resetLayout_) {
        store->remove("Workspace/State");  // the next start lays the window out afresh
    } else {
        store->setValue("Workspace/State", saveState());
    }
    schedule_.Save(*store);
    // Passwords go to the secret store, and only when they changed this run.
    std::unique_ptr<SecretStore> secrets;
    if (secretsChanged_) {
        // Without a change no secret store is opened and Save gets a null one.
        secrets = OpenSecretStore(SecretFileBeside(*store));
    }
    // secretsChanged_ is cleared only on success, so a failed save is tried again at the next
    // KeepPlacement.
    if (options_.Save(*store, secrets.get())) {
        secretsChanged_ = false;
    } else if (secrets) {
        log_->Append(tr("The passwords of the program options could not be kept.\n"));
    }
}

bool MainWindow::CheckVersion(bool fromMenu) {
    // versionFetch_ stays set from here until ShowVersionAnswer resets it, and that marks a check
    // as running.
    if (versionFetch_) {
        return false;  // one runs
    }
    // The earlier worker has already posted its answer, so join waits at most for it to return;
    // assigning to a joinable std::thread would terminate the program.
    if (versionThread_.joinable()) {
        versionThread_.join();  // the last one has ended
    }
    std::string address = options_.versionCheckAddress.empty() ? kDefaultVersionCheckAddress
                                                               : options_.versionCheckAddress;
    // "host/dir" and "host/dir/" both become "host/dir/" before the file name is appended.
    if (address.back() != '/') {
        address += '/';
    }
    address += kVersionFileName;
    static const ProjectSettings kPlainSettings;
    versionFetch_ = std::make_shared<FetchContext>(kPlainSettings, *bridge_);
    versionFetch_->options = TransferOptionsFrom(options_);
    // The lambda holds its own shared_ptr, so the context lives until the worker ends even after
    // versionFetch_ is reset.
    versionThread_ = std::thread([this, fetch = versionFetch_, address, fromMenu] {
        Fetcher fetcher(*fetch);
        std::string text;
        // A version description is small: a longer answer is no description.
        const bool read = fetcher.GetToText(address, text, std::size_t(1) << 20);
        if (!fetch->stop.Stopped()) {
            // Queued, so ShowVersionAnswer runs on the GUI thread.
            QMetaObject::invokeMethod(
                this, [this, fromMenu, read, text] { ShowVersionAnswer(fromMenu, read, text); },
                Qt::QueuedConnection);
        }
    });
    UpdateCommands();
    return true;
}

void MainWindow::ShowVersionAnswer(bool fromMenu, bool read, const std::string& text) {
    // Resetting first lets a new check start and lets UpdateCommands see this one has ended.
    versionFetch_.reset();
    UpdateCommands();
    // A failed read gives a default description, handled like an unreadable one.
    const VersionDescription offered = read ? ReadVersionDescription(text) : VersionDescription{};
    if (!offered.valid) {
        // A check from start-up stays silent on failure; only the menu's check reports it.
        if (fromMenu) {
            tell_(tr("The version information could not be read."));
        }
        return;
    }
    // The check date is recorded only for a readable description.
    options_.versionUpdated = VersionCheckDate(std::time(nullptr));
    if (IsNewerVersion(offered.version)) {
        const QString question =
            tr("New Version %1\n\n%2\n\nDo you want to download the new version?")
                .arg(QString::fromStdString(offered.version),
                     QString::fromStdString(offered.features));
        const QUrl page(QString::fromStdString(offered.downloadPage));
        // Only a web page is opened, whatever the description names.
        if (ask_(question) && (page.scheme() == "https" || page.scheme() == "http")) {
            QDesktopServices::openUrl(page);
        }
    } else if (fromMenu) {
        tell_(tr("You are running the latest program version."));
    }
}

}  // namespace qv

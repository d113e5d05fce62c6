// The window's part of the browser view: what the view asks of the window
// (the welcome page's commands, error pages, pop-up and script rules), the
// browser commands, the project's first page in the chosen browser, Find in
// Contents and the Go To dialog with its bookmarks.
#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDockWidget>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <filesystem>
#include <mutex>

#include "app/ErrorPage.h"
#include "app/SessionOptions.h"
#include "contents/ContentsTree.h"
#include "contents/DownloadLog.h"
#include "platform/SpecialFolders.h"
#include "project/LocalPath.h"
#include "ui/BookmarkImportDialog.h"
#include "ui/BrowserView.h"
#include "ui/ContentsPanel.h"
#include "ui/MainWindow.h"
#include "ui/WelcomePage.h"

namespace qv {

namespace {

// The command ids that BrowserHandles answers true for. RunBrowserCommand has a case for each of
// the 15, and BrowserCommandEnabled treats any id it does not list as always enabled.
constexpr int kBrowserCommands[] = {
    kCmdGoBack,      kCmdGoForward,   kCmdRefreshView,   kCmdStopBrowsing,   kCmdHome,
    kCmdFontSize,    kCmdGoTo,        kCmdGoToBookmarks, kCmdAddressBar,     kCmdLoadUrl,
    kCmdWorkOffline, kCmdRecordPages, kCmdShowReport,    kCmdFindInContents, kCmdBrowseFiles,
};

// The browsers "BrowserID" names: 1 this view, 0 the desktop's default, and
// the programs tried for the others (the first that starts).
QStringList BrowserPrograms(int browserId) {
    // Only ids 3 and 4 map to program names, tried in the order given. For example, id 4 tries
    // google-chrome, then chromium, then chromium-browser. Every other id, including 0, 1 and
    // negative ones, gives an empty list, so OpenInExternalBrowser goes straight to the desktop's
    // default.
    switch (browserId) {
        case 3:
            return {"firefox", "firefox-esr"};
        case 4:
            return {"google-chrome", "chromium", "chromium-browser"};
        default:
            return {};  // Internet Explorer and Safari have none here: the default browser
    }
}

}  // namespace

// Gives the view the callbacks it uses to ask the window for things. The hooks read the window's
// state, such as options, project and actions, each time they are called, so later changes take
// effect without rewiring.
void MainWindow::ConnectBrowser() {
    BrowserView::Hooks hooks;
    // An anchor that maps to command 0 does nothing. A command that RunCommand refuses shows the
    // reason stored in later_ for that command, or else the generic hint, for 8 seconds.
    hooks.welcomeAnchor = [this](const QString& anchor) {
        const int command = WelcomeAnchorCommand(anchor);
        if (command != 0 && !RunCommand(command)) {
            statusBar()->showMessage(
                later_.count(command) ? later_[command] : tr("Create or open a project first."),
                8000);
        }
    };
    // An empty string comes back when no custom error page applies; see ErrorPageFor.
    hooks.errorPage = [this](const QUrl& address) { return ErrorPageFor(address); };
    // The action is checked for null before it is read, and pages are recorded only while Record
    // Pages is checked. Unlike switching recording on, this hook applies no http/https filter.
    hooks.pageLoaded = [this](const QUrl& address) {
        if (Action(kCmdRecordPages) && Action(kCmdRecordPages)->isChecked()) {
            RecordBrowsedPage(address);
        }
    };
    hooks.popupPolicy = [this] { return options_.handlePopup; };
    hooks.blockScriptErrors = [this] { return options_.blockJsErrors != 0; };
    hooks.welcomePage = [] { return WriteWelcomePage(DataFolder()); };
    // True only for an address that the contents tree knows but has not downloaded with a local
    // file. For example, a node that failed gives true, a downloaded node with a local path gives
    // false, and an unknown address gives false. With no project open, or with custom error pages
    // off, the answer is always false.
    hooks.knownWithoutFile = [this](const QUrl& address) {
        if (!projectOpen_ || project_.Settings().customErrorPage == 0) {
            return false;
        }
        // The tree is read only under its lock, as everywhere in this file.
        std::lock_guard lock(project_.TreeLock());
        const ContentsNode* node =
            project_.Tree().FindNormalized(address.toString(QUrl::FullyEncoded).toStdString());
        return node && !(node->Status() == kDownloaded && node->HasLocalPath());
    };
    browser_->SetHooks(std::move(hooks));
    connect(browser_, &BrowserView::statusMessage, this,
            [this](const QString& text) { statusBar()->showMessage(text, 8000); });
    // Back and Forward follow the view's history through UpdateCommands.
    connect(browser_, &BrowserView::historyChanged, this, &MainWindow::UpdateCommands);
}

bool MainWindow::BrowserHandles(int command) const {
    return std::find(std::begin(kBrowserCommands), std::end(kBrowserCommands), command) !=
           std::end(kBrowserCommands);
}

// Record Pages is disabled while the download session runs; RecordBrowsedPage also refuses in that
// state. Report requires the report file to exist on disk at the time of the check.
bool MainWindow::BrowserCommandEnabled(int command) const {
    switch (command) {
        case kCmdGoBack:
            return browser_->CanGoBack();
        case kCmdGoForward:
            return browser_->CanGoForward();
        case kCmdRefreshView:
            return !browser_->Url().isEmpty();
        case kCmdStopBrowsing:
            return browser_->Loading();
        case kCmdShowReport:
            return projectOpen_ && !ReportOnDisk().empty();
        case kCmdFindInContents:
            return projectOpen_ && !browser_->Url().isEmpty();
        case kCmdBrowseFiles:
            return projectOpen_;
        case kCmdRecordPages:
            return !session_->Running();
        default:
            return true;
    }
}

void MainWindow::RunBrowserCommand(int command) {
    // The two toggles change state without bringing the browser tab to the front. Every other
    // command shows the view first.
    if (command != kCmdWorkOffline && command != kCmdRecordPages) {
        tabs_->setCurrentWidget(browser_);
    }
    switch (command) {
        case kCmdGoBack:
            browser_->Back();
            break;
        case kCmdGoForward:
            browser_->Forward();
            break;
        case kCmdRefreshView:
            browser_->Reload();
            break;
        case kCmdStopBrowsing:
            browser_->StopLoading();
            break;
        case kCmdHome:
            browser_->Home();
            break;
        case kCmdFontSize:
            browser_->NextTextSize();
            break;
        case kCmdGoTo:
        case kCmdGoToBookmarks:
            ShowGoTo();
            break;
        case kCmdAddressBar:
            browser_->AddressBar()->setFocus();
            browser_->AddressBar()->selectAll();
            break;
        case kCmdLoadUrl:
            // Navigates to the address bar text with surrounding spaces trimmed.
            browser_->Navigate(browser_->AddressBar()->text().trimmed());
            break;
        case kCmdWorkOffline:
            browser_->SetOffline(Action(kCmdWorkOffline)->isChecked());
            break;
        case kCmdRecordPages:
            // Switched on: the page shown is recorded at once.
            if (Action(kCmdRecordPages)->isChecked()) {
                const QUrl shown = browser_->Url();
                // Local files, the welcome page and other schemes are not recorded when the toggle
                // is switched on.
                if (shown.scheme() == "http" || shown.scheme() == "https") {
                    RecordBrowsedPage(shown);
                }
            }
            break;
        case kCmdShowReport:
            // The report is opened by its file path. The command is enabled only when ReportOnDisk
            // is non-empty.
            browser_->Navigate(QString::fromStdString(ReportOnDisk()));
            break;
        case kCmdFindInContents:
            FindShownInContents();
            break;
        case kCmdBrowseFiles:
            BrowseDownloadedFiles();
            break;
    }
}

// Returns a path only when it names an existing regular file, and an empty string otherwise. The
// error_code overload keeps the check from throwing.
std::string MainWindow::ReportOnDisk() const {
    // The one this session writes, else one an earlier download left.
    std::string path = const_cast<Project&>(project_).ReportPath();
    if (path.empty()) {
        const ProjectSettings& s = project_.Settings();
        // resolvedDir is preferred, with projectDir as the fallback. A trailing '/' is added when
        // it is missing, so "/home/x/site" becomes "/home/x/site/" before the report name is built
        // from the title.
        const std::string folder = NativePath(s.resolvedDir.empty() ? s.projectDir : s.resolvedDir);
        if (!folder.empty()) {
            path = DownloadReport::PathFor(folder.back() == '/' ? folder : folder + '/', s.title);
        }
    }
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(path, ec) ? path : std::string();
}

// The error flags are computed under the tree lock, and the page is built after the lock is
// released. If building fails, the error text goes to the status bar and an empty page is
// returned.
QString MainWindow::ErrorPageFor(const QUrl& address) {
    if (!projectOpen_ || project_.Settings().customErrorPage == 0) {
        return {};
    }
    ErrorFlags flags;
    {
        std::lock_guard lock(project_.TreeLock());
        flags = ErrorFlagsFor(address.toString(QUrl::FullyEncoded).toStdString(), project_.Tree(),
                              project_.Settings(), 0);
    }
    std::string error;
    const std::string page = MakeErrorPage(flags, DataFolder(), error);
    if (page.empty()) {
        statusBar()->showMessage(QString::fromStdString(error), 8000);
    }
    return QString::fromStdString(page);
}

void MainWindow::FindShownInContents() {
    const QUrl shown = browser_->Url();
    // A local file is looked up by its internal path with an empty address. Anything else is
    // looked up by its encoded address with an empty path.
    const std::string path =
        shown.isLocalFile() ? InternalPath(shown.toLocalFile().toStdString()) : std::string();
    const std::string address =
        shown.isLocalFile() ? std::string() : shown.toString(QUrl::FullyEncoded).toStdString();
    const ContentsNode* node = nullptr;
    {
        std::lock_guard lock(project_.TreeLock());
        node = project_.Tree().FindByFile(path, address);
    }
    if (!node) {
        statusBar()->showMessage(tr("The page shown is not in the contents tree."), 8000);
        return;
    }
    // The contents dock is shown and raised before the node is selected, so the selection is
    // visible.
    contentsPane_->show();
    contentsPane_->raise();
    contents_->Select(node);
}

void MainWindow::BrowseDownloadedFiles() {
    // The first saved page of the first start address.
    std::string first;
    {
        std::lock_guard lock(project_.TreeLock());
        const ContentsTree& tree = project_.Tree();
        // A pre-order walk from the root that stops at the first node downloaded with a local
        // path.
        for (const ContentsNode* n = tree.Root(); n && first.empty();
             n = ContentsTree::NextPreOrder(n, tree.Root())) {
            if (n->Status() == kDownloaded && n->HasLocalPath()) {
                first = NativePath(n->LocalPath());
            }
        }
    }
    if (first.empty()) {
        statusBar()->showMessage(tr("The project has no downloaded file yet."), 8000);
        return;
    }
    // External browsers get a file URL, while the built-in view is given the plain path.
    const QUrl page = QUrl::fromLocalFile(QString::fromStdString(first));
    const int id = options_.browserId;
    // Browser id 1, or any negative id, means the built-in view.
    if (id == 1 || id < 0) {
        tabs_->setCurrentWidget(browser_);
        browser_->Navigate(QString::fromStdString(first));
        return;
    }
    OpenInExternalBrowser(page);
}

void MainWindow::OpenInExternalBrowser(const QUrl& page) {
    for (const QString& program : BrowserPrograms(options_.browserId)) {
        // The page as one argument, never through a shell.
        if (QProcess::startDetached(program, {page.toString()})) {
            return;
        }
    }
    QDesktopServices::openUrl(page);
}

// The dialog lives on the stack, and every widget is parented to it, so all of them go when this
// method returns. The field starts with the address bar's text. Bookmark entries and Local Files
// only fill the field, and navigation happens only on acceptance.
void MainWindow::ShowGoTo() {
    QDialog dialog(this);
    dialog.setObjectName("goToDialog");
    dialog.setWindowTitle(tr("Go To"));
    auto* field = new QLineEdit(browser_->AddressBar()->text(), &dialog);
    field->setObjectName("goToAddress");
    field->setMinimumWidth(420);
    auto* more = new QToolButton(&dialog);
    more->setObjectName("goToBookmarks");
    more->setText(tr(">>"));
    more->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(more);
    auto* importer = new BookmarkImporter(&dialog);
    importer->AddToMenu(menu, [field](const QString& address) { field->setText(address); });
    menu->addSeparator();
    menu->addAction(tr("Local Files..."), &dialog, [&dialog, field] {
        const QString file = QFileDialog::getOpenFileName(&dialog, tr("Local Files"));
        if (!file.isEmpty()) {
            field->setText(file);
        }
    });
    more->setMenu(menu);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    auto* row = new QHBoxLayout;
    row->addWidget(field, 1);
    row->addWidget(more);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(tr("Type the Web Page Address (URL):"), &dialog));
    layout->addLayout(row);
    layout->addWidget(buttons);
    // runGoTo_ runs the dialog and supplies its result. An accepted dialog whose trimmed text is
    // empty does nothing.
    if (runGoTo_(dialog) == QDialog::Accepted && !field->text().trimmed().isEmpty()) {
        tabs_->setCurrentWidget(browser_);
        browser_->Navigate(field->text().trimmed());
    }
}

// Without a project, the user is asked first. A negative choice unchecks Record Pages and stops; a
// positive one opens a project and zero creates one. If the project is still not open afterwards,
// the method returns with the toggle left checked.
void MainWindow::RecordBrowsedPage(const QUrl& address) {
    if (!projectOpen_) {
        // A page is recorded into a project: one is opened or made first.
        if (!ask_(tr("Do you want to record the page currently shown in Quarvel browser?") +
                  "\n\n" +
                  tr("In order to do that you need to open existing project or create a new "
                     "one."))) {
            return;
        }
        const int choice = choose_(tr("Do you want to open existing project?"));
        if (choice < 0) {
            Action(kCmdRecordPages)->setChecked(false);
            return;
        }
        RunCommand(choice > 0 ? kCmdOpen : kCmdNew);
        if (!projectOpen_) {
            return;
        }
    }
    // A joinable thread means a recording is running or has finished but is not yet joined. Either
    // way the address waits in recordNext_, replacing any earlier waiting one, so only the latest
    // is kept.
    if (recordThread_.joinable()) {
        recordNext_ = address;  // after the one under way
        return;
    }
    if (session_->Running()) {
        statusBar()->showMessage(tr("The page is not recorded while the project downloads."), 8000);
        return;
    }
    // Transfer options are copied from the current options at each start.
    session_->Transfer().options = TransferOptionsFrom(options_);
    recordAddress_ = address;
    recordStop_.store(false);
    statusText_->setText(tr("Recording the page, please wait..."));
    // The busy cursor pushed here is popped by RecordingEnded, or by StopRecordingForClose.
    QApplication::setOverrideCursor(Qt::BusyCursor);
    const std::string page = address.toString(QUrl::FullyEncoded).toStdString();
    // The thread keeps its own copy of the address. It polls recordStop_ through the callback,
    // writes recordOutcome_, and then queues RecordingEnded onto the window's thread.
    recordThread_ = std::thread([this, page] {
        recordOutcome_ = RecordPage(*session_, page, [this] { return !recordStop_.load(); });
        QMetaObject::invokeMethod(
            this, [this] { RecordingEnded(); }, Qt::QueuedConnection);
    });
    UpdateCommands();
}

// Runs from the queued call. If StopRecordingForClose has already joined the thread, it returns at
// once. recordOutcome_ is read only after the join, so the thread's write is complete.
void MainWindow::RecordingEnded() {
    if (!recordThread_.joinable()) {
        return;  // the window took it down already
    }
    recordThread_.join();
    session_->Wait();  // the resolved download folder goes into the project
    QApplication::restoreOverrideCursor();
    const RecordOutcome outcome = recordOutcome_;
    const QString shown = QString::fromStdString(
        MaskedCredentials(recordAddress_.toString(QUrl::FullyEncoded).toStdString()));
    if (outcome.recorded) {
        modified_ = true;
        SaveProject(false);
        // One file gives "(1 file)", and any other count gives, for example, "(3 files)".
        statusText_->setText(outcome.files == 1
                                 ? tr("Recorded %1 (1 file)").arg(shown)
                                 : tr("Recorded %1 (%2 files)").arg(shown).arg(outcome.files));
    } else {
        statusText_->setText(QString::fromStdString(outcome.error));  // it names the page
    }
    contents_->Refresh();
    UpdateCommands();
    if (recordNext_.isValid()) {
        // The queue is emptied before the recursive call. The thread is joined by now, so that
        // call starts a fresh recording, and only if the toggle is still checked.
        const QUrl next = std::exchange(recordNext_, QUrl());
        if (Action(kCmdRecordPages)->isChecked()) {
            RecordBrowsedPage(next);
        }
    }
}

// Drops any waiting address, raises the stop flag and stops the session, then joins. After this
// the thread is not joinable, so a pending RecordingEnded returns early. The cursor is therefore
// restored here instead.
void MainWindow::StopRecordingForClose() {
    recordNext_ = QUrl();
    if (recordThread_.joinable()) {
        recordStop_.store(true);
        session_->Stop();
        recordThread_.join();
        session_->Wait();
        QApplication::restoreOverrideCursor();
        modified_ = true;  // what it recorded before the stop stays in the tree
    }
}

}  // namespace qv

/*
 * Ties the download session, the project panes and the numbered commands together. CommandEnabled
 * and RunCommand use the same order: first the projects pane when it has focus, then the contents
 * panel, the browser, print and options handlers, and then the window's own switch. UpdateCommands
 * re-reads every action's state after each command and whenever the focus moves. The session posts
 * its news through SessionBridge. A 150 ms single-shot timer gathers that news into
 * OnSessionBatch, which also detects the session's end, saves the project and hands over to
 * AfterDownload for the auto-export, hang-up, shutdown, exit or next queued project. Three nested
 * host classes answer the panels' and the session's questions through the window's members and its
 * replaceable dialog callbacks.
 */
#include "ui/MainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QDockWidget>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPrinter>
#include <QProgressDialog>
#include <QRandomGenerator>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>
#include <ctime>
#include <utility>

#include "app/LanguageChoice.h"
#include "app/SessionOptions.h"
#include "app/SkinArchive.h"
#include "base/StringTable.h"
#include "dom/WebEngineDomPages.h"
#include "export/ProjectExport.h"
#include "export/SessionArchive.h"
#include "platform/SpecialFolders.h"
#include "project/FolderMacros.h"
#include "project/LocalPath.h"
#include "ui/BrowserView.h"
#include "ui/ConnectionWizard.h"
#include "ui/ContentsPanel.h"
#include "ui/DownloadInfoView.h"
#include "ui/DownloadTypeDialog.h"
#include "ui/ExportWizard.h"
#include "ui/LanguageTexts.h"
#include "ui/LogPane.h"
#include "ui/ProjectSettingsDialog.h"
#include "ui/ProjectWizard.h"
#include "ui/ProjectsPanel.h"
#include "ui/SessionBridge.h"
#include "ui/TipOfTheDay.h"
#include "ui/TrayIcon.h"
#include "ui/WelcomePage.h"

namespace qv {

namespace {

constexpr const char* kProgramName = "Quarvel";

// Each pane is named after its title. All panes start in the left area and can be moved, closed
// and floated.
QDockWidget* MakePane(QMainWindow* window, const QString& title, QWidget* content) {
    auto* pane = new QDockWidget(title, window);
    pane->setObjectName(title);
    pane->setWidget(content);
    pane->setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetClosable |
                      QDockWidget::DockWidgetFloatable);
    window->addDockWidget(Qt::LeftDockWidgetArea, pane);
    return pane;
}

// A file of the copy is shown by the desktop's program for its type; one that
// could run as a program is not handed over.
bool SafeToOpen(const QFileInfo& file) {
    static const QStringList kRunnable = {"desktop", "sh",       "bash", "exe", "bat", "cmd", "com",
                                          "jar",     "appimage", "run",  "bin", "py",  "pl",  "msi",
                                          "deb",     "rpm",      "ps1",  "vbs", "scr", "lnk"};
    // Passes only an existing regular file without the executable permission whose suffix,
    // compared case-insensitively, is not listed. For example, page.HTML passes, while setup.EXE
    // and an executable notes.txt do not.
    return file.isFile() && !file.isExecutable() &&
           !kRunnable.contains(file.suffix(), Qt::CaseInsensitive);
}

constexpr int kMessageTime = 8000;  // ms a passing status message stays

// The start mode of a start-choice command (32885 New ... 32893 Incomplete).
int StartChoiceMode(int command) {
    // The odd commands map to one bit each: 32885→1, 32887→2, 32889→4, 32891→8, 32893→16.
    return 1 << ((command - 32885) / 2);
}

}  // namespace

// What the contents panel asks of the window.
class MainWindow::PanelHost : public ContentsHost {
  public:
    explicit PanelHost(MainWindow& window) : w_(window) {}
    bool Ask(const QString& question) override { return w_.ask_(question); }
    void Tell(const QString& message) override { w_.tell_(message); }
    void Inform(const QString& message) override {
        w_.statusBar()->showMessage(message, kMessageTime);
    }
    void ProjectChanged() override { w_.modified_ = true; }
    // Busy excludes a paused session, while Running includes it.
    bool Busy() const override { return w_.session_->Running() && !w_.session_->Paused(); }
    bool Running() const override { return w_.session_->Running(); }
    void StartDownload() override { w_.RunCommand(kCmdStartDownload); }
    void StartBranch(ContentsNode* node) override {
        // Goes straight to PrepareDownload and the session. wasRunning_ lets OnSessionBatch pick
        // up the branch's end like a full download's.
        w_.PrepareDownload();
        w_.session_->StartBranch(node);
        w_.wasRunning_ = true;
        w_.UpdateCommands();
    }
    void ConvertBranch(ContentsNode* node) override {
        // Cleared so that the end of the conversion offers no auto-export and goes straight to
        // AfterDownload.
        w_.downloadRan_ = false;
        w_.log_->Replace({});
        w_.session_->StartConvertLinks(node, false);
        w_.wasRunning_ = true;
        w_.UpdateCommands();
    }
    void Open(const QString& target, bool errorAddress) override {
        // The error page of an address without a file comes with the browser
        // view; the pane has said why the file is missing.
        if (errorAddress) {
            return;
        }
        const QFileInfo file(target);
        // Checked in order: on disk, then openable by type, then handed to the desktop. Each
        // failure only shows a passing status message.
        if (!file.exists()) {
            Inform(tr("The file '%1' is not on disk.").arg(target));
        } else if (!SafeToOpen(file)) {
            Inform(tr("'%1' could run as a program and is not opened.").arg(file.fileName()));
        } else if (!QDesktopServices::openUrl(QUrl::fromLocalFile(target))) {
            Inform(tr("No program on this system opens '%1'.").arg(file.fileName()));
        }
    }
    int FileTypeOf(const std::string& address) override {
        return w_.session_->Scope().FileTypeOf(address).type;
    }
    QStringList FindTexts() override {
        QStringList texts;
        // The recent list kRecentFind in the options holds the find texts, so they last as long as
        // the options do.
        for (const std::string& text : w_.options_.recent[kRecentFind].Values()) {
            texts << QString::fromStdString(text);
        }
        return texts;
    }
    void KeepFindText(const QString& text) override {
        w_.options_.recent[kRecentFind].Add(text.toStdString());
    }

  private:
    static QString tr(const char* text) { return MainWindow::tr(text); }
    MainWindow& w_;
};

// What a download asks as it starts: the download type, chosen before it
// starts; whether to make the tree anew after a preview, answered then too
// (the session asks it on its own thread).
class MainWindow::WindowQuestions : public StartQuestions {
  public:
    explicit WindowQuestions(MainWindow& window) : w_(window) {}
    bool ChooseStartMode(int enabled, int preselected, int& chosen) override {
        chosen = w_.chooseType_(enabled, preselected);
        // A result of 0 means the type dialog was cancelled, and it is reported as false.
        return chosen != 0;
    }
    bool InitializeTree() override { return initializeTree; }
    // Set by StartDownload before the session starts, so the session thread reads an answer
    // already given and never opens a dialog itself.
    bool initializeTree = true;

  private:
    MainWindow& w_;
};

// What the projects pane asks of the window.
class MainWindow::ListHost : public ProjectsHost {
  public:
    explicit ListHost(MainWindow& window) : w_(window) {}
    bool Ask(const QString& question) override { return w_.ask_(question); }
    void Tell(const QString& message) override { w_.tell_(message); }
    bool OpenProjectFile(const QString& path) override {
        // Refused while a download runs, without calling OpenProject.
        return !w_.session_->Running() && w_.OpenProject(path);
    }
    bool RunWindowCommand(int command) override { return w_.RunCommand(command); }
    bool WindowCommandEnabled(int command) const override { return w_.CommandEnabled(command); }
    void PasteAddresses(const QString& text) override { w_.NewProjectFromText(text); }
    void DuplicateProject(const std::string& file) override { w_.DuplicateProject(file); }

  private:
    MainWindow& w_;
};

QString WindowCaption(bool projectOpen, const std::string& title) {
    // With a project titled "Docs", the caption is kProgramName followed by " - Docs". With no
    // project it is the name alone.
    QString caption = kProgramName;
    if (projectOpen) {
        caption += " - " + QString::fromStdString(title);
    }
    return caption;
}

MainWindow::MainWindow(ProgramOptions options, QWidget* parent)
    : QMainWindow(parent),
      options_(std::move(options)),
      bridge_(std::make_unique<SessionBridge>()),
      tabs_(new QTabWidget(this)),
      log_(new LogPane(this)),
      info_(new DownloadInfoView(this)),
      statusText_(new QLabel(this)),
      autoSave_(new QTimer(this)),
      versionTimer_(new QTimer(this)),
      browser_(new BrowserView(this)),
      panelHost_(std::make_unique<PanelHost>(*this)),
      listHost_(std::make_unique<ListHost>(*this)) {
    questions_ = std::make_unique<WindowQuestions>(*this);
    versionTimer_->setSingleShot(true);
    versionTimer_->setInterval(2000);
    // Single-shot: each start of the timer runs one CheckVersion(false), two seconds later.
    connect(versionTimer_, &QTimer::timeout, this, [this] { CheckVersion(false); });
    connect(autoSave_, &QTimer::timeout, this, &MainWindow::AutoSave);
    // The session must exist before the parser, which is built on it. SetParser then hands the
    // parser back to the session.
    session_ = std::make_unique<DownloadSession>(project_, *bridge_);
    LoadSchedule();
    parser_ = std::make_unique<SessionParser>(*session_);
    session_->SetParser(parser_.get());
    // Projects that ask for the DOM parser read their pages through the
    // engine, on this thread; without it they are read as text.
    if (std::string why; WebEngineCanStart(why)) {
        domPages_ = std::make_unique<WebEngineDomPages>();
        parser_->SetDomEngine(domPages_.get());
    }
    // The session's news is shown at most about six times a second, whatever
    // its rate: the first item of a batch starts the wait, the rest join it.
    auto* settle = new QTimer(this);
    settle->setSingleShot(true);
    settle->setInterval(150);
    connect(settle, &QTimer::timeout, this, &MainWindow::OnSessionBatch);
    // News at 0 ms and 100 ms is shown together at 150 ms. News at 160 ms starts a new wait that
    // ends at 310 ms.
    connect(bridge_.get(), &SessionBridge::arrived, settle, [settle] {
        if (!settle->isActive()) {
            settle->start();
        }
    });
    connect(info_, &DownloadInfoView::speedLevelChanged, this,
            [this](int level) { session_->SetSpeedLevel(level); });
    connect(info_, &DownloadInfoView::abortFile, this,
            [this](int slot) { session_->AbortFile(slot); });

    // The dialogs are reached through these std::function members, so each one can be swapped for
    // another implementation without touching the commands.
    ask_ = [this](const QString& question) {
        return QMessageBox::question(this, kProgramName, question) == QMessageBox::Yes;
    };
    tell_ = [this](const QString& message) { QMessageBox::warning(this, kProgramName, message); };
    runWizard_ = [](ProjectWizard& wizard) { return wizard.exec(); };
    runConnection_ = [](ConnectionWizard& wizard) { return wizard.exec(); };
    runSettings_ = [](ProjectSettingsDialog& dialog) { return dialog.exec(); };
    runExport_ = [](ExportWizard& wizard) { return wizard.exec(); };
    urlCacheFolder_ = UrlCacheFolder();
    exportPoll_ = new QTimer(this);
    exportPoll_->setInterval(100);
    connect(exportPoll_, &QTimer::timeout, this, &MainWindow::ShowExportProgress);
    chooseType_ = [this](int enabled, int preselected) {
        DownloadTypeDialog dialog(enabled, preselected, this);
        return dialog.exec() == QDialog::Accepted ? dialog.Chosen() : 0;
    };
    choose_ = [this](const QString& question) {
        const auto answer = QMessageBox::question(
            this, kProgramName, question, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
            QMessageBox::Yes);
        // Yes gives 1, No gives 0, and anything else, such as Cancel, gives -1, which closeEvent
        // reads as "keep open".
        return answer == QMessageBox::Yes ? 1 : answer == QMessageBox::No ? 0 : -1;
    };
    setObjectName("MainWindow");
    setAcceptDrops(true);
    setDockOptions(QMainWindow::AnimatedDocks | QMainWindow::AllowTabbedDocks);
    ConnectBrowser();
    tabs_->addTab(browser_, tr("Browser"));
    tabs_->addTab(info_, tr("Download Info"));
    setCentralWidget(tabs_);

    const std::string data = DataFolder();
    // Without a data folder, the projects panel gets an empty path.
    projects_ = new ProjectsPanel(data.empty() ? std::string() : data + "/_QVprojects.qvpl",
                                  *listHost_, this);
    contents_ = new ContentsPanel(project_, *panelHost_, this);
    projectsPane_ = MakePane(this, tr("Projects"), projects_);
    contentsPane_ = MakePane(this, tr("Contents"), contents_);
    logPane_ = MakePane(this, tr("Log File"), log_);
    tabifyDockWidget(projectsPane_, contentsPane_);
    tabifyDockWidget(contentsPane_, logPane_);
    projectsPane_->raise();

    BuildMenus();
    // The contents panel's menu holds some of the window's commands too.
    QMenu* nodeMenu = contents_->ContextMenu();
    // The list is taken before any insert, so positions 0 and 3 name the original items. Each
    // insert goes before that item, whatever was inserted earlier.
    const QList<QAction*> nodeActions = nodeMenu->actions();
    nodeMenu->insertAction(nodeActions[0], Action(kCmdStartDownload));
    nodeMenu->insertAction(nodeActions[3], Action(32867));
    nodeMenu->insertSeparator(nodeActions[3]);
    nodeMenu->setToolTipsVisible(true);
    // And the projects pane's menu: New, Open, Delete, Browse, the download.
    QMenu* listMenu = projects_->ContextMenu();
    // value() yields null past the end, and inserting before null appends the action at the end.
    const QList<QAction*> listActions = listMenu->actions();
    QMenu* listNew = listMenu->findChild<QMenu*>("New");
    listNew->insertAction(listNew->actions().value(0), Action(kCmdNew));
    listMenu->insertAction(listActions.value(1), Action(kCmdOpen));
    listMenu->findChild<QMenu*>("Delete")->insertAction(
        listMenu->findChild<QMenu*>("Delete")->actions().value(1), Action(kCmdDeleteProject));
    listMenu->insertAction(listActions.value(4), Action(32867));
    listMenu->insertSeparator(listActions.value(4));
    // The original last item. The download commands, a separator and two more commands go before
    // it.
    QAction* settingsItem = listActions.value(listActions.size() - 1);
    for (int command : {kCmdStartDownload, kCmdPauseDownload, kCmdStopDownload}) {
        listMenu->insertAction(settingsItem, Action(command));
    }
    listMenu->insertSeparator(settingsItem);
    listMenu->insertAction(settingsItem, Action(32815));
    listMenu->insertAction(settingsItem, Action(32799));
    listMenu->setToolTipsVisible(true);
    // Which pane has the keyboard decides where the edit commands go.
    focusWatch_ = connect(qApp, &QApplication::focusChanged, this, [this] { UpdateCommands(); });

    if (options_.useRibbonUi) {
        BuildRibbon();
    } else {
        BuildClassicBars();
    }
    ShowQuickSettings();
    // The dialogs numbered in order translate themselves as they first show.
    qApp->installEventFilter(new DialogTranslator(this));
    const bool languageOpened = OpenLanguageFile(false);
    SetUseTray(options_.useTray != 0);
    if (languageOpened) {
        // The window is translated only when a language file was opened.
        TranslateWindow(false);
    }

    statusBar()->addWidget(statusText_, 1);
    statusText_->setText(tr("Ready"));
    // The look: the theme, the skin over it, the tree's own font when one was chosen.
    desktopScheme_ = DesktopColourScheme();
    WatchDesktopColourScheme(this, [this] { SetDesktopColourScheme(DesktopColourScheme()); });
    LoadSkinAndTheme(false);
    // A font name equal to the default options' one means no tree font was chosen.
    if (options_.fontName != ProgramOptions().fontName) {
        contents_->View()->setFont(TreeFont(options_));
    }

    // The session's end is seen within a quarter of a second.
    auto* watch = new QTimer(this);
    watch->setInterval(250);
    // This way the end is handled even when no news arrives after it to start the settle timer.
    connect(watch, &QTimer::timeout, this, [this] {
        if (wasRunning_ && !session_->Running()) {
            OnSessionBatch();
        }
    });
    watch->start();

    resize(1100, 720);
    UpdateCaption();
    UpdateCommands();
}

MainWindow::~MainWindow() {
    // The base class still moves the focus while it goes; the commands are gone by then.
    disconnect(focusWatch_);
    StopExportForClose();
    StopRecordingForClose();
    StopPrintForClose();
    if (versionFetch_) {
        versionFetch_->stop.Stop();
    }
    if (versionThread_.joinable()) {
        versionThread_.join();
    }
    // The session thread is stopped and waited for before the parser is detached, so the thread is
    // no longer using it.
    session_->StopForClose();
    session_->Wait();
    session_->SetParser(nullptr);
    // No look-up may reach the language file once it is gone.
    SetStringSource({});
    SetCurrentLanguage(nullptr);
}

QAction* MainWindow::Action(int command) const {
    const auto it = actions_.find(command);
    // Null for a command that has no action.
    return it == actions_.end() ? nullptr : it->second;
}

QDockWidget* MainWindow::Pane(int command) const {
    switch (command) {
        case kCmdShowProjects:
            return projectsPane_;
        case kCmdShowContents:
            return contentsPane_;
        case kCmdShowLog:
            return logPane_;
        default:
            return nullptr;
    }
}

bool MainWindow::ProjectsFocused() const {
    return projects_->View()->hasFocus();
}

bool MainWindow::CommandEnabled(int command) const {
    // Everything is disabled while an export is pending or a print is being assembled, including
    // the commands of the panes and handlers.
    if (ExportPending() || PrintAssembling()) {
        return false;  // the project stays as it is until the export has ended
    }
    if (projects_->Handles(command) && ProjectsFocused()) {
        return projects_->CommandEnabled(command);
    }
    // Commands in later_ are never enabled.
    if (later_.count(command)) {
        return false;
    }
    if (contents_->Handles(command)) {
        return projectOpen_ && contents_->CommandEnabled(command);
    }
    if (BrowserHandles(command)) {
        return BrowserCommandEnabled(command);
    }
    if (IsPrintCommand(command)) {
        return PrintCommandEnabled(command);
    }
    if (OptionsHandles(command)) {
        return true;
    }
    const bool running = session_->Running();
    // A start needs an open project whose first start address is not empty.
    const bool hasStart = projectOpen_ && project_.Settings().urlCount > 0 &&
                          !project_.Settings().startUrls[0].empty();
    switch (command) {
        case kCmdNew:
        case kCmdOpen:
        case kCmdClose:
            return !running;
        case kCmdSave:
        case kCmdSaveAs:
            return projectOpen_;
        case kCmdStartDownload:
            // From the projects pane, the projects selected there.
            return (hasStart || (ProjectsFocused() && !projects_->SelectedFiles().empty())) &&
                   (!running || session_->Paused());
        case kCmdPauseDownload:
        case kCmdStopDownload:
            return running;
        case kCmdConvertLinks:
        case kCmdExport:
        case kCmdCheckCopy:
        case kCmdWhatChanged:
            return projectOpen_ && !running;
        case 32885:
        case 32887:
        case 32889:
        case 32891:
        case 32893:
            // Each start choice is enabled only when its bit is in startChoices_, which
            // ReadStartChoices fills.
            return hasStart && !running && (startChoices_ & StartChoiceMode(command)) != 0;
        case kCmdProjectSettings:
            return projectOpen_ ||
                   (ProjectsFocused() && !running && !projects_->SelectedFiles().empty());
        case kCmdDeleteProject:
            return !running &&
                   (projectOpen_ || (ProjectsFocused() && !projects_->SelectedFiles().empty()));
        case kCmdCheckVersion:
            return !versionThread_.joinable() || !versionFetch_;
        case kCmdExit:
        case kCmdShowWindow:
        case kCmdAbout:
        case kCmdSchedule:
        case kCmdTipOfTheDay:
        case kCmdUseRibbon:
        case kCmdShowProjects:
        case kCmdShowContents:
        case kCmdShowLog:
            return true;
        default:
            // Recent projects use the commands from kCmdRecentFirst up to the list size. With
            // three recent files, kCmdRecentFirst to kCmdRecentFirst+2 are enabled when no
            // download runs.
            return command >= kCmdRecentFirst &&
                   command < kCmdRecentFirst + int(options_.recentFiles.size()) && !running;
    }
}

// Returns false only for a disabled command. For projects and contents commands it returns the
// handler's own result, and true for everything else.
bool MainWindow::RunCommand(int command) {
    if (!CommandEnabled(command)) {
        return false;
    }
    if (projects_->Handles(command) && ProjectsFocused()) {
        const bool ran = projects_->Run(command);
        UpdateCommands();
        return ran;
    }
    if (contents_->Handles(command)) {
        const bool ran = contents_->Run(command);
        UpdateCommands();
        return ran;
    }
    if (BrowserHandles(command)) {
        RunBrowserCommand(command);
        UpdateCommands();
        return true;
    }
    if (IsPrintCommand(command)) {
        RunPrintCommand(command);
        UpdateCommands();
        return true;
    }
    if (OptionsHandles(command)) {
        RunOptionsCommand(command);
        UpdateCommands();
        return true;
    }
    switch (command) {
        case kCmdNew: {
            if (options_.wizards) {
                RunProjectWizard();
            } else {
                NewProjectWithSettings();
            }
            break;
        }
        case kCmdOpen:
            ChooseAndOpen();
            break;
        case kCmdClose:
            CloseProject();
            break;
        case kCmdSave:
            SaveProject(false);
            break;
        case kCmdSaveAs:
            SaveProject(true);
            break;
        case kCmdExit:
            close();
            break;
        case kCmdShowWindow:
            showNormal();
            raise();
            activateWindow();
            break;
        case kCmdStartDownload:
            // From the projects pane, the selected files are queued and run one after another.
            // Selecting only the open project just starts it as usual.
            if (ProjectsFocused() && !session_->Running()) {
                // The projects selected in the pane, one after the other.
                const std::vector<std::string> files = projects_->SelectedFiles();
                if (!files.empty() &&
                    (files.size() > 1 || files.front() != projectPath_ || !projectOpen_)) {
                    queue_.assign(files.begin(), files.end());
                    StartNextInList();
                    break;
                }
            }
            StartDownload();
            break;
        case kCmdPauseDownload:
            // Toggles the pause. The list status and the status text follow the new state.
            session_->Pause(!session_->Paused());
            ShowListStatus(session_->Paused() ? kProjectPaused : kProjectDownloading);
            statusText_->setText(session_->Paused() ? tr("Paused: the files on their way finish")
                                                    : tr("Downloading..."));
            break;
        case kCmdStopDownload:
            queue_.clear();  // a stop ends a list of projects too
            session_->Stop();
            break;
        case kCmdConvertLinks:
            downloadRan_ = false;
            log_->Replace({});
            session_->StartConvertLinks(nullptr, false);
            wasRunning_ = true;
            break;
        case kCmdCheckVersion:
            CheckVersion(true);
            break;
        case kCmdAbout:
            QMessageBox::about(this, tr("About Quarvel"),
                               tr("Quarvel 6.0\nDownloads websites for offline browsing."));
            break;
        case kCmdShowProjects:
        case kCmdShowContents:
        case kCmdShowLog:
            // Pane never returns null for these three commands.
            Pane(command)->setVisible(!Pane(command)->isVisible());
            break;
        case kCmdDeleteProject:
            DeleteProject();
            break;
        case kCmdProjectSettings:
            OpenProjectSettings();
            break;
        case kCmdSchedule:
            EditSchedule();
            break;
        case kCmdExport:
            ExportProject();
            break;
        case 32885:
        case 32887:
        case 32889:
        case 32891:
        case 32893:
            StartDownload(StartChoiceMode(command));
            break;
        case kCmdTipOfTheDay:
            ShowTip(QRandomGenerator::global()->bounded(TipOfTheDay::TipCount()));
            break;
        case kCmdCheckCopy:
            CheckTheCopy();
            break;
        case kCmdWhatChanged:
            ShowWhatChanged();
            break;
        case kCmdUseRibbon:
            // Flips the stored option only. The actual interface stays as it is until the next
            // start.
            options_.useRibbonUi = options_.useRibbonUi ? 0 : 1;
            Action(kCmdUseRibbon)->setChecked(options_.useRibbonUi != 0);
            tell_(tr("These changes will be applied next time you start the program."));
            break;
        default:
            // A recent project; one that cannot be opened leaves the list.
            const std::string path = options_.recentFiles[command - kCmdRecentFirst];
            if (!OpenProject(QString::fromStdString(path))) {
                // std::erase removes every entry equal to the path, duplicates included.
                std::erase(options_.recentFiles, path);
                UpdateRecentMenu();
            }
            break;
    }
    UpdateCommands();
    return true;
}

void MainWindow::ReadStartChoices() {
    const bool idle = projectOpen_ && !session_->Running();
    // Start choices are read only for an open, idle project. Otherwise none is enabled.
    startChoices_ = idle ? session_->ComputeStartChoices().enabled : 0;
    UpdateCommands();
}

void MainWindow::PrepareDownload() {
    // Shared by a full download and a branch. It copies the current transfer options, resets the
    // log, marks that a download ran (for the auto-export offer) and opens the web archive.
    const ProjectSettings& s = project_.Settings();
    session_->Transfer().options = TransferOptionsFrom(options_);
    info_->SetFileLimit(s.limitFileCount != 0, s.maxFileCount);
    log_->Replace({});
    downloadRan_ = true;
    tabs_->setCurrentWidget(info_);
    statusText_->setText(tr("Downloading..."));
    if (tray_) {
        tray_->ShowFirst();
    }
    OpenSessionArchive();
}

void MainWindow::OpenSessionArchive() {
    // An archive still open is closed first, and its outcome is logged. The archive object is made
    // once and reused.
    CloseSessionArchive();
    const ProjectSettings& s = project_.Settings();
    if (!s.webArchive) {
        return;
    }
    if (!archive_) {
        archive_ = std::make_unique<SessionArchive>(session_->Transfer());
    }
    // A failure is logged and shown, but the download goes on without an archive.
    if (!archive_->OpenInFolder(NativePath(ExpandFolderMacros(s.projectDir)), s.title,
                                std::time(nullptr))) {
        const QString why = tr("The web archive cannot be written: %1")
                                .arg(QString::fromStdString(archive_->Error()));
        log_->Append(why + '\n');
        statusText_->setText(why);
    }
}

void MainWindow::CloseSessionArchive() {
    // With no archive, or none open, there is nothing to close or log.
    if (!archive_ || !archive_->IsOpen()) {
        return;
    }
    const QString path = QString::fromStdString(archive_->Path());
    if (archive_->Close()) {
        log_->Append(tr("Web archive: %1\n").arg(path));
    } else {
        const QString why = tr("The web archive %1 is incomplete: %2")
                                .arg(path, QString::fromStdString(archive_->Error()));
        log_->Append(why + '\n');
        statusText_->setText(why);
    }
}

void MainWindow::StartDownload(int mode) {
    // A paused session is resumed, not restarted, and the mode questions are skipped.
    if (session_->Running() && session_->Paused()) {
        session_->Pause(false);
        return;
    }
    // A nonzero mode comes from a start-choice command. Unattended, or without asking, the mode
    // follows the last download's outcome. Otherwise the user chooses, and Cancel ends here.
    if (mode != 0) {
        session_->SetStartMode(static_cast<StartMode>(mode));
    } else if (!askStartMode_ || unattendedRun_) {
        session_->ChooseStartMode(nullptr);  // by the last download's outcome
    } else if (!session_->ChooseStartMode(questions_.get())) {
        return;  // Cancel
    }
    // A new download after a kept preview may make the tree anew: asked now.
    const ProjectSettings& s = project_.Settings();
    questions_->initializeTree = true;
    // Asked only for a new download after a kept preview when the settings ask for tree
    // initialization. In every other case the answer stays true.
    if (askStartMode_ && !unattendedRun_ && s.treeInit &&
        session_->ChosenStartMode() == kNewDownload &&
        s.lastDownloadType == kLastDownloadPreviewed) {
        questions_->initializeTree = ask_(tr("Do you want to initialize the Contents Tree?"));
    }
    // If the project cannot be locked, nothing is prepared and nothing starts.
    if (!LockProjectForDownload()) {
        return;
    }
    PrepareDownload();
    // A dial-up connection first, on the session's thread, with the options
    // as they are now; the download runs whatever comes of it.
    hangUpAsked_ = false;
    scheduledHangUp_ = -1;
    session_->SetConnectBeforeDownload(
        [dialer = dialer_.get(), options = options_](std::string& error) {
            return dialer->ConnectBeforeDownload(options, error);
        });
    logPane_->raise();
    session_->StartDownload(questions_.get());
    wasRunning_ = true;
    ShowListStatus(kProjectDownloading);
}

void MainWindow::OnSessionBatch() {
    // Takes everything the bridge gathered since the last call, events and log lines alike.
    const SessionBridge::Batch batch = bridge_->Take();
    for (const DownloadEvent& event : batch.events) {
        info_->HandleEvent(event);
    }
    for (const std::string& line : batch.logLines) {
        log_->Append(QString::fromStdString(line) + '\n');
    }
    info_->Refresh();
    contents_->Refresh();
    if (tray_) {
        // The icon shows the download at work while it runs.
        if (session_->Running() && !session_->Paused()) {
            tray_->Flip();
        } else {
            tray_->ShowFirst();
        }
    }
    if (wasRunning_ && !session_->Running()) {
        // The session ended: its changes go into the project, which is saved.
        wasRunning_ = false;
        session_->Wait();
        // The next Start Download goes on from where this one ended.
        session_->ChooseStartMode(nullptr);

        statusText_->setText(QString::fromStdString(session_->FinalStatus()));
        CloseSessionArchive();
        SaveProject(false);
        projectLock_.Release();
        if (unattendedRun_) {
            FinishScheduled();
        }
        // Stopped by the user or by a limit gives stopped. Otherwise any failed file gives failed
        // files. Otherwise the project is completed.
        ShowListStatus(session_->StoppedByUser() || session_->LimitReason() != kNoLimit
                           ? kProjectStopped
                       : session_->FilesFailed() > 0 ? kProjectFailedFiles
                                                     : kProjectCompleted);
        // A download may be exported first; what follows waits for that.
        const bool downloaded = std::exchange(downloadRan_, false);
        if (!downloaded || !OfferAutoExport()) {
            AfterDownload();
        }
    }
    UpdateCommands();
}

void MainWindow::AfterDownload() {
    // The dial-up connection the program made is hung up first, after five
    // seconds the user may use to keep it.
    if (!hangUpAsked_ && WantsHangUp()) {
        hangUpAsked_ = true;
        StartCountdown(
            "disconnectCountdown", tr("Disconnecting in %1 seconds"), disconnectCountdown_,
            [this] {
                statusText_->setText(tr("Disconnecting..."));
                std::string error;
                if (!dialer_->HangUp(options_.rasEntry, error) && !error.empty()) {
                    log_->Append(tr("Dialer Error: %1\n").arg(QString::fromStdString(error)));
                }
                statusText_->setText(QString::fromStdString(session_->FinalStatus()));
                AfterDownload();
            },
            [this] { AfterDownload(); });
        return;
    }
    hangUpAsked_ = true;
    // Consumed on the first full pass, so a later call does not close the project again.
    const bool closeProject = std::exchange(closeWhenDone_, false);
    // A download the user stopped neither closes the program nor shuts the
    // computer down.
    if (session_->StoppedByUser()) {
        shutdownWhenDone_ = exitWhenDone_ = false;
    }
    // Only one follow-up runs, in this order: shutdown, the next queued project, exit, then
    // closing a scheduled project.
    if (shutdownWhenDone_) {
        // The user has ten seconds to keep the computer on (and the program
        // with its project).
        shutdownWhenDone_ = exitWhenDone_ = false;
        StartCountdown(
            "shutdownCountdown", tr("Shuting system down in %1 seconds"), shutdownCountdown_,
            [this] { ShutDownNow(); },
            [this] { statusText_->setText(tr("The shutdown was cancelled.")); });
    } else if (!queue_.empty()) {
        // Deferred through the event loop, so the current batch finishes before the next project
        // opens.
        QTimer::singleShot(0, this, &MainWindow::StartNextInList);
    } else if (exitWhenDone_) {
        exitWhenDone_ = false;
        QTimer::singleShot(0, this, &QWidget::close);
    } else if (closeProject) {
        CloseProject();  // a scheduled project, saved already
    }
}

void MainWindow::ShutDownNow() {
    // The options are written and the project closed before the system goes;
    // when it will not, the window closes instead.
    KeepPlacement();
    CloseProject();
    std::string why;
    if (!powerOff_->Start(why)) {
        log_->Append(
            tr("The computer could not be powered off: %1\n").arg(QString::fromStdString(why)));
        QTimer::singleShot(0, this, &QWidget::close);
    }
}

void MainWindow::UpdateCommands() {
    for (const auto& [command, action] : actions_) {
        // later_ commands and the three pane toggles keep whatever enabled state they have. This
        // loop never changes them.
        if (!later_.count(command) && command != kCmdShowProjects && command != kCmdShowContents &&
            command != kCmdShowLog) {
            action->setEnabled(CommandEnabled(command));
        }
    }
    if (QAction* pause = Action(kCmdPauseDownload)) {
        pause->setChecked(session_->Running() && session_->Paused());
    }
    // These check marks follow the contents panel and are cleared while no project is open.
    for (int command : {32777, 32870, 32871}) {
        if (QAction* action = Action(command)) {
            action->setChecked(projectOpen_ && contents_->Checked(command));
        }
    }
}

bool MainWindow::AutoSave() {
    if (!projectOpen_ || !hasFile_ || ExportPending()) {
        return false;
    }
    const bool saved = SaveProject(false);
    // After a save, a running download keeps the project marked as modified.
    modified_ = session_->Running();
    return saved;
}

bool MainWindow::AutoSaveRunning() const {
    return autoSave_->isActive();
}

void MainWindow::UpdateCaption() {
    setWindowTitle(WindowCaption(projectOpen_, project_.Settings().title));
}

bool MainWindow::OpenDropped(const QList<QUrl>& files) {
    // Only the first URL counts, and it must be a local file.
    if (files.isEmpty() || !files.first().isLocalFile()) {
        return false;
    }
    const QString path = files.first().toLocalFile();
    const QString suffix = QFileInfo(path).suffix();
    // The suffix is compared case-insensitively, so "Site.QVP" opens as a project.
    if (suffix.compare("qvp", Qt::CaseInsensitive) != 0 &&
        suffix.compare("qvt", Qt::CaseInsensitive) != 0) {
        statusText_->setText(tr("'%1' is no project: other files open in the browser view, "
                                "which comes with a later version.")
                                 .arg(QFileInfo(path).fileName()));
        return false;
    }
    return !session_->Running() && OpenProject(path);
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) {
        event->acceptProposedAction();
    }
}

void MainWindow::dropEvent(QDropEvent* event) {
    OpenDropped(event->mimeData()->urls());
    // The drop is accepted even when nothing opens.
    event->acceptProposedAction();
}

void MainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // With its icon in the notification area, a minimized window goes there
    // and leaves the task bar; the icon's Open brings it back.
    if (event->type() == QEvent::WindowStateChange && tray_ && isMinimized() &&
        QSystemTrayIcon::isSystemTrayAvailable()) {
        // The hide is deferred to the event loop rather than done inside the state-change handler.
        QTimer::singleShot(0, this, &QWidget::hide);
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    StopRecordingForClose();
    StopPrintForClose();
    if (ExportPending()) {
        // Closing ends the export (its output is not written) or its countdown.
        StopExportForClose();
    }
    // A running download is stopped, saved and unlocked without asking. Otherwise unsaved changes
    // are offered for saving.
    if (session_->Running()) {
        session_->StopForClose();
        session_->Wait();
        CloseSessionArchive();
        SaveProject(false);
        projectLock_.Release();
    } else if (modified_ && projectOpen_) {
        // Closing the window can be taken back: Cancel (or Escape) keeps it open.
        const int choice = choose_(tr("Do you want to save the changes of the project?"));
        // Cancel, or Yes followed by a failed save, keeps the window open. No closes without
        // saving.
        if (choice < 0 || (choice > 0 && !SaveProject(false))) {
            event->ignore();
            return;
        }
    }
    // A project kept encrypted is closed as at any close, and so packed.
    if (projectOpen_ &&
        (project_.Settings().encryptProjectFiles || project_.Settings().encryptDownloadedFiles)) {
        modified_ = false;
        CloseProject();
    }
    // Reached on every accepted close, after the project work above.
    KeepPlacement();
    event->accept();
}

}  // namespace qv

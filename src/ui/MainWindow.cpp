#include "ui/MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QDockWidget>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QSpinBox>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>

#include <ctime>
#include <filesystem>

#include "address/Address.h"
#include "app/CommandLine.h"
#include "app/SessionOptions.h"
#include "app/VersionCheck.h"
#include "contents/DownloadLog.h"
#include "contents/ProjectFile.h"
#include "engine/Fetcher.h"
#include "platform/SettingsStore.h"
#include "platform/SpecialFolders.h"
#include "project/LocalPath.h"
#include "ui/CommandRibbon.h"
#include "ui/DownloadInfoView.h"
#include "ui/LogPane.h"
#include "ui/QuickSettings.h"
#include "ui/SessionBridge.h"

namespace qv {

namespace {

constexpr const char* kProgramName = "Quarvel";

// The project file's questions and messages go to the window's own (message
// boxes, or the tests' stand-ins); its log lines to the log pane.
class WindowFileUi : public ProjectFileUi {
  public:
    using Asker = std::function<bool(const QString&)>;
    using Teller = std::function<void(const QString&)>;
    WindowFileUi(const Asker& ask, const Teller& tell, LogPane* log)
        : ask_(ask), tell_(tell), log_(log) {}
    void Error(const std::string& message) override { tell_(QString::fromStdString(message)); }
    bool Ask(const std::string& question) override {
        return ask_(QString::fromStdString(question));
    }
    void Log(const std::string& line) override {
        log_->Append(QString::fromStdString(line) + '\n');
    }

  private:
    const Asker& ask_;
    const Teller& tell_;
    LogPane* log_;
};

QDockWidget* MakePane(QMainWindow* window, const QString& title, QWidget* content) {
    auto* pane = new QDockWidget(title, window);
    pane->setObjectName(title);
    pane->setWidget(content);
    pane->setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetClosable |
                      QDockWidget::DockWidgetFloatable);
    window->addDockWidget(Qt::LeftDockWidgetArea, pane);
    return pane;
}

QWidget* Placeholder(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setEnabled(false);
    return label;
}

}  // namespace

QString WindowCaption(bool projectOpen, const std::string& title) {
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
      versionTimer_(new QTimer(this)) {
    versionTimer_->setSingleShot(true);
    versionTimer_->setInterval(2000);
    connect(versionTimer_, &QTimer::timeout, this, [this] { CheckVersion(false); });
    connect(autoSave_, &QTimer::timeout, this, &MainWindow::AutoSave);
    session_ = std::make_unique<DownloadSession>(project_, *bridge_);
    parser_ = std::make_unique<SessionParser>(*session_);
    session_->SetParser(parser_.get());
    // The session's news is shown at most about six times a second, whatever
    // its rate: the first item of a batch starts the wait, the rest join it.
    auto* settle = new QTimer(this);
    settle->setSingleShot(true);
    settle->setInterval(150);
    connect(settle, &QTimer::timeout, this, &MainWindow::OnSessionBatch);
    connect(bridge_.get(), &SessionBridge::arrived, settle, [settle] {
        if (!settle->isActive()) {
            settle->start();
        }
    });
    connect(info_, &DownloadInfoView::speedLevelChanged, this,
            [this](int level) { session_->SetSpeedLevel(level); });
    connect(info_, &DownloadInfoView::abortFile, this,
            [this](int slot) { session_->AbortFile(slot); });

    ask_ = [this](const QString& question) {
        return QMessageBox::question(this, kProgramName, question) == QMessageBox::Yes;
    };
    tell_ = [this](const QString& message) { QMessageBox::warning(this, kProgramName, message); };
    setObjectName("MainWindow");
    setAcceptDrops(true);
    setDockOptions(QMainWindow::AnimatedDocks | QMainWindow::AllowTabbedDocks);
    tabs_->addTab(Placeholder(tr("The browser view shows the project's pages here."), tabs_),
                  tr("Browser"));
    tabs_->addTab(info_, tr("Download Info"));
    setCentralWidget(tabs_);

    auto* projects = new QTreeWidget(this);
    projects->setHeaderHidden(true);
    auto* contents = new QTreeWidget(this);
    contents->setHeaderHidden(true);
    projectsPane_ = MakePane(this, tr("Projects"), projects);
    contentsPane_ = MakePane(this, tr("Contents"), contents);
    logPane_ = MakePane(this, tr("Log File"), log_);
    tabifyDockWidget(projectsPane_, contentsPane_);
    tabifyDockWidget(contentsPane_, logPane_);
    projectsPane_->raise();

    const QString exportWizard = tr("the export wizard");
    const QString printing = tr("printing");
    const QString projectList = tr("the project list");
    const QString contentsPanel = tr("the contents panel");
    const QString browserView = tr("the browser view");
    const QString settingsDialog = tr("the project settings dialog");

    QMenu* file = menuBar()->addMenu(tr("&File"));
    AddCommand(file, kCmdNew, tr("&New"), QKeySequence::New);
    AddCommand(file, kCmdOpen, tr("&Open..."), QKeySequence::Open);
    AddCommand(file, kCmdClose, tr("&Close"));
    AddLaterCommand(file, 32823, tr("&Delete Project"), projectList);
    file->addSeparator();
    AddCommand(file, kCmdSave, tr("&Save"), QKeySequence::Save);
    AddCommand(file, kCmdSaveAs, tr("Save &As..."));
    AddLaterCommand(file, 32860, tr("Export Project"), exportWizard);
    file->addSeparator();
    AddLaterCommand(file, 32869, tr("Print Web Site..."), printing);
    AddLaterCommand(file, 57607, tr("&Print One Page..."), printing);
    AddLaterCommand(file, 32795, tr("Print All Files in &Folder..."), printing);
    AddLaterCommand(file, 32825, tr("Print Contents Tree..."), printing);
    AddLaterCommand(file, 57605, tr("Page Se&tup..."), printing);
    file->addSeparator();
    AddCommand(file, kCmdExit, tr("E&xit"), QKeySequence::Quit);

    QMenu* edit = menuBar()->addMenu(tr("&Edit"));
    AddLaterCommand(edit, 57643, tr("&Undo"), contentsPanel);
    AddLaterCommand(edit, 57635, tr("Cu&t"), contentsPanel);
    AddLaterCommand(edit, 57634, tr("&Copy"), contentsPanel);
    AddLaterCommand(edit, 57637, tr("&Paste"), contentsPanel);
    AddLaterCommand(edit, 57636, tr("&Find..."), contentsPanel);

    QMenu* download = menuBar()->addMenu(tr("&Download"));
    AddCommand(download, kCmdStartDownload, tr("Start &Download"), QKeySequence("Ctrl+D"));
    AddCommand(download, kCmdPauseDownload, tr("Pa&use Download"))->setCheckable(true);
    AddCommand(download, kCmdStopDownload, tr("&Stop Download"));
    QMenu* choices = download->addMenu(tr("Start Choices"));
    const QString chooser = tr("the download type choices");
    AddLaterCommand(choices, 32885, tr("New download"), chooser);
    AddLaterCommand(choices, 32887, tr("Continue download"), chooser);
    AddLaterCommand(choices, 32889, tr("Download only selected files"), chooser);
    AddLaterCommand(choices, 32891, tr("Download only files that failed before"), chooser);
    AddLaterCommand(choices, 32893, tr("Download only incomplete files"), chooser);
    download->addSeparator();
    AddLaterCommand(download, 32796, tr("Preview &website"), tr("the preview"));
    AddLaterCommand(download, 32841, tr("Download Branch"), contentsPanel);
    AddCommand(download, kCmdConvertLinks, tr("&Convert Links"));
    AddLaterCommand(download, 32866, tr("Convert this Branch links"), contentsPanel);
    download->addSeparator();
    AddLaterCommand(download, 32799, tr("&Project Settings..."), settingsDialog);
    AddLaterCommand(download, 32867, tr("Browse Downloaded Files"), browserView);
    AddLaterCommand(download, 32850, tr("Show Download Report"), browserView);

    QMenu* tree = menuBar()->addMenu(tr("&Contents"));
    AddLaterCommand(tree, 32776, tr("Add URL Filter..."), contentsPanel);
    AddLaterCommand(tree, 32777, tr("Select for next Download"), contentsPanel);
    AddLaterCommand(tree, 32775, tr("Add &Folder..."), contentsPanel);
    AddLaterCommand(tree, 32772, tr("Add &Link..."), contentsPanel);
    AddLaterCommand(tree, 32773, tr("&Delete Folder / Link..."), contentsPanel);
    AddLaterCommand(tree, 32774, tr("Node P&roperties..."), contentsPanel);
    tree->addSeparator();
    AddLaterCommand(tree, 32805, tr("&Expand Contents Tree"), contentsPanel);
    AddLaterCommand(tree, 32806, tr("Co&llapse Contents Tree"), contentsPanel);
    AddLaterCommand(tree, 32807, tr("&Go to Contents Root"), contentsPanel);
    AddLaterCommand(tree, 32808, tr("&Update Contents Tree"), contentsPanel);
    AddLaterCommand(tree, 32809, tr("&Delete Contents Tree"), contentsPanel);
    AddLaterCommand(tree, 32870, tr("Show Site Structure"), contentsPanel);
    AddLaterCommand(tree, 32871, tr("Show Site Map"), contentsPanel);

    QMenu* view = menuBar()->addMenu(tr("&View"));
    for (auto [command, pane] :
         {std::pair{kCmdShowProjects, projectsPane_}, std::pair{kCmdShowContents, contentsPane_},
          std::pair{kCmdShowLog, logPane_}}) {
        QAction* toggle = pane->toggleViewAction();
        toggle->setData(command);
        view->addAction(toggle);
        actions_[command] = toggle;
    }
    view->addSeparator();
    AddLaterCommand(view, 32916, tr("Maximize Browser"), browserView);
    AddLaterCommand(view, 32802, tr("&Go To"), browserView);
    AddLaterCommand(view, 32863, tr("F&ind in Contents"), browserView);
    AddLaterCommand(view, 32840, tr("Work Offline"), browserView);
    AddLaterCommand(view, 32910, tr("Use Ribbon interface"), tr("the ribbon"));

    QMenu* tools = menuBar()->addMenu(tr("&Tools"));
    AddLaterCommand(tools, 32767, tr("Program &Options..."), tr("the options dialog"));
    AddLaterCommand(tools, 32815, tr("&Schedule..."), tr("the scheduler"));
    AddLaterCommand(tools, 32881, tr("Customi&ze..."), tr("the tool bar customisation"));
    AddLaterCommand(tools, 34022, tr("Copy to iPhone / iPad"), tr("the copy to a device"));
    AddLaterCommand(tools, 32900, tr("Select Visual Theme"), tr("the themes"));
    AddLaterCommand(tools, 32920, tr("Select Language"), tr("the language files"));

    QMenu* help = menuBar()->addMenu(tr("&Help"));
    AddLaterCommand(help, 57667, tr("Help &Topics"), tr("the help file"));
    AddLaterCommand(help, 32875, tr("Tip of the day..."), tr("the tips"));
    AddCommand(help, kCmdCheckVersion, tr("Check for new version"));
    help->addSeparator();
    AddCommand(help, kCmdAbout, tr("&About Quarvel..."));

    if (options_.useRibbonUi) {
        BuildRibbon();
    } else {
        BuildClassicBars();
    }
    ShowQuickSettings();
    AddTrayIcon();

    statusBar()->addWidget(statusText_, 1);
    statusText_->setText(tr("Ready"));

    // The session's end is seen within a quarter of a second.
    auto* watch = new QTimer(this);
    watch->setInterval(250);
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
    if (versionFetch_) {
        versionFetch_->stop.Stop();
    }
    if (versionThread_.joinable()) {
        versionThread_.join();
    }
    session_->StopForClose();
    session_->Wait();
    session_->SetParser(nullptr);
}

QAction* MainWindow::AddCommand(QMenu* menu, int command, const QString& text,
                                const QKeySequence& keys) {
    // The window owns its commands: the menus and the ribbon only show them.
    auto* action = new QAction(text, this);
    menu->addAction(action);
    addAction(action);
    action->setData(command);
    if (!keys.isEmpty()) {
        action->setShortcut(keys);
    }
    connect(action, &QAction::triggered, this, [this, command] { RunCommand(command); });
    actions_[command] = action;
    return action;
}

void MainWindow::AddLaterCommand(QMenu* menu, int command, const QString& text,
                                 const QString& part) {
    auto* action = new QAction(text, this);
    menu->addAction(action);
    action->setData(command);
    action->setEnabled(false);
    const QString why = tr("Not available yet: %1 comes with a later version.").arg(part);
    action->setToolTip(why);
    action->setStatusTip(why);
    menu->setToolTipsVisible(true);
    actions_[command] = action;
    later_[command] = why;
}

QAction* MainWindow::Action(int command) const {
    const auto it = actions_.find(command);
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

bool MainWindow::CommandEnabled(int command) const {
    if (later_.count(command)) {
        return false;
    }
    const bool running = session_->Running();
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
            return hasStart && (!running || session_->Paused());
        case kCmdPauseDownload:
        case kCmdStopDownload:
            return running;
        case kCmdConvertLinks:
            return projectOpen_ && !running;
        case kCmdCheckVersion:
            return !versionThread_.joinable() || !versionFetch_;
        case kCmdExit:
        case kCmdAbout:
        case kCmdShowProjects:
        case kCmdShowContents:
        case kCmdShowLog:
            return true;
        default:
            return false;
    }
}

bool MainWindow::RunCommand(int command) {
    if (!CommandEnabled(command)) {
        return false;
    }
    switch (command) {
        case kCmdNew: {
            bool ok = false;
            const QString address = QInputDialog::getText(
                this, tr("New Project"), tr("Start address of the site to download:"),
                QLineEdit::Normal, "https://", &ok);
            if (!ok || address.trimmed().isEmpty()) {
                return true;
            }
            const QString folder = QFileDialog::getExistingDirectory(
                this, tr("Download Folder"), QString::fromStdString(DocumentsFolder()));
            if (!folder.isEmpty()) {
                NewProject(address.trimmed(), folder);
            }
            break;
        }
        case kCmdOpen: {
            const QString path = QFileDialog::getOpenFileName(
                this, tr("Open"), {}, tr("Quarvel Projects (*.qvp);;Templates (*.qvt)"));
            if (!path.isEmpty()) {
                OpenProject(path);
            }
            break;
        }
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
        case kCmdStartDownload:
            StartDownload();
            break;
        case kCmdPauseDownload:
            session_->Pause(!session_->Paused());
            break;
        case kCmdStopDownload:
            session_->Stop();
            break;
        case kCmdConvertLinks:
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
            Pane(command)->setVisible(!Pane(command)->isVisible());
            break;
        default:
            return false;
    }
    UpdateCommands();
    return true;
}

void MainWindow::RunCommandLine(const QStringList& words) {
    std::vector<std::string> args;
    for (const QString& word : words) {
        args.push_back(word.toStdString());
    }
    const CommandLine line = ParseArguments(args, QDir::currentPath().toStdString());
    if (!line.projectGiven || session_->Running()) {
        return;
    }
    if (!OpenProject(QString::fromStdString(line.fileName))) {
        return;  // the messages were shown; -D and -CONV do nothing then
    }
    exitWhenDone_ = line.ExitWhenDone();
    shutdownWhenDone_ = line.ShutdownWhenDone();
    if (line.download) {
        StartDownload();
    } else if (line.convert) {
        RunCommand(kCmdConvertLinks);
    }
}

void MainWindow::NewProject(const QString& address, const QString& folder) {
    CloseProject();
    ProjectSettings& s = project_.Settings();
    const SettingsDefaults defaults = options_.ProjectDefaults(DocumentsFolder());
    s.Reset(&defaults);
    const std::string start = address.toStdString();
    s.startUrls[0] = start;
    s.urlCount = 1;
    s.singleUrl = 1;
    s.projectDir = InternalPath(folder.toStdString());
    if (s.projectDir.empty() || s.projectDir.back() != '\\') {
        s.projectDir += '\\';
    }
    s.title = ProjectTitleOf(start);
    projectPath_ = ProposedProjectPath(s);
    projectOpen_ = true;
    modified_ = true;  // not saved yet
    if (options_.autoSaveTime) {
        autoSave_->start(options_.AutoSaveMinutes() * 60 * 1000);
    }
    session_->SetStartMode(kNewDownload);
    ShowQuickSettings();
    UpdateCaption();
    UpdateCommands();
}

bool MainWindow::OpenProject(const QString& path) {
    CloseProject();
    WindowFileUi ui(ask_, tell_, log_);
    std::string documentPath;
    if (!OpenDocument(path.toStdString(), project_.Settings(), project_.Tree(),
                      options_.backupProject != 0, ui, documentPath)) {
        UpdateCommands();
        return false;
    }
    projectPath_ = documentPath;
    project_.SetFile(projectPath_);
    projectOpen_ = true;
    modified_ = false;
    hasFile_ = true;
    if (options_.autoSaveTime) {
        autoSave_->start(options_.AutoSaveMinutes() * 60 * 1000);
    }
    if (options_.checkUpdates && IsVersionCheckDue(options_, std::time(nullptr))) {
        versionTimer_->start();
    }
    session_->ChooseStartMode(nullptr);
    ShowQuickSettings();
    UpdateCaption();
    UpdateCommands();
    return true;
}

bool MainWindow::SaveProject(bool ask) {
    if (!projectOpen_) {
        return false;
    }
    std::string path = projectPath_;
    if (ask || path.empty()) {
        const QString chosen = QFileDialog::getSaveFileName(
            this, tr("Save As"), QString::fromStdString(path), tr("Quarvel Projects (*.qvp)"));
        if (chosen.isEmpty()) {
            return false;
        }
        path = chosen.toStdString();
    }
    WindowFileUi ui(ask_, tell_, log_);
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    // A running download waits only where it needs the tree.
    std::lock_guard lock(project_.TreeLock());
    if (!SaveProjectFile(path, project_.Settings(), project_.Tree(), options_.backupProject != 0,
                         ui)) {
        return false;
    }
    projectPath_ = path;
    project_.SetFile(path);
    modified_ = false;
    hasFile_ = true;
    statusText_->setText(tr("Saved %1").arg(QString::fromStdString(path)));
    return true;
}

void MainWindow::CloseProject() {
    if (!projectOpen_) {
        return;
    }
    session_->StopForClose();
    session_->Wait();
    if (modified_ && ask_(tr("Do you want to save the changes of the project?"))) {
        SaveProject(false);
    }
    project_.Settings().Reset(nullptr);
    project_.Tree().DeleteAll();
    projectPath_.clear();
    projectOpen_ = false;
    wasRunning_ = false;
    modified_ = false;
    hasFile_ = false;
    autoSave_->stop();
    ShowQuickSettings();
    UpdateCaption();
    UpdateCommands();
}

void MainWindow::StartDownload() {
    if (session_->Running() && session_->Paused()) {
        session_->Pause(false);
        return;
    }
    const ProjectSettings& s = project_.Settings();
    session_->Transfer().options = TransferOptionsFrom(options_);
    info_->SetFileLimit(s.limitFileCount != 0, s.maxFileCount);
    log_->Replace({});
    tabs_->setCurrentWidget(info_);
    logPane_->raise();
    session_->StartDownload(nullptr);
    wasRunning_ = true;
    statusText_->setText(tr("Downloading..."));
}

void MainWindow::OnSessionBatch() {
    const SessionBridge::Batch batch = bridge_->Take();
    for (const DownloadEvent& event : batch.events) {
        info_->HandleEvent(event);
    }
    for (const std::string& line : batch.logLines) {
        log_->Append(QString::fromStdString(line) + '\n');
    }
    info_->Refresh();
    if (wasRunning_ && !session_->Running()) {
        // The session ended: its changes go into the project, which is saved.
        wasRunning_ = false;
        session_->Wait();
        statusText_->setText(QString::fromStdString(session_->FinalStatus()));
        SaveProject(false);
        if (shutdownWhenDone_) {
            // The options are written and the project closed before the
            // system goes; when it will not, the window closes instead.
            shutdownWhenDone_ = exitWhenDone_ = false;
            KeepPlacement();
            CloseProject();
            std::string why;
            if (!powerOff_->Start(why)) {
                log_->Append(tr("The computer could not be powered off: %1\n")
                                 .arg(QString::fromStdString(why)));
                QTimer::singleShot(0, this, &QWidget::close);
            }
        } else if (exitWhenDone_) {
            exitWhenDone_ = false;
            QTimer::singleShot(0, this, &QWidget::close);
        }
    }
    UpdateCommands();
}

void MainWindow::UpdateCommands() {
    for (const auto& [command, action] : actions_) {
        if (!later_.count(command) && command != kCmdShowProjects && command != kCmdShowContents &&
            command != kCmdShowLog) {
            action->setEnabled(CommandEnabled(command));
        }
    }
    if (QAction* pause = Action(kCmdPauseDownload)) {
        pause->setChecked(session_->Running() && session_->Paused());
    }
}

std::array<QWidget*, 3> MainWindow::MakeQuickSettings() {
    // Three groups: the connections; the level limits; time-out, retries, pause.
    std::array<QWidget*, 3> groups{};
    for (QWidget*& group : groups) {
        group = new QWidget(this);
        auto* row = new QHBoxLayout(group);
        row->setContentsMargins(0, 0, 0, 0);
    }
    const auto number = [&](QWidget* group, int command, const QString& label) {
        auto* field = new QSpinBox(group);
        const QuickRange range = RangeOf(static_cast<QuickSetting>(command));
        field->setRange(range.low, range.high);
        field->setKeyboardTracking(false);
        field->setToolTip(label.trimmed());
        if (!label.isEmpty()) {
            group->layout()->addWidget(new QLabel(label, group));
        }
        group->layout()->addWidget(field);
        connect(field, &QSpinBox::valueChanged, this, [this, command](int value) {
            if (projectOpen_ &&
                ApplyQuickSetting(project_.Settings(), static_cast<QuickSetting>(command), value)) {
                modified_ = true;
            }
            ShowQuickSettings();  // a refused value goes back to the project's
        });
        quickFields_[command] = field;
    };
    const auto check = [&](QWidget* group, int command, const QString& label) {
        auto* box = new QCheckBox(label, group);
        group->layout()->addWidget(box);
        connect(box, &QCheckBox::toggled, this, [this, command](bool on) {
            if (projectOpen_ && ApplyQuickSetting(project_.Settings(),
                                                  static_cast<QuickSetting>(command), on ? 1 : 0)) {
                modified_ = true;
            }
            ShowQuickSettings();
        });
        quickFields_[command] = box;
    };
    number(groups[0], kQuickThreads, tr("Number of Connections (1-100): "));
    check(groups[1], kQuickLimitLevels, tr("Limit Site Links     : "));
    number(groups[1], kQuickMaxLevels, {});
    check(groups[1], kQuickLimitOffsiteLevels, tr("Limit Offsite Links: "));
    number(groups[1], kQuickMaxOffsiteLevels, {});
    number(groups[2], kQuickTimeout, tr("Timeout (sec): "));
    number(groups[2], kQuickRetries, tr("Retries          :"));
    number(groups[2], kQuickPause, tr("Pause (sec)    : "));
    return groups;
}

void MainWindow::BuildClassicBars() {
    QToolBar* bar = addToolBar(tr("Standard"));
    bar->setObjectName("Standard");
    for (int command :
         {kCmdNew, kCmdOpen, kCmdSave, kCmdStartDownload, kCmdPauseDownload, kCmdStopDownload}) {
        bar->addAction(actions_[command]);
    }
    addToolBarBreak();
    QToolBar* quick = addToolBar(tr("Download"));
    quick->setObjectName("Download");
    const auto groups = MakeQuickSettings();
    for (std::size_t i = 0; i < groups.size(); ++i) {
        if (i > 0) {
            quick->addSeparator();
        }
        quick->addWidget(groups[i]);
    }
}

void MainWindow::BuildRibbon() {
    auto* ribbon = new CommandRibbon([this](int command) { return Action(command); }, this);
    auto* main = new QMenu(ribbon);
    for (int command : std::initializer_list<int>{kCmdNew, kCmdOpen, kCmdSave, kCmdSaveAs, 32860}) {
        main->addAction(Action(command));
    }
    QMenu* print = main->addMenu(tr("&Print"));
    for (int command : {32869, 57607, 32795, 32825, 57605}) {
        print->addAction(Action(command));
    }
    for (int command : std::initializer_list<int>{kCmdClose, 32823}) {
        main->addAction(Action(command));
    }
    main->addSeparator();
    main->addAction(Action(32767));
    main->addAction(Action(kCmdExit));
    ribbon->SetApplicationMenu(main);

    auto* choices = new QMenu(ribbon);
    for (int command : {32885, 32887, 32889, 32891, 32893}) {
        choices->addAction(Action(command));
    }
    // The ribbon's own names for its buttons; the menus keep theirs.
    const std::pair<int, QString> kRibbonNames[] = {
        {kCmdNew, tr("New Project")},
        {kCmdOpen, tr("Open")},
        {32860, tr("Export")},
        {32823, tr("Delete")},
        {32799, tr("Project Settings")},
        {kCmdStartDownload, tr("Start Download")},
        {kCmdStopDownload, tr("Stop")},
        {kCmdPauseDownload, tr("Pause")},
        {kCmdPreview, tr("Preview")},
        {32867, tr("Browse Files")},
        {57636, tr("Find")},
        {32774, tr("Properties")},
        {34022, tr("Copy to iPhone / iPad")},
        {32767, tr("Program Options")},
        {32815, tr("Schedule")},
        {kCmdConvertLinks, tr("Convert Links")},
        {32850, tr("Show Report")},
        {57667, tr("Help Topics")},
        {32875, tr("Tip of the day")},
        {kCmdCheckVersion, tr("Check Version")},
        {57637, tr("Paste")},
        {57635, tr("Cut")},
        {57634, tr("Copy")},
        {32776, tr("Add URL Filter")},
        {32777, tr("Select for Download")},
        {32841, tr("Download Branch")},
        {32775, tr("Add Folder")},
        {32772, tr("Add Link")},
        {32773, tr("Delete Folder / Link")},
        {32916, tr("Maximize Browser")},
        {kCmdShowProjects, tr("Projects")},
        {kCmdShowContents, tr("Contents")},
        {kCmdShowLog, tr("Log File")},
        {32900, tr("Select Visual Theme")},
        {32920, tr("Select Language")},
    };
    for (const auto& [command, name] : kRibbonNames) {
        if (QAction* action = Action(command)) {
            action->setIconText(name);
        }
    }
    QWidget* home = ribbon->AddCategory(tr("Home"));
    ribbon->AddPanel(home, tr("Project"), {kCmdNew, kCmdOpen, 32860, 32823, 32799});
    ribbon->AddPanel(home, tr("Download"),
                     {kCmdStartDownload, kCmdStopDownload, kCmdPauseDownload, kCmdPreview},
                     choices);
    ribbon->AddPanel(home, tr("Browse"), {32867, 57636, 32774, 34022});
    ribbon->AddPanel(home, tr("Tools"), {32767, 32815, kCmdConvertLinks, 32850});
    ribbon->AddPanel(home, tr("Help"), {57667, 32875, kCmdCheckVersion});

    QWidget* download = ribbon->AddCategory(tr("Download"));
    ribbon->AddPanel(download, tr("Download"),
                     {kCmdStartDownload, kCmdStopDownload, kCmdPauseDownload, kCmdPreview},
                     choices);
    const auto groups = MakeQuickSettings();
    ribbon->AddPanel(download, tr("Speed"), groups[0]);
    ribbon->AddPanel(download, tr("Level Limits"), groups[1]);
    ribbon->AddPanel(download, tr("Connection"), groups[2]);

    QWidget* advanced = ribbon->AddCategory(tr("Advanced"));
    ribbon->AddPanel(advanced, tr("Clipboard"), {57637, 57635, 57634});
    ribbon->AddPanel(advanced, tr("Download"), {32776, 32777, 32841});
    ribbon->AddPanel(advanced, tr("Contents"), {32775, 32772, 32773});
    ribbon->AddPanel(advanced, tr("View"),
                     {32916, kCmdShowProjects, kCmdShowContents, kCmdShowLog});
    ribbon->AddPanel(advanced, tr("Theme"), {32900, 32920});
    // The menu bar goes; the commands, which the window owns, stay.
    setMenuWidget(ribbon);
    ribbon_ = ribbon;
}

QWidget* MainWindow::QuickField(int command) const {
    const auto it = quickFields_.find(command);
    return it == quickFields_.end() ? nullptr : it->second;
}

void MainWindow::ShowQuickSettings() {
    const ProjectSettings& s = project_.Settings();
    for (const auto& [command, field] : quickFields_) {
        const QSignalBlocker quiet(field);
        field->setEnabled(projectOpen_);
        const int value = projectOpen_ ? QuickValue(s, static_cast<QuickSetting>(command)) : 0;
        if (auto* box = qobject_cast<QCheckBox*>(field)) {
            box->setChecked(value != 0);
        } else if (auto* spin = qobject_cast<QSpinBox*>(field)) {
            spin->setValue(value);
        }
    }
    if (projectOpen_) {
        QuickField(kQuickMaxLevels)->setEnabled(s.limitLevels != 0);
        QuickField(kQuickMaxOffsiteLevels)->setEnabled(s.limitOffsiteLevels != 0);
    }
}

void MainWindow::AddTrayIcon() {
    if (!options_.useTray || !QSystemTrayIcon::isSystemTrayAvailable()) {
        return;
    }
    auto* tray = new QSystemTrayIcon(windowIcon(), this);
    auto* menu = new QMenu(this);
    menu->addAction(tr("Open"), this, [this] {
        showNormal();
        raise();
        activateWindow();
    });
    for (int command : {kCmdStartDownload, kCmdPauseDownload, kCmdStopDownload, kCmdExit}) {
        menu->addAction(actions_[command]);
    }
    tray->setContextMenu(menu);
    tray->setToolTip(kProgramName);
    connect(tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason why) {
        if (why == QSystemTrayIcon::Trigger || why == QSystemTrayIcon::DoubleClick) {
            showNormal();
            raise();
            activateWindow();
        }
    });
    tray->show();
}

void MainWindow::RestorePlacement() {
    const DesktopPlacement& d = options_.desktop;
    if (d.right > d.left && d.bottom > d.top) {
        setGeometry(d.left, d.top, d.right - d.left, d.bottom - d.top);
    }
    const auto store = OpenSettingsStore();
    restoreState(store->value("Workspace/State").toByteArray());
    if (d.showState == 3) {
        setWindowState(windowState() | Qt::WindowMaximized);
    }
}

void MainWindow::KeepPlacement() {
    DesktopPlacement& d = options_.desktop;
    d.showState = isMaximized() ? 3 : 1;
    const QRect normal = isMaximized() ? normalGeometry() : geometry();
    d.left = normal.left();
    d.top = normal.top();
    d.right = normal.right() + 1;
    d.bottom = normal.bottom() + 1;
    const auto store = OpenSettingsStore();
    store->setValue("Workspace/State", saveState());
    options_.Save(*store, nullptr);  // the passwords stay where they are kept
}

bool MainWindow::AutoSave() {
    if (!projectOpen_ || !hasFile_) {
        return false;
    }
    const bool saved = SaveProject(false);
    modified_ = session_->Running();
    return saved;
}

bool MainWindow::CheckVersion(bool fromMenu) {
    if (versionFetch_) {
        return false;  // one runs
    }
    if (versionThread_.joinable()) {
        versionThread_.join();  // the last one has ended
    }
    std::string address = options_.versionCheckAddress.empty() ? kDefaultVersionCheckAddress
                                                               : options_.versionCheckAddress;
    if (address.back() != '/') {
        address += '/';
    }
    address += kVersionFileName;
    static const ProjectSettings kPlainSettings;
    versionFetch_ = std::make_shared<FetchContext>(kPlainSettings, *bridge_);
    versionFetch_->options = TransferOptionsFrom(options_);
    versionThread_ = std::thread([this, fetch = versionFetch_, address, fromMenu] {
        Fetcher fetcher(*fetch);
        std::string text;
        // A version description is small: a longer answer is no description.
        const bool read = fetcher.GetToText(address, text, std::size_t(1) << 20);
        if (!fetch->stop.Stopped()) {
            QMetaObject::invokeMethod(
                this, [this, fromMenu, read, text] { ShowVersionAnswer(fromMenu, read, text); },
                Qt::QueuedConnection);
        }
    });
    UpdateCommands();
    return true;
}

void MainWindow::ShowVersionAnswer(bool fromMenu, bool read, const std::string& text) {
    versionFetch_.reset();
    UpdateCommands();
    const VersionDescription offered = read ? ReadVersionDescription(text) : VersionDescription{};
    if (!offered.valid) {
        if (fromMenu) {
            tell_(tr("The version information could not be read."));
        }
        return;
    }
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

bool MainWindow::AutoSaveRunning() const {
    return autoSave_->isActive();
}

void MainWindow::UpdateCaption() {
    setWindowTitle(WindowCaption(projectOpen_, project_.Settings().title));
}

bool MainWindow::OpenDropped(const QList<QUrl>& files) {
    if (files.isEmpty() || !files.first().isLocalFile()) {
        return false;
    }
    const QString path = files.first().toLocalFile();
    const QString suffix = QFileInfo(path).suffix();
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
    event->acceptProposedAction();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (session_->Running()) {
        session_->StopForClose();
        session_->Wait();
        SaveProject(false);
    } else if (modified_ && projectOpen_ &&
               ask_(tr("Do you want to save the changes of the project?"))) {
        SaveProject(false);
    }
    KeepPlacement();
    event->accept();
}

}  // namespace qv

// The window's command surface: the menus with every command, the ribbon or
// the tool bars, the quick settings' fields and the notification-area icon.
#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QDockWidget>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QSpinBox>
#include <QToolBar>

#include "ui/CommandRibbon.h"
#include "ui/LanguageTexts.h"
#include "ui/MainWindow.h"
#include "ui/QuickSettings.h"
#include "ui/TrayIcon.h"

namespace qv {

void MainWindow::BuildMenus() {
    const QString contentsPanel = tr("the contents panel's clipboard");
    const QString browserView = tr("the browser view");

    QMenu* file = menuBar()->addMenu(tr("&File"));
    AddCommand(file, kCmdNew, tr("&New"), QKeySequence::New);
    AddCommand(file, kCmdOpen, tr("&Open..."), QKeySequence::Open);
    AddCommand(file, kCmdClose, tr("&Close"));
    AddCommand(file, kCmdDeleteProject, tr("&Delete Project"));
    file->addSeparator();
    AddCommand(file, kCmdSave, tr("&Save"), QKeySequence::Save);
    AddCommand(file, kCmdSaveAs, tr("Save &As..."));
    AddCommand(file, kCmdExport, tr("Export Project"));
    file->addSeparator();
    AddCommand(file, kCmdPrintSite, tr("Print Web Site..."));
    AddCommand(file, kCmdPrintPage, tr("&Print One Page..."), QKeySequence::Print);
    AddCommand(file, kCmdPrintFolder, tr("Print All Files in &Folder..."));
    AddCommand(file, kCmdPrintTree, tr("Print Contents Tree..."));
    AddCommand(file, kCmdPageSetup, tr("Page Se&tup..."));
    file->addSeparator();
    // The window keeps this menu: the ribbon's shows it too, after the menu bar is gone.
    recentMenu_ = new QMenu(tr("Recent Projects"), this);
    file->addMenu(recentMenu_);
    // One slot per possible recent file, numbered from kCmdRecentFirst upward, each created with
    // no text. UpdateRecentMenu gives the used slots their text and hides the rest.
    for (int i = 0; i < kRecentFileCount; ++i) {
        AddCommand(recentMenu_, kCmdRecentFirst + i, {});
    }
    // Runs once here so the slots already have their texts and visibility before the menu is first
    // opened.
    UpdateRecentMenu();
    file->addSeparator();
    AddCommand(file, kCmdExit, tr("E&xit"), QKeySequence::Quit);
    // Shown by the notification-area icon's menu only.
    AddCommand(nullptr, kCmdShowWindow, tr("Open"));

    QMenu* edit = menuBar()->addMenu(tr("&Edit"));
    // AddLaterCommand makes this entry disabled, leaves it unconnected to RunCommand and gives it
    // a tooltip built from contentsPanel. The Edit commands show the text "the contents panel's
    // clipboard" in that message.
    AddLaterCommand(edit, 57643, tr("&Undo"), contentsPanel);
    AddLaterCommand(edit, 57635, tr("Cu&t"), contentsPanel);
    AddLaterCommand(edit, 57634, tr("&Copy"), contentsPanel);
    AddLaterCommand(edit, 57637, tr("&Paste"), contentsPanel);
    AddCommand(edit, 57636, tr("&Find..."), QKeySequence::Find);

    QMenu* download = menuBar()->addMenu(tr("&Download"));
    AddCommand(download, kCmdStartDownload, tr("Start &Download"), QKeySequence("Ctrl+D"));
    // AddCommand returns the action it made, so it can be made checkable in the same statement.
    AddCommand(download, kCmdPauseDownload, tr("Pa&use Download"))->setCheckable(true);
    AddCommand(download, kCmdStopDownload, tr("&Stop Download"));
    QMenu* choices = download->addMenu(tr("Start Choices"));
    AddCommand(choices, 32885, tr("New download"));
    AddCommand(choices, 32887, tr("Continue download"));
    AddCommand(choices, 32889, tr("Download only selected files"));
    AddCommand(choices, 32891, tr("Download only files that failed before"));
    AddCommand(choices, 32893, tr("Download only incomplete files"));
    // Which kinds the project allows is worked out when the menu opens.
    connect(choices, &QMenu::aboutToShow, this, &MainWindow::ReadStartChoices);
    download->addSeparator();
    AddLaterCommand(download, 32796, tr("Preview &website"), tr("the preview"));
    AddCommand(download, 32841, tr("Download Branch"));
    AddCommand(download, kCmdConvertLinks, tr("&Convert Links"));
    AddCommand(download, 32866, tr("Convert this Branch links"));
    download->addSeparator();
    AddCommand(download, kCmdProjectSettings, tr("&Project Settings..."));
    AddCommand(download, kCmdBrowseFiles, tr("Browse Downloaded Files"));
    AddCommand(download, kCmdShowReport, tr("Show Download Report"));
    AddCommand(download, kCmdCheckCopy, tr("Check the Copy..."));
    AddCommand(download, kCmdWhatChanged, tr("What Changed..."));

    QMenu* tree = menuBar()->addMenu(tr("&Contents"));
    AddCommand(tree, 32776, tr("Add URL Filter..."));
    AddCommand(tree, 32777, tr("Select for next Download"))->setCheckable(true);
    AddCommand(tree, 32775, tr("Add &Folder..."));
    AddCommand(tree, 32772, tr("Add &Link..."));
    AddCommand(tree, 32773, tr("&Delete Folder / Link..."));
    AddCommand(tree, 32774, tr("Node P&roperties..."));
    tree->addSeparator();
    AddCommand(tree, 32805, tr("&Expand Contents Tree"));
    AddCommand(tree, 32806, tr("Co&llapse Contents Tree"));
    AddCommand(tree, 32807, tr("&Go to Contents Root"));
    AddCommand(tree, 32808, tr("&Update Contents Tree"));
    AddCommand(tree, 32809, tr("&Delete Contents Tree"));
    AddCommand(tree, 32870, tr("Show Site Structure"))->setCheckable(true);
    AddCommand(tree, 32871, tr("Show Site Map"))->setCheckable(true);

    QMenu* view = menuBar()->addMenu(tr("&View"));
    // The dock panes' own toggle actions serve as the show commands, so ticking one shows or hides
    // its pane by Qt's own means rather than through RunCommand. Each is tagged with its command
    // number and stored in actions_ so the ribbon can find it like any other command.
    for (auto [command, pane] :
         {std::pair{kCmdShowProjects, projectsPane_}, std::pair{kCmdShowContents, contentsPane_},
          std::pair{kCmdShowLog, logPane_}}) {
        QAction* toggle = pane->toggleViewAction();
        toggle->setData(command);
        view->addAction(toggle);
        actions_[command] = toggle;
    }
    view->addSeparator();
    QMenu* browse = view->addMenu(tr("&Browser"));
    AddCommand(browse, kCmdGoBack, tr("Go Back (Alt + Left Arrow)"), QKeySequence::Back);
    AddCommand(browse, kCmdGoForward, tr("Go Forward (Alt + Right Arrow)"), QKeySequence::Forward);
    AddCommand(browse, kCmdRefreshView, tr("Refresh View (Alt + R)"), QKeySequence("Alt+R"));
    AddCommand(browse, kCmdStopBrowsing, tr("Stop Browsing"));
    AddCommand(browse, kCmdHome, tr("Home"));
    AddCommand(browse, kCmdFontSize, tr("Font Si&ze \tCtrl + Alt + Z"), QKeySequence("Ctrl+Alt+Z"));
    AddCommand(browse, kCmdAddressBar, tr("Address bar"));
    AddCommand(browse, kCmdLoadUrl, tr("Load this URL"));
    AddCommand(browse, kCmdGoToBookmarks, tr("Go To / Bookmarks"));
    AddCommand(browse, kCmdRecordPages, tr("Record Pages You Browse"))->setCheckable(true);
    AddLaterCommand(view, 32916, tr("Maximize Browser"), browserView);
    AddCommand(view, kCmdGoTo, tr("&Go To \tCtrl + G"), QKeySequence("Ctrl+G"));
    AddCommand(view, kCmdFindInContents, tr("F&ind in Contents"));
    AddCommand(view, kCmdWorkOffline, tr("Work Offline"))->setCheckable(true);
    QAction* ribbon = AddCommand(view, kCmdUseRibbon, tr("Use Ribbon interface"));
    ribbon->setCheckable(true);
    // A nonzero useRibbonUi counts as on, so the entry starts ticked when the ribbon is the chosen
    // interface.
    ribbon->setChecked(options_.useRibbonUi != 0);

    QMenu* tools = menuBar()->addMenu(tr("&Tools"));
    AddCommand(tools, kCmdProgramOptions, tr("Program &Options..."));
    AddCommand(tools, kCmdSchedule, tr("&Schedule..."));
    AddLaterCommand(tools, 32881, tr("Customi&ze..."), tr("the tool bar customisation"));
    AddLaterCommand(tools, 34022, tr("Copy to iPhone / iPad"), tr("the copy to a device"));
    BuildLookMenus(tools);

    QMenu* help = menuBar()->addMenu(tr("&Help"));
    AddLaterCommand(help, 57667, tr("Help &Topics"), tr("the help file"));
    AddCommand(help, kCmdTipOfTheDay, tr("Tip of the day..."));
    AddCommand(help, kCmdCheckVersion, tr("Check for new version"));
    help->addSeparator();
    AddCommand(help, kCmdAbout, tr("&About Quarvel..."));
}

// Returns early if BuildMenus has not yet made recentMenu_. With three recent files, slots 0 to 2
// become "&1 ..." to "&3 ..." and every later slot is hidden.
void MainWindow::UpdateRecentMenu() {
    if (!recentMenu_) {
        return;
    }
    for (int i = 0; i < kRecentFileCount; ++i) {
        QAction* entry = Action(kCmdRecentFirst + i);
        const bool used = i < int(options_.recentFiles.size());
        entry->setVisible(used);
        if (used) {
            // "&1 path", the home folder as "~", long paths cut in the middle.
            const QString path = QString::fromStdString(options_.recentFiles[i]);
            QString shown = path;
            // The home folder must be followed by '/'. With home "/home/ann", "/home/ann/a.qvp"
            // becomes "~/a.qvp", while "/home/anna/a.qvp" and the home folder alone stay as they
            // are.
            if (shown.startsWith(QDir::homePath() + '/')) {
                shown = '~' + shown.mid(QDir::homePath().size());
            }
            // 22 + 3 + 35 = 60, so a cut path is exactly as long as the longest uncut one. A
            // 100-character path keeps its first 22 and last 35 characters.
            if (shown.size() > 60) {
                shown = shown.left(22) + "..." + shown.right(35);
            }
            // Doubling '&' keeps a path such as "R&D" from being read as a mnemonic. The leading
            // "&1" makes the slot number the accelerator. The status tip keeps the full, uncut
            // path.
            entry->setText(QString("&%1 %2").arg(i + 1).arg(shown.replace('&', "&&")));
            entry->setStatusTip(path);
        }
    }
    // With no recent files at all, the whole submenu is greyed out rather than shown empty.
    recentMenu_->setEnabled(!options_.recentFiles.empty());
}

QAction* MainWindow::AddCommand(QMenu* menu, int command, const QString& text,
                                const QKeySequence& keys) {
    // The window owns its commands: the menus and the ribbon only show them.
    auto* action = new QAction(text, this);
    // A null menu gives a command that no menu shows, such as kCmdShowWindow, which still exists
    // in actions_.
    if (menu != nullptr) {
        menu->addAction(action);
    }
    // Adding the action to the window as well keeps its shortcut working even when no menu shows
    // it, for example once the ribbon has replaced the menu bar.
    addAction(action);
    action->setData(command);
    if (!keys.isEmpty()) {
        action->setShortcut(keys);
    }
    connect(action, &QAction::triggered, this, [this, command] { RunCommand(command); });
    // A second call with the same number replaces the earlier entry in actions_. The earlier
    // action stays a child of the window.
    actions_[command] = action;
    return action;
}

// Unlike AddCommand, the menu must not be null, and the action gets no shortcut, no RunCommand
// connection and no place among the window's own actions. The reason text is kept in later_ under
// the command number.
void MainWindow::AddLaterCommand(QMenu* menu, int command, const QString& text,
                                 const QString& part) {
    auto* action = new QAction(text, this);
    menu->addAction(action);
    action->setData(command);
    action->setEnabled(false);
    const QString why = tr("Not available yet: %1 comes with a later version.").arg(part);
    action->setToolTip(why);
    action->setStatusTip(why);
    // Menus hide tooltips by default, so without this line the "not available yet" text would
    // appear only in the status bar.
    menu->setToolTipsVisible(true);
    actions_[command] = action;
    later_[command] = why;
}

// Both BuildClassicBars and BuildRibbon call this function. Each call creates new widgets and
// overwrites the quickFields_ entries, so ShowQuickSettings updates only the set built last.
std::array<QWidget*, 3> MainWindow::MakeQuickSettings() {
    // Three groups: the connections; the level limits; time-out, retries,
    // pause. Each field with its label takes a cell of its group's grid, two
    // rows high, so the groups fit a ribbon panel.
    std::array<QWidget*, 3> groups{};
    for (QWidget*& group : groups) {
        group = new QWidget(this);
        auto* grid = new QGridLayout(group);
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setVerticalSpacing(2);
        grid->setSizeConstraint(QLayout::SetMinimumSize);  // labels are never cut
    }
    // The cast holds because the loop above gave every group a QGridLayout.
    const auto cell = [](QWidget* group, QWidget* widget, int row, int column) {
        static_cast<QGridLayout*>(group->layout())->addWidget(widget, row, column);
    };
    // The label goes in the column just left of the field. An empty label adds no QLabel, because
    // the check box in column 0 already names that field.
    const auto number = [&](QWidget* group, int command, const QString& label, int row,
                            int column) {
        auto* field = new QSpinBox(group);
        const QuickRange range = RangeOf(static_cast<QuickSetting>(command));
        field->setRange(range.low, range.high);
        // With keyboard tracking off, valueChanged fires only once typing is finished. Typing "25"
        // therefore applies 25, not 2 first.
        field->setKeyboardTracking(false);
        field->setToolTip(label.trimmed());
        if (!label.isEmpty()) {
            cell(group, new QLabel(label, group), row, column - 1);
        }
        cell(group, field, row, column);
        // The value reaches the project only when one is open and ApplyQuickSetting accepts it.
        // Only then is the project marked modified.
        connect(field, &QSpinBox::valueChanged, this, [this, command](int value) {
            if (projectOpen_ &&
                ApplyQuickSetting(project_.Settings(), static_cast<QuickSetting>(command), value)) {
                modified_ = true;
            }
            ShowQuickSettings();  // a refused value goes back to the project's
        });
        quickFields_[command] = field;
    };
    // A check box takes column 0 of its row and sends 1 or 0 through the same ApplyQuickSetting
    // path as the numbers.
    const auto check = [&](QWidget* group, int command, const QString& label, int row) {
        auto* box = new QCheckBox(label, group);
        cell(group, box, row, 0);
        connect(box, &QCheckBox::toggled, this, [this, command](bool on) {
            if (projectOpen_ && ApplyQuickSetting(project_.Settings(),
                                                  static_cast<QuickSetting>(command), on ? 1 : 0)) {
                modified_ = true;
            }
            ShowQuickSettings();
        });
        quickFields_[command] = box;
    };
    // Resulting grids: group 0 has its label and field at row 0, columns 0 and 1. Group 1 has the
    // check boxes in column 0 with their spin boxes beside them on rows 0 and 1. Group 2 has
    // timeout and retries in columns 0 and 1 of rows 0 and 1, and pause in columns 2 and 3 of row
    // 0.
    number(groups[0], kQuickThreads, tr("Number of Connections (1-100): "), 0, 1);
    check(groups[1], kQuickLimitLevels, tr("Limit Site Links     : "), 0);
    number(groups[1], kQuickMaxLevels, {}, 0, 1);
    check(groups[1], kQuickLimitOffsiteLevels, tr("Limit Offsite Links: "), 1);
    number(groups[1], kQuickMaxOffsiteLevels, {}, 1, 1);
    number(groups[2], kQuickTimeout, tr("Timeout (sec): "), 0, 1);
    number(groups[2], kQuickRetries, tr("Retries          :"), 1, 1);
    number(groups[2], kQuickPause, tr("Pause (sec)    : "), 0, 3);
    return groups;
}

// Reuses the actions BuildMenus stored in actions_ rather than making new ones, so the bar and the
// menus share enabled and checked states.
void MainWindow::BuildClassicBars() {
    QToolBar* bar = addToolBar(tr("Standard"));
    // QMainWindow::saveState needs an object name on each tool bar to save and restore its place.
    bar->setObjectName("Standard");
    for (int command :
         {kCmdNew, kCmdOpen, kCmdSave, kCmdStartDownload, kCmdPauseDownload, kCmdStopDownload}) {
        bar->addAction(actions_[command]);
    }
    // The break puts the Download bar with the quick settings on a row of its own, below the
    // Standard bar.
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
    // The ribbon turns its command numbers into the window's actions through this lookup, so its
    // buttons trigger the same commands as the menus.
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
    main->addMenu(recentMenu_);
    main->addSeparator();
    main->addAction(Action(32767));
    main->addAction(Action(kCmdExit));
    ribbon->SetApplicationMenu(main);

    // This is a second Start Choices menu holding the same actions as the one in the Download
    // menu. It is connected to ReadStartChoices the same way, so the same choices are offered
    // whichever menu opens.
    auto* choices = new QMenu(ribbon);
    connect(choices, &QMenu::aboutToShow, this, &MainWindow::ReadStartChoices);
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
        {kCmdCheckCopy, tr("Check the Copy")},
        {kCmdWhatChanged, tr("What Changed")},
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
        {kMenuThemes, tr("Select Visual Theme")},
        {kMenuLanguages, tr("Select Language")},
        {kCmdUseRibbon, tr("Ribbon")},
    };
    // Action may return null for a number with no action, and such entries are skipped. Only the
    // icon text changes, which is the short name the ribbon's buttons show.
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
    ribbon->AddPanel(home, tr("Browser"),
                     {kCmdGoTo, kCmdFindInContents, kCmdWorkOffline, kCmdRecordPages});
    ribbon->AddPanel(home, tr("Tools"), {32767, 32815, kCmdConvertLinks, 32850});
    ribbon->AddPanel(home, tr("Help"), {57667, 32875, kCmdCheckVersion});

    QWidget* download = ribbon->AddCategory(tr("Download"));
    // The Download panel appears in both the Home and Download categories, sharing its actions and
    // the same choices menu.
    ribbon->AddPanel(download, tr("Download"),
                     {kCmdStartDownload, kCmdStopDownload, kCmdPauseDownload, kCmdPreview},
                     choices);
    // This call builds a fresh set of fields, and quickFields_ now refers to these.
    const auto groups = MakeQuickSettings();
    ribbon->AddPanel(download, tr("Speed"), groups[0]);
    ribbon->AddPanel(download, tr("Level Limits"), groups[1]);
    ribbon->AddPanel(download, tr("Connection"), groups[2]);

    QWidget* advanced = ribbon->AddCategory(tr("Advanced"));
    ribbon->AddPanel(advanced, tr("Clipboard"), {57637, 57635, 57634});
    ribbon->AddPanel(advanced, tr("Download"), {32776, 32777, 32841});
    ribbon->AddPanel(advanced, tr("Contents"), {32775, 32772, 32773});
    ribbon->AddPanel(advanced, tr("Copy"), {kCmdCheckCopy, kCmdWhatChanged});
    ribbon->AddPanel(advanced, tr("View"),
                     {32916, kCmdShowProjects, kCmdShowContents, kCmdShowLog});
    ribbon->AddPanel(advanced, tr("Theme"), {kMenuThemes, kCmdUseRibbon, kMenuLanguages});
    // The menu bar goes; the commands, which the window owns, stay.
    setMenuWidget(ribbon);
    ribbon_ = ribbon;
}

// Returns null for a number that has no quick field.
QWidget* MainWindow::QuickField(int command) const {
    const auto it = quickFields_.find(command);
    return it == quickFields_.end() ? nullptr : it->second;
}

// Rewrites every field from the project's settings. With no project open, each field is disabled
// and shows 0.
void MainWindow::ShowQuickSettings() {
    const ProjectSettings& s = project_.Settings();
    for (const auto& [command, field] : quickFields_) {
        // Blocking signals keeps these setValue and setChecked calls from firing the field's
        // handler. Without it, that handler would call ApplyQuickSetting and then this function
        // again.
        const QSignalBlocker quiet(field);
        field->setEnabled(projectOpen_);
        const int value = projectOpen_ ? QuickValue(s, static_cast<QuickSetting>(command)) : 0;
        if (auto* box = qobject_cast<QCheckBox*>(field)) {
            box->setChecked(value != 0);
        } else if (auto* spin = qobject_cast<QSpinBox*>(field)) {
            spin->setValue(value);
        }
    }
    // Expects MakeQuickSettings to have created both fields. A level count is editable only while
    // its limit box is on, so limitLevels of 0 greys out the maximum-levels field.
    if (projectOpen_) {
        QuickField(kQuickMaxLevels)->setEnabled(s.limitLevels != 0);
        QuickField(kQuickMaxOffsiteLevels)->setEnabled(s.limitOffsiteLevels != 0);
    }
}

void MainWindow::SetUseTray(bool on) {
    options_.useTray = on ? 1 : 0;
    // Turning the option off destroys the icon. Turning it on again while the icon exists does
    // nothing.
    if (!on) {
        tray_.reset();
        return;
    }
    if (tray_) {
        return;
    }
    // The icon's own Exit keeps its plain text; the rest are the window's commands.
    auto* exit = findChild<QAction*>("trayExit", Qt::FindDirectChildrenOnly);
    if (!exit) {
        exit = new QAction(tr("Exit"), this);
        exit->setObjectName("trayExit");
        exit->setData(kCmdExit);
        connect(exit, &QAction::triggered, this, [this] { RunCommand(kCmdExit); });
    }
    // The icon gets four of the window's own commands, so their states match the menus, plus the
    // separate Exit action.
    tray_ = std::make_unique<TrayIcon>(
        WindowCaption(false, {}),
        QList<QAction*>{Action(kCmdShowWindow), Action(kCmdStartDownload),
                        Action(kCmdPauseDownload), Action(kCmdStopDownload), exit},
        this);
    TranslateTray();
}

}  // namespace qv

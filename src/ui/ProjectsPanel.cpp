#include "ui/ProjectsPanel.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include "ui/ProjectListModel.h"

namespace qv {

namespace {

enum PaneCommand : int {
    kNewProject = 57600,
    kOpen = 57601,
    kNewFolder = 32775,
    kRemoveFromList = 34001,
    kDeleteProjectFile = 32823,
    kDeleteFolder = 32773,
    kCopy = 57634,
    kCut = 57635,
    kPaste = 57637,
    kProperties = 32774,
};

// The clipboard's name for copied entries; drags use the model's own type.
constexpr const char* kClipboardFormat = "QV_PROJECTS";

}  // namespace

ProjectsPanel::ProjectsPanel(const std::string& listFile, ProjectsHost& host, QWidget* parent)
    : QWidget(parent),
      listFile_(listFile),
      host_(host),
      model_(new ProjectListModel(this)),
      view_(new QTreeView(this)),
      menu_(new QMenu(this)),
      saveSoon_(new QTimer(this)) {
    const ProjectListLoad loaded = model_->List().Load(listFile_);
    if (loaded.outcome == ProjectListLoad::kDamaged ||
        loaded.outcome == ProjectListLoad::kLimited) {
        loadMessage_ = QString::fromStdString(loaded.message);
    }
    view_->setObjectName("ProjectsView");
    view_->setHeaderHidden(true);
    view_->setModel(model_);
    view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view_->setDragDropMode(QAbstractItemView::DragDrop);
    view_->setDefaultDropAction(Qt::MoveAction);
    view_->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    view_->setContextMenuPolicy(Qt::CustomContextMenu);
    view_->installEventFilter(this);
    view_->expandAll();
    connect(view_, &QTreeView::doubleClicked, this, [this](const QModelIndex&) { OpenSelected(); });

    // The list is written a second after it changes, and when the pane goes.
    saveSoon_->setSingleShot(true);
    saveSoon_->setInterval(1000);
    connect(saveSoon_, &QTimer::timeout, this, &ProjectsPanel::Save);
    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved}) {
        connect(model_, signal, this, &ProjectsPanel::Changed);
    }
    connect(model_, &QAbstractItemModel::rowsMoved, this, &ProjectsPanel::Changed);
    connect(model_, &QAbstractItemModel::modelReset, this, &ProjectsPanel::Changed);
    connect(model_, &QAbstractItemModel::dataChanged, this, &ProjectsPanel::Changed);

    const auto add = [this](QMenu* where, int command, const QString& text) {
        auto* action = new QAction(text, this);
        action->setData(command);
        where->addAction(action);
        connect(action, &QAction::triggered, this, [this, command] { Run(command); });
        return action;
    };
    QMenu* newMenu = menu_->addMenu(tr("New"));
    newMenu->setObjectName("New");
    add(newMenu, kNewFolder, tr("Folder"));
    menu_->addSeparator();
    QMenu* deleteMenu = menu_->addMenu(tr("Delete"));
    deleteMenu->setObjectName("Delete");
    add(deleteMenu, kRemoveFromList, tr("Project From the Tree"));
    add(deleteMenu, kDeleteFolder, tr("Folder"));
    menu_->addSeparator();
    add(menu_, kCut, tr("Cut"));
    add(menu_, kCopy, tr("Copy"));
    add(menu_, kPaste, tr("Paste"));
    menu_->addSeparator();
    add(menu_, kProperties, tr("Properties..."));
    connect(view_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const auto refresh = [this](QMenu* menu, const auto& self) -> void {
            for (QAction* action : menu->actions()) {
                if (action->menu()) {
                    self(action->menu(), self);
                } else if (const int command = action->data().toInt()) {
                    action->setEnabled(Handles(command) ? CommandEnabled(command)
                                                        : host_.WindowCommandEnabled(command));
                }
            }
        };
        refresh(menu_, refresh);
        menu_->popup(view_->viewport()->mapToGlobal(at));
    });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
}

ProjectsPanel::~ProjectsPanel() {
    Save();
}

QString ProjectsPanel::TakeLoadMessage() {
    return std::exchange(loadMessage_, QString());
}

bool ProjectsPanel::Save() {
    saveSoon_->stop();
    std::string error;
    if (listFile_.empty() || model_->List().Save(listFile_, &error)) {
        return true;
    }
    // Said once a session: a list that cannot be written stays as it was.
    static bool told = false;
    if (!told) {
        told = true;
        host_.Tell(
            tr("The project list could not be written: %1").arg(QString::fromStdString(error)));
    }
    return false;
}

void ProjectsPanel::Changed() {
    saveSoon_->start();
}

ProjectEntry* ProjectsPanel::Current() const {
    return model_->EntryOf(view_->currentIndex());
}

void ProjectsPanel::ProjectOpened(const std::string& title, const std::string& path) {
    const QModelIndex entry = model_->AddOrUpdateProject(title, path, view_->currentIndex());
    if (entry.isValid()) {
        view_->scrollTo(entry);
        view_->setCurrentIndex(entry);
    }
}

void ProjectsPanel::ProjectRenamed(const std::string& oldPath, const std::string& title,
                                   const std::string& newPath) {
    ProjectEntry* selected = Current();
    if (selected && selected->IsProject() && !oldPath.empty() &&
        model_->List().FindProject(oldPath) == selected) {
        model_->SetFile(view_->currentIndex(), newPath);
    }
    ProjectOpened(title, newPath);
}

void ProjectsPanel::SetStatus(const std::string& path, int status) {
    if (ProjectEntry* entry = model_->List().FindProject(path)) {
        model_->SetStatus(model_->IndexOf(entry), status);
    }
}

void ProjectsPanel::RemoveProject(const std::string& path) {
    model_->List().RemoveProjects(path);
}

std::vector<std::string> ProjectsPanel::SelectedFiles() const {
    std::vector<std::string> files;
    QModelIndexList rows = view_->selectionModel()->selectedRows();
    if (rows.isEmpty() && view_->currentIndex().isValid()) {
        rows << view_->currentIndex();
    }
    for (const QModelIndex& index : rows) {
        if (const ProjectEntry* entry = model_->EntryOf(index); entry && entry->IsProject()) {
            files.push_back(entry->File());
        }
    }
    return files;
}

bool ProjectsPanel::Handles(int command) const {
    switch (command) {
        case kNewFolder:
        case kRemoveFromList:
        case kDeleteFolder:
        case kCopy:
        case kCut:
        case kPaste:
        case kProperties:
            return true;
        default:
            return false;
    }
}

bool ProjectsPanel::CommandEnabled(int command) const {
    const ProjectEntry* current = Current();
    switch (command) {
        case kNewFolder:
        case kPaste:
            return true;
        case kRemoveFromList:
        case kCopy:
        case kCut:
            return !SelectedFiles().empty();
        case kDeleteFolder:
            return current && !current->IsRoot() && !current->IsProject();
        case kProperties:
            return current && current->IsProject();
        default:
            return false;
    }
}

bool ProjectsPanel::Run(int command) {
    if (!Handles(command)) {
        return host_.RunWindowCommand(command);
    }
    if (!CommandEnabled(command)) {
        return false;
    }
    switch (command) {
        case kNewFolder:
            NewFolder();
            break;
        case kRemoveFromList:
            RemoveSelected();
            break;
        case kDeleteFolder:
            DeleteFolder();
            break;
        case kCopy:
        case kCut:
            CopySelected(command == kCut);
            break;
        case kPaste:
            Paste();
            break;
        case kProperties:
            ShowProperties();
            break;
        default:
            return false;
    }
    return true;
}

void ProjectsPanel::NewFolder() {
    bool ok = false;
    const QString name = QInputDialog::getText(this, tr("New Folder"), tr("Folder name:"),
                                               QLineEdit::Normal, tr("New Folder"), &ok)
                             .trimmed();
    if (!ok || name.isEmpty()) {
        return;
    }
    if (name.contains('"')) {
        host_.Tell(tr("A folder name cannot hold a double quote (\")."));
        return;
    }
    const QModelIndex folder = model_->AddFolder(name.toStdString(), view_->currentIndex());
    if (!folder.isValid()) {
        host_.Tell(tr("Folders cannot be nested deeper here."));
        return;
    }
    view_->scrollTo(folder);
    view_->setCurrentIndex(folder);
}

void ProjectsPanel::RemoveSelected() {
    QModelIndexList rows = view_->selectionModel()->selectedRows();
    if (rows.isEmpty()) {
        rows << view_->currentIndex();
    }
    // Only project entries: folders have their own command.
    QModelIndexList projects;
    for (const QModelIndex& index : rows) {
        if (const ProjectEntry* entry = model_->EntryOf(index); entry && entry->IsProject()) {
            projects << index;
        }
    }
    model_->RemoveEntries(projects);
}

void ProjectsPanel::DeleteFolder() {
    if (!host_.Ask(tr("Do you want to delete the folder?\n\nOnly project links in this folder, "
                      "if any, will be removed.\nThe projects themselve won't be deleted."))) {
        return;
    }
    model_->RemoveEntries({view_->currentIndex()});
}

void ProjectsPanel::CopySelected(bool cut) {
    QModelIndexList rows = view_->selectionModel()->selectedRows();
    if (rows.isEmpty()) {
        rows << view_->currentIndex();
    }
    const QByteArray payload = model_->PayloadOf(rows);
    auto* data = new QMimeData;  // the clipboard takes it
    data->setData(kClipboardFormat, payload);
    data->setData(ProjectListModel::kMimeType, payload);
    QApplication::clipboard()->setMimeData(data);
    if (cut) {
        // Each cut entry's place goes to the entry before it, else its parent.
        const QModelIndex first = rows.front();
        const QModelIndex after =
            first.row() > 0 ? first.siblingAtRow(first.row() - 1) : first.parent();
        const ProjectEntry* keep = model_->EntryOf(after);
        QModelIndexList projects;
        for (const QModelIndex& index : rows) {
            if (const ProjectEntry* entry = model_->EntryOf(index); entry && entry->IsProject()) {
                projects << index;
            }
        }
        model_->RemoveEntries(projects);
        if (keep) {
            view_->setCurrentIndex(model_->IndexOf(keep));
        }
    }
}

void ProjectsPanel::Paste() {
    const QMimeData* data = QApplication::clipboard()->mimeData();
    if (!data) {
        return;
    }
    if (data->hasText() && !data->text().trimmed().isEmpty()) {
        host_.PasteAddresses(data->text());
        return;
    }
    QByteArray payload = data->data(kClipboardFormat);
    if (payload.isEmpty()) {
        payload = data->data(ProjectListModel::kMimeType);
    }
    const auto copied = DecodeEntries(payload);
    if (!copied) {
        return;
    }
    for (const CopiedProject& project : *copied) {
        host_.DuplicateProject(project.file);
    }
}

void ProjectsPanel::ShowProperties() {
    ProjectEntry* entry = Current();
    if (!entry || !entry->IsProject()) {
        return;
    }
    QDialog dialog(this);
    dialog.setWindowTitle(tr("Properties"));
    auto* title = new QLineEdit(QString::fromStdString(entry->Name()), &dialog);
    auto* file = new QLineEdit(QString::fromStdString(entry->File()), &dialog);
    file->setMinimumWidth(380);
    auto* choose = new QPushButton("...", &dialog);
    connect(choose, &QPushButton::clicked, &dialog, [&] {
        const QString chosen = QFileDialog::getOpenFileName(
            &dialog, tr("Project File"), file->text(), tr("Quarvel Projects (*.qvp)"));
        if (!chosen.isEmpty()) {
            file->setText(chosen);
        }
    });
    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(file, 1);
    fileRow->addWidget(choose);
    auto* form = new QFormLayout;
    form->addRow(tr("Title"), title);
    form->addRow(tr("Project File"), fileRow);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addLayout(form);
    layout->addWidget(buttons);
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    const QModelIndex index = model_->IndexOf(entry);
    if (!title->text().trimmed().isEmpty()) {
        model_->List().Rename(*entry, title->text().trimmed().toStdString());
    }
    if (!file->text().trimmed().isEmpty()) {
        model_->SetFile(index, file->text().trimmed().toStdString());
    }
}

void ProjectsPanel::OpenSelected() {
    const ProjectEntry* entry = Current();
    if (entry && entry->IsProject() && host_.WindowCommandEnabled(kOpen)) {
        host_.OpenProjectFile(QString::fromStdString(entry->File()));
    }
}

bool ProjectsPanel::eventFilter(QObject* watched, QEvent* event) {
    // (While a name is edited, the keys go to the editor, not here.)
    if (watched == view_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const ProjectEntry* entry = Current();
        for (const auto& [keys, command] :
             {std::pair{QKeySequence::Copy, kCopy}, std::pair{QKeySequence::Cut, kCut},
              std::pair{QKeySequence::Paste, kPaste}}) {
            if (key->matches(keys)) {
                Run(command);
                return true;
            }
        }
        if (key->key() == Qt::Key_Delete && entry && !entry->IsRoot()) {
            Run(entry->IsProject() ? kDeleteProjectFile : kDeleteFolder);
            return true;
        }
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            OpenSelected();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace qv

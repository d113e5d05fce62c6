/*
 * Builds the Contents pane: a tree view over a ContentsModel that reads the project's tree under
 * the project's tree lock, plus a tool bar and a context menu whose actions carry a command number
 * in their data. Every click, menu choice and handled key goes through Run, which first asks
 * CommandEnabled and then calls a private handler. Handlers that change the tree edit it under the
 * tree lock, tell the model before a node goes (Removing), refresh the model afterwards and report
 * the change to the host. The project's display settings feed the model's filter and the
 * Structure/Map check marks through ApplySettings.
 */
#include "ui/ContentsPanel.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QToolBar>
#include <QTreeView>
#include <QVBoxLayout>

#include "address/DownloadScope.h"
#include "address/StartRanges.h"
#include "contents/FormatSize.h"
#include "contents/NodeFiles.h"
#include "engine/Project.h"
#include "project/LocalPath.h"
#include "ui/ContentsDialogs.h"
#include "ui/UrlFilterDialog.h"

namespace qv {

namespace {

// Command numbers stored in each action's data and passed to Run. Zero must never be one of them,
// since the context-menu code skips actions whose data reads as 0.
enum PanelCommand : int {
    kStartDownload = 32801,
    kDownloadBranch = 32841,
    kConvertBranch = 32866,
    kBrowseFiles = 32867,
    kAddUrlFilter = 32776,
    kSelectForNext = 32777,
    kFind = 57636,
    kAddFolder = 32775,
    kAddLink = 32772,
    kDeleteNodes = 32773,
    kProperties = 32774,
    kExpandAll = 32805,
    kCollapseAll = 32806,
    kGoToRoot = 32807,
    kUpdateView = 32808,
    kEmptyView = 32809,
    kSiteStructure = 32870,
    kSiteMap = 32871,
};

// The commands Handles answers true for. kStartDownload and kBrowseFiles are not here, and
// CommandEnabled returns false for them, so the context menu leaves their enabled state as it
// finds it.
constexpr int kPanelCommands[] = {kAddUrlFilter, kDownloadBranch, kConvertBranch, kSelectForNext,
                                  kFind,         kAddFolder,      kAddLink,       kDeleteNodes,
                                  kProperties,   kExpandAll,      kCollapseAll,   kGoToRoot,
                                  kUpdateView,   kEmptyView,      kSiteStructure, kSiteMap};

// Converts the tree's internal path form into the native form shown to the user.
QString NativeText(const std::string& internalPath) {
    return QString::fromStdString(NativePath(internalPath));
}

}  // namespace

// The model is built over the project's tree and its lock, so model reads and the edits in this
// file share one mutex. All child widgets are parented to the panel and are deleted with it.
ContentsPanel::ContentsPanel(Project& project, ContentsHost& host, QWidget* parent)
    : QWidget(parent),
      project_(project),
      host_(host),
      model_(new ContentsModel(project.Tree(), project.TreeLock(), this)),
      view_(new QTreeView(this)),
      bar_(new QToolBar(this)),
      menu_(new QMenu(this)) {
    view_->setObjectName("ContentsView");
    view_->setHeaderHidden(true);
    view_->setUniformRowHeights(true);  // a million rows scroll without measuring each
    view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view_->setContextMenuPolicy(Qt::CustomContextMenu);
    view_->setModel(model_);
    // Mouse events arrive at the viewport and key events at the view itself. eventFilter tells
    // them apart by the watched object, so both filters are needed: one for drag moves, the other
    // for Delete and Enter.
    view_->viewport()->installEventFilter(this);
    view_->installEventFilter(this);
    connect(view_, &QTreeView::doubleClicked, this,
            [this](const QModelIndex& index) { OpenNode(model_->NodeOf(index)); });
    // Before each popup, every numbered action's state is worked out again, because the selection
    // and the download state change between popups. Actions for commands CommandEnabled does not
    // list keep whatever enabled state they already had.
    connect(view_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        for (QAction* action : menu_->actions()) {
            if (const int command = action->data().toInt()) {
                action->setEnabled(command == kStartDownload || command == kBrowseFiles
                                       ? action->isEnabled()
                                       : CommandEnabled(command));
                action->setChecked(Checked(command));
            }
        }
        menu_->popup(view_->viewport()->mapToGlobal(at));
    });

    // Makes an action that carries its command number as data, adds it to the given tool bar or
    // menu, and sends its trigger to Run, so the enable check also guards clicks.
    const auto add = [this](QWidget* where, int command, const QString& text) {
        auto* action = new QAction(text, this);
        action->setData(command);
        where->addAction(action);
        connect(action, &QAction::triggered, this, [this, command] { Run(command); });
        return action;
    };
    bar_->setIconSize(QSize(16, 16));
    bar_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    add(bar_, kExpandAll, tr("Expand"))->setToolTip(tr("Expand Contents Tree"));
    add(bar_, kCollapseAll, tr("Collapse"))->setToolTip(tr("Collapse the Contents Tree"));
    add(bar_, kGoToRoot, tr("Root"))->setToolTip(tr("Go to the Contents Root"));
    add(bar_, kUpdateView, tr("Update"))->setToolTip(tr("Update Contents Tree"));
    add(bar_, kEmptyView, tr("Clear"))->setToolTip(tr("Delete Contents Tree"));
    bar_->addSeparator();
    // The group lets only one of Structure and Map be checked at a time. Their initial and later
    // states come from the settings through ApplySettings.
    auto* views = new QActionGroup(this);
    QAction* structure = add(bar_, kSiteStructure, tr("Structure"));
    QAction* map = add(bar_, kSiteMap, tr("Map"));
    structure->setToolTip(tr("Show Site Structure"));
    map->setToolTip(tr("Show Site Map"));
    for (QAction* action : {structure, map}) {
        action->setCheckable(true);
        views->addAction(action);
    }

    // The context menu; the window's own commands are added by the window.
    add(menu_, kDownloadBranch, tr("Download Branch"));
    add(menu_, kConvertBranch, tr("Convert this Branch links"));
    menu_->addSeparator();
    add(menu_, kAddUrlFilter, tr("Add URL Filter..."));
    // Checkable so that Checked can show whether the single selected node is already marked.
    add(menu_, kSelectForNext, tr("Select for next Download"))->setCheckable(true);
    menu_->addSeparator();
    add(menu_, kFind, tr("Find..."))->setShortcut(QKeySequence::Find);
    menu_->addSeparator();
    add(menu_, kAddFolder, tr("Add Folder..."));
    add(menu_, kAddLink, tr("Add Link..."));
    add(menu_, kDeleteNodes, tr("Delete Folder / Link..."));
    menu_->addSeparator();
    add(menu_, kProperties, tr("Properties..."));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar_);
    layout->addWidget(view_, 1);
    // Sets the filter and the view check marks from the current settings before anything is shown.
    ApplySettings();
}

ContentsPanel::~ContentsPanel() = default;

// Example: treeOnlyDownloaded 1 with treeStructureView 1 gives onlyDownloaded false.
// treeLimitFiles 0 gives maxChildren 0 whatever treeMaxFiles holds.
ContentsFilter ContentsPanel::FilterFromSettings() const {
    const ProjectSettings& s = project_.Settings();
    ContentsFilter filter;
    filter.onlyHtml = s.treeFileMask == 1;
    // Only downloaded files: a choice of the site map view.
    filter.onlyDownloaded = s.treeOnlyDownloaded != 0 && s.treeStructureView == 0;
    filter.maxChildren = s.treeLimitFiles ? s.treeMaxFiles : 0;
    return filter;
}

void ContentsPanel::ApplySettings() {
    model_->SetFilter(FilterFromSettings());
    const bool structure = project_.Settings().treeStructureView != 0;
    for (QAction* action : bar_->actions()) {
        const int command = action->data().toInt();
        if (command == kSiteStructure || command == kSiteMap) {
            // (command == kSiteStructure) == structure is true for exactly one of the two actions.
            // With treeStructureView 0, for example, Map is checked and Structure is unchecked.
            action->setChecked((command == kSiteStructure) == structure);
        }
    }
}

void ContentsPanel::ProjectOpened() {
    // The settings are applied first so that the rebuild uses the project's filter. The top row is
    // then expanded so the root's children are visible.
    ApplySettings();
    model_->Rebuild();
    view_->expand(model_->index(0, 0));
}

void ContentsPanel::ProjectClosing() {
    // find_ is a QPointer and the dialog deletes itself on close, so after this find_ is null and
    // ShowFind will build a new dialog.
    if (find_) {
        find_->close();
    }
    model_->Clear();
}

void ContentsPanel::Refresh() {
    // "Update during Download" off: the view catches up when the download ends.
    if (project_.Settings().treeUpdate == 0 && host_.Running()) {
        return;
    }
    // true only when the model was empty before this refresh. The top row is then expanded once,
    // and later refreshes keep the user's expansion.
    const bool first = model_->rowCount() == 0;
    model_->Refresh();
    if (first) {
        view_->expand(model_->index(0, 0));
    }
    // treeUpdate 1 expands every branch on each refresh during a download. Other nonzero values
    // refresh without expanding.
    if (project_.Settings().treeUpdate == 1 && host_.Running()) {
        view_->expandAll();
    }
}

// Maps whole selected rows to nodes, in the selection model's order, and drops rows the model has
// no node for.
std::vector<ContentsNode*> ContentsPanel::Selected() const {
    std::vector<ContentsNode*> nodes;
    for (const QModelIndex& index : view_->selectionModel()->selectedRows()) {
        if (ContentsNode* node = model_->NodeOf(index)) {
            nodes.push_back(node);
        }
    }
    return nodes;
}

// Null when nothing is selected or more than one node is.
ContentsNode* ContentsPanel::SingleSelected() const {
    const std::vector<ContentsNode*> nodes = Selected();
    return nodes.size() == 1 ? nodes.front() : nullptr;
}

void ContentsPanel::Select(const ContentsNode* node) {
    // A node the model has no valid index for is ignored, and the current row stays as it was.
    const QModelIndex index = model_->IndexOf(node);
    if (index.isValid()) {
        view_->setCurrentIndex(index);
        view_->scrollTo(index);
    }
}

// A linear search over the 16 entries of kPanelCommands.
bool ContentsPanel::Handles(int command) const {
    return std::find(std::begin(kPanelCommands), std::end(kPanelCommands), command) !=
           std::end(kPanelCommands);
}

bool ContentsPanel::CommandEnabled(int command) const {
    // With an unreadable model only Find and Update are enabled. Otherwise busy blocks edits to
    // the tree's shape and running blocks marking and branch commands. The root alone cannot be
    // deleted, filtered or marked. A multi-selection that contains the root passes here, and each
    // of those handlers drops the root itself.
    if (!model_->Readable()) {
        return command == kFind || command == kUpdateView;
    }
    const std::vector<ContentsNode*> nodes = Selected();
    ContentsNode* one = nodes.size() == 1 ? nodes.front() : nullptr;
    const bool busy = host_.Busy();
    const bool running = host_.Running();
    switch (command) {
        case kAddFolder:
        case kAddLink:
            return one && !busy;
        case kDeleteNodes:
            return !nodes.empty() && !(one && one->IsRoot()) && !busy;
        case kProperties:
            return !nodes.empty();
        case kAddUrlFilter:
            return !nodes.empty() && !(one && one->IsRoot());
        case kSelectForNext:
            return !nodes.empty() && !(one && one->IsRoot()) && !running;
        case kDownloadBranch:
        case kConvertBranch:
            // Branch commands need exactly one node, and it must be a page.
            return one && one->IsPage() && !running;
        case kFind:
        case kExpandAll:
        case kCollapseAll:
        case kGoToRoot:
        case kUpdateView:
        case kEmptyView:
        case kSiteStructure:
        case kSiteMap:
            return true;
        default:
            return false;
    }
}

bool ContentsPanel::Checked(int command) const {
    switch (command) {
        case kSelectForNext: {
            ContentsNode* one = SingleSelected();
            // The mark is read under the tree lock, like every node read in this file. It shows
            // unchecked unless exactly one node is selected.
            std::lock_guard lock(project_.TreeLock());
            return one && one->Mark() == kMarkSelected;
        }
        case kSiteStructure:
            return project_.Settings().treeStructureView != 0;
        case kSiteMap:
            return project_.Settings().treeStructureView == 0;
        default:
            return false;
    }
}

bool ContentsPanel::Run(int command) {
    // Every way of running a command checks CommandEnabled again, so an action left enabled from
    // an earlier state cannot run once its conditions no longer hold. Returns false when the
    // command is disabled or not one of the panel's.
    if (!CommandEnabled(command)) {
        return false;
    }
    switch (command) {
        case kAddFolder:
        case kAddLink:
            AddNodes(command == kAddFolder);
            break;
        case kDeleteNodes:
            DeleteSelected();
            break;
        case kProperties:
            ShowProperties();
            break;
        case kSelectForNext:
            ToggleMarks();
            break;
        case kAddUrlFilter:
            AddUrlFilter();
            break;
        case kDownloadBranch:
            host_.StartBranch(SingleSelected());
            break;
        case kConvertBranch:
            host_.ConvertBranch(SingleSelected());
            break;
        case kFind:
            ShowFind();
            break;
        case kExpandAll:
            // Expand needs a current or selected row and does nothing without one. After
            // expanding, the current row is scrolled back into view.
            if (view_->currentIndex().isValid() ||
                !view_->selectionModel()->selectedRows().isEmpty()) {
                view_->expandAll();
                view_->scrollTo(view_->currentIndex());
            }
            break;
        case kCollapseAll:
        case kGoToRoot: {
            if (command == kCollapseAll) {
                view_->collapseAll();
            }
            // Both commands end with the top row current and visible. Collapse folds every branch
            // first.
            const QModelIndex root = model_->index(0, 0);
            view_->setCurrentIndex(root);
            view_->scrollTo(root);
            break;
        }
        case kUpdateView:
            // Update does the same full settings reapply and rebuild as opening the project.
            ProjectOpened();
            break;
        case kEmptyView:
            model_->Clear();
            break;
        case kSiteStructure:
        case kSiteMap:
            // The setting is written, the project marked changed and the filter reapplied only on
            // a real switch, since the map-only filter depends on the view. Clicking the view
            // already chosen does nothing.
            if ((project_.Settings().treeStructureView != 0) != (command == kSiteStructure)) {
                project_.Settings().treeStructureView = command == kSiteStructure ? 1 : 0;
                host_.ProjectChanged();
                ApplySettings();
            }
            break;
        default:
            return false;
    }
    return true;
}

void ContentsPanel::OpenNode(ContentsNode* node) {
    if (!node) {
        return;
    }
    QString target;
    bool errorAddress = false;
    {
        // The node is read under the lock, but the host's Open is called after the lock is
        // released. A node with neither a local path nor an address leaves target empty, and
        // nothing opens.
        std::lock_guard lock(project_.TreeLock());
        if (node->IsRoot()) {
            node = node->FirstChild();  // the root stands for its first child
            if (!node) {
                return;
            }
        }
        if (node->HasLocalPath()) {
            target = NativeText(node->LocalPath());
        } else if (node->HasUrl()) {
            // The error page's address: scheme, "localhost/_qverror/", the rest.
            const std::string url = node->Url();
            host_.Inform(tr("'%1' has no file on disk: %2")
                             .arg(QString::fromStdString(MaskSecrets(url)),
                                  QString::fromStdString(node->StatusText())));
            const std::size_t scheme = url.find("://");
            const std::size_t rest = scheme == std::string::npos ? 0 : scheme + 3;
            target = QString::fromStdString(url.substr(0, rest) + "localhost/_qverror/" +
                                            url.substr(rest));
            errorAddress = true;
        }
    }
    if (!target.isEmpty()) {
        host_.Open(target, errorAddress);
    }
}

void ContentsPanel::AddNodes(bool page) {
    // The node is added before the dialog opens, so the dialog edits a node that already exists.
    // Cancelling, or leaving the address empty, removes it again.
    ContentsNode* parent = SingleSelected();
    if (!parent) {
        return;
    }
    ContentsTree& tree = project_.Tree();
    ContentsNode* node = nullptr;
    int level = 0;
    {
        std::lock_guard lock(project_.TreeLock());
        node = page ? tree.AddPageNode(parent) : tree.AddFileNode(parent);
        if (node) {
            // Children of the root get level 0, and deeper nodes get their parent's level plus
            // one.
            level = parent->IsRoot() ? 0 : parent->level + 1;
            node->level = level;
        }
    }
    if (!node) {
        host_.Tell(tr("The contents tree holds as many nodes as it can."));
        return;
    }
    NodeFacts facts;
    facts.editable = true;
    // A new node is shown as pending, with size 0 and the level computed above.
    facts.status = QString::fromStdString(std::string(StatusName(kPending)));
    facts.size = "0";
    facts.level = QString::number(level);
    NodePropertiesDialog dialog(page ? tr("Add Folder") : tr("Add Link"), facts, this);
    if (dialog.exec() != QDialog::Accepted || dialog.Address().isEmpty()) {
        // The model is told before the tree removes the node, the same order used at every removal
        // in this file, and is fully refreshed afterwards.
        model_->Removing(node);
        {
            std::lock_guard lock(project_.TreeLock());
            tree.Remove(node, true);
        }
        model_->Refresh(true);
        return;
    }
    // pic{:1-3}.jpg: the first value for this node, a node for each further one.
    std::string address = dialog.Address().toStdString();
    std::vector<std::string> more;
    // If ExpandRange yields values, the first one belongs to this node and is dropped here. Each
    // remaining value gets a sibling node under the same parent. An empty result leaves only the
    // node itself.
    ExpandRange(address, more, true);
    if (!more.empty()) {
        more.erase(more.begin());  // the node's own
    }
    // The file type is worked out once, from the node's own address, and given to every node made
    // from the range.
    const int fileType = host_.FileTypeOf(address);
    ContentsNode* last = node;
    {
        std::lock_guard lock(project_.TreeLock());
        // An empty title falls back to the address. The extra nodes use their value as both title
        // and address.
        const std::string title = dialog.Title().isEmpty() ? address : dialog.Title().toStdString();
        tree.SetTitle(node, title);
        tree.SetUrl(node, address);
        node->SetFileType(fileType);
        for (const std::string& value : more) {
            ContentsNode* next = page ? tree.AddPageNode(parent) : tree.AddFileNode(parent);
            // If the tree cannot grow in the middle of a range, the loop stops and the nodes
            // already made are kept.
            if (!next) {
                break;
            }
            tree.SetTitle(next, value);
            tree.SetUrl(next, value);
            next->level = level;
            next->SetFileType(fileType);
            last = next;
        }
    }
    host_.ProjectChanged();
    model_->Refresh();
    // Selects the last node made, which is the node itself when there was no range.
    Select(last);
}

void ContentsPanel::DeleteSelected() {
    std::vector<ContentsNode*> nodes = Selected();
    QString question;
    // The folder or link wording depends only on whether the single node is a page. Any other
    // count uses the plural question.
    if (nodes.size() == 1) {
        question = nodes.front()->IsPage() ? tr("Do you want to delete the folder?")
                                           : tr("Do you want to delete the link?");
    } else {
        question = tr("Do you want to delete these links?");
    }
    if (!host_.Ask(question)) {
        return;
    }
    // A no to the first question stops everything. A no to this one still deletes the nodes but
    // keeps their files.
    const bool deleteFiles = host_.Ask(tr("Do you want to delete downloaded files also?"));
    const bool subtree = project_.Settings().treeStructureView != 0;
    // The root is dropped only after the questions, so a selection of only the root asks both
    // questions and then does nothing.
    std::erase_if(nodes, [](const ContentsNode* n) { return n->IsRoot(); });
    if (nodes.empty()) {
        return;
    }
    // A node inside another selected branch goes with it.
    if (subtree) {
        // In the structure view, Remove takes whole branches (subtree true), so a node nested
        // under another selected node is left out. In the map view, each node is removed on its
        // own.
        std::erase_if(nodes, [&](const ContentsNode* n) {
            for (const ContentsNode* other : nodes) {
                if (other != n && ContentsTree::IsInside(n, other)) {
                    return true;
                }
            }
            return false;
        });
    }
    // The item after the first one deleted, else the one before, is selected then.
    const QModelIndex first = model_->IndexOf(nodes.front());
    // The row below the first node is found before anything is removed. If that node is also
    // deleted, the loop clears afterNode and the first node's parent is selected instead.
    QModelIndex after = first.isValid() ? first.siblingAtRow(first.row() + 1) : QModelIndex();
    const ContentsNode* afterNode = model_->NodeOf(after);
    const ContentsNode* parentNode = model_->NodeOf(first.parent());
    // Files are released relative to resolvedDir, or to projectDir when resolvedDir is empty, in
    // the internal path form.
    const std::string folder =
        InternalPath(project_.Settings().resolvedDir.empty() ? project_.Settings().projectDir
                                                             : project_.Settings().resolvedDir);
    for (ContentsNode* node : nodes) {
        if (afterNode == node) {
            afterNode = nullptr;
        }
        // For each node, the model is told first; then, under a lock taken for that node, its
        // files are released and the node is removed.
        model_->Removing(node);
        std::lock_guard lock(project_.TreeLock());
        ReleaseNodeFiles(node, subtree, deleteFiles, folder);
        project_.Tree().Remove(node, subtree);
    }
    // One full refresh after all removals, then the selection is restored.
    model_->Refresh(true);
    host_.ProjectChanged();
    Select(afterNode ? afterNode : parentNode);
}

void ContentsPanel::AddUrlFilter() {
    std::vector<ContentsNode*> nodes = Selected();
    std::erase_if(nodes, [](const ContentsNode* n) { return n->IsRoot(); });
    if (nodes.empty()) {
        return;
    }
    std::vector<std::string> addresses;
    {
        // The addresses are copied under the lock so the dialog can run without holding it.
        std::lock_guard lock(project_.TreeLock());
        // A rule never keeps a password: the parts come without "user:password@".
        for (const ContentsNode* node : nodes) {
            addresses.push_back(WithoutCredentials(node->Url()));
        }
    }
    // One node: the editor shows its address's parts. Several: empty
    // patterns, and each node's own parts go with the action chosen.
    UrlFilterRule shown;
    // With one node, the editor starts from RuleForAddress(address, 1) and the edited rule is
    // stored as is. With several, it starts from an empty rule with protocols set to 1, and only
    // the chosen action is used: each node gets RuleForAddress(address, action).
    if (addresses.size() == 1) {
        shown = RuleForAddress(addresses.front(), 1);
    } else {
        shown.protocols = 1;
    }
    UrlFilterDialog dialog(shown, this);
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    const UrlFilterRule chosen = dialog.Rule();
    UrlFilterRules& rules = project_.Settings().urlFilters;
    if (addresses.size() == 1) {
        rules.push_back(chosen);
    } else {
        for (const std::string& address : addresses) {
            rules.push_back(RuleForAddress(address, chosen.action));
        }
    }
    host_.ProjectChanged();
}

void ContentsPanel::ToggleMarks() {
    {
        std::lock_guard lock(project_.TreeLock());
        // Each non-root selected node flips on its own, so in a mixed selection the marked nodes
        // become unmarked and the others become marked.
        for (ContentsNode* node : Selected()) {
            if (!node->IsRoot()) {
                project_.Tree().SetMark(node,
                                        node->Mark() == kMarkSelected ? kMarkNone : kMarkSelected);
            }
        }
    }
    host_.ProjectChanged();
    model_->Refresh();
}

void ContentsPanel::ShowProperties() {
    const std::vector<ContentsNode*> nodes = Selected();
    // The root alone shows project properties: statistics counted from the root, the first start
    // address masked (empty when urlCount is 0), and the downloaded size formatted.
    if (nodes.size() == 1 && nodes.front()->IsRoot()) {
        BranchStatistics counts;
        {
            std::lock_guard lock(project_.TreeLock());
            counts = project_.Tree().Statistics(nodes.front());
        }
        const ProjectSettings& s = project_.Settings();
        ShowProjectProperties(
            this, QString::fromStdString(s.title),
            QString::fromStdString(MaskSecrets(s.urlCount > 0 ? s.startUrls[0] : "")),
            QString::fromStdString(FormatSize(std::uint64_t(counts.downloadedBytes))),
            tr("%1 addresses: %2 downloaded, %3 failed, %4 filtered out")
                .arg(counts.nodes)
                .arg(counts.downloaded)
                .arg(counts.errors)
                .arg(counts.filteredOut));
        return;
    }
    NodeFacts facts;
    // One node gets editable facts. Several nodes show only their summed size, with the root
    // counted as 0.
    ContentsNode* one = nodes.size() == 1 ? nodes.front() : nullptr;
    std::string oldUrl, oldPath, oldTitle;
    {
        std::lock_guard lock(project_.TreeLock());
        if (one) {
            oldTitle = one->Title();
            oldUrl = one->Url();
            oldPath = one->LocalPath();
            facts.title = QString::fromStdString(oldTitle);
            // The secrets of the address are not shown; left as shown, it stays.
            facts.address = QString::fromStdString(MaskSecrets(oldUrl));
            facts.localPath = NativeText(oldPath);
            facts.status = QString::fromStdString(one->StatusText());
            facts.size = QString::fromStdString(FormatSize(std::uint64_t(one->size)));
            // A level of kNotSet is shown blank.
            facts.level = one->level == kNotSet ? QString() : QString::number(one->level);
            facts.editable = true;
        } else {
            std::int64_t total = 0;
            for (const ContentsNode* node : nodes) {
                total += node->IsRoot() ? 0 : node->size;
            }
            facts.size = QString::fromStdString(FormatSize(std::uint64_t(total)));
        }
    }
    NodePropertiesDialog dialog(tr("Node Properties"), facts, this);
    // Only a single node is written back. For several nodes the dialog is for viewing only.
    if (dialog.exec() != QDialog::Accepted || !one) {
        return;
    }
    bool changed = false;
    {
        std::lock_guard lock(project_.TreeLock());
        // Each field is compared with its old value, so a dialog left untouched changes nothing
        // and does not mark the project changed.
        if (dialog.Title().toStdString() != oldTitle) {
            project_.Tree().SetTitle(one, dialog.Title().toStdString());
            changed = true;
        }
        // The address is written only if it differs from the masked text that was shown and,
        // ignoring case, from the real old address. A change in letter case alone is ignored.
        if (dialog.Address() != facts.address &&
            dialog.Address().compare(QString::fromStdString(oldUrl), Qt::CaseInsensitive) != 0) {
            project_.Tree().SetUrl(one, dialog.Address().toStdString());
            changed = true;
        }
        const QString path = dialog.LocalPath();
        // The path is also compared without case. An emptied path clears the local path; any other
        // path is stored in internal form.
        if (path.compare(NativeText(oldPath), Qt::CaseInsensitive) != 0) {
            project_.Tree().SetLocalPath(
                one, path.isEmpty() ? std::string() : InternalPath(path.toStdString()));
            changed = true;
        }
    }
    if (changed) {
        host_.ProjectChanged();
        model_->Refresh();
    }
}

void ContentsPanel::ShowFind() {
    // The dialog is made once and reused until it closes. It then deletes itself and find_ becomes
    // null, so the next call builds a new one with the host's current find texts.
    if (!find_) {
        find_ = new FindDialog(host_.FindTexts(), this);
        find_->setAttribute(Qt::WA_DeleteOnClose);
        connect(find_, &FindDialog::findNext, this, [this] {
            const QString text = find_->Text();
            // Each search stores its text with the host before searching. On a miss, the message
            // names a file when the low three bits of fields equal 4, and a string otherwise.
            host_.KeepFindText(text);
            if (!FindNext(text, find_->Fields(), find_->Forward())) {
                host_.Tell((find_->Fields() & 7) == 4
                               ? tr("Cannot find the file '%1'.").arg(text)
                               : tr("Cannot find the string '%1'.").arg(text));
            }
        });
    }
    find_->show();
    find_->raise();
    find_->activateWindow();
}

ContentsNode* ContentsPanel::FindNext(const QString& text, int fields, bool forward) {
    if (!model_->Readable()) {
        return nullptr;
    }
    // The search starts from the current row's node, or from the root when there is none. It runs
    // under the lock, and the selection moves after the lock is released. Returns null when the
    // model is unreadable or nothing is found.
    ContentsNode* current = model_->NodeOf(view_->currentIndex());
    ContentsNode* found = nullptr;
    {
        std::lock_guard lock(project_.TreeLock());
        ContentsTree& tree = project_.Tree();
        // Without "Match case" the tree compares in upper case.
        const std::string wanted =
            (fields & 16) ? text.toStdString() : text.toUpper().toStdString();
        found =
            tree.FindText(tree.Root(), wanted, fields, forward, current ? current : tree.Root());
    }
    if (found) {
        Select(found);
    }
    return found;
}

void ContentsPanel::MoveNode(ContentsNode* node, ContentsNode* target) {
    // A move is refused for null, equal or root nodes, while a download runs, and in the map view
    // (treeStructureView 0). Otherwise the node is placed after the target.
    if (!node || !target || node == target || target->IsRoot() || node->IsRoot() ||
        host_.Running() || project_.Settings().treeStructureView == 0) {
        return;
    }
    {
        std::lock_guard lock(project_.TreeLock());
        if (ContentsTree::IsInside(target, node)) {
            return;  // never into its own branch
        }
    }
    // The branch check and the move each take the lock separately. The model is told of the
    // removal between them, outside the lock.
    model_->Removing(node);
    {
        std::lock_guard lock(project_.TreeLock());
        project_.Tree().MoveAfter(node, target);
    }
    model_->Refresh(true);
    host_.ProjectChanged();
    Select(node);
}

bool ContentsPanel::eventFilter(QObject* watched, QEvent* event) {
    // Delete and Enter on the view are consumed here and run delete or open. Other keys reach the
    // view unchanged.
    if (watched == view_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Delete) {
            Run(kDeleteNodes);
            return true;
        }
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            OpenNode(model_->NodeOf(view_->currentIndex()));
            return true;
        }
    }
    if (watched == view_->viewport()) {
        // Moving a node by dragging it onto another: it goes behind that one.
        static QPoint pressedAt;
        // A left press records the node under the pointer as the drag candidate; empty space or
        // any other button gives null. The press still reaches the view, so selection works as
        // usual.
        if (event->type() == QEvent::MouseButtonPress) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            dragged_ = mouse->button() == Qt::LeftButton
                           ? model_->NodeOf(view_->indexAt(mouse->position().toPoint()))
                           : nullptr;
            pressedAt = mouse->position().toPoint();
        } else if (event->type() == QEvent::MouseMove && dragged_) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            // Once the pointer has moved the platform's drag distance, the override cursor marks
            // the drag as started and shows whether a drop would be accepted. It is set only once,
            // because an existing override cursor skips this branch.
            if ((mouse->position().toPoint() - pressedAt).manhattanLength() >=
                    QApplication::startDragDistance() &&
                !QApplication::overrideCursor()) {
                const bool allowed = !dragged_->IsRoot() && !host_.Running() &&
                                     project_.Settings().treeStructureView != 0;
                QApplication::setOverrideCursor(allowed ? Qt::DragMoveCursor : Qt::ForbiddenCursor);
            }
        } else if (event->type() == QEvent::MouseButtonRelease && dragged_) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            // The override cursor also serves as the "drag started" flag. A release without one is
            // a plain click and goes on to the view. After a drag the release is consumed and
            // MoveNode decides whether to move, so a drop under the forbidden cursor does nothing.
            const bool dragging = QApplication::overrideCursor() != nullptr;
            if (dragging) {
                QApplication::restoreOverrideCursor();
                MoveNode(dragged_, model_->NodeOf(view_->indexAt(mouse->position().toPoint())));
            }
            dragged_ = nullptr;
            return dragging;
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace qv

/*
 * Serves the contents tree to Qt views lazily through Shown records, one per node whose children
 * have been listed, owned by shown_. Each model index carries the Shown that holds its row as its
 * internal pointer. Every read of node fields takes the tree lock and first asks Stale; when the
 * tree's removal count has moved past removals_, Stale refuses the read and queues one Rebuild.
 * Refresh reconciles the listed rows with the tree in budgeted passes through Sync, then repaints
 * recently drawn items whose LookOf number changed. Removing drops one row ahead of a removal made
 * by the owner.
 */
#include "ui/ContentsModel.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <algorithm>
#include <unordered_set>

#include "contents/ContentsTree.h"
#include "contents/DownloadLog.h"
#include "project/FileExt.h"

namespace qv {

namespace {

// What an icon shows of a node's state, in order of precedence.
enum IconState { kStateMarked, kStateDone, kStateError, kStateFiltered, kStateWaiting };

// A mark takes precedence over the download status, so a marked node shows the marked badge
// whatever its status; outdated nodes show as done.
IconState StateOf(int status, int mark) {
    if (mark == kMarkSelected) {
        return kStateMarked;
    }
    switch (status) {
        case kDownloaded:
        case kOutdated:
            return kStateDone;
        case kError:
            return kStateError;
        case kFilteredOut:
            return kStateFiltered;
        default:
            return kStateWaiting;
    }
}

// The letter a file's sheet carries for its type group; pages and plain
// files carry none.
QString GroupLetter(int fileType) {
    switch (fileType) {
        case kGroupAudio:
            return QStringLiteral("♪");
        case kGroupVideo:
            return QStringLiteral("▶");
        case kGroupJava:
            return QStringLiteral("{}");
        case kGroupDocument:
            return QStringLiteral("D");
        case kGroupArchive:
            return QStringLiteral("Z");
        default:
            return {};
    }
}

// Draws one 16 by 16 icon: a globe for the root, a folder or lined page for HTML pages, and a
// sheet with its group letter for anything else, then a state badge.
QPixmap DrawIcon(int kind, int fileType, IconState state, bool open) {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink(0x45, 0x5a, 0x64);
    if (kind == kKindRoot) {
        // A globe.
        p.setPen(QPen(QColor(0x1e, 0x5a, 0x8a), 1.4));
        p.setBrush(QColor(0xd6, 0xe8, 0xf5));
        p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
        p.drawEllipse(QRectF(5, 1.5, 6, 13));
        p.drawLine(QPointF(1.5, 8), QPointF(14.5, 8));
        // The root returns here, so it never carries a state badge.
        return pixmap;
    }
    // Only a page of the HTML group is drawn as a page or folder; a page of another group, and
    // every other kind, falls to the sheet below.
    if (kind == kKindPage && fileType == kGroupHtml) {
        // A page: a folder when it holds others, open while expanded.
        if (open) {
            p.setPen(QPen(QColor(0xb0, 0x82, 0x1e), 1));
            p.setBrush(QColor(0xf6, 0xd3, 0x6b));
            QPainterPath folder;
            folder.moveTo(1.5, 4);
            folder.lineTo(6, 4);
            folder.lineTo(7.5, 5.5);
            folder.lineTo(13, 5.5);
            folder.lineTo(13, 13.5);
            folder.lineTo(1.5, 13.5);
            folder.closeSubpath();
            p.drawPath(folder);
        } else {
            p.setPen(QPen(ink, 1));
            p.setBrush(Qt::white);
            p.drawRect(QRectF(3.5, 1.5, 9, 13));
            p.setPen(QPen(QColor(0x1e, 0x5a, 0x8a), 1));
            for (double y : {5.0, 8.0, 11.0}) {
                p.drawLine(QPointF(5.5, y), QPointF(10.5, y));
            }
        }
    } else {
        p.setPen(QPen(ink, 1));
        p.setBrush(QColor(0xf4, 0xf6, 0xf7));
        p.drawRect(QRectF(3.5, 1.5, 9, 13));
        const QString letter = GroupLetter(fileType);
        if (!letter.isEmpty()) {
            QFont font = p.font();
            font.setPixelSize(8);
            font.setBold(true);
            p.setFont(font);
            p.drawText(QRectF(3.5, 3, 9, 9), Qt::AlignCenter, letter);
        }
    }
    // The state as a badge in the lower right corner.
    QColor badge;
    // kStateWaiting returns the pixmap as drawn, so a waiting node shows no badge.
    switch (state) {
        case kStateMarked:
            badge = QColor(0x1e, 0x6f, 0xd9);
            break;
        case kStateDone:
            badge = QColor(0x2e, 0x9d, 0x4b);
            break;
        case kStateError:
            badge = QColor(0xd3, 0x2f, 0x2f);
            break;
        case kStateFiltered:
            badge = QColor(0x9e, 0x9e, 0x9e);
            break;
        case kStateWaiting:
            return pixmap;
    }
    p.setPen(QPen(Qt::white, 1));
    p.setBrush(badge);
    p.drawEllipse(QRectF(9, 9, 6.5, 6.5));
    return pixmap;
}

}  // namespace

ContentsModel::ContentsModel(ContentsTree& tree, std::mutex& treeLock, QObject* parent)
    : QAbstractItemModel(parent), tree_(tree), lock_(treeLock) {}

ContentsModel::~ContentsModel() = default;

QIcon ContentsModel::IconFor(int kind, int fileType, int status, int mark, bool open) {
    // Few combinations: each is drawn once.
    static std::unordered_map<int, QIcon> cache;
    const IconState state = StateOf(status, mark);
    // Status and mark enter only as their IconState, so statuses mapping to one state share an
    // icon. Example: kind 1, type 3, state 2, closed gives ((512 + 3) * 8 + 2) * 2 = 8244.
    const int key = ((kind * 512 + fileType) * 8 + state) * 2 + (open ? 1 : 0);
    auto it = cache.find(key);
    if (it == cache.end()) {
        it = cache.emplace(key, QIcon(DrawIcon(kind, fileType, state, open))).first;
    }
    return it->second;
}

// An equal filter changes nothing. A new one is stored, and the rows are listed anew only while
// the model is readable, since after Clear no node may be read and the next Rebuild uses the
// stored filter anyway.
void ContentsModel::SetFilter(const ContentsFilter& filter) {
    if (filter == filter_) {
        return;
    }
    filter_ = filter;
    if (readable_) {
        Rebuild();
    }
}

// Drops every Shown and drawn record inside a model reset and lists only the root; deeper rows are
// made again as views ask. Taking the tree's current removal count makes Stale false until another
// removal, and clearing rebuildPosted_ lets a later staleness post a new rebuild.
void ContentsModel::Rebuild() {
    beginResetModel();
    shown_.clear();
    drawn_.clear();
    top_.rows.clear();
    refreshedLast_ = nullptr;
    readable_ = true;
    rebuildPosted_ = false;
    {
        std::lock_guard lock(lock_);
        removals_ = tree_.Removals();
        if (ContentsNode* root = tree_.Root()) {
            top_.rows.push_back(root);
        }
    }
    endResetModel();
}

// removals_ and rebuildPosted_ are left as they are; with readable_ false, index, rowCount,
// hasChildren, NodeOf and IndexOf answer empty, so no node pointer is followed until Rebuild.
void ContentsModel::Clear() {
    beginResetModel();
    shown_.clear();
    drawn_.clear();
    top_.rows.clear();
    readable_ = false;
    endResetModel();
}

// Compares the tree's removal count with the one the rows were built at. On a change it posts one
// Rebuild, queued so the reset runs after the current view call returns rather than inside it.
// rebuildPosted_ keeps repeated calls before that from queuing more.
bool ContentsModel::Stale() const {
    if (tree_.Removals() == removals_) {
        return false;
    }
    if (!rebuildPosted_) {
        rebuildPosted_ = true;
        QMetaObject::invokeMethod(
            const_cast<ContentsModel*>(this),
            [this] { const_cast<ContentsModel*>(this)->Rebuild(); }, Qt::QueuedConnection);
    }
    return true;
}

// Judges only the node itself; a hidden node still hides its branch, because children are listed
// only through their parent's own row.
bool ContentsModel::Visible(const ContentsNode* node) const {
    if (node->IsRoot()) {
        return true;
    }
    if (filter_.onlyHtml && !(node->IsPage() && node->FileType() == kGroupHtml)) {
        return false;
    }
    return !filter_.onlyDownloaded || node->Status() == kDownloaded;
}

std::vector<ContentsNode*> ContentsModel::ListChildren(const ContentsNode* node) const {
    std::vector<ContentsNode*> rows;
    // A maxChildren of 0 or less becomes the largest size_t, i.e. no limit; with 100, the walk
    // stops once 100 visible children are listed.
    const std::size_t limit =
        filter_.maxChildren > 0 ? std::size_t(filter_.maxChildren) : std::size_t(-1);
    for (ContentsNode* child = node->FirstChild(); child && rows.size() < limit;
         child = child->Next()) {
        if (Visible(child)) {
            rows.push_back(child);
        }
    }
    return rows;
}

ContentsModel::Shown* ContentsModel::ShownOf(ContentsNode* node, Shown* parent, int row) const {
    // operator[] inserts an empty slot for a node not yet listed, so the first call makes the
    // record and later calls return it unchanged. When stale, the record keeps no rows, and views
    // see an empty folder until the queued rebuild.
    auto& slot = shown_[node];
    if (!slot) {
        slot = std::make_unique<Shown>();
        slot->node = node;
        slot->parent = parent;
        slot->row = row;
        std::lock_guard lock(lock_);
        if (!Stale()) {
            slot->rows = ListChildren(node);
        }
    }
    return slot.get();
}

// An invalid parent means the top record holding the root. Otherwise the parent index's pointer is
// its holder, and its node is holder->rows[row], whose own record is fetched or made.
ContentsModel::Shown* ContentsModel::ShownFor(const QModelIndex& parent) const {
    if (!parent.isValid()) {
        return &top_;
    }
    auto* holder = static_cast<Shown*>(parent.internalPointer());
    return ShownOf(holder->rows[parent.row()], holder, parent.row());
}

// The index points to the Shown that holds this row, not to the node's own record.
QModelIndex ContentsModel::index(int row, int column, const QModelIndex& parent) const {
    if (!readable_ || column != 0 || row < 0) {
        return {};
    }
    Shown* shown = ShownFor(parent);
    if (row >= int(shown->rows.size())) {
        return {};
    }
    return createIndex(row, column, shown);
}

QModelIndex ContentsModel::parent(const QModelIndex& child) const {
    if (!child.isValid()) {
        return {};
    }
    auto* holder = static_cast<Shown*>(child.internalPointer());
    // The holder's node sits at holder->row in holder->parent's rows, so those two make the parent
    // index; Renumber keeps that row current.
    return holder == &top_ ? QModelIndex() : createIndex(holder->row, 0, holder->parent);
}

QModelIndex ContentsModel::IndexIn(Shown* shown) const {
    return shown == &top_ ? QModelIndex() : createIndex(shown->row, 0, shown->parent);
}

int ContentsModel::rowCount(const QModelIndex& parent) const {
    if (!readable_ || parent.column() > 0) {
        return 0;
    }
    return int(ShownFor(parent)->rows.size());
}

int ContentsModel::columnCount(const QModelIndex&) const {
    return 1;
}

// Answers without making a record: a listed node answers from its rows, any other scans for its
// first visible child, so expand arrows cost no listing.
bool ContentsModel::hasChildren(const QModelIndex& parent) const {
    if (!readable_) {
        return false;
    }
    if (!parent.isValid()) {
        return !top_.rows.empty();
    }
    const ContentsNode* node = NodeOf(parent);
    if (const auto it = shown_.find(node); it != shown_.end()) {
        return !it->second->rows.empty();
    }
    std::lock_guard lock(lock_);
    if (Stale()) {
        return false;
    }
    for (const ContentsNode* child = node->FirstChild(); child; child = child->Next()) {
        if (Visible(child)) {
            return true;
        }
    }
    return false;
}

ContentsNode* ContentsModel::NodeOf(const QModelIndex& index) const {
    if (!index.isValid() || !readable_) {
        return nullptr;
    }
    auto* holder = static_cast<Shown*>(index.internalPointer());
    // An index whose row is past its holder's rows yields null rather than reading out of range.
    return index.row() < int(holder->rows.size()) ? holder->rows[index.row()] : nullptr;
}

QVariant ContentsModel::data(const QModelIndex& index, int role) const {
    const ContentsNode* node = NodeOf(index);
    if (!node) {
        return {};
    }
    switch (role) {
        case Qt::DisplayRole: {
            std::lock_guard lock(lock_);
            if (Stale()) {
                return {};
            }
            // Only items the views ask text for are remembered, so Refresh checks just those for
            // changes.
            Remember(index, node);
            // A title may be an address: a password in it is not shown.
            return QString::fromStdString(MaskedCredentials(node->TitleView()));
        }
        case Qt::ToolTipRole: {
            std::lock_guard lock(lock_);
            if (Stale()) {
                return {};
            }
            QString tip = QString::fromStdString(MaskSecrets(node->Url()));
            const std::string status = node->StatusText();
            if (!node->IsRoot() && !status.empty()) {
                tip += (tip.isEmpty() ? "" : "\n") + QString::fromStdString(status);
            }
            return tip;
        }
        case Qt::DecorationRole: {
            int kind, fileType, status, mark;
            bool folder;
            {
                std::lock_guard lock(lock_);
                if (Stale()) {
                    return {};
                }
                kind = node->Kind();
                fileType = node->FileType();
                status = node->Status();
                mark = node->Mark();
                // The fields are copied under the lock; the open check and icon lookup below use
                // only the model's own records.
                folder = node->FirstChild() != nullptr;
            }
            // An open folder while its item is listed and has rows.
            const auto it = shown_.find(node);
            const bool open = folder && it != shown_.end() && !it->second->rows.empty();
            return IconFor(kind, fileType, status, mark, open);
        }
        default:
            return {};
    }
}

Qt::ItemFlags ContentsModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

// The ancestors are collected under one hold of the lock, which is released before the walk
// because ShownOf takes it itself and the mutex is not recursive. The chain is then walked from
// the root down, each found row and its holder forming the index for the next level.
QModelIndex ContentsModel::IndexOf(const ContentsNode* node) {
    if (!readable_ || !node) {
        return {};
    }
    // The chain of nodes from the root down to `node`.
    std::vector<const ContentsNode*> chain;
    {
        std::lock_guard lock(lock_);
        if (Stale()) {
            return {};
        }
        for (const ContentsNode* n = node; n; n = n->Parent()) {
            chain.push_back(n);
        }
    }
    QModelIndex at;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        Shown* shown = ShownFor(at);
        const auto row = std::find(shown->rows.begin(), shown->rows.end(), *it);
        if (row == shown->rows.end()) {
            return {};
        }
        at = createIndex(int(row - shown->rows.begin()), 0, shown);
    }
    return at;
}

// A node whose parent has no record has no row, so nothing is signalled; a node without a parent
// is looked for in the top record.
void ContentsModel::Removing(const ContentsNode* node) {
    Shown* holder = &top_;
    {
        std::lock_guard lock(lock_);
        if (Stale()) {
            return;
        }
        if (const ContentsNode* parent = node->Parent()) {
            const auto it = shown_.find(parent);
            if (it == shown_.end()) {
                return;  // not listed
            }
            holder = it->second.get();
        }
    }
    const auto at = std::find(holder->rows.begin(), holder->rows.end(), node);
    if (at == holder->rows.end()) {
        return;
    }
    const int row = int(at - holder->rows.begin());
    // Forget drops the node's record and those of its listed descendants inside the remove
    // signals. Renumber then fixes the rows of later siblings' records, which parent() relies on.
    beginRemoveRows(IndexIn(holder), row, row);
    Forget(node);
    holder->rows.erase(holder->rows.begin() + row);
    endRemoveRows();
    Renumber(holder);
}

// Folds the title hash and five fields into one number by multiplying by 31 and adding; Refresh
// repaints an item only when this number differs from the one remembered.
std::size_t ContentsModel::LookOf(const ContentsNode* node) {
    std::size_t look = std::hash<std::string_view>()(node->TitleView());
    for (const int part : {node->Status(), node->Mark(), node->FileType(), node->Kind(),
                           node->FirstChild() ? 1 : 0}) {
        look = look * 31 + std::size_t(part);
    }
    return look;
}

void ContentsModel::Remember(const QModelIndex& index, const ContentsNode* node) const {
    // The views ask for the rows they draw: those are the ones kept, the
    // most recent few thousand.
    constexpr std::size_t kKept = 4096;
    // Each draw stamps the entry with the next counter value. Once more than 8192 entries exist,
    // every entry stamped more than 4096 draws ago is dropped; at stamp 10000, those below 5904
    // go.
    Drawn& d = drawn_[node];
    d.holder = static_cast<Shown*>(index.internalPointer());
    d.row = index.row();
    d.look = LookOf(node);
    d.stamp = ++drawnStamp_;
    if (drawn_.size() > 2 * kKept) {
        std::erase_if(
            drawn_, [this](const auto& entry) { return entry.second.stamp + kKept < drawnStamp_; });
    }
}

// Recursive: the record is moved out of shown_ before its rows are visited, so the rows stay alive
// while each child's record and drawn entry are dropped too.
void ContentsModel::Forget(const ContentsNode* node) {
    drawn_.erase(node);
    const auto it = shown_.find(node);
    if (it == shown_.end()) {
        return;
    }
    const std::unique_ptr<Shown> gone = std::move(it->second);
    shown_.erase(it);
    for (const ContentsNode* child : gone->rows) {
        drawn_.erase(child);
        Forget(child);
    }
}

// Only children with a record of their own store a row to fix.
void ContentsModel::Renumber(Shown* shown) {
    for (int row = 0; row < int(shown->rows.size()); ++row) {
        if (const auto it = shown_.find(shown->rows[row]); it != shown_.end()) {
            it->second->row = row;
        }
    }
}

// Turns shown->rows into fresh with runs of removals and insertions, not one signal per row: first
// the rows no longer wanted go, then the new ones are inserted between the kept ones.
void ContentsModel::Sync(Shown* shown, std::vector<ContentsNode*> fresh) {
    std::vector<ContentsNode*>& rows = shown->rows;
    if (rows == fresh) {
        return;
    }
    const QModelIndex parent = IndexIn(shown);
    // Rows whose nodes are no longer listed go, a run at a time from the end.
    const std::unordered_set<const ContentsNode*> wanted(fresh.begin(), fresh.end());
    // Scanning from the end keeps the indices of runs not yet visited valid: with rows A B C D and
    // only A and D wanted, B and C go as one removal of rows 1 to 2.
    for (int end = int(rows.size()); end > 0;) {
        if (wanted.count(rows[end - 1])) {
            --end;
            continue;
        }
        int first = end - 1;
        while (first > 0 && !wanted.count(rows[first - 1])) {
            --first;
        }
        beginRemoveRows(parent, first, end - 1);
        for (int row = first; row < end; ++row) {
            Forget(rows[row]);
        }
        rows.erase(rows.begin() + first, rows.begin() + end);
        endRemoveRows();
        end = first;
    }
    // The rows left are in the tree's order, so the new ones go in between.
    // Nodes only move on this thread, and their owner rebuilds then; should
    // the order still differ, the rows are listed anew.
    std::size_t i = 0;
    // A match advances both lists; otherwise fresh[j..k) is the run before the next kept row,
    // inserted at i. With rows A D and fresh A B C D, A matches, then B and C go in at row 1 as
    // one insertion.
    for (std::size_t j = 0; j < fresh.size();) {
        if (i < rows.size() && rows[i] == fresh[j]) {
            ++i;
            ++j;
            continue;
        }
        std::size_t k = j;
        while (k < fresh.size() && (i >= rows.size() || fresh[k] != rows[i])) {
            ++k;
        }
        if (i < rows.size() && k == fresh.size()) {
            // rows[i] is not where the tree has it: list the rows anew.
            if (!rows.empty()) {
                beginRemoveRows(parent, 0, int(rows.size()) - 1);
                for (const ContentsNode* node : rows) {
                    Forget(node);
                }
                rows.clear();
                endRemoveRows();
            }
            // fresh has at least one node here, since the loop runs only while j is within it, so
            // the insertion range is never empty.
            beginInsertRows(parent, 0, int(fresh.size()) - 1);
            rows = std::move(fresh);
            endInsertRows();
            Renumber(shown);
            return;
        }
        beginInsertRows(parent, int(i), int(i + (k - j)) - 1);
        rows.insert(rows.begin() + i, fresh.begin() + j, fresh.begin() + k);
        endInsertRows();
        i += k - j;
        j = k;
    }
    Renumber(shown);
}

void ContentsModel::Refresh(bool ownRemovals) {
    if (!readable_) {
        return;
    }
    // The listed folders and what the tree holds for each now: read in one
    // hold of the lock, applied after it, since the views read the model (and
    // take the lock) while it signals. One refresh reads at most about
    // kRefreshBudget nodes, going on next time where it stopped, so a tree
    // listed a million rows deep costs a running download and the window no
    // more than a small one.
    constexpr std::size_t kRefreshBudget = 50000;
    std::vector<const ContentsNode*> order;
    order.reserve(shown_.size());
    for (const auto& [node, shown] : shown_) {
        order.push_back(node);
    }
    // Sorting by address and rotating to just past refreshedLast_ makes each pass start where the
    // last stopped and wrap around; with listed nodes p1 < p2 < p3 and refreshedLast_ at p2, they
    // are read as p3, p1, p2.
    std::sort(order.begin(), order.end());
    const auto next = std::upper_bound(order.begin(), order.end(), refreshedLast_);
    std::rotate(order.begin(), next, order.end());
    std::vector<std::pair<const ContentsNode*, std::vector<ContentsNode*>>> fresh;
    std::vector<ContentsNode*> topRows;
    {
        std::lock_guard lock(lock_);
        if (ownRemovals) {
            removals_ = tree_.Removals();  // the owner forgot nothing it removed
        }
        // A removal the rows do not know of makes every node pointer suspect, so no folder is
        // read. The model is rebuilt right after the lock is released, as is one already posted by
        // Stale.
        if (tree_.Removals() != removals_) {
            order.clear();
            rebuildPosted_ = true;  // now, not later
        }
        std::size_t read = 0;
        for (const ContentsNode* node : order) {
            if (read >= kRefreshBudget) {
                break;
            }
            fresh.emplace_back(node, ListChildren(node));
            // Each folder counts its listed children plus one, and the budget is checked before
            // reading, so a folder of 60000 children is still read in full and ends the pass.
            read += fresh.back().second.size() + 1;
            refreshedLast_ = node;
        }
        if (ContentsNode* root = tree_.Root()) {
            topRows.push_back(root);
        }
    }
    if (rebuildPosted_) {
        Rebuild();
        return;
    }
    Sync(&top_, std::move(topRows));
    for (auto& [node, rows] : fresh) {
        const auto it = shown_.find(node);
        if (it != shown_.end()) {  // else gone with a folder above it
            Sync(it->second.get(), std::move(rows));
        }
    }
    // Titles and states change in place: of the items drawn lately, those
    // whose node looks different now are drawn again. (A change signalled
    // over whole folders would cost the views a pass over every listed row.)
    std::vector<QModelIndex> redraw;
    {
        std::lock_guard lock(lock_);
        for (auto it = drawn_.begin(); it != drawn_.end();) {
            Drawn& d = it->second;
            // The entry is checked against its holder's rows, just brought up to date by Sync,
            // before LookOf follows the node pointer.
            if (d.row >= int(d.holder->rows.size()) || d.holder->rows[d.row] != it->first) {
                it = drawn_.erase(it);  // moved: its row is laid out and drawn anew anyway
                continue;
            }
            const std::size_t now = LookOf(it->first);
            if (now != d.look) {
                d.look = now;
                redraw.push_back(createIndex(d.row, 0, d.holder));
            }
            ++it;
        }
    }
    // The signals go out after the lock is released, since the views read the model, and take the
    // lock, in response.
    for (const QModelIndex& index : redraw) {
        emit dataChanged(index, index);
    }
}

}  // namespace qv

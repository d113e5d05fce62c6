/*
 * Presents a ProjectList as a one-column tree model in which each index carries its ProjectEntry
 * pointer as the internal pointer, so IndexOf and EntryOf convert between entries and indexes
 * without a lookup table. The model registers itself as the list's observer and turns each
 * Begin/End pair from the list into the matching begin/end rows or reset calls. That is how edits
 * made through the model or directly on the list reach the views. A drag carries both the encoded
 * clipboard payload and persistent indexes of the dragged entries. A drop from this same model
 * therefore moves the real entries, while a drop from elsewhere adds the decoded projects. Icons
 * are drawn on first use and cached by image number.
 */
#include "ui/ProjectListModel.h"

#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPersistentModelIndex>
#include <QPixmap>
#include <QPointer>
#include <memory>
#include <vector>

namespace qv {

namespace {

// Drag data that also knows its entries, so that a drop inside the same
// model moves them (folders too) instead of adding copies.
class ProjectDragData : public QMimeData {
  public:
    // The QPointer turns null if the model is destroyed while the drag data lives, so
    // dropMimeData's source comparison then fails and the payload path is taken.
    QPointer<const ProjectListModel> source;
    // Persistent indexes follow their entries through moves; one whose entry was removed meanwhile
    // becomes invalid, EntryOf gives nullptr for it and the drop skips it.
    std::vector<QPersistentModelIndex> entries;
};

// A project with status s uses image 2 + s, so statuses 0 to 6 take images 2 to 8, which is why
// icons_ holds nine slots.
enum Image { kRootImage = 0, kFolderImage = 1, kFirstStatusImage = 2 };

// Paints a 32 by 32 transparent pixmap; any number that is neither the root nor a folder is drawn
// as a project page, with unknown statuses falling to the default badge.
QPixmap DrawImage(int image) {
    constexpr int kSize = 32;
    QPixmap pixmap(kSize, kSize);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QPen outline(QColor(60, 60, 60), 2);

    if (image == kRootImage) {
        // A stack of three cards.
        p.setPen(outline);
        // Cards are drawn from the back (i = 2, at 9,15) to the front (i = 0, at 3,3), so the
        // front card ends on top.
        for (int i = 2; i >= 0; --i) {
            p.setBrush(QColor(90 + 40 * i, 140 + 30 * i, 220));
            p.drawRoundedRect(QRectF(3 + 3 * i, 3 + 6 * i, 20, 14), 2, 2);
        }
        return pixmap;
    }
    if (image == kFolderImage) {
        // The outline rises to a tab at y 8 on the left before the body spans y 11 to 28.
        QPainterPath folder;
        folder.moveTo(2, 8);
        folder.lineTo(12, 8);
        folder.lineTo(15, 11);
        folder.lineTo(30, 11);
        folder.lineTo(30, 28);
        folder.lineTo(2, 28);
        folder.closeSubpath();
        p.setPen(outline);
        p.setBrush(QColor(240, 200, 80));
        p.drawPath(folder);
        return pixmap;
    }

    // A project: a page, and a sign of its status at its lower right.
    p.setPen(outline);
    p.setBrush(Qt::white);
    p.drawRect(QRectF(4, 2, 18, 24));
    p.setPen(QPen(QColor(150, 150, 150), 1.5));
    // Three text lines on the page, at y 8, 12 and 16.
    for (int y = 8; y <= 16; y += 4) {
        p.drawLine(QPointF(8, y), QPointF(18, y));
    }
    // The badge covers 14 to 31 on both axes, overlapping the page's lower right corner (the page
    // spans x 4 to 22, y 2 to 26).
    const QRectF badge(14, 14, 17, 17);
    // The image number is mapped back to a status, e.g. image 4 gives status 2 and the check mark.
    const int status = image - kFirstStatusImage;
    switch (status) {
        case 0:  // idle: the page alone
            break;
        case 1: {  // downloading: a blue arrow down
            QPainterPath arrow;
            arrow.moveTo(19, 14);
            arrow.lineTo(26, 14);
            arrow.lineTo(26, 21);
            arrow.lineTo(30, 21);
            arrow.lineTo(22.5, 31);
            arrow.lineTo(15, 21);
            arrow.lineTo(19, 21);
            arrow.closeSubpath();
            p.setPen(QPen(QColor(20, 60, 140), 1.5));
            p.setBrush(QColor(40, 120, 230));
            p.drawPath(arrow);
            break;
        }
        case 2:  // done: a green check mark
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(40, 160, 60));
            p.drawEllipse(badge);
            p.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.drawPolyline(QList<QPointF>{{18, 23}, {21.5, 27}, {27, 18}});
            break;
        case 3:  // stopped: a red square
            p.setPen(QPen(QColor(120, 20, 20), 1.5));
            p.setBrush(QColor(210, 40, 40));
            p.drawRect(QRectF(16, 16, 14, 14));
            break;
        case 4:  // paused: two orange bars
            p.setPen(QPen(QColor(140, 80, 0), 1.5));
            p.setBrush(QColor(245, 150, 20));
            p.drawRect(QRectF(16, 15, 5, 15));
            p.drawRect(QRectF(24, 15, 5, 15));
            break;
        case 5:  // failed files: a white cross on red
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(200, 30, 30));
            p.drawEllipse(badge);
            p.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(18.5, 18.5), QPointF(26.5, 26.5));
            p.drawLine(QPointF(26.5, 18.5), QPointF(18.5, 26.5));
            break;
        default:  // reserved: a grey dot
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(130, 130, 130));
            p.drawEllipse(badge.adjusted(3, 3, -3, -3));
            break;
    }
    return pixmap;
}

}  // namespace

ProjectListModel::ProjectListModel(QObject* parent) : QAbstractItemModel(parent) {
    // The list calls back into this model for every change from here on.
    list_.SetObserver(this);
}

ProjectListModel::~ProjectListModel() {
    // Detached so the list holds no pointer to the model while the model's members are torn down.
    list_.SetObserver(nullptr);
}

QModelIndex ProjectListModel::IndexOf(const ProjectEntry* entry) const {
    if (!entry) {
        return {};
    }
    // Only column 0 exists; the row comes from the entry itself, and the pointer stays mutable
    // because EntryOf hands it back as a non-const ProjectEntry.
    return createIndex(entry->Row(), 0, const_cast<ProjectEntry*>(entry));
}

ProjectEntry* ProjectListModel::EntryOf(const QModelIndex& index) const {
    // An index of another model points into a different list, so it is refused along with invalid
    // ones.
    if (!index.isValid() || index.model() != this) {
        return nullptr;
    }
    return static_cast<ProjectEntry*>(index.internalPointer());
}

QModelIndex ProjectListModel::AddOrUpdateProject(std::string_view title, std::string_view file,
                                                 const QModelIndex& selected) {
    // An invalid `selected` becomes nullptr, which the list treats as nothing selected, so the
    // project goes under the root.
    return IndexOf(list_.AddOrUpdateProject(title, file, EntryOf(selected)));
}

QModelIndex ProjectListModel::AddFolder(std::string_view name, const QModelIndex& selected) {
    return IndexOf(list_.AddFolder(name, EntryOf(selected)));
}

bool ProjectListModel::SetStatus(const QModelIndex& project, int status) {
    ProjectEntry* entry = EntryOf(project);
    return entry && list_.SetStatus(*entry, status);
}

bool ProjectListModel::SetFile(const QModelIndex& project, std::string_view file) {
    ProjectEntry* entry = EntryOf(project);
    return entry && list_.SetFile(*entry, file);
}

int ProjectListModel::RemoveEntries(const QModelIndexList& entries) {
    std::vector<ProjectEntry*> list;
    for (const QModelIndex& index : entries) {
        list.push_back(EntryOf(index));
    }
    return list_.Remove(list);
}

bool ProjectListModel::MoveEntry(const QModelIndex& entry, const QModelIndex& target, bool into) {
    ProjectEntry* moving = EntryOf(entry);
    ProjectEntry* place = EntryOf(target);
    if (!moving || !place) {
        return false;
    }
    // `into` appends inside `target`; otherwise the entry goes right after `target` in its folder.
    return into ? list_.MoveInto(*moving, *place) : list_.MoveAfter(*moving, *place);
}

QByteArray ProjectListModel::PayloadOf(const QModelIndexList& indexes) const {
    std::vector<CopiedProject> projects;
    for (const QModelIndex& index : indexes) {
        const ProjectEntry* entry = EntryOf(index);
        // Only projects enter the payload, in the order of `indexes`; the root and folders are
        // skipped.
        if (entry && entry->IsProject()) {
            projects.push_back({entry->Name(), entry->File()});
        }
    }
    return EncodeEntries(projects);
}

QIcon ProjectListModel::Icon(int image) const {
    // Out-of-range numbers give a null icon rather than indexing past the array.
    if (image < 0 || image >= static_cast<int>(icons_.size())) {
        return {};
    }
    QIcon& icon = icons_[static_cast<std::size_t>(image)];
    // icons_ is mutable so this const method can fill the cache lazily; each image is drawn once.
    if (icon.isNull()) {
        icon = QIcon(DrawImage(image));
    }
    return icon;
}

QModelIndex ProjectListModel::index(int row, int column, const QModelIndex& parent) const {
    // hasIndex checks the row against rowCount, so under the invalid parent only row 0, the root,
    // passes.
    if (!hasIndex(row, column, parent)) {
        return {};
    }
    if (!parent.isValid()) {
        return IndexOf(&list_.Root());
    }
    const ProjectEntry* owner = EntryOf(parent);
    return owner ? IndexOf(owner->Child(row)) : QModelIndex();
}

QModelIndex ProjectListModel::parent(const QModelIndex& child) const {
    const ProjectEntry* entry = EntryOf(child);
    // The root reports an invalid parent, which makes it the single top-level item.
    if (!entry || entry->IsRoot()) {
        return {};
    }
    return IndexOf(entry->Parent());
}

int ProjectListModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) {
        // Exactly one top-level row: the root.
        return 1;
    }
    // Only column-0 indexes have children.
    const ProjectEntry* entry = parent.column() == 0 ? EntryOf(parent) : nullptr;
    return entry ? entry->ChildCount() : 0;
}

int ProjectListModel::columnCount(const QModelIndex&) const {
    return 1;
}

QVariant ProjectListModel::data(const QModelIndex& index, int role) const {
    const ProjectEntry* entry = EntryOf(index);
    if (!entry) {
        return {};
    }
    switch (role) {
        case Qt::DisplayRole:
            return QString::fromStdString(DisplayText(*entry));
        case Qt::EditRole:
            return QString::fromStdString(entry->Name());
        case Qt::ToolTipRole:
            return entry->IsProject() ? QString::fromStdString(entry->File()) : QVariant();
        case Qt::DecorationRole:
            // The root is tested first because its kind is folder; a project with status 3 uses
            // image 5.
            return Icon(entry->IsRoot()      ? kRootImage
                        : entry->IsProject() ? kFirstStatusImage + entry->Status()
                                             : kFolderImage);
        case kKindRole:
            return entry->Kind();
        case kStatusRole:
            return entry->Status();
        default:
            return {};
    }
}

bool ProjectListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    ProjectEntry* entry = EntryOf(index);
    // Only folders can be renamed here, matching flags, which gives ItemIsEditable to folders
    // alone.
    if (!entry || role != Qt::EditRole || entry->IsProject() || entry->IsRoot()) {
        return false;
    }
    const QString name = value.toString().trimmed();
    // A name that is empty after trimming, e.g. all spaces, is refused and the old name kept.
    if (name.isEmpty()) {
        return false;
    }
    list_.Rename(*entry, name.toStdString());
    return true;
}

Qt::ItemFlags ProjectListModel::flags(const QModelIndex& index) const {
    const ProjectEntry* entry = EntryOf(index);
    if (!entry) {
        // Empty view space accepts drops; dropMimeData then targets the end of the root.
        return Qt::ItemIsDropEnabled;
    }
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDropEnabled;
    // The root can be dropped onto but never dragged.
    if (!entry->IsRoot()) {
        flags |= Qt::ItemIsDragEnabled;
        if (!entry->IsProject()) {
            flags |= Qt::ItemIsEditable;
        }
    }
    return flags;
}

QStringList ProjectListModel::mimeTypes() const {
    return {QString::fromLatin1(kMimeType)};
}

QMimeData* ProjectListModel::mimeData(const QModelIndexList& indexes) const {
    auto data = std::make_unique<ProjectDragData>();
    data->source = this;
    for (const QModelIndex& index : indexes) {
        const ProjectEntry* entry = EntryOf(index);
        // The root is kept out of the moving entries, and PayloadOf drops it and folders from the
        // payload.
        if (entry && !entry->IsRoot()) {
            data->entries.emplace_back(index);
        }
    }
    data->setData(QString::fromLatin1(kMimeType), PayloadOf(indexes));
    return data.release();  // the caller owns the drag data
}

bool ProjectListModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row,
                                    int column, const QModelIndex& parent) {
    Q_UNUSED(column);
    if (action == Qt::IgnoreAction) {
        // Qt expects an ignored drop to count as handled.
        return true;
    }
    if (!data || action != Qt::MoveAction || !data->hasFormat(QString::fromLatin1(kMimeType))) {
        return false;
    }
    // Onto a project: after it. Onto a folder or the root: at `row`, or at
    // its end. Onto nothing: at the end of the root.
    ProjectEntry* target = parent.isValid() ? EntryOf(parent) : &list_.Root();
    if (!target) {
        return false;
    }
    ProjectEntry* folder = target;
    int position = row;
    // Dropping onto the project at row 2 puts the entries into its folder from row 3; onto a
    // folder, `row` may be -1, which Move takes as the end.
    if (target->IsProject()) {
        folder = target->Parent();
        position = target->Row() + 1;
    }

    std::vector<ProjectEntry*> moving;
    const auto* drag = dynamic_cast<const ProjectDragData*>(data);
    if (drag && drag->source == this) {
        for (const QPersistentModelIndex& index : drag->entries) {
            if (ProjectEntry* entry = EntryOf(index)) {
                moving.push_back(entry);
            }
        }
        // An entry inside another dragged one moves with it.
        std::erase_if(moving, [&](const ProjectEntry* entry) {
            for (const ProjectEntry* other : moving) {
                if (other != entry && entry->IsWithin(*other)) {
                    return true;
                }
            }
            return false;
        });
    } else {
        const auto projects = DecodeEntries(data->data(QString::fromLatin1(kMimeType)));
        // A malformed payload refuses the whole drop.
        if (!projects) {
            return false;
        }
        for (const CopiedProject& project : *projects) {
            // An already listed file is renamed in place by AddOrUpdateProject and then moved here
            // by the loop below; new ones start at the folder's end.
            if (ProjectEntry* added =
                    list_.AddOrUpdateProject(project.name, project.file, folder)) {
                moving.push_back(added);
            }
        }
    }

    bool moved = false;
    for (ProjectEntry* entry : moving) {
        if (list_.Move(*entry, *folder, position)) {
            moved = true;
            // Each placed entry moves the insertion point to just after it, so entries dropped at
            // row 1 land at rows 1, 2, 3 in order. A refused move leaves the point unchanged for
            // the next entry.
            position = entry->Row() + 1;
        }
    }
    return moved;
}

Qt::DropActions ProjectListModel::supportedDropActions() const {
    return Qt::MoveAction;
}

Qt::DropActions ProjectListModel::supportedDragActions() const {
    return Qt::MoveAction;
}

void ProjectListModel::BeginInsert(const ProjectEntry& parent, int row) {
    beginInsertRows(IndexOf(&parent), row, row);
}

void ProjectListModel::EndInsert() {
    endInsertRows();
}

void ProjectListModel::BeginRemove(const ProjectEntry& parent, int row) {
    beginRemoveRows(IndexOf(&parent), row, row);
}

void ProjectListModel::EndRemove() {
    endRemoveRows();
}

void ProjectListModel::BeginMove(const ProjectEntry& from, int row, const ProjectEntry& to,
                                 int destination) {
    // beginMoveRows returns false when Qt rejects the move, e.g. a destination inside the moved
    // range in the same parent. The list's change is then wrapped in a reset instead, and the flag
    // tells EndMove which one to close.
    moveAsReset_ = !beginMoveRows(IndexOf(&from), row, row, IndexOf(&to), destination);
    if (moveAsReset_) {
        beginResetModel();
    }
}

void ProjectListModel::EndMove() {
    if (moveAsReset_) {
        endResetModel();
        moveAsReset_ = false;
    } else {
        endMoveRows();
    }
}

void ProjectListModel::Changed(const ProjectEntry& entry) {
    const QModelIndex index = IndexOf(&entry);
    // A single cell changes, since the model has one column.
    emit dataChanged(index, index);
}

void ProjectListModel::BeginReset() {
    beginResetModel();
}

void ProjectListModel::EndReset() {
    endResetModel();
}

}  // namespace qv

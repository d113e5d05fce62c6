// The project list as an item model for the projects panel: one column, the
// root "All Projects" as the single top-level item, folders and projects
// below it. Every change of the list, made here or on List() directly,
// reaches the views through the model's signals.
#pragma once

#include <QAbstractItemModel>
#include <QIcon>
#include <array>
#include <string_view>

#include "ui/ProjectList.h"

namespace qv {

class ProjectListModel : public QAbstractItemModel, private ProjectListObserver {
    Q_OBJECT
  public:
    // Drag data: the clipboard payload of the dragged projects (EncodeEntries).
    static constexpr const char* kMimeType = "application/x-qv-projects";
    enum Role {
        kKindRole = Qt::UserRole + 1,  // int: ProjectEntry::kFolder or kProject (root: folder)
        kStatusRole,                   // int: a project's status
    };

    explicit ProjectListModel(QObject* parent = nullptr);
    ~ProjectListModel() override;

    ProjectList& List() { return list_; }
    const ProjectList& List() const { return list_; }

    QModelIndex IndexOf(const ProjectEntry* entry) const;
    // nullptr for an invalid index.
    ProjectEntry* EntryOf(const QModelIndex& index) const;

    // The list's changes by index (see ProjectList); invalid indexes where
    // nothing was made.
    QModelIndex AddOrUpdateProject(std::string_view title, std::string_view file,
                                   const QModelIndex& selected);
    QModelIndex AddFolder(std::string_view name, const QModelIndex& selected);
    bool SetStatus(const QModelIndex& project, int status);
    bool SetFile(const QModelIndex& project, std::string_view file);
    int RemoveEntries(const QModelIndexList& entries);
    // After `target`, or at the end of `target` when `into` (a folder or the root).
    bool MoveEntry(const QModelIndex& entry, const QModelIndex& target, bool into);

    // The clipboard payload of the projects among `indexes`, in their order;
    // folders are passed over.
    QByteArray PayloadOf(const QModelIndexList& indexes) const;

    // The panel's images: 0 the root, 1 a folder, 2 + status a project.
    QIcon Icon(int image) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Drag and drop inside the view. A drop moves the dragged entries itself
    // (onto a project: after it; onto a folder: into it), so removeRows stays
    // unimplemented and the view's removal after a move does nothing. Data
    // from elsewhere adds its projects at the drop place.
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;
    Qt::DropActions supportedDropActions() const override;
    Qt::DropActions supportedDragActions() const override;

  private:
    void BeginInsert(const ProjectEntry& parent, int row) override;
    void EndInsert() override;
    void BeginRemove(const ProjectEntry& parent, int row) override;
    void EndRemove() override;
    void BeginMove(const ProjectEntry& from, int row, const ProjectEntry& to,
                   int destination) override;
    void EndMove() override;
    void Changed(const ProjectEntry& entry) override;
    void BeginReset() override;
    void EndReset() override;

    ProjectList list_;
    // A move the views could not take as one is shown as a reset.
    bool moveAsReset_ = false;
    mutable std::array<QIcon, 9> icons_;
};

}  // namespace qv

// The contents tree as a Qt item model, for the contents panel. It is lazy:
// a node's children are listed only when a view asks for them (an expanded
// item), so a tree of a million nodes opens at once. Workers only add nodes
// and change their fields, under the project's tree lock; the model takes
// that lock for each read and catches up with the tree on Refresh(), which
// the window calls a few times a second while a download runs. Nodes are
// removed on the window's thread only, through the model's owner, which
// rebuilds or clears the model around it.
#pragma once

#include <QAbstractItemModel>
#include <QIcon>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace qv {

class ContentsNode;
class ContentsTree;

// Which nodes have an item: with onlyHtml the root and pages of the HTML
// group; with onlyDownloaded the root and downloaded nodes; a hidden node
// hides its branch. A folder lists at most maxChildren items (0: all).
struct ContentsFilter {
    bool onlyHtml = false;
    bool onlyDownloaded = false;
    int maxChildren = 0;
    bool operator==(const ContentsFilter&) const = default;
};

class ContentsModel : public QAbstractItemModel {
    Q_OBJECT
  public:
    ContentsModel(ContentsTree& tree, std::mutex& treeLock, QObject* parent = nullptr);
    ~ContentsModel() override;

    void SetFilter(const ContentsFilter& filter);
    const ContentsFilter& Filter() const { return filter_; }
    // Fills the model anew from the tree (after a project opened, or its tree
    // was rebuilt); nodes may be read again.
    void Rebuild();
    // Empties the model; no node is read until the next Rebuild (the tree is
    // about to go).
    void Clear();
    bool Readable() const { return readable_; }
    // Catches up with the tree: rows of new (or newly shown) nodes are
    // inserted, rows of hidden ones removed, and the shown items repainted.
    // Nodes removed by someone else make the model fill itself anew; an
    // owner that told of each node it removed (Removing) keeps the other rows.
    void Refresh(bool ownRemovals = false);

    // Before the owner removes `node` from the tree (on this thread): its row goes.
    void Removing(const ContentsNode* node);

    ContentsNode* NodeOf(const QModelIndex& index) const;
    // The index of `node`, listing the folders above it as needed; invalid
    // when the node has no item (hidden, or beyond a folder's limit).
    QModelIndex IndexOf(const ContentsNode* node);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The icon of a node by its kind, type group and state.
    static QIcon IconFor(int kind, int fileType, int status, int mark, bool hasChildren);

  private:
    // The listed children of one node (or, for the invisible top, the root).
    struct Shown {
        const ContentsNode* node = nullptr;
        Shown* parent = nullptr;
        int row = 0;  // of `node` in parent->rows
        std::vector<ContentsNode*> rows;
    };

    // Under the lock: nodes went since the model was filled, so its node
    // pointers may be gone; a new fill is then on its way.
    bool Stale() const;
    bool Visible(const ContentsNode* node) const;
    // The node's listed children as the tree has them now; under the lock.
    std::vector<ContentsNode*> ListChildren(const ContentsNode* node) const;
    Shown* ShownFor(const QModelIndex& parent) const;
    Shown* ShownOf(ContentsNode* node, Shown* parent, int row) const;
    QModelIndex IndexIn(Shown* shown) const;
    void Sync(Shown* shown, std::vector<ContentsNode*> fresh);
    void Forget(const ContentsNode* node);
    void Renumber(Shown* shown);
    // What an item shows of its node, as one number; under the lock.
    static std::size_t LookOf(const ContentsNode* node);
    void Remember(const QModelIndex& index, const ContentsNode* node) const;

    ContentsTree& tree_;
    std::mutex& lock_;
    ContentsFilter filter_;
    bool readable_ = false;
    std::uint64_t removals_ = 0;  // the tree's count of removals the rows know of
    mutable bool rebuildPosted_ = false;
    const ContentsNode* refreshedLast_ = nullptr;  // where the last refresh stopped
    // Made as views ask: rowCount() is const to them.
    mutable Shown top_;
    mutable std::unordered_map<const ContentsNode*, std::unique_ptr<Shown>> shown_;
    // Items the views drew lately, and how their nodes looked then.
    struct Drawn {
        Shown* holder = nullptr;
        int row = 0;
        std::size_t look = 0;
        std::uint64_t stamp = 0;
    };
    mutable std::unordered_map<const ContentsNode*, Drawn> drawn_;
    mutable std::uint64_t drawnStamp_ = 0;
};

}  // namespace qv

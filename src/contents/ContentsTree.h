// The contents tree of a project: every address met, its status, and during a
// download the work list itself.
//
// Walks, searches and address look-ups give the orders and results of a plain
// tree walk, but through structures whose cost does not grow with the tree:
// order labels along the pre-order, ordered sets of the nodes a download still
// wants, and hash indexes of addresses and local paths. The tree is not
// thread-safe: its owner serializes access (the document's tree lock).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "contents/ContentsNode.h"
#include "contents/StartMode.h"

namespace qv {

class BinaryReader;
class BinaryWriter;
struct WalkOrder;

// Where a new node goes: the last child of its reference node when that is a
// page (or the root), else right after it; or right after it in any case.
enum class Placement { kUnder, kAfter };

struct WalkConfig {
    StartMode type = kNewDownload;  // what the download takes from the tree
    int method = 0;  // 0 balanced (level order), 1 recursive (pre-order); others take nothing
    bool belowStartDirOnly = false;
    ContentsNode* branch = nullptr;  // "Download only this Branch"
};

// The session's and the scope rules' part of the next-to-download walk.
class WalkPolicy {
  public:
    virtual ~WalkPolicy() = default;
    // Scope tests and level limit of a normal download: 0 accepts, else the reason
    // 1..8. *included (when given) is set when an include filter admitted the node;
    // the tree then gives it mark 2. Must not change the tree.
    virtual int ScopeRefusal(const ContentsNode& node, bool* included) = 0;
    // Images, or non-HTML files, admitted from any location.
    virtual bool OffsiteException(const ContentsNode& node) = 0;
    // The session's ready test.
    virtual bool Ready(const ContentsNode& node) = 0;
};

struct ProjectStatistics {
    int selected = 0;
    int errors = 0;
    int incomplete = 0;
    bool waiting = false;
    int downloaded = 0;
    std::int64_t downloadedBytes = 0;
};

struct BranchStatistics {
    int nodes = 0;
    int downloaded = 0;
    std::int64_t downloadedBytes = 0;
    int filteredOut = 0;
    int incomplete = 0;
    int errors = 0;
};

// Where the stored relative forms are relative to.
struct TreeStoreContext {
    std::string projectFolder;  // folder of the project file, internal form, ending in '\'
    std::string startDir;       // directory of the project's current start address
};

// Find text fields.
enum FindField : int {
    kFindTitles = 1,
    kFindUrls = 2,
    kFindFileNames = 4,
    kFindWholeWord = 8,
    kFindMatchCase = 16,
};

class ContentsTree {
  public:
    static constexpr int kMaxNodes = 100'000'000;  // besides the root

    ContentsTree();
    ~ContentsTree();
    ContentsTree(const ContentsTree&) = delete;
    ContentsTree& operator=(const ContentsTree&) = delete;

    ContentsNode* Root() const { return root_; }
    // Nodes other than the root.
    int NodeCount() const { return nodeCount_; }
    // Counts the nodes ever destroyed: a reader that keeps node pointers
    // between holds of the tree's lock knows them valid while it is unchanged.
    std::uint64_t Removals() const { return removals_; }

    // ---- building
    ContentsNode* CreateRoot(std::string_view title);
    // A page or file node placed by the insertion rule; null at the node limit.
    ContentsNode* AddPageNode(ContentsNode* reference, Placement placement = Placement::kUnder);
    ContentsNode* AddFileNode(ContentsNode* reference, Placement placement = Placement::kUnder);
    void SetTitle(ContentsNode* node, std::string_view title);
    // Cuts the address at its first '#'.
    void SetUrl(ContentsNode* node, std::string_view url);
    void SetLocalPath(ContentsNode* node, std::string_view path);
    // Address, local path and title at once (one allocation).
    void SetTexts(ContentsNode* node, std::string_view url, std::string_view path,
                  std::string_view title);
    void SetStatus(ContentsNode* node, int status);
    void SetMark(ContentsNode* node, int mark);
    void SetStatusDetail(ContentsNode* node, int detail);

    // ---- structure
    void MoveAfter(ContentsNode* node, ContentsNode* target);
    // Removes a node (with its subtree, or moving its children up). Saved files
    // are the caller's business (RemoveNodeFiles).
    void Remove(ContentsNode* node, bool removeSubtree);
    void DeleteAll();

    // ---- walks (bounded by the subtree root `within`)
    static ContentsNode* NextPreOrder(const ContentsNode* x, const ContentsNode* within);
    static ContentsNode* PrevPreOrder(const ContentsNode* x);
    static ContentsNode* NextByLevel(const ContentsNode* x, const ContentsNode* within);
    // Ancestors between the node and the root: 0 for a child of the root.
    static int Depth(const ContentsNode* node);
    ContentsNode* StartNode(int n) const;
    int TopBranchNumber(const ContentsNode* node, int count) const;
    static bool IsInside(const ContentsNode* node, const ContentsNode* branch);
    static ContentsNode* FirstLeaf(ContentsNode* from);

    // ---- searches (first match in pre-order)
    ContentsNode* FindByAddress(std::string_view text, bool exact) const;
    ContentsNode* FindNormalized(std::string_view address) const;
    ContentsNode* FindByFile(std::string_view localPath, std::string_view address) const;
    ContentsNode* FindText(ContentsNode* start, std::string_view text, int fields, bool forward,
                           ContentsNode* current) const;

    // ---- the download's work list
    // Starts taking nodes for a download of this kind (after its status resets).
    void BeginWalk(const WalkConfig& config);
    void EndWalk();
    // The next node to download, or null; keeps the walk's cursor.
    ContentsNode* NextToDownload(WalkPolicy& policy);
    ContentsNode* Cursor() const { return cursor_; }
    // Nodes the walk has turned FilteredOut since the tree was made.
    std::uint64_t RefusedCount() const { return refused_; }
    // Times a node has joined the work list (new or wanted again): a change
    // tells a download's idle workers how many may find work.
    // Changed under the download's tree lock, read without it.
    std::uint64_t WorkEntries() const { return workEntries_.load(std::memory_order_relaxed); }

    // Status resets over the whole tree, or the branch when one is given.
    void ResetAll(int status, ContentsNode* branch = nullptr);
    void ResetStatus(int from, int to, ContentsNode* branch = nullptr);
    void MarkStatus(int status, int mark, ContentsNode* branch = nullptr);
    void ResetIncomplete(int status, int mark, ContentsNode* branch = nullptr);

    ProjectStatistics Statistics(WalkPolicy* scope) const;
    BranchStatistics Statistics(const ContentsNode* branch) const;

    // ---- storage: the tree, level and mark blocks
    void WriteTreeBlock(BinaryWriter& out, const TreeStoreContext& context);
    void WriteLevelBlock(BinaryWriter& out) const;
    void WriteMarkBlock(BinaryWriter& out) const;
    // Sizes past the level block's int32, after the last settings block (see
    // TreeStorage.cpp); nothing is written when no size needs it.
    void WriteSizeBlock(BinaryWriter& out) const;
    // Replaces the tree. False when the block is damaged (the tree is then empty).
    bool ReadTreeBlock(BinaryReader& in, const TreeStoreContext& context);
    // False ends the loading of the file quietly (what was read stays).
    bool ReadLevelBlock(BinaryReader& in);
    bool ReadMarkBlock(BinaryReader& in);
    // Before FinishLoad; true also when there is no such block.
    bool ReadSizeBlock(BinaryReader& in);
    static constexpr std::int64_t kSizeInLevelBlock = 0x7FFFFFFF;
    static constexpr std::int32_t kSizeBlockTag = 0x34365A53;  // "SZ64"
    // Releases the load array.
    void FinishLoad();

    // Whether links, depths, order labels and indexes agree (for tests and checks).
    bool CheckInvariants() const;

    // Relative forms of the stored paths and addresses, and back.
    static std::string RelativeLocalPath(std::string_view path, std::string_view projectFolder);
    static std::string AbsoluteLocalPath(std::string_view stored, std::string_view projectFolder);
    static std::string RelativeAddress(std::string_view url, std::string_view startDir);
    static std::string AbsoluteAddress(std::string_view stored, std::string_view startDir);

  private:
    struct NodePool;
    struct FoldersHash;
    struct FoldersEqual;
    struct WalkSet;  // the work list's ordered sets

    ContentsNode* NewNode(int kind);
    ContentsNode* AddNode(int kind, ContentsNode* reference, Placement placement);
    void DestroyNode(ContentsNode* node);
    // Takes a node with its subtree out of the tree (out of the order and the
    // walk sets too); the caller links it elsewhere or deletes it.
    void Unlink(ContentsNode* node);
    void LinkLastChild(ContentsNode* parent, ContentsNode* node);
    void LinkAfter(ContentsNode* reference, ContentsNode* node);
    void StoreTexts(ContentsNode* node, std::string_view urlRest, std::string_view pathRest,
                    std::string_view title);
    const ContentsNode::Folders* InternFolders(std::string_view url, std::string_view path);

    // Order labels.
    void InsertInOrder(ContentsNode* node);
    void RemoveFromOrder(ContentsNode* first, ContentsNode* last);
    void Relabel(ContentsNode* node);
    void ReorderSubtree(ContentsNode* top);

    // Indexes.
    void IndexAddress(ContentsNode* node);
    void UnindexAddress(ContentsNode* node);
    void IndexPath(ContentsNode* node);
    void UnindexPath(ContentsNode* node);
    // Makes room for `expected` entries (at least the current ones) in both indexes.
    void GrowIndexes(std::size_t expected = 0);
    template <typename Match>
    ContentsNode* FirstInBuckets(const std::vector<ContentsNode*>& buckets, bool pathChain,
                                 std::span<const std::uint64_t> hashes, Match match,
                                 bool tagged = false) const;

    // Walk sets.
    bool Wanted(const ContentsNode* node) const;
    void Requeue(ContentsNode* node);
    void LeaveWalkSet(ContentsNode* node);
    void ChangeState(ContentsNode* node, int status, int mark, int detail);
    void Take(ContentsNode* node, bool deferred);

    void ForEachIn(ContentsNode* branch, const std::function<void(ContentsNode*)>& fn);

    std::unique_ptr<NodePool> pool_;
    ContentsNode* root_ = nullptr;
    int nodeCount_ = 0;
    std::uint64_t removals_ = 0;

    std::unique_ptr<std::unordered_set<ContentsNode::Folders, FoldersHash, FoldersEqual>>
        folderTable_;

    std::vector<ContentsNode*> addressBuckets_;
    std::vector<ContentsNode*> pathBuckets_;
    std::size_t indexedAddresses_ = 0;
    std::size_t indexedPaths_ = 0;

    // The download's walk.
    bool walking_ = false;
    WalkConfig config_;
    bool branchMode_ = false;  // stays set when the branch node is removed: nothing is taken
    std::unique_ptr<WalkSet> untested_;  // wanted, not yet tested against the scope
    std::unique_ptr<WalkSet> waiting_;   // wanted, accepted, not ready
    ContentsNode* cursor_ = nullptr;
    std::uint64_t refused_ = 0;
    std::atomic<std::uint64_t> workEntries_{0};

    std::vector<ContentsNode*> loadArray_;
};

}  // namespace qv

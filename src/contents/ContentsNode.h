// One node of the contents tree: an address the project has met, with its status.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "address/FilterReason.h"

namespace qv {

class ContentsTree;

enum NodeKind : int { kKindNone = 0, kKindRoot = 1, kKindPage = 2, kKindFile = 3 };

enum NodeStatus : int {
    kPending = 0,
    kDownloading = 1,
    kDownloaded = 2,
    kError = 3,
    kOutdated = 4,
    kFilteredOut = 5,
};

enum NodeMark : int {
    kMarkNone = 0,
    kMarkSelected = 1,  // selected for the next download
    kMarkIncluded = 2,  // admitted by an include filter outside the starting directory
    kMarkConverted = 3,
    kMarkChanged = 4,
};

constexpr int kIncompleteDownload = -1;  // statusDetail of an Error node
constexpr std::int32_t kNotSet = 0x7FFFFFFF;

std::string_view StatusName(int status);
std::string_view FilterReasonText(int reason);

// Room inside each node for the links of the tree's work list; only the tree
// knows what is kept in it.
struct WalkLinks {
    alignas(void*) unsigned char room[3 * sizeof(void*)];
};

class ContentsNode : private WalkLinks {
  public:
    ContentsNode() = default;
    ContentsNode(const ContentsNode&) = delete;
    ContentsNode& operator=(const ContentsNode&) = delete;

    int Kind() const { return kind_; }
    bool IsRoot() const { return kind_ == kKindRoot; }
    bool IsPage() const { return kind_ == kKindPage; }

    std::string Title() const { return std::string(TitleView()); }
    std::string_view TitleView() const;
    std::string Url() const;
    std::string LocalPath() const;
    // The address and the local path as two pieces (folder, rest), without copying.
    std::string_view UrlFolder() const;
    std::string_view UrlRest() const;
    std::string_view PathFolder() const;
    std::string_view PathRest() const;
    bool HasUrl() const { return !UrlFolder().empty() || !UrlRest().empty(); }
    bool HasLocalPath() const { return !PathFolder().empty() || !PathRest().empty(); }

    // Changed through the tree, which keeps its walk sets in step.
    int Status() const { return status_; }
    int Mark() const { return mark_; }
    // -15..-1 for the stored values 0xFFF1..0xFFFF, else 0..65520.
    int StatusDetail() const {
        return statusDetail_ >= 0xFFF1 ? int(statusDetail_) - 0x10000 : statusDetail_;
    }

    // "To be analyzed", "Error - 404", "Filtered out - URL Filter", ...
    std::string StatusText() const;

    int FileType() const { return fileType_; }
    void SetFileType(int v) { fileType_ = static_cast<std::uint16_t>(v); }
    int TypeHandling() const { return typeHandling_; }
    void SetTypeHandling(int v) { typeHandling_ = static_cast<std::uint16_t>(v); }
    int TypeAllowed() const { return typeAllowed_; }
    void SetTypeAllowed(int v) { typeAllowed_ = v ? 1 : 0; }
    std::int32_t dirDistance = kNotSet;
    std::int32_t level = kNotSet;
    std::int64_t size = 0;  // bytes; the project file keeps sizes past 31 bits apart
    int Attempts() const { return attempts_; }
    void SetAttempts(int v) {
        attempts_ = static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }

    ContentsNode* Parent() const { return parent_; }
    ContentsNode* FirstChild() const { return firstChild_; }
    ContentsNode* LastChild() const { return lastChild_; }
    ContentsNode* Prev() const { return prev_; }
    ContentsNode* Next() const { return next_; }

  private:
    friend class ContentsTree;
    friend struct WalkOrder;
    friend struct WalkHookAccess;

    struct Folders;  // interned (address folder, local folder) pair

    ContentsNode* parent_ = nullptr;
    ContentsNode* firstChild_ = nullptr;
    ContentsNode* lastChild_ = nullptr;
    ContentsNode* prev_ = nullptr;
    ContentsNode* next_ = nullptr;
    ContentsNode* nextInOrder_ = nullptr;   // pre-order successor, for the order labels
    ContentsNode* addressChain_ = nullptr;  // address index bucket chain
    ContentsNode* pathChain_ = nullptr;     // local path index bucket chain
    std::uint64_t label_ = 0;               // increases along the pre-order
    const Folders* folders_ = nullptr;
    // Exact-size block: a header with the three lengths, then address rest, path rest, title.
    std::unique_ptr<char[]> text_;
    std::int32_t depth_ = 0;  // root 0
    std::uint16_t fileType_ = 0;
    std::uint16_t typeHandling_ = 0;
    std::uint16_t mark_ = 0;
    std::uint16_t statusDetail_ = 0;
    std::uint8_t kind_ = kKindNone;
    std::uint8_t status_ = kPending;
    std::uint8_t typeAllowed_ = 1;
    std::uint8_t attempts_ = 0;
    std::uint8_t walkSet_ = 0;  // which walk set holds the node, 0 none
    // The high half of the address's index key: a look-up passes over the
    // other addresses of its bucket without reading their texts.
    std::uint32_t addressTag_ = 0;
};

// The folder parts of an address and of a local path, shared by the nodes of one folder.
struct ContentsNode::Folders {
    std::string url;
    std::string path;
    bool operator==(const Folders&) const = default;
};

}  // namespace qv

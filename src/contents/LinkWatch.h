// The links of saved pages whose targets had no outcome yet when the page was
// scanned. A page gets, for such a target, either the local name reserved for
// it or its full address; once the target is saved, fails or is saved under
// another name, the pages whose text no longer fits are marked for the pass at
// the end of the download, which then visits only those.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace qv {

class ContentsNode;

class LinkWatch {
  public:
    // At most this many (target, page) pairs are kept; past it a page is
    // marked for the end pass at once instead of waiting.
    static constexpr std::size_t kMaxPairs = 1'000'000;

    enum class Form : std::uint8_t {
        kLocal,  // the page points at the target's reserved local name
        kFull,   // the page points at the target's full address
    };

    // `page` got `form` for `target`, whose outcome is still open (kLocal:
    // `localName` is the local path the link names). False when it cannot
    // wait here: the caller marks the page now.
    bool Note(const ContentsNode* target, ContentsNode* page, Form form,
              std::string_view localName);

    // The outcome of `target`: saved at `savedPath`, or not saved (empty). The
    // pages whose links no longer fit are added to `marked`; a reserved name
    // that got no file is remembered with its target.
    void Decide(const ContentsNode* target, std::string_view savedPath,
                std::vector<ContentsNode*>& marked);

    // The end of a download: every target still waiting is decided by what it
    // has now (`savedPath` gives a target's saved path, empty when none).
    template <class SavedPath>
    void Finish(SavedPath&& savedPath, std::vector<ContentsNode*>& marked) {
        std::vector<const ContentsNode*> open;
        {
            std::lock_guard lock(mutex_);
            open.reserve(entries_.size());
            for (const auto& [target, entry] : entries_) {
                open.push_back(target);
            }
        }
        for (const ContentsNode* target : open) {
            Decide(target, savedPath(target), marked);
        }
    }

    // The node whose reserved local name `localPath` is and which got no file
    // under it (names compare ignoring ASCII case), or null.
    const ContentsNode* TargetOfMissing(std::string_view localPath);
    // A name the pass must know without the download's outcomes (a project
    // opened anew, a download that stopped).
    void NoteMissing(std::string_view localPath, const ContentsNode* target);
    // What fills in those names the first time one is asked for and not known
    // (it calls NoteMissing); it runs at most once until set again.
    void SetFallback(std::function<void(LinkWatch&)> fallback);

    // A node being fetched: it may read Downloaded before its outcome is final
    // (a page held for its scan, then written or refused by its size).
    void BeginFetch(const ContentsNode* node);
    void EndFetch(const ContentsNode* node);
    bool InFetch(const ContentsNode* node) const;

    // A page the pass gave the full address of a target the download has not
    // settled yet (a limit or a stop came first): it stays marked for the pass
    // of the download that goes on. Take says whether `page` was one.
    void NoteStillOpen(const ContentsNode* page);
    bool TakeStillOpen(const ContentsNode* page);

    // Forgets the pairs and the names (not the fallback).
    void Clear();
    std::size_t Pairs() const;

  private:
    using Key = std::uint64_t;
    static Key NameKey(std::string_view localPath);

    struct Entry {
        Key name = 0;                      // the reserved name's key (kLocal pages)
        std::uintptr_t first = 0;          // a page, bit 0 set for kFull
        std::vector<std::uintptr_t> more;  // the pages after the first
    };

    mutable std::mutex mutex_;
    std::unordered_map<const ContentsNode*, Entry> entries_;
    std::unordered_map<Key, const ContentsNode*> missing_;  // reserved name -> its target
    std::size_t pairs_ = 0;
    std::unordered_set<const ContentsNode*> stillOpen_;
    std::unordered_set<const ContentsNode*> inFetch_;  // at most one a worker
    std::function<void(LinkWatch&)> fallback_;
    std::mutex fallbackMutex_;  // taken before mutex_, never under the tree lock
};

}  // namespace qv

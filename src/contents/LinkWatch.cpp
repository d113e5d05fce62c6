#include "contents/LinkWatch.h"

#include "contents/ContentsNode.h"

namespace qv {

LinkWatch::Key LinkWatch::NameKey(std::string_view localPath) {
    // 64-bit FNV-1a of the path with ASCII case folded and '/' read as '\'.
    Key h = 0xcbf29ce484222325ull;
    for (const char raw : localPath) {
        char c = raw == '/' ? '\\' : raw;
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ull;
    }
    return h | 1u;  // never 0, which says "no name"
}

bool LinkWatch::Note(const ContentsNode* target, ContentsNode* page, Form form,
                     std::string_view localName) {
    if (!target || !page) {
        return false;
    }
    static_assert(alignof(ContentsNode) >= 2, "bit 0 of a node's address carries the form");
    const Key name = form == Form::kLocal ? NameKey(localName) : 0;
    const std::uintptr_t ref =
        reinterpret_cast<std::uintptr_t>(page) | (form == Form::kFull ? 1u : 0u);
    std::lock_guard lock(mutex_);
    if (pairs_ >= kMaxPairs) {
        return false;
    }
    auto [at, added] = entries_.try_emplace(target);
    Entry& entry = at->second;
    if (form == Form::kLocal) {
        if (entry.name == 0) {
            entry.name = name;
        } else if (entry.name != name) {
            // Another name for the same target (an image link and a page link
            // map apart): this page is not watched, it goes to the pass.
            if (added) {
                entries_.erase(at);
            }
            return false;
        }
    }
    if (added) {
        entry.first = ref;
    } else if (entry.first == ref || (!entry.more.empty() && entry.more.back() == ref)) {
        return true;  // the same link again in the same page
    } else {
        entry.more.push_back(ref);
    }
    ++pairs_;
    return true;
}

void LinkWatch::Decide(const ContentsNode* target, std::string_view savedPath,
                       std::vector<ContentsNode*>& marked) {
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(target);
    if (found == entries_.end()) {
        return;
    }
    const Entry& entry = found->second;
    const bool saved = !savedPath.empty();
    const bool asReserved = saved && entry.name != 0 && NameKey(savedPath) == entry.name;
    const auto decide = [&](std::uintptr_t ref) {
        const bool full = (ref & 1u) != 0;
        // Saved: pages with the full address want the copy, and pages with the
        // reserved name want the copy's real name when it differs. Not saved:
        // pages with the reserved name want the full address.
        if (saved ? (full || !asReserved) : !full) {
            marked.push_back(reinterpret_cast<ContentsNode*>(ref & ~std::uintptr_t(1)));
        }
    };
    decide(entry.first);
    for (const std::uintptr_t ref : entry.more) {
        decide(ref);
    }
    if (entry.name != 0 && !asReserved) {
        missing_.insert_or_assign(entry.name, target);
    }
    pairs_ -= 1 + entry.more.size();
    entries_.erase(found);
}

const ContentsNode* LinkWatch::TargetOfMissing(std::string_view localPath) {
    const Key key = NameKey(localPath);
    const auto find = [&]() -> const ContentsNode* {
        std::lock_guard lock(mutex_);
        const auto found = missing_.find(key);
        return found != missing_.end() ? found->second : nullptr;
    };
    if (const ContentsNode* target = find()) {
        return target;
    }
    std::lock_guard lock(fallbackMutex_);
    if (!fallback_) {
        return nullptr;
    }
    const std::function<void(LinkWatch&)> fallback = std::move(fallback_);
    fallback_ = nullptr;
    fallback(*this);
    return find();
}

void LinkWatch::NoteMissing(std::string_view localPath, const ContentsNode* target) {
    std::lock_guard lock(mutex_);
    missing_.try_emplace(NameKey(localPath), target);
}

void LinkWatch::SetFallback(std::function<void(LinkWatch&)> fallback) {
    std::lock_guard lock(fallbackMutex_);
    fallback_ = std::move(fallback);
}

void LinkWatch::BeginFetch(const ContentsNode* node) {
    if (node) {
        std::lock_guard lock(mutex_);
        inFetch_.insert(node);
    }
}

void LinkWatch::EndFetch(const ContentsNode* node) {
    std::lock_guard lock(mutex_);
    inFetch_.erase(node);
}

bool LinkWatch::InFetch(const ContentsNode* node) const {
    std::lock_guard lock(mutex_);
    return inFetch_.count(node) != 0;
}

void LinkWatch::NoteStillOpen(const ContentsNode* page) {
    std::lock_guard lock(mutex_);
    stillOpen_.insert(page);
}

bool LinkWatch::TakeStillOpen(const ContentsNode* page) {
    std::lock_guard lock(mutex_);
    return stillOpen_.erase(page) != 0;
}

void LinkWatch::Clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
    missing_.clear();
    stillOpen_.clear();
    inFetch_.clear();
    pairs_ = 0;
}

std::size_t LinkWatch::Pairs() const {
    std::lock_guard lock(mutex_);
    return pairs_;
}

}  // namespace qv

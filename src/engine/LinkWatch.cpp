#include "engine/LinkWatch.h"

#include "contents/CQVDocNode.h"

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
    return h;
}

bool LinkWatch::Note(const CQVDocNode* target, CQVDocNode* page, Form form,
                     std::string_view localName) {
    if (!target || !page) {
        return false;
    }
    static_assert(alignof(CQVDocNode) >= 2, "bit 0 of a node's address carries the form");
    const Key name = form == Form::kLocal ? NameKey(localName) : 0;
    std::lock_guard lock(mutex_);
    if (pairs_ >= kMaxPairs) {
        return false;
    }
    Entry& entry = entries_[target];
    if (form == Form::kLocal) {
        if (entry.name == 0) {
            entry.name = name;
        } else if (entry.name != name) {
            // Another name for the same target (an image link and a page link
            // map apart): this page is not watched, it goes to the pass.
            if (entry.pages.empty()) {
                entries_.erase(target);
            }
            return false;
        }
    }
    const std::uintptr_t ref =
        reinterpret_cast<std::uintptr_t>(page) | (form == Form::kFull ? 1u : 0u);
    if (!entry.pages.empty() && entry.pages.back() == ref) {
        return true;  // the same link again in the same page
    }
    entry.pages.push_back(ref);
    ++pairs_;
    return true;
}

void LinkWatch::Decide(const CQVDocNode* target, std::string_view address,
                       std::string_view savedPath, std::vector<CQVDocNode*>& marked) {
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(target);
    if (found == entries_.end()) {
        return;
    }
    const Entry& entry = found->second;
    const bool saved = !savedPath.empty();
    const bool asReserved = saved && entry.name != 0 && NameKey(savedPath) == entry.name;
    for (const std::uintptr_t ref : entry.pages) {
        const bool full = (ref & 1u) != 0;
        // Saved: pages with the full address want the copy, and pages with the
        // reserved name want the copy's real name when it differs. Not saved:
        // pages with the reserved name want the full address.
        const bool stale = saved ? (full || !asReserved) : !full;
        if (stale) {
            marked.push_back(reinterpret_cast<CQVDocNode*>(ref & ~std::uintptr_t(1)));
        }
    }
    if (entry.name != 0 && !asReserved && !address.empty()) {
        missing_.insert_or_assign(entry.name, std::string(address));
    }
    pairs_ -= entry.pages.size();
    entries_.erase(found);
}

std::optional<std::string> LinkWatch::AddressOfMissing(std::string_view localPath) {
    const Key key = NameKey(localPath);
    const auto find = [&]() -> std::optional<std::string> {
        std::lock_guard lock(mutex_);
        if (const auto found = missing_.find(key); found != missing_.end()) {
            return found->second;
        }
        return std::nullopt;
    };
    if (auto address = find()) {
        return address;
    }
    std::function<void(LinkWatch&)> fallback;
    {
        std::lock_guard lock(fallbackMutex_);
        fallback.swap(fallback_);
        if (fallback) {
            fallback(*this);
        }
    }
    return fallback ? find() : std::nullopt;
}

void LinkWatch::SetFallback(std::function<void(LinkWatch&)> fallback) {
    std::lock_guard lock(fallbackMutex_);
    fallback_ = std::move(fallback);
}

void LinkWatch::NoteMissing(std::string_view localPath, std::string_view address) {
    std::lock_guard lock(mutex_);
    missing_.try_emplace(NameKey(localPath), std::string(address));
}

void LinkWatch::Clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
    missing_.clear();
    pairs_ = 0;
}

std::size_t LinkWatch::Pairs() const {
    std::lock_guard lock(mutex_);
    return pairs_;
}

}  // namespace qv

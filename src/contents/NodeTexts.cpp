// The texts of a node (the rest of its address, the rest of its local path, its
// title) in one exactly sized block, and the folders shared by the nodes of one
// folder: written by the tree, read by the node.
#include "contents/ContentsTree.h"

#include <cstring>

#include "address/Address.h"
#include "contents/ContentsTreeParts.h"

namespace qv {

namespace {

// Text block header: tag 0 with three one-byte lengths, or tag 1 with three
// four-byte lengths.
struct TextLayout {
    std::size_t lengths[3] = {0, 0, 0};
    std::size_t offset = 0;
};

TextLayout ReadLayout(const char* block) {
    TextLayout t;
    if (!block) {
        return t;
    }
    if (block[0] == 0) {
        for (int i = 0; i < 3; ++i) {
            t.lengths[i] = static_cast<unsigned char>(block[1 + i]);
        }
        t.offset = 4;
    } else {
        for (int i = 0; i < 3; ++i) {
            std::uint32_t n = 0;
            std::memcpy(&n, block + 1 + 4 * i, 4);
            t.lengths[i] = n;
        }
        t.offset = 13;
    }
    return t;
}

std::string_view Piece(const char* block, int which) {
    if (!block) {
        return {};
    }
    const TextLayout t = ReadLayout(block);
    std::size_t at = t.offset;
    for (int i = 0; i < which; ++i) {
        at += t.lengths[i];
    }
    return std::string_view(block + at, t.lengths[which]);
}

// Splits an address into its folder (up to the last separator before any query) and the rest.
std::size_t UrlSplit(std::string_view url) {
    const std::string_view head = url.substr(0, url.find('?'));
    const std::size_t sep = LastSeparator(head);
    return sep == std::string_view::npos ? 0 : sep + 1;
}

std::size_t PathSplit(std::string_view path) {
    const std::size_t sep = path.rfind('\\');
    return sep == std::string_view::npos ? 0 : sep + 1;
}

}  // namespace

std::string_view ContentsNode::UrlFolder() const {
    return folders_ ? std::string_view(folders_->url) : std::string_view();
}
std::string_view ContentsNode::PathFolder() const {
    return folders_ ? std::string_view(folders_->path) : std::string_view();
}
std::string_view ContentsNode::UrlRest() const {
    return Piece(text_.get(), 0);
}
std::string_view ContentsNode::PathRest() const {
    return Piece(text_.get(), 1);
}
std::string_view ContentsNode::TitleView() const {
    return Piece(text_.get(), 2);
}

std::string ContentsNode::Url() const {
    std::string url;
    url.reserve(UrlFolder().size() + UrlRest().size());
    return url.append(UrlFolder()).append(UrlRest());
}

std::string ContentsNode::LocalPath() const {
    std::string path;
    path.reserve(PathFolder().size() + PathRest().size());
    return path.append(PathFolder()).append(PathRest());
}

// ---------------------------------------------------------------- texts

const ContentsNode::Folders* ContentsTree::InternFolders(std::string_view url,
                                                         std::string_view path) {
    if (url.empty() && path.empty()) {
        return nullptr;
    }
    const auto key = std::pair<std::string_view, std::string_view>(url, path);
    auto it = folderTable_->find(key);
    if (it == folderTable_->end()) {
        it = folderTable_->insert(ContentsNode::Folders{std::string(url), std::string(path)}).first;
    }
    return &*it;
}

void ContentsTree::StoreTexts(ContentsNode* node, std::string_view urlRest,
                              std::string_view pathRest, std::string_view title) {
    const std::size_t total = urlRest.size() + pathRest.size() + title.size();
    if (total == 0) {
        node->text_.reset();
        return;
    }
    const bool small = urlRest.size() < 256 && pathRest.size() < 256 && title.size() < 256;
    const std::size_t header = small ? 4 : 13;
    auto block = std::make_unique_for_overwrite<char[]>(header + total);
    const std::string_view parts[3] = {urlRest, pathRest, title};
    block[0] = small ? 0 : 1;
    for (int i = 0; i < 3; ++i) {
        if (small) {
            block[1 + i] = static_cast<char>(parts[i].size());
        } else {
            const auto n = static_cast<std::uint32_t>(parts[i].size());
            std::memcpy(&block[1 + 4 * i], &n, 4);
        }
    }
    std::size_t at = header;
    for (const std::string_view part : parts) {
        if (!part.empty()) {
            std::memcpy(&block[at], part.data(), part.size());
        }
        at += part.size();
    }
    node->text_ = std::move(block);
}

void ContentsTree::SetTitle(ContentsNode* node, std::string_view title) {
    if (node->TitleView() == title) {
        return;  // links repeat the names of their targets
    }
    const std::string urlRest(node->UrlRest());
    const std::string pathRest(node->PathRest());
    StoreTexts(node, urlRest, pathRest, title);
}

void ContentsTree::SetUrl(ContentsNode* node, std::string_view url) {
    url = url.substr(0, url.find('#'));
    UnindexAddress(node);
    const std::size_t split = UrlSplit(url);
    const std::string pathFolder(node->PathFolder());
    const std::string pathRest(node->PathRest());
    const std::string title(node->TitleView());
    node->folders_ = InternFolders(url.substr(0, split), pathFolder);
    StoreTexts(node, url.substr(split), pathRest, title);
    IndexAddress(node);
    if (walking_) {
        Requeue(node);  // scope and readiness follow the address
    }
}

void ContentsTree::SetLocalPath(ContentsNode* node, std::string_view path) {
    UnindexPath(node);
    const std::size_t split = PathSplit(path);
    const std::string urlFolder(node->UrlFolder());
    const std::string urlRest(node->UrlRest());
    const std::string title(node->TitleView());
    node->folders_ = InternFolders(urlFolder, path.substr(0, split));
    StoreTexts(node, urlRest, path.substr(split), title);
    IndexPath(node);
}

void ContentsTree::SetTexts(ContentsNode* node, std::string_view url, std::string_view path,
                            std::string_view title) {
    url = url.substr(0, url.find('#'));
    UnindexAddress(node);
    UnindexPath(node);
    const std::size_t urlSplit = UrlSplit(url);
    const std::size_t pathSplit = PathSplit(path);
    node->folders_ = InternFolders(url.substr(0, urlSplit), path.substr(0, pathSplit));
    StoreTexts(node, url.substr(urlSplit), path.substr(pathSplit), title);
    IndexAddress(node);
    IndexPath(node);
    if (walking_) {
        Requeue(node);
    }
}

}  // namespace qv

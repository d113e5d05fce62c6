#include "contents/ContentsNode.h"

#include <array>
#include <cstring>

namespace qv {

// The 64-bit size sits in the padding after the two int32 fields: a node stays
// 152 bytes on 64-bit systems (millions of nodes are kept in memory).
static_assert(sizeof(void*) != 8 || sizeof(ContentsNode) <= 152);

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

}  // namespace

std::string_view StatusName(int status) {
    switch (status) {
        case kDownloading:
            return "Downloading";
        case kDownloaded:
            return "Downloaded";
        case kError:
            return "Error";
        case kFilteredOut:
            return "Filtered out";
        default:
            return "To be analyzed";
    }
}

std::string_view FilterReasonText(int reason) {
    static constexpr std::array<std::string_view, 9> kTexts = {
        "file is located on a different server",
        "URL Filter",
        "File Filter",
        "file is too big",
        "file is too small",
        "preview mode",
        "file is located outside starting directory",
        "Level restriction",
        "repeated path segments",
    };
    return reason >= 1 && reason <= 9 ? kTexts[reason - 1] : std::string_view();
}

std::string_view FileTypeName(int fileType) {
    switch (fileType) {
        case 1:
            return "HTML";
        case 2:
            return "Image";
        case 8:
            return "Audio";
        case 16:
            return "Video";
        case 32:
            return "Java";
        case 64:
            return "Other";
        case 128:
            return "Document";
        case 256:
            return "Archive";
        default:
            return {};
    }
}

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

std::string ContentsNode::StatusText() const {
    std::string text(StatusName(status_));
    if (status_ == kError && statusDetail_ != 0) {
        text += " - ";
        text += StatusDetail() == kIncompleteDownload ? "Incomplete download"
                                                      : std::to_string(StatusDetail());
    } else if (status_ == kFilteredOut) {
        text += " - ";
        text += FilterReasonText(StatusDetail());
    }
    return text;
}

}  // namespace qv

// Content-Type values classified into type groups, extensions and parser
// choices; Content-Disposition values into safe file names.
#include "engine/ContentType.h"

#include <algorithm>

#include "project/AsciiText.h"
#include "project/FileExt.h"

namespace qv {

namespace {

// True only for a non-empty subtype no longer than an entry's name can be that is found in the
// group's built-in list; a project's edited lists are never consulted, so a user-added extension
// does not count here.
bool InBuiltInList(int group, std::string_view name) {
    return !name.empty() && name.size() <= FileExtEntry::kMaxName &&
           FindEntry(DefaultList(group), name) != nullptr;
}

// A linear scan of the table, comparing both halves without regard to case, so the raw subtype
// works too: "Application/PDF" gives kHandlingSpecial, and anything not listed gives
// kHandlingUsual.
int Handling(std::string_view type, std::string_view subtype) {
    struct Row {
        std::string_view type, subtype;
        int handling;
    };
    static constexpr Row kRows[] = {
        {"text", "xml", kHandlingSpecial},
        {"text", "vnd.wap.wml", kHandlingSecondSpecial},
        {"application", "pdf", kHandlingSpecial},
        {"application", "rss+xml", kHandlingSpecial},
        {"application", "atom+xml", kHandlingSpecial},
        {"application", "xml", kHandlingSpecial},
        {"application", "x-shockwave-flash", kHandlingSpecial},
        {"x-world", "x-vrml", kHandlingSecondSpecial},
        {"model", "vrml", kHandlingSecondSpecial},
        {"audio", "x-mpegurl", kHandlingSpecial},
        {"audio", "mpegurl", kHandlingSpecial},
        {"audio", "x-scpls", kHandlingSpecial},
        {"video", "x-flv", kHandlingSpecial},
        {"image", "svg+xml", kHandlingSpecial},
        {"image", "svg-xml", kHandlingSpecial},
    };
    for (const Row& row : kRows) {
        if (EqualsNoCase(type, row.type) && EqualsNoCase(subtype, row.subtype)) {
            return row.handling;
        }
    }
    return kHandlingUsual;
}

}  // namespace

ContentTypeInfo ClassifyContentType(std::string_view contentType) {
    ContentTypeInfo info;
    // Set when "text/" appears anywhere in the value; the script branch below clears it again, so
    // "text/javascript" ends with text false.
    info.text = FindNoCase(contentType, "text/") != std::string_view::npos;
    // Without a slash, substr(0, npos) keeps the whole value as the type and the subtype stays
    // empty: "text" then reaches the text branch, misses the list and becomes the HTML group with
    // no extension.
    const std::size_t slash = contentType.find('/');
    const std::string_view type = TrimBlanks(contentType.substr(0, slash));
    std::string_view subtype;
    if (slash != std::string_view::npos) {
        subtype = contentType.substr(slash + 1);
        // Parameters after ';' are cut off: "text/html; charset=utf-8" leaves "html".
        subtype = TrimBlanks(subtype.substr(0, subtype.find(';')));
    }
    // The lowercased copy serves the exact == comparisons and becomes the extension; Handling gets
    // the original because it ignores case itself.
    const std::string sub = ToLowerAscii(subtype);
    info.handling = Handling(type, subtype);
    // Scripts: text/javascript is today's usual type; read as "any other text"
    // a script would be scanned and rewritten as a page.
    const bool script = (EqualsNoCase(type, "text") || EqualsNoCase(type, "application")) &&
                        (sub == "javascript" || sub == "x-javascript" || sub == "ecmascript" ||
                         sub == "x-ecmascript");
    // Returning here keeps script types out of the text branch, where they would fall into the
    // HTML group.
    if (script) {
        info.text = false;
        info.fileType = kGroupJava;
        info.extension = "js";
        return info;
    }

    const auto set = [&](int fileType, std::string_view extension) {
        info.fileType = fileType;
        info.extension = extension;
    };
    if (EqualsNoCase(type, "text")) {
        // A subtype found in the HTML list is its own extension; "plain" is a document without
        // one; any other text subtype is still read as HTML, with no extension.
        if (InBuiltInList(kGroupHtml, sub)) {
            set(kGroupHtml, sub);
        } else if (sub == "plain") {
            set(kGroupDocument, "");
        } else {
            set(kGroupHtml, "");
        }
    } else if (EqualsNoCase(type, "image")) {
        set(kGroupImage, InBuiltInList(kGroupImage, sub) ? sub : "");
    } else if (EqualsNoCase(type, "audio")) {
        set(kGroupAudio, InBuiltInList(kGroupAudio, sub) ? sub : "");
    } else if (EqualsNoCase(type, "video")) {
        set(kGroupVideo, InBuiltInList(kGroupVideo, sub) ? sub : "");
    } else if (EqualsNoCase(type, "application")) {
        // Both zip spellings map to the archive group with "zip"; feed and XML types go to the
        // HTML group; other application types need a document-list entry or become kGroupOther.
        if (sub == "zip" || sub == "x-zip-compressed") {
            set(kGroupArchive, "zip");
        } else if (sub == "rss+xml" || sub == "atom+xml" || sub == "xml") {
            set(kGroupHtml, InBuiltInList(kGroupHtml, sub) ? sub : "");
        } else if (InBuiltInList(kGroupDocument, sub)) {
            set(kGroupDocument, sub);
        } else {
            set(kGroupOther, "");
        }
    } else if ((EqualsNoCase(type, "x-world") && sub == "x-vrml") ||
               (EqualsNoCase(type, "model") && sub == "vrml")) {
        set(kGroupDocument, sub);
    }
    // A type matching no branch, such as "font/woff", keeps fileType 0 and an empty extension,
    // though its handling is still set.
    return info;
}

std::string DispositionFileName(std::string_view disposition) {
    // Parameters are "key=value" separated by ';'; values may be quoted.
    std::string filename, name;
    // Scanning starts after the first ';', so the disposition type ("attachment") is skipped; a
    // value with no ';' yields an empty name.
    std::size_t at = disposition.find(';');
    while (at != std::string_view::npos) {
        std::size_t end = at + 1;
        bool quoted = false;
        // The quote toggle keeps a ';' inside quotes: filename="a;b.txt" stays one parameter.
        while (end < disposition.size() && (quoted || disposition[end] != ';')) {
            if (disposition[end] == '"') {
                quoted = !quoted;
            }
            ++end;
        }
        const std::string_view param = disposition.substr(at + 1, end - at - 1);
        const std::size_t eq = param.find('=');
        if (eq != std::string_view::npos) {
            const std::string_view key = TrimBlanks(param.substr(0, eq));
            std::string_view value = TrimBlanks(param.substr(eq + 1));
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
                value = value.substr(1, value.size() - 2);
            }
            // Keys match without case but exactly, so "filename*" is ignored; a repeated key keeps
            // its last value.
            if (EqualsNoCase(key, "filename")) {
                filename = value;
            } else if (EqualsNoCase(key, "name")) {
                name = value;
            }
        }
        // When the scan reached the end, this was the last parameter; otherwise the next one
        // starts at this ';'.
        at = end < disposition.size() ? end : std::string_view::npos;
    }
    std::string chosen = filename.empty() ? name : filename;
    // Only the last name of a path, and no character that names another place.
    const std::size_t sep = chosen.find_last_of("/\\");
    if (sep != std::string::npos) {
        chosen.erase(0, sep + 1);
    }
    // Control bytes and the characters :*?"<>| become '_': "a:b?.txt" becomes "a_b_.txt".
    for (char& c : chosen) {
        if (static_cast<unsigned char>(c) < 0x20 ||
            std::string_view(":*?\"<>|").find(c) != std::string_view::npos) {
            c = '_';
        }
    }
    // A name of dots only, such as ".." (or an empty one), gives the empty result.
    if (std::all_of(chosen.begin(), chosen.end(), [](char c) { return c == '.'; })) {
        return {};
    }
    return chosen;
}

}  // namespace qv

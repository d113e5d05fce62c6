// Links into nodes: a scanned link resolved, put in or out of scope, made a
// node of the contents tree, its local name reserved, and its text converted
// or left for the Convert Links pass.
#include <algorithm>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "address/Address.h"
#include "address/DownloadScope.h"
#include "address/LocalFileMap.h"
#include "address/StartRanges.h"
#include "contents/ContentsTree.h"
#include "contents/LinkWatch.h"
#include "parse/HtmlScanner.h"
#include "parse/HtmlText.h"
#include "parse/LinkCleanup.h"
#include "parse/SavedFiles.h"
#include "project/FileExt.h"
#include "project/ProjectSettings.h"

namespace qv {

namespace {

// Whether some file type would let `subject` in: only then is the server
// asked for the type of an address that gives none (one on another server or
// behind a filter is not asked).
bool TypeMatters(const DownloadScope& scope, const ScopeNode& subject) {
    ScopeNode typed = subject;
    typed.typeAllowed = true;
    return std::any_of(kGroupSlots.begin(), kGroupSlots.end(), [&](int group) {
        typed.fileType = group;
        return scope.ScopeAndLevel(typed) == 0;
    });
}

}  // namespace

// One link of a tag: where it leads and how the scope takes it (computed
// without the link lock), and the server's type when it had to be asked.
struct HtmlScanner::LinkPlace {
    const std::string* asFound = nullptr;
    std::string link;
    std::string absolute;
    std::string ext;
    FileTypeInfo type;
    std::int32_t distance = 0;
    ScopeNode subject;
    bool accepted = false;
    bool asked = false;  // the server was asked for the type
    int askedType = 0;
    int askedHandling = 0;
};

void HtmlScanner::ProcessLinks(std::vector<std::string>& links, int row, ParseContext& context) {
    if (row == kRowBase) {
        for (const std::string& found : links) {
            const std::string link = CleanLink(found);
            if (link.size() <= kMaxLinkText) {
                ApplyBaseTag(link, context);
            } else {
                LogTooLong(link);
            }
        }
        links.clear();
        return;
    }
    // The page's place, for the new nodes' levels.
    std::int32_t pageLevel = kNotSet;
    std::int32_t pageDistance = 0;
    int pageType = 0;
    if (context.pageNode) {
        std::lock_guard lock(session_.treeLock);
        pageLevel = context.pageNode->level;
        pageDistance = context.pageNode->dirDistance;
        pageType = context.pageNode->FileType();
    }
    // Reserved in full: a place's subject views its own address, which must not move.
    std::vector<LinkPlace> places;
    places.reserve(links.size());
    for (const std::string& found : links) {
        std::string link = CleanLink(found);
        if (link.size() > kMaxLinkText) {
            LogTooLong(link);
            continue;
        }
        if (!IsFetchableScheme(link)) {
            continue;
        }
        LinkPlace& place = places.emplace_back();
        place.asFound = &found;
        place.absolute = Resolve(link, context.base, context.pageAddress);
        place.link = std::move(link);
        place.type = session_.scope.FileTypeOf(place.absolute);
        place.distance = session_.scope.DirDistance(place.absolute);
        place.ext = ExtensionOf(place.absolute);
        std::int32_t level = 0;
        const bool pageOnStart = pageDistance > kOtherServer;
        if (!(pageOnStart && (place.distance <= kOtherServer || pageLevel == kNotSet))) {
            level = pageLevel == kNotSet ? 0 : pageLevel;
            // Frames and style sheets belong to their page's level.
            if (row != kRowFrame && row != kRowIframe && place.ext != "css") {
                level += 1;
            }
        }
        place.subject.url = place.absolute;
        place.subject.fileType = place.type.type;
        place.subject.typeAllowed = place.type.enabled;
        place.subject.dirDistance = place.distance;
        place.subject.level = level;
        place.accepted = session_.scope.ScopeAndLevel(place.subject) == 0;
    }
    if (context.pageNode) {
        AskTypes(places);
    }
    std::lock_guard linkLock(session_.linkLock);
    for (const LinkPlace& place : places) {
        const std::string& asFound = *place.asFound;
        const std::string& link = place.link;
        const std::string& absolute = place.absolute;
        const FileTypeInfo& type = place.type;
        const std::int32_t distance = place.distance;
        const std::string& ext = place.ext;
        const ScopeNode& subject = place.subject;
        const bool accepted = place.accepted;

        const std::string_view linkName = FileNameOf(link);
        ContentsNode* target = nullptr;
        {
            std::lock_guard lock(session_.treeLock);
            target = session_.tree.FindByAddress(absolute, false);
            // A node still waiting takes the name of its latest link.
            if (target && target->Status() == kPending && !linkName.empty()) {
                session_.tree.SetTitle(target, linkName);
            }
        }
        if (!target && context.pageNode) {
            // The server's type was asked before the lock (AskTypes), never under it.
            const int fileType = place.asked ? place.askedType : type.type;
            const int handling = place.asked ? place.askedHandling : kHandlingUsual;
            // A file a parser reads gets a page node (its links become its children).
            const bool pageKind =
                fileType == kGroupHtml || fileType == kGroupJava || handling == kHandlingSpecial ||
                handling == kHandlingSecondSpecial || (fileType == kGroupOther && ext == "swf");
            std::string title(linkName);
            if (title.empty()) {
                std::string address = absolute;
                const std::string local = session_.mapping.MapToLocalPath(address, false, pageKind);
                title = local.substr(local.rfind('\\') + 1);
            }
            std::lock_guard lock(session_.treeLock);
            target = session_.tree.FindByAddress(absolute, false);
            if (!target && session_.tree.NodeCount() <= kMaxNodesToParse) {
                target = pageKind ? session_.tree.AddPageNode(context.pageNode)
                                  : session_.tree.AddFileNode(context.pageNode);
                if (target) {
                    session_.tree.SetTexts(target, absolute, {}, title);
                    target->SetFileType(fileType);
                    target->SetTypeHandling(handling);
                    target->SetTypeAllowed(type.enabled);
                    target->dirDistance = distance;
                    target->level = subject.level;
                }
            }
        }
        bool wanted = accepted;
        std::string reserved;  // the name reserved here for the target
        if (target) {
            // The local name of a target the download will take is reserved now,
            // before its file is saved, so that the links converted meanwhile lead
            // to the name it will have.
            int targetType = 0;
            bool saved = false;
            {
                std::lock_guard lock(session_.treeLock);
                targetType = target->FileType();
                saved = target->HasLocalPath();
            }
            if (!wanted && !saved && targetType != type.type) {
                ScopeNode typed = subject;  // typed by the server
                typed.fileType = targetType;
                wanted = session_.scope.ScopeAndLevel(typed) == 0;
            }
            if (wanted && !saved) {
                const bool page = targetType == kGroupHtml;
                std::string address = absolute;
                reserved = session_.mapping.MapToLocalPath(address, false, page);
                session_.mapping.ReserveLocalName(reserved, absolute);
            }
        }
        const bool scriptPage = pageType == kGroupJava;
        const bool notImage = !IsImageRow(row);
        // A script's folder names ("/", "./") are not links to rewrite.
        const bool skipped = scriptPage && (link == "/" || link == "../" || link == "./");
        if (session_.settings.linkConversion == kConvertDownloaded && !skipped &&
            context.pageNode && !context.localPath.empty() &&
            (context.convert ? context.outputTag != nullptr
                             : !session_.settings.convertDuringDownload)) {
            ConvertScannedLink(
                {asFound, link, absolute, reserved, target, wanted, notImage, scriptPage}, context);
        } else if (context.convert && (accepted || session_.settings.convertDuringDownload)) {
            if (!skipped && context.outputTag) {
                LinkRewrite rewrite{link,   context.base, context.localPath,
                                    target, notImage,     distance};
                if (const auto converted = session_.converter.ConvertLinkText(rewrite, false)) {
                    int replaced = 0;
                    ReplaceLinkText(*context.outputTag, asFound, *converted, true, &replaced);
                    context.changed = context.changed || replaced > 0;
                }
            }
        } else if (!context.convert && accepted && target && context.pageNode) {
            LinkRewrite rewrite{link, context.base, context.localPath, target, notImage, distance};
            bool marked = false;
            {
                std::lock_guard lock(session_.treeLock);
                marked = context.pageNode->Mark() == kMarkChanged;
            }
            if (!marked) {
                const auto converted = session_.converter.ConvertLinkText(rewrite, false);
                if (converted && *converted != asFound) {
                    session_.needsConversion = true;
                    std::lock_guard lock(session_.treeLock);
                    session_.tree.SetMark(context.pageNode, kMarkChanged);
                }
            }
        }
    }
    links.clear();
}

void HtmlScanner::LogTooLong(const std::string& link) const {
    // Cut short it would be another address: the link is left as it is.
    if (session_.log) {
        session_.log(" Filtered out - address too long - '" + link.substr(0, 200) + "...'");
    }
}

void HtmlScanner::AskTypes(std::vector<LinkPlace>& places) {
    if (!session_.typeQuery || std::none_of(places.begin(), places.end(),
                                            [](const LinkPlace& p) { return p.type.type == 0; })) {
        return;
    }
    // The links whose type only the server can tell and that have no node yet.
    std::vector<LinkPlace*> toAsk;
    {
        std::lock_guard lock(session_.treeLock);
        for (LinkPlace& place : places) {
            if (place.type.type == 0 && !session_.tree.FindByAddress(place.absolute, false)) {
                toAsk.push_back(&place);
            }
        }
    }
    // Asked without any lock held: a slow server stalls only this worker. A link
    // another worker makes a node of meanwhile keeps that node's type; one the
    // tag names twice is asked once.
    std::unordered_map<std::string_view, const LinkPlace*> asked;
    for (LinkPlace* place : toAsk) {
        if (!TypeMatters(session_.scope, place->subject)) {
            continue;
        }
        const auto [at, first] = asked.try_emplace(place->absolute, place);
        if (first) {
            place->askedType = session_.typeQuery->QueryType(place->absolute, place->askedHandling);
        } else {
            place->askedType = at->second->askedType;
            place->askedHandling = at->second->askedHandling;
        }
        place->asked = true;
    }
}

void HtmlScanner::ApplyBaseTag(std::string_view link, ParseContext& context) {
    context.base = BaseOfTag(link, context.base, context.pageAddress);
    session_.baseTagSeen = true;
    if (context.pageNode && !context.conversionPass) {
        std::lock_guard lock(session_.treeLock);
        session_.tree.SetMark(context.pageNode, kMarkChanged);
    }
    if (context.convert && context.outputTag && CommentOutTag(*context.outputTag)) {
        context.changed = true;
    }
}

void HtmlScanner::MarkForPass(ParseContext& context) {
    // The tree lock is held.
    if (context.pageNode && !context.markedForPass) {
        session_.tree.SetMark(context.pageNode, kMarkChanged);
        session_.needsConversion = true;
        context.markedForPass = true;
    }
}

void HtmlScanner::ConvertScannedLink(const ScannedLink& scanned, ParseContext& context) {
    if (scanned.link.empty() || scanned.link[0] == '#') {
        return;  // the page itself
    }
    const std::string_view page = context.localPath;
    const std::size_t sep = page.find_last_of("\\/");
    const std::string_view folder = sep == std::string_view::npos ? page : page.substr(0, sep);
    // The name the link names before its target is saved: the one reserved
    // for it by the scan, else (a target saved before, wanted again) the one
    // its address maps to; computed outside the tree lock (the mapping has its own).
    const std::string reserved =
        !scanned.target || !scanned.wanted ? std::string()
        : !scanned.reserved.empty()
            ? std::string(scanned.reserved)
            : session_.converter.ReservedName(scanned.absolute, scanned.notImage);
    // The link's text by its target's state, and whether it waits for the
    // target's outcome: the copy when there is one, the reserved name when the
    // download will take the target, else the full address.
    std::string text;
    std::lock_guard lock(session_.treeLock);
    const int status = scanned.target ? scanned.target->Status() : kFilteredOut;
    bool open = status == kPending || status == kDownloading || status == kOutdated;
    LinkWatch::Form form = LinkWatch::Form::kFull;
    std::string savedName;  // the name of a target saved or being saved
    if (status == kDownloaded && scanned.target->HasLocalPath()) {
        savedName = scanned.target->LocalPath();
        text = LinkTextFromPaths(savedName, folder, scanned.absolute);
        // Still being fetched, it may yet be refused or fail to be written:
        // the page waits for its outcome.
        open = session_.watch && session_.watch->InFetch(scanned.target);
        form = LinkWatch::Form::kLocal;
    } else if (open && scanned.wanted) {
        text = LinkTextFromPaths(reserved, folder, scanned.absolute);
        form = LinkWatch::Form::kLocal;
    } else if (!scanned.script) {
        text = DropUserInfo(scanned.absolute);  // a password never lands in a page
    }
    const bool unchanged = text.empty() || text == scanned.link || text == scanned.asFound;
    if (!context.convert) {
        // Converted after the download: a page any of whose links will change
        // is marked for that pass; one whose links stand waits for their targets.
        if (!unchanged) {
            MarkForPass(context);
            return;
        }
    } else if (!unchanged) {
        if (context.html && HasScheme(text)) {
            text = AttributeText(text);
        }
        int replaced = 0;
        ReplaceLinkText(*context.outputTag, scanned.asFound, text, true, &replaced);
        context.changed = context.changed || replaced > 0;
    }
    if (open && !context.markedForPass &&
        !(session_.watch && session_.watch->Note(scanned.target, context.pageNode, form,
                                                 savedName.empty() ? reserved : savedName))) {
        MarkForPass(context);
    }
}

bool HtmlScanner::ExpandStartAddress(std::string& address) {
    std::vector<std::string> list;
    if (!ExpandRange(address, list, true) || list.empty()) {
        return false;
    }
    ParseContext context;
    context.pageAddress = list.front();
    context.base = BaseDirectory(list.front());
    {
        std::lock_guard lock(session_.treeLock);
        context.pageNode = session_.tree.Root();
    }
    ProcessLinks(list, kRowTitle, context);
    return true;
}

}  // namespace qv

// Links into nodes: a scanned link resolved, put in or out of scope, made a
// node of the contents tree, its local name reserved, and its text converted
// or left for the Convert Links pass.
#include <algorithm>
#include <mutex>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "address/Address.h"
#include "address/DownloadScope.h"
#include "address/LocalFileMap.h"
#include "address/StartRanges.h"
#include "contents/ContentsTree.h"
#include "contents/LinkWatch.h"
#include "parse/HtmlScanner.h"
#include "parse/HtmlText.h"
#include "parse/LinkCleanup.h"
#include "parse/LinkConverter.h"
#include "parse/PageLinks.h"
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

// The converted tag text that holds `place`: held for the page's end, or
// the context's output tag.
std::string* TagOf(const LinkPlace& place, const ParseContext& context) {
    return place.tag == std::string::npos || !context.pageLinks
               ? context.outputTag
               : &context.pageLinks->held[place.tag].text;
}

}  // namespace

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
    // The page's place, for the new nodes' levels (read once per page).
    PageLinks single;
    PageLinks& page = context.pageLinks ? *context.pageLinks : single;
    if (!page.pageRead) {
        page.pageRead = true;
        page.pageLevel = kNotSet;
        if (context.pageNode) {
            std::lock_guard lock(session_.treeLock);
            page.pageLevel = context.pageNode->level;
            page.pageDistance = context.pageNode->dirDistance;
            page.pageType = context.pageNode->FileType();
        }
    }
    const bool pageOnStart = page.pageDistance > kOtherServer;
    const std::size_t first = page.places.size();
    const bool keepBase = session_.settings.linkConversion != kConvertDownloaded;
    for (std::string& found : links) {
        std::string link = CleanLink(found);
        if (link.size() > kMaxLinkText) {
            LogTooLong(link);
            continue;
        }
        if (!IsFetchableScheme(link)) {
            continue;
        }
        LinkPlace& place = page.places.emplace_back();
        place.absolute = Resolve(link, context.base, context.pageAddress);
        place.asFound = std::move(found);
        place.link = std::move(link);
        if (keepBase) {
            place.base = context.base;
        }
        place.notImage = !IsImageRow(row);
        place.type = session_.scope.FileTypeOf(place.absolute);
        place.distance = session_.scope.DirDistance(place.absolute);
        place.ext = ExtensionOf(place.absolute);
        std::int32_t level = 0;
        if (!(pageOnStart && (place.distance <= kOtherServer || page.pageLevel == kNotSet))) {
            level = page.pageLevel == kNotSet ? 0 : page.pageLevel;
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
    links.clear();
    if (&page == &single) {
        SettleLinks(single, context);
        return;
    }
    // A link whose type only the server can tell is asked for while the page
    // is scanned, as it comes: the links before it become nodes first, so
    // that the other connections have them meanwhile.
    if (context.pageNode && session_.typeQuery &&
        std::any_of(page.places.begin() + first, page.places.end(),
                    [](const LinkPlace& place) { return place.type.type == 0; })) {
        SettleLinks(page, context, first);
        SettleLinks(page, context);
    }
}

void HtmlScanner::SettlePageLinks(ParseContext& context, std::string& output) {
    if (!context.pageLinks) {
        return;
    }
    SettleLinks(*context.pageLinks, context);
    context.pageLinks->Release(output);
}

void HtmlScanner::SettleLinks(PageLinks& page, ParseContext& context, std::size_t end) {
    end = std::min(end, page.places.size());
    if (page.settled >= end) {
        return;
    }
    const std::span<LinkPlace> places(page.places.data() + page.settled, end - page.settled);
    page.settled = end;
    for (LinkPlace& place : places) {
        place.subject.url = place.absolute;  // the places no longer move
    }
    if (context.pageNode) {
        AskTypes(places);
    }
    // A copy saved earlier names its files where conversion wrote them (a
    // folder's page, a renamed file): the files its relative links name, read
    // before the tree is locked.
    std::vector<std::string> savedFiles;
    if (context.savedCopy) {
        const std::string_view folder =
            std::string_view(context.localPath).substr(0, context.localPath.rfind('\\'));
        savedFiles.reserve(places.size());
        for (const LinkPlace& place : places) {
            const std::string_view link = place.link;
            const bool relative =
                !link.empty() && link[0] != '/' && link[0] != '\\' && !HasScheme(link);
            savedFiles.push_back(relative ? ExistingLocalFile(folder, link) : std::string());
        }
    }
    // One pass over the tree: each link's node found or made, and what the
    // names need of it read.
    {
        std::lock_guard lock(session_.treeLock);
        for (std::size_t i = 0; i < places.size(); ++i) {
            LinkPlace& place = places[i];
            const std::string_view linkName = FileNameOf(place.link);
            // A link to a saved file leads to that file's node, whatever
            // address its text reads as.
            ContentsNode* target = i < savedFiles.size() && !savedFiles[i].empty()
                                       ? session_.tree.FindByFile(savedFiles[i], {})
                                       : nullptr;
            place.savedFile = target != nullptr;
            if (!target) {
                target = session_.tree.FindByAddress(place.absolute, false);
            }
            // A node still waiting takes the name of its latest link.
            if (target && target->Status() == kPending && !linkName.empty()) {
                session_.tree.SetTitle(target, linkName);
            }
            if (!target && context.pageNode && session_.tree.NodeCount() <= kMaxNodesToParse) {
                // The server's type was asked before the lock (AskTypes), never under it.
                const int fileType = place.asked ? place.askedType : place.type.type;
                const int handling = place.asked ? place.askedHandling : kHandlingUsual;
                // A file a parser reads gets a page node (its links become its children).
                const bool pageKind = fileType == kGroupHtml || fileType == kGroupJava ||
                                      handling == kHandlingSpecial ||
                                      handling == kHandlingSecondSpecial ||
                                      (fileType == kGroupOther && place.ext == "swf");
                std::string title(linkName);
                if (title.empty()) {
                    std::string address = place.absolute;
                    const std::string local =
                        session_.mapping.MapToLocalPath(address, false, pageKind);
                    title = local.substr(local.rfind('\\') + 1);
                }
                target = pageKind ? session_.tree.AddPageNode(context.pageNode)
                                  : session_.tree.AddFileNode(context.pageNode);
                if (target) {
                    session_.tree.SetTexts(target, place.absolute, {}, title);
                    target->SetFileType(fileType);
                    target->SetTypeHandling(handling);
                    target->SetTypeAllowed(place.type.enabled);
                    target->dirDistance = place.distance;
                    target->level = place.subject.level;
                }
            }
            place.target = target;
            if (target) {
                place.targetType = target->FileType();
                place.targetSaved = target->HasLocalPath();
            }
        }
    }
    // The local name of a target the download will take is reserved now,
    // before its file is saved, so that the links converted meanwhile lead to
    // the name it will have.
    for (LinkPlace& place : places) {
        place.wanted = place.accepted;
        if (!place.target) {
            continue;
        }
        if (!place.wanted && !place.targetSaved && place.targetType != place.type.type) {
            ScopeNode typed = place.subject;  // typed by the server
            typed.fileType = place.targetType;
            place.wanted = session_.scope.ScopeAndLevel(typed) == 0;
        }
        if (place.wanted && !place.targetSaved) {
            std::string address = place.absolute;
            place.reserved =
                session_.mapping.MapToLocalPath(address, false, place.targetType == kGroupHtml);
            session_.mapping.ReserveLocalName(place.reserved, place.absolute);
        }
    }
    // Converting to downloaded files: the page's links in one look at the
    // tree; the other kinds link by link.
    const bool scriptPage = page.pageType == kGroupJava;
    for (LinkPlace& place : places) {
        // A script's folder names ("/", "./") are not links to rewrite, nor
        // are a saved copy's links to its files.
        place.skipped =
            place.savedFile ||
            (scriptPage && (place.link == "/" || place.link == "../" || place.link == "./"));
        place.scanned = session_.settings.linkConversion == kConvertDownloaded && !place.skipped &&
                        context.pageNode && !context.localPath.empty() &&
                        (context.convert ? TagOf(place, context) != nullptr
                                         : !session_.settings.convertDuringDownload);
    }
    ConvertScannedLinks(places, page.pageType == kGroupJava, context);
    for (LinkPlace& place : places) {
        if (place.scanned) {
            continue;
        }
        std::string* const tag = TagOf(place, context);
        const std::string_view base = place.base.empty() ? context.base : place.base;
        const LinkRewrite rewrite{place.link,   base,           context.localPath,
                                  place.target, place.notImage, place.distance};
        if (context.convert && (place.accepted || session_.settings.convertDuringDownload)) {
            if (!place.skipped && tag) {
                if (const auto converted = session_.converter.ConvertLinkText(rewrite, false)) {
                    int replaced = 0;
                    ReplaceLinkText(*tag, place.asFound, *converted, true, &replaced);
                    context.changed = context.changed || replaced > 0;
                }
            }
        } else if (!context.convert && !place.skipped && place.accepted && place.target &&
                   context.pageNode) {
            bool marked = false;
            {
                std::lock_guard lock(session_.treeLock);
                marked = context.pageNode->Mark() == kMarkChanged;
            }
            if (!marked) {
                const auto converted = session_.converter.ConvertLinkText(rewrite, false);
                if (converted && *converted != place.asFound) {
                    session_.needsConversion = true;
                    std::lock_guard lock(session_.treeLock);
                    session_.tree.SetMark(context.pageNode, kMarkChanged);
                }
            }
        }
    }
}

void HtmlScanner::LogTooLong(const std::string& link) const {
    // Cut short it would be another address: the link is left as it is.
    if (session_.log) {
        session_.log(" Filtered out - address too long - '" + link.substr(0, 200) + "...'");
    }
}

void HtmlScanner::AskTypes(std::span<LinkPlace> places) {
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

void HtmlScanner::ConvertScannedLinks(std::span<LinkPlace> places, bool scriptPage,
                                      ParseContext& context) {
    if (std::none_of(places.begin(), places.end(),
                     [](const LinkPlace& place) { return place.scanned; })) {
        return;
    }
    const std::string_view path = context.localPath;
    const std::size_t sep = path.find_last_of("\\/");
    const std::string_view folder = sep == std::string_view::npos ? path : path.substr(0, sep);
    // The links' texts by their targets' states, and the targets whose outcome
    // the page waits for, in one look at the tree.
    struct Rewrite {
        const LinkPlace* place;
        std::string text;
    };
    std::vector<Rewrite> rewrites;
    {
        std::lock_guard lock(session_.treeLock);
        for (LinkPlace& place : places) {
            if (!place.scanned || place.link.empty() || place.link[0] == '#') {
                continue;  // '#': the page itself
            }
            const int status = place.target ? place.target->Status() : kFilteredOut;
            bool open = status == kPending || status == kDownloading || status == kOutdated;
            LinkWatch::Form form = LinkWatch::Form::kFull;
            std::string savedName;  // the name of a target saved or being saved
            std::string text;
            if (status == kDownloaded && place.target->HasLocalPath()) {
                savedName = place.target->LocalPath();
                text = LinkTextFromPaths(savedName, folder, place.absolute);
                // Still being fetched, it may yet be refused or fail to be
                // written: the page waits for its outcome.
                open = session_.watch && session_.watch->InFetch(place.target);
                form = LinkWatch::Form::kLocal;
            } else if (open && place.wanted) {
                // A target saved before and wanted again has no name reserved
                // by this scan: the one its address maps to.
                if (place.reserved.empty()) {
                    place.reserved =
                        session_.converter.ReservedName(place.absolute, place.notImage);
                }
                text = LinkTextFromPaths(place.reserved, folder, place.absolute);
                form = LinkWatch::Form::kLocal;
            } else if (!scriptPage) {
                text = DropUserInfo(place.absolute);  // a password never lands in a page
            }
            const bool unchanged = text.empty() || text == place.link || text == place.asFound;
            if (!context.convert) {
                // Converted after the download: a page any of whose links will
                // change is marked for that pass; one whose links stand waits
                // for their targets.
                if (!unchanged) {
                    MarkForPass(context);
                    continue;
                }
            } else if (!unchanged) {
                rewrites.push_back({&place, std::move(text)});
            }
            if (open && !context.markedForPass &&
                !(session_.watch &&
                  session_.watch->Note(place.target, context.pageNode, form,
                                       savedName.empty() ? place.reserved : savedName))) {
                MarkForPass(context);
            }
        }
    }
    for (Rewrite& rewrite : rewrites) {
        std::string* const tag = TagOf(*rewrite.place, context);
        if (context.html && HasScheme(rewrite.text)) {
            rewrite.text = AttributeText(rewrite.text);
        }
        int replaced = 0;
        ReplaceLinkText(*tag, rewrite.place->asFound, rewrite.text, true, &replaced);
        context.changed = context.changed || replaced > 0;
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

// The links of one page, gathered tag by tag while the page is scanned and
// made nodes together: the shared tree is locked a few times per page, not
// several times for every link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "address/DownloadScope.h"

namespace qv {

class ContentsNode;

// One link: where it leads and how the scope takes it (computed without any
// lock), then its target and the name reserved for it.
struct LinkPlace {
    std::string asFound;  // as the page writes it
    std::string link;     // entities decoded, trimmed
    std::string absolute;
    std::string base;  // the base it was resolved against (kept for the other conversion kinds)
    std::string ext;
    FileTypeInfo type;
    std::int32_t distance = 0;
    // Its url views `absolute`: set again once the places no longer move.
    ScopeNode subject;
    bool accepted = false;
    bool notImage = true;
    bool asked = false;  // the server was asked for the type
    int askedType = 0;
    int askedHandling = 0;
    // The converted tag that holds the link (an index into PageLinks::held),
    // or npos: the context's output tag.
    std::size_t tag = std::string::npos;

    ContentsNode* target = nullptr;
    int targetType = 0;        // as the tree had it
    bool targetSaved = false;  // the target has a local file already
    bool wanted = false;       // the download will take the target
    std::string reserved;      // the local name reserved for the target
    bool skipped = false;      // a script's folder name, not a link to rewrite
    bool savedFile = false;    // names a file of a copy saved earlier: converted already
    bool scanned = false;      // converted to downloaded files (or checked for the pass)
};

// A converted tag whose links wait for the page's end, and where it goes.
struct HeldTag {
    std::size_t offset = 0;  // in the output text
    std::string text;
};

struct PageLinks {
    // Past this many links the page's links are made nodes before its end.
    static constexpr std::size_t kMaxWaiting = 2048;

    std::vector<LinkPlace> places;
    std::size_t settled = 0;  // the places before this one are nodes already
    std::vector<HeldTag> held;

    // The page node's place, read once.
    bool pageRead = false;
    std::int32_t pageLevel = 0;
    std::int32_t pageDistance = 0;
    int pageType = 0;

    // Puts the held tags back into `output` and forgets them and the places.
    void Release(std::string& output) {
        if (!held.empty()) {
            std::size_t size = output.size();
            for (const HeldTag& tag : held) {
                size += tag.text.size();
            }
            std::string whole;
            whole.reserve(size);
            std::size_t from = 0;
            for (const HeldTag& tag : held) {
                whole.append(output, from, tag.offset - from);
                whole += tag.text;
                from = tag.offset;
            }
            whole.append(output, from);
            output.swap(whole);
        }
        held.clear();
        places.clear();
        settled = 0;
    }
};

}  // namespace qv

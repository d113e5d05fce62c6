// The decision on an answer that brings a file: what its headers say, whether
// its local name takes its type's extension, and whether it is fetched, kept,
// refused or copied from the cache. Pure logic: no handles, no files.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "engine/FetchCodes.h"
#include "engine/HttpResponseText.h"
#include "project/ProjectSettings.h"

namespace qv {

class DownloadScope;

// The longest header text read for a type, a name or a redirect address.
inline constexpr std::size_t kMaxHeaderText = 1040;

// What the headers of an answer with a body say.
struct ResponseFacts {
    std::uint64_t declared = 0;  // Content-Length, 0 none
    bool badLength = false;      // a Content-Length that is no length
    bool decoded = false;        // the body comes in a coding the library decodes
    std::time_t lastModified = 0;
    int fileType = 0;       // the type group the answer gives, 0 none
    std::string extension;  // the extension (or a file name) its type gives, empty none
    int handling = 0;       // the parser choice within the group
    bool page = false;      // a text type of the HTML group
};

// Reads the facts from the headers; `acceptEncoding` tells whether the request
// offered the codings the library decodes. A Content-Disposition name is typed
// by the scope's extension lists (none without a scope).
ResponseFacts ReadResponseFacts(const HeaderList& headers, bool acceptEncoding,
                                const DownloadScope* scope);

// A Last-Modified time counts when it is set and before 2039; else 0.
std::time_t ValidFileTime(std::time_t t);

// The local name takes the extension of the answer's type when the type differs
// from the one its name gives, or when the name has no extension yet ("default."
// of an address whose type was unknown, a redirect's source).
bool TakesTypeExtension(const ResponseFacts& facts, int typeByName, std::string_view localPath);

// Everything the decision weighs.
struct DecisionInput {
    int fileType = 0;    // from the answer, 0 none
    int typeByName = 0;  // from the address's name
    bool page = false;
    std::uint64_t size = 0;  // the length the answer declares, 0 unknown
    std::time_t lastModified = 0;

    bool selectedOnly = false;      // "Download only selected files"
    bool pagesInOneFolder = false;  // the project keeps every file in one folder
    bool preview = false;
    int updateMethod = kUpdateWhenChanged;
    bool sizeLimits = false;  // a scope judges sizes and disk space
    int sizeRefusal = 0;      // the scope's reason against this size, 0 none
    bool diskSpaceLeft = true;

    // The local file before the request (never one being resumed).
    bool localExists = false;
    std::uint64_t localSize = 0;
    std::time_t localTime = 0;
    std::uint64_t previousSize = 0;  // the size the contents tree knew, 0 unknown
};

struct ResponseDecision {
    int outcome = kFetched;
    std::string_view statusWord;  // shown for the file, empty none
    int refusal = 0;              // the size reason of a refusal, logged by the caller
    bool sizeLimited = false;     // the size limits apply to the bytes as they come
    bool tryCache = false;        // a fetch the cache may serve instead
};

ResponseDecision DecideResponse(const DecisionInput& in);

}  // namespace qv

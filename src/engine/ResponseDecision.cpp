// The decision on an answer that brings a file (ResponseDecision.h).
#include "engine/ResponseDecision.h"

#include <curl/curl.h>

#include <cstdlib>

#include "address/DownloadScope.h"
#include "engine/ContentType.h"
#include "project/AsciiText.h"
#include "project/FileExt.h"

namespace qv {

std::time_t ValidFileTime(std::time_t t) {
    constexpr std::time_t kFirst2039 = 2177452800;  // 2039-01-01T00:00:00Z
    return (t > 0 && t < kFirst2039) ? t : 0;
}

ResponseFacts ReadResponseFacts(const HeaderList& headers, bool acceptEncoding,
                                const DownloadScope* scope) {
    ResponseFacts facts;
    const std::string length = TrimmedText(HeaderValue(headers, "Content-Length"));
    const auto declared = ParseLength(length);
    facts.badLength = !length.empty() && !declared;
    facts.declared = declared.value_or(0);
    const std::string coding = TrimmedText(HeaderValue(headers, "Content-Encoding"));
    facts.decoded = acceptEncoding && !coding.empty() && !EqualsNoCase(coding, "identity");
    if (facts.badLength) {
        return facts;  // the answer is dropped
    }
    const std::string modified = HeaderValue(headers, "Last-Modified");
    facts.lastModified =
        modified.empty() ? 0 : ValidFileTime(curl_getdate(modified.c_str(), nullptr));
    bool text = false;
    const std::string type = HeaderValue(headers, "Content-Type").substr(0, kMaxHeaderText);
    if (!type.empty()) {
        const ContentTypeInfo info = ClassifyContentType(type);
        facts.fileType = info.fileType;
        facts.extension = info.extension;
        facts.handling = info.handling;
        text = info.text;
    } else if (const std::string disposition =
                   HeaderValue(headers, "Content-Disposition").substr(0, kMaxHeaderText);
               !disposition.empty()) {
        const std::string name = DispositionFileName(disposition);
        if (!name.empty() && scope) {
            facts.fileType = scope->FileTypeOf("x/" + name).type;
            text = facts.fileType == kGroupHtml;
            facts.extension = name;
        }
    } else {
        text = true;  // an answer that names no type is taken for text
    }
    facts.page = text && facts.fileType == kGroupHtml;
    return facts;
}

bool TakesTypeExtension(const ResponseFacts& facts, int typeByName, std::string_view localPath) {
    const bool noExtension = !localPath.empty() && localPath.back() == '.';
    return facts.fileType != 0 && (facts.fileType != typeByName || noExtension) &&
           !facts.extension.empty();
}

ResponseDecision DecideResponse(const DecisionInput& in) {
    constexpr std::string_view kDownloading = "Downloading...";
    constexpr std::string_view kUnchanged = "Unchanged";
    ResponseDecision d;
    if (in.selectedOnly || (in.page && in.pagesInOneFolder)) {
        d.statusWord = kDownloading;
        return d;
    }
    const int effectiveType = in.fileType ? in.fileType : in.typeByName;
    if (in.preview && effectiveType != kGroupHtml) {
        d.outcome = kKept;
        return d;
    }
    if (effectiveType != kGroupHtml && in.sizeLimits) {
        d.sizeLimited = true;
        if (in.sizeRefusal != 0) {
            d.refusal = in.sizeRefusal;
            d.outcome = kNotFetched;
            return d;
        }
    }
    if (in.sizeLimits && !in.diskSpaceLeft) {
        d.outcome = kNotFetched;
        return d;
    }
    if (in.localExists && in.updateMethod == kUpdateWhenChanged) {
        // The same time (within a second, or none given) and the same size.
        const bool sameTime =
            in.lastModified == 0 ||
            std::llabs(static_cast<long long>(in.localTime - in.lastModified)) <= 1;
        const std::uint64_t previous = in.previousSize ? in.previousSize : in.localSize;
        if (sameTime && in.size == previous) {
            d.outcome = kKept;
            d.statusWord = kUnchanged;
            return d;
        }
    } else if (in.localExists && in.updateMethod == kUpdateNever) {
        d.outcome = kKept;
        d.statusWord = kUnchanged;
        return d;
    }
    d.tryCache = true;
    d.statusWord = kDownloading;
    return d;
}

}  // namespace qv

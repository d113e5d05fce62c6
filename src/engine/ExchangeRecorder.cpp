// The exchanges of one transfer into the session's archive (ExchangeRecorder.h).
#include "engine/ExchangeRecorder.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "contents/DownloadLog.h"
#include "project/AsciiText.h"

namespace qv {

namespace {

// The digits after the first space: "HTTP/1.1 404 Not Found" gives 404, while no space or no
// digits gives 0.
int StatusOf(std::string_view statusLine) {
    const auto sp = statusLine.find(' ');
    int status = 0;
    if (sp != std::string_view::npos) {
        std::from_chars(statusLine.data() + sp + 1, statusLine.data() + statusLine.size(), status);
    }
    return status;
}

// A header line with the passwords of the addresses in it masked (a redirect's
// Location may carry the user's credentials), also in a scheme-relative "//user:password@host".
std::string MaskedHeaderLine(std::string_view line) {
    std::string out = MaskSecrets(line);
    // Each "//" that does not follow a colon starts a scheme-relative address, whose host part
    // ends at the first delimiter. A password between the first colon and the last "@" there
    // becomes "***": "//u:pw@host/x" gives "//u:***@host/x".
    for (std::size_t at = out.find("//"); at != std::string::npos; at = out.find("//", at + 2)) {
        if (at > 0 && out[at - 1] == ':') {
            continue;  // after a scheme: done above
        }
        const std::size_t end = std::min(out.find_first_of("/?# \t\r\n<>\"'", at + 2), out.size());
        const std::size_t alias = out.rfind('@', end - 1);
        const std::size_t colon = out.find(':', at + 2);
        if (alias != std::string::npos && alias > at && colon < alias) {
            out.replace(colon + 1, alias - colon - 1, "***");
        }
    }
    return out;
}

}  // namespace

std::string ArchivedResponseHead(std::string_view head, bool decodes,
                                 std::optional<std::uint64_t>& declared) {
    // The lines, each with its continuation lines.
    std::vector<std::string_view> lines;
    while (!head.empty()) {
        const auto end = head.find('\n');
        const std::size_t size = end == std::string_view::npos ? head.size() : end + 1;
        const std::string_view line = head.substr(0, size);
        // Lines keep their line ends. A non-blank line starting with a space or tab is folded into
        // the header before it, but never into the status line.
        if (!lines.empty() && lines.size() > 1 && (line[0] == ' ' || line[0] == '\t') &&
            !TrimBlanks(line).empty()) {
            lines.back() = std::string_view(lines.back().data(), lines.back().size() + size);
        } else {
            lines.push_back(line);
        }
        head.remove_prefix(size);
    }
    const auto nameOf = [](std::string_view line) {
        const auto colon = line.find(':');
        return colon == std::string_view::npos ? std::string()
                                               : ToLowerAscii(TrimBlanks(line.substr(0, colon)));
    };
    const auto valueOf = [](std::string_view line) {
        return TrimBlanks(line.substr(line.find(':') + 1));
    };
    bool decoded = false;
    // When the transfer decodes and a Content-Encoding names a coding other than identity,
    // Content-Encoding and Content-Length are left out below, since they describe the coded bytes.
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (nameOf(lines[i]) == "content-encoding") {
            const std::string value = ToLowerAscii(valueOf(lines[i]));
            decoded = decoded || (decodes && !value.empty() && value != "identity");
        }
    }
    declared.reset();
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string name = i == 0 ? std::string() : nameOf(lines[i]);
        if (name == "transfer-encoding" ||
            (decoded && (name == "content-encoding" || name == "content-length"))) {
            continue;
        }
        // The header name stays as sent; its value, with any folded lines, becomes "***" ending in
        // CRLF.
        if (name == "set-cookie" || name == "set-cookie2") {
            // A session's key is the user's secret.
            out.append(TrimBlanks(lines[i].substr(0, lines[i].find(':')))).append(": ***\r\n");
            continue;
        }
        // Only a value made wholly of digits that fit counts. With several such headers the last
        // valid one is declared, and the line itself is still kept.
        if (name == "content-length") {
            const std::string_view value = valueOf(lines[i]);
            std::uint64_t length = 0;
            const auto [end, ec] =
                std::from_chars(value.data(), value.data() + value.size(), length);
            if (ec == std::errc() && end == value.data() + value.size()) {
                declared = length;
            }
        }
        out.append(i == 0 ? std::string(lines[i]) : MaskedHeaderLine(lines[i]));
    }
    return out;
}

std::string SentAddress(std::string_view asked, std::string_view request) {
    // The target is the request line's second space-separated word; without two spaces the asked
    // address is used, without credentials.
    const std::string_view requestLine = request.substr(0, request.find("\r\n"));
    const std::size_t sp = requestLine.find(' ');
    const std::size_t end = sp == std::string_view::npos ? sp : requestLine.find(' ', sp + 1);
    if (end == std::string_view::npos) {
        return WithoutCredentials(asked);
    }
    const std::string_view target = requestLine.substr(sp + 1, end - sp - 1);
    const std::size_t schemeEnd = asked.find("://");
    if (!target.starts_with('/')) {
        // The absolute form, to a proxy; else no path (an OPTIONS *).
        return WithoutCredentials(target.find("://") != std::string_view::npos ? target : asked);
    }
    if (schemeEnd == std::string_view::npos) {
        return WithoutCredentials(asked);
    }
    // The server as the request named it (a host name in its ASCII form), else as asked.
    std::string_view authority = asked.substr(schemeEnd + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    // Userinfo is dropped from the asked authority, which is used only when no Host header was
    // sent.
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    const std::string_view head = request.substr(0, request.find("\r\n\r\n"));
    // Walks the head's header lines, and the first Host header, matched by case-insensitive name,
    // wins; the last line runs to the end of the head.
    for (std::size_t at = head.find("\r\n"); at != std::string_view::npos;
         at = head.find("\r\n", at + 2)) {
        const std::string_view line = head.substr(at + 2, head.find("\r\n", at + 2) - at - 2);
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos &&
            EqualsNoCase(TrimBlanks(line.substr(0, colon)), "host")) {
            authority = TrimBlanks(line.substr(colon + 1));
            break;
        }
    }
    std::string out(asked.substr(0, schemeEnd + 3));
    out.append(authority).append(target);
    return out;
}

std::string ArchivedRequest(std::string_view request) {
    // Without a blank line the whole request is head, and the result ends after its last line with
    // no blank line and no Content-Length.
    const std::size_t headEnd = request.find("\r\n\r\n");
    const std::string_view head = request.substr(0, headEnd);
    const std::string_view body =
        headEnd == std::string_view::npos ? std::string_view() : request.substr(headEnd + 4);
    std::string out;
    bool form = false;
    for (std::size_t at = 0; at < head.size();) {
        const std::size_t end = std::min(head.find("\r\n", at), head.size());
        const std::string_view line = head.substr(at, end - at);
        at = end + 2;
        const std::size_t colon = line.find(':');
        const std::string name = out.empty() || colon == std::string_view::npos
                                     ? std::string()
                                     : ToLowerAscii(TrimBlanks(line.substr(0, colon)));
        if (out.empty()) {
            out += MaskSecrets(line);  // the request line's address
        } else if (name == "authorization" || name == "proxy-authorization" || name == "cookie") {
            // Credentials and cookies keep the header name and lose the value.
            out.append(line.substr(0, colon)).append(": ***");
        } else if (name == "content-length" && !body.empty()) {
            continue;  // set below for the body kept
        } else {
            if (name == "content-type") {
                const std::string type = ToLowerAscii(TrimBlanks(line.substr(colon + 1)));
                form = type.starts_with("application/x-www-form-urlencoded") ||
                       type.starts_with("multipart/form-data");
            }
            out.append(line);
        }
        out += "\r\n";
    }
    if (headEnd == std::string_view::npos) {
        return out;
    }
    // A form's fields may be a login's: its body is not kept.
    const std::string_view kept = form ? std::string_view() : body;
    // A request with a body gets one Content-Length, for the part kept, after the other headers; a
    // form posted as "user=a&pw=b" keeps Content-Length: 0 and no body. An empty body leaves any
    // sent Content-Length in place.
    if (!body.empty()) {
        out += "Content-Length: " + std::to_string(kept.size()) + "\r\n";
    }
    out += "\r\n";
    out.append(kept);
    return out;
}

ExchangeRecorder::ExchangeRecorder(ExchangeArchive& archive, std::string_view uri, bool decodes)
    : archive_(archive), uri_(WithoutCredentials(uri)), decodes_(decodes) {}

ExchangeRecorder::~ExchangeRecorder() {
    // A recorder destroyed mid-transfer still writes a pending request, but keeps an open response
    // only if all of its declared length arrived.
    Finish(false);
}

void ExchangeRecorder::Attach(CURL* curl) {
    curl_ = curl;
    // The debug callback only runs in verbose mode, so both are set together, and curl_ is kept so
    // that Finish can undo them.
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, &OnDebug);
    curl_easy_setopt(curl, CURLOPT_DEBUGDATA, this);
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
}

int ExchangeRecorder::OnDebug(CURL*, curl_infotype type, char* data, std::size_t size, void* user) {
    // Only outgoing head and body bytes come through here; the callback always returns 0.
    if (type == CURLINFO_HEADER_OUT || type == CURLINFO_DATA_OUT) {
        static_cast<ExchangeRecorder*>(user)->Sent(type, std::string_view(data, size));
    }
    return 0;
}

void ExchangeRecorder::Sent(curl_infotype type, std::string_view bytes) {
    // Body bytes belong to the pending request; with none pending, as after a CONNECT, they are
    // dropped.
    if (type == CURLINFO_DATA_OUT) {
        if (requestPending_) {
            request_.append(bytes);
            requestBody_ = true;
        }
        return;
    }
    // The rest of a head the library gave in pieces.
    if (requestPending_ && !requestBody_ && !request_.ends_with("\r\n\r\n")) {
        request_.append(bytes);
        return;
    }
    // A new request: what came before it is over.
    CloseResponse(false);
    // The previous request is written only now, once all its body pieces have arrived.
    WriteRequest();
    inHead_ = false;
    // A CONNECT is not recorded; connect_ makes OnHeaderLine skip the proxy's final answer to it.
    if (bytes.starts_with("CONNECT ")) {
        connect_ = true;
        return;
    }
    request_.assign(bytes);
    requestPending_ = true;
    requestBody_ = false;
    // Cleared so that a response can link only to its own request, once WriteRequest has given it
    // an ID.
    requestId_.clear();
}

void ExchangeRecorder::OnHeaderLine(std::string_view line) {
    // A status line starts a new head. The earlier response ends incomplete, and the pending
    // request is written first so its ID and sent address are ready for this response.
    if (line.starts_with("HTTP/")) {
        CloseResponse(false);
        WriteRequest();
        head_.assign(line);
        inHead_ = true;
        return;
    }
    if (!inHead_) {
        return;  // trailers, or nothing asked for
    }
    head_.append(line);
    if (line != "\r\n" && line != "\n") {
        return;
    }
    inHead_ = false;
    const int status = StatusOf(head_.substr(0, head_.find('\n')));
    if (status >= 100 && status < 200) {
        return;  // the answer proper follows
    }
    if (connect_) {
        connect_ = false;  // the proxy opened the tunnel
        return;
    }
    received_ = 0;
    failed_ = false;
    // If the archive returns null, OnBody records nothing for this response.
    response_ =
        archive_.BeginResponse(sentUri_.empty() ? uri_ : sentUri_,
                               ArchivedResponseHead(head_, decodes_, declared_), requestId_);
}

void ExchangeRecorder::OnBody(std::string_view bytes) {
    if (response_ && !failed_) {
        // After one failed append nothing more is written, and CloseResponse will not End the
        // response, so none of it is kept.
        failed_ = !response_->Append(bytes);
        received_ += bytes.size();
    }
}

void ExchangeRecorder::Finish(bool complete) {
    // Detached first, so the handle calls this object no more; a second Finish, as from the
    // destructor, has nothing left to do.
    if (curl_) {
        curl_easy_setopt(curl_, CURLOPT_VERBOSE, 0L);
        curl_easy_setopt(curl_, CURLOPT_DEBUGFUNCTION, nullptr);
        curl_easy_setopt(curl_, CURLOPT_DEBUGDATA, nullptr);
        curl_ = nullptr;
    }
    CloseResponse(complete);
    // A request whose response never came is still recorded.
    WriteRequest();
    inHead_ = false;
}

void ExchangeRecorder::WriteRequest() {
    // sentUri_ and requestId_ stay set for the responses that follow; the ID is empty when the
    // archive could not keep the request.
    if (requestPending_) {
        sentUri_ = SentAddress(uri_, request_);
        requestId_ = archive_.Request(sentUri_, ArchivedRequest(request_));
        requestPending_ = false;
        request_.clear();
    }
}

void ExchangeRecorder::CloseResponse(bool complete) {
    if (!response_) {
        return;
    }
    // A response the library went on from within the transfer (an
    // authentication round) counts when its declared length came.
    const bool whole = complete || (declared_ && *declared_ == received_);
    // With 1000 declared and 1000 received, the response is ended and kept; with 600 received, or
    // no declared length on an incomplete finish, the reset drops it.
    if (whole && !failed_) {
        response_->End();
    }
    response_.reset();
}

}  // namespace qv

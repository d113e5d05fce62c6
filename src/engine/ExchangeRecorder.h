// The HTTP exchanges of one request of a fetch (one run of the library's
// transfer, which may send several requests: an authentication round, a retry
// on a fresh connection), handed to the session's ExchangeArchive.
//
// The request is taken as sent from the library's debug output; each response
// from the header lines (of which only the last block counts: a 100 Continue
// is no response of its own) and the body as the write callback gets it. The
// body comes without its transfer coding and, when the request offered the
// encodings the library decodes, decoded: its head then drops the lines that
// describe the bytes as sent (Transfer-Encoding, Content-Encoding and the
// Content-Length of the encoded body), so that the record describes its own
// bytes. A response is kept when the library saw it end as it should; one cut,
// failed or stopped is dropped, its request kept. Internal to the transfer layer.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/ExchangeArchive.h"

namespace qv {

class ExchangeRecorder {
  public:
    // `uri` is the address asked for (a user name and password in it are
    // left out); the records name each request's address as it was sent
    // (SentAddress). `decodes`: the request offered the encodings the library decodes.
    ExchangeRecorder(ExchangeArchive& archive, std::string_view uri, bool decodes);
    ~ExchangeRecorder();
    ExchangeRecorder(const ExchangeRecorder&) = delete;
    ExchangeRecorder& operator=(const ExchangeRecorder&) = delete;

    // Has the library's debug output of `curl` come here, until Finish.
    void Attach(CURL* curl);

    // A header line as the header callback gets it, with its line end.
    void OnHeaderLine(std::string_view line);
    // Body bytes that the fetch took.
    void OnBody(std::string_view bytes);
    // The transfer is over; `complete`: the library saw its last response end.
    void Finish(bool complete);

  private:
    static int OnDebug(CURL* curl, curl_infotype type, char* data, std::size_t size, void* user);
    void Sent(curl_infotype type, std::string_view bytes);
    void WriteRequest();
    void CloseResponse(bool complete);

    ExchangeArchive& archive_;
    CURL* curl_ = nullptr;
    std::string uri_;
    bool decodes_;
    std::string request_;  // the request being sent, not yet kept
    bool requestPending_ = false;
    bool requestBody_ = false;
    bool connect_ = false;  // a proxy tunnel's request: its answer is no exchange of the site
    std::string requestId_;
    std::string sentUri_;  // the address of the last request as it went out
    std::string head_;     // the response head being received
    bool inHead_ = false;
    std::unique_ptr<ExchangeArchive::Response> response_;
    std::optional<std::uint64_t> declared_;  // the kept Content-Length
    std::uint64_t received_ = 0;
    bool failed_ = false;
};

// A request as it is kept: the values of Authorization, Proxy-Authorization
// and Cookie masked as ***, a password in the request line's address masked,
// and the body of a form (whose fields may be a login's) left out, with the
// Content-Length of what is kept.
std::string ArchivedRequest(std::string_view request);

// The address a request went out for, as the server got it: the scheme of `asked`, the request's
// Host and the target of its request line (escaped as sent, without a fragment); an absolute
// target (to a proxy) as it is. Without credentials; `asked` itself when the request line names
// no path.
std::string SentAddress(std::string_view asked, std::string_view request);

// The head of a response as it is kept: the status line and header lines of `head` without
// Transfer-Encoding and, when `decodes` and the head names a Content-Encoding other than identity,
// without Content-Encoding and Content-Length. The values of Set-Cookie and Set-Cookie2 are masked
// as ***, and so is the password of every address in a header (a redirect's Location). `declared`
// receives the Content-Length left in it, if any.
std::string ArchivedResponseHead(std::string_view head, bool decodes,
                                 std::optional<std::uint64_t>& declared);

}  // namespace qv

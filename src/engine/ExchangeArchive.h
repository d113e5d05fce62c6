// Where the HTTP exchanges of a download are kept as they went over the wire:
// each request's bytes as sent and each response's status line, headers and
// body. The engine only records; what the records become (a web archive) is
// the implementation's. Used by every worker at once: thread-safe.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace qv {

class ExchangeArchive {
  public:
    // One response being received. Destroyed without End, nothing of it is kept.
    class Response {
      public:
        virtual ~Response() = default;
        virtual bool Append(std::string_view bytes) = 0;
        virtual bool End() = 0;
    };

    virtual ~ExchangeArchive() = default;

    // Keeps a request (request line, headers, body) sent to `uri`; its record
    // ID, empty when it could not be kept.
    virtual std::string Request(const std::string& uri, std::string_view bytes) = 0;
    // Starts a response to the request `requestId` (may be empty): `head` is
    // its status line and headers, ending with the blank line. Null when it
    // cannot be kept.
    virtual std::unique_ptr<Response> BeginResponse(const std::string& uri, std::string_view head,
                                                    const std::string& requestId) = 0;
};

}  // namespace qv

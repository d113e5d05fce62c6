// A web archive of the transfers of a download: a gzip-compressed WARC 1.1
// file in which each record is its own gzip member, and optionally a CDXJ
// index of its responses.
//
// One writer is shared by the transfers that run at once. Each transfer builds
// its response on its own through a WarcWriter::Response (the body goes,
// compressed, to a temporary file next to the archive, never to memory) and the
// finished record is appended under the writer's lock. A record is appended
// whole after the previous one; a write that fails is cut back to the last
// record's end, so a stopped download leaves a file of whole records (a process
// killed while copying a record in can leave only that last record cut).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

struct WarcHeaderField {
    std::string name, value;
};

// The SURT form of `url` used as the CDXJ key: no scheme, the host lowercased,
// without "www." and with its labels reversed and comma-separated (an IPv4
// address stays as it is), a port other than the scheme's default kept as
// ":port", then ")" and the path and query lowercased, the query's arguments
// sorted, no fragment. "http://www.Example.com:8080/A?b=1&a=2#x" gives
// "com,example:8080)/a?a=2&b=1".
std::string WarcSurt(std::string_view url);

// "sha1:" and the base32 of the SHA-1 of `bytes`.
std::string WarcSha1Digest(std::string_view bytes);

class WarcWriter {
  public:
    // One response record under construction. Its methods are used by one
    // thread at a time; different responses may be built at once. A response
    // neither ended nor abandoned is abandoned when destroyed. The writer must
    // outlive its responses.
    class Response {
      public:
        ~Response();
        Response(const Response&) = delete;
        Response& operator=(const Response&) = delete;

        // Adds body bytes as received; digests and compression are done here.
        bool Append(std::string_view bytes);
        // Appends the whole record to the archive. False on a write error (the
        // archive is left at its previous end) or when the writer is closed.
        bool End();
        // Drops the response: nothing of it reaches the archive.
        void Abandon();

        const std::string& RecordId() const { return recordId_; }
        const std::string& Error() const { return error_; }

        // Only the writer makes one (BeginResponse).
        class Key {
            friend class WarcWriter;
            Key() = default;
        };
        Response(WarcWriter& writer, Key);

      private:
        friend class WarcWriter;
        struct State;

        WarcWriter& writer_;
        std::unique_ptr<State> state_;
        std::string recordId_;
        std::string error_;
    };

    WarcWriter();
    ~WarcWriter();
    WarcWriter(const WarcWriter&) = delete;
    WarcWriter& operator=(const WarcWriter&) = delete;

    // Creates `path` (owner read/write; refused when it or `cdxjPath` exists,
    // with an Error() ending in "already exists") and writes the warcinfo
    // record (software "Quarvel", format "WARC File Format 1.1", then `info`).
    // `cdxjPath`, when not empty, receives the sorted CDXJ index at Close, one
    // line per response record.
    bool Open(const std::string& path, const std::string& cdxjPath,
              const std::vector<WarcHeaderField>& info);

    // A request record holding the exact bytes sent (request line, headers,
    // body); `recordId`, when given, receives its WARC-Record-ID.
    bool WriteRequest(const std::string& targetUri, std::string_view httpRequest,
                      std::string* recordId = nullptr);

    // Starts a response record: `httpHeaders` is the status line and headers as
    // received (ending with the blank line), `concurrentTo` the record ID of
    // its request (empty for none). Null on failure (see Error()).
    std::unique_ptr<Response> BeginResponse(const std::string& targetUri,
                                            std::string_view httpHeaders,
                                            const std::string& concurrentTo);

    // Writes the index and closes the archive; responses ended later fail.
    bool Close();

    // The last failure of Open, WriteRequest, BeginResponse or Close.
    std::string Error() const;

  private:
    struct Member;
    bool AppendMember(const Member& member, std::string& error);
    std::string RecordHeader(std::string_view type, const std::string& recordId,
                             const std::string& date, const std::string& targetUri,
                             const std::vector<WarcHeaderField>& extra) const;
    void SetError(std::string error);

    mutable std::mutex mutex_;
    int fd_ = -1;
    std::uint64_t end_ = 0;
    std::string path_, directory_, fileName_, cdxjPath_, warcinfoId_;
    std::vector<std::string> cdxj_;
    std::string error_;
};

}  // namespace qv

// The exchanges of one transfer as the recorder hands them to the archive:
// response heads as kept, and the requests and responses of a transfer that
// sends more than one request (a login round) against the test server.
#include "engine/ExchangeRecorder.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/TestServers.h"

namespace qv {
namespace {

struct Kept {
    std::string type, uri, bytes, requestId;
    bool ended = false;
};

class MemoryArchive : public ExchangeArchive {
  public:
    class MemoryResponse : public Response {
      public:
        MemoryResponse(MemoryArchive& archive, std::size_t index)
            : archive_(archive), index_(index) {}
        bool Append(std::string_view bytes) override {
            archive_.kept[index_].bytes.append(bytes);
            return true;
        }
        bool End() override {
            archive_.kept[index_].ended = true;
            return true;
        }

      private:
        MemoryArchive& archive_;
        std::size_t index_;
    };

    std::string Request(const std::string& uri, std::string_view bytes) override {
        kept.push_back({"request", uri, std::string(bytes), {}});
        return "r" + std::to_string(kept.size() - 1);
    }
    std::unique_ptr<Response> BeginResponse(const std::string& uri, std::string_view head,
                                            const std::string& requestId) override {
        kept.push_back({"response", uri, std::string(head), requestId});
        return std::make_unique<MemoryResponse>(*this, kept.size() - 1);
    }

    std::vector<Kept> kept;
};

TEST(ExchangeRecorderTest, ResponseHeadsDescribeTheBodyKept) {
    struct Case {
        std::string head;
        bool decodes;
        std::string kept;
        std::optional<std::uint64_t> declared;
    };
    const std::string status = "HTTP/1.1 200 OK\r\n";
    const std::vector<Case> cases{
        {status + "Content-Length: 12\r\nContent-Type: text/html\r\n\r\n", true,
         status + "Content-Length: 12\r\nContent-Type: text/html\r\n\r\n", 12},
        // The library takes the chunks apart.
        {status + "Transfer-Encoding: chunked\r\nX-A: 1\r\n\r\n", true, status + "X-A: 1\r\n\r\n",
         std::nullopt},
        // Decoded: the encoded length goes with the encoding.
        {status + "content-encoding: GZIP\r\nContent-Length: 40\r\nX-A: 1\r\n\r\n", true,
         status + "X-A: 1\r\n\r\n", std::nullopt},
        // Not offered (a resumed range): the bytes are kept as sent.
        {status + "Content-Encoding: gzip\r\nContent-Length: 40\r\n\r\n", false,
         status + "Content-Encoding: gzip\r\nContent-Length: 40\r\n\r\n", 40},
        {status + "Content-Encoding: identity\r\nContent-Length: 7\r\n\r\n", true,
         status + "Content-Encoding: identity\r\nContent-Length: 7\r\n\r\n", 7},
        // A folded line goes with its header.
        {status + "Transfer-Encoding: gzip,\r\n chunked\r\nX-B: 2\r\n\r\n", true,
         status + "X-B: 2\r\n\r\n", std::nullopt},
    };
    for (const Case& c : cases) {
        std::optional<std::uint64_t> declared = 99;
        EXPECT_EQ(ArchivedResponseHead(c.head, c.decodes, declared), c.kept) << c.head;
        EXPECT_EQ(declared, c.declared) << c.head;
    }
}

// No secret of the user lands in the archive: credentials, cookies and form bodies.
TEST(ExchangeRecorderTest, RequestsAreKeptWithoutSecrets) {
    const struct {
        std::string sent;
        std::string kept;
    } cases[] = {
        {"GET /a HTTP/1.1\r\nHost: h\r\nAuthorization: Basic dTpw\r\nCookie: s=1\r\n\r\n",
         "GET /a HTTP/1.1\r\nHost: h\r\nAuthorization: ***\r\nCookie: ***\r\n\r\n"},
        {"GET http://u:secret@h/a HTTP/1.1\r\nProxy-Authorization: Basic x\r\n\r\n",
         "GET http://u:***@h/a HTTP/1.1\r\nProxy-Authorization: ***\r\n\r\n"},
        {"POST /login HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
         "Content-Length: 17\r\n\r\nuser=a&pass=s3cr3",
         "POST /login HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
         "Content-Length: 0\r\n\r\n"},
        {"POST /api HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}",
         "POST /api HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ArchivedRequest(c.sent), c.kept) << c.sent;
    }
    const std::string status = "HTTP/1.1 302 Found\r\n";
    const struct {
        std::string received, kept;
    } heads[] = {
        {"Set-Cookie: s=abc; Path=/\r\n", "Set-Cookie: ***\r\n"},
        {"set-cookie2: s=abc; Version=1\r\n", "set-cookie2: ***\r\n"},
        {"Location: http://user:password@h:81/a?b=1\r\n",
         "Location: http://user:***@h:81/a?b=1\r\n"},
        {"Location: //u:p@h/a\r\n", "Location: //u:***@h/a\r\n"},
        {"Content-Location: https://ann:x%40y@h/\r\n", "Content-Location: https://ann:***@h/\r\n"},
        {"Link: <http://u:p@h/s.css>; rel=preload\r\n",
         "Link: <http://u:***@h/s.css>; rel=preload\r\n"},
        // No credentials: as received.
        {"Location: http://h/a@b:c\r\nX-A: a//b@c\r\n",
         "Location: http://h/a@b:c\r\nX-A: a//b@c\r\n"},
    };
    for (const auto& c : heads) {
        std::optional<std::uint64_t> declared;
        EXPECT_EQ(ArchivedResponseHead(status + c.received + "\r\n", true, declared),
                  status + c.kept + "\r\n")
            << c.received;
    }
}

// A record names the address as the request went out: escaped as the library
// sent it, the host as the Host line named it, never a password.
TEST(ExchangeRecorderTest, RecordsNameTheAddressAsSent) {
    const struct {
        std::string asked, request, sent;
    } cases[] = {
        {"http://h:8080/d/\xC3\xA9t\xC3\xA9 x.htm#top",
         "GET /d/%C3%A9t%C3%A9%20x.htm HTTP/1.1\r\nHost: h:8080\r\n\r\n",
         "http://h:8080/d/%C3%A9t%C3%A9%20x.htm"},
        {"https://u:p@\xC3\xA9xample.test/a",
         "GET /a HTTP/1.1\r\nhost: xn--xample-9ua.test\r\n\r\n", "https://xn--xample-9ua.test/a"},
        {"http://h/a", "GET http://u:p@h/a%20b HTTP/1.1\r\nHost: h\r\n\r\n", "http://h/a%20b"},
        {"http://u:p@h/a", "GET /a HTTP/1.1\r\n\r\n", "http://h/a"},
        {"http://h/r?to=file:///etc/passwd",
         "GET /r?to=file:///etc/passwd HTTP/1.1\r\nHost: h\r\n\r\n",
         "http://h/r?to=file:///etc/passwd"},
        {"http://h/a", "garbled", "http://h/a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SentAddress(c.asked, c.request), c.sent) << c.request;
    }
}

std::size_t Header(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<ExchangeRecorder*>(user)->OnHeaderLine(std::string_view(data, size * count));
    return size * count;
}

std::size_t Body(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<ExchangeRecorder*>(user)->OnBody(std::string_view(data, size * count));
    return size * count;
}

// A login the library answers itself: both requests as sent, the first
// answer (whose body the library skips) begun but not ended, the last one kept whole.
TEST(ExchangeRecorderTest, EveryRequestOfALoginRound) {
    const int port = test::Servers().http;
    ASSERT_NE(port, 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/auth/page";
    MemoryArchive archive;
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    ASSERT_TRUE(curl);
    {
        ExchangeRecorder recorder(
            archive, "http://joe:secret@127.0.0.1:" + std::to_string(port) + "/auth/page", true);
        curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl.get(), CURLOPT_USERNAME, "joe");
        curl_easy_setopt(curl.get(), CURLOPT_PASSWORD, "secret");
        curl_easy_setopt(curl.get(), CURLOPT_HTTPAUTH, CURLAUTH_ANY);
        curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 20L);
        curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, &Header);
        curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &recorder);
        curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &Body);
        curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &recorder);
        recorder.Attach(curl.get());
        const CURLcode code = curl_easy_perform(curl.get());
        ASSERT_EQ(code, CURLE_OK) << curl_easy_strerror(code);
        recorder.Finish(true);
    }
    ASSERT_EQ(archive.kept.size(), 4u);
    const Kept &first = archive.kept[0], &refused = archive.kept[1], &second = archive.kept[2],
               &answer = archive.kept[3];
    EXPECT_EQ(first.type, "request");
    EXPECT_TRUE(first.bytes.starts_with("GET /auth/page HTTP/1.1\r\n")) << first.bytes;
    EXPECT_EQ(first.bytes.find("Authorization"), std::string::npos);
    EXPECT_EQ(refused.type, "response");
    EXPECT_TRUE(refused.bytes.starts_with("HTTP/1.0 401") ||
                refused.bytes.starts_with("HTTP/1.1 401"))
        << refused.bytes;
    EXPECT_FALSE(refused.ended);
    EXPECT_EQ(second.type, "request");
    // The answer to the challenge is kept without its secret.
    EXPECT_NE(second.bytes.find("\r\nAuthorization: ***\r\n"), std::string::npos) << second.bytes;
    EXPECT_EQ(second.bytes.find("Basic "), std::string::npos) << second.bytes;
    EXPECT_TRUE(second.bytes.ends_with("\r\n\r\n"));
    EXPECT_EQ(answer.type, "response");
    EXPECT_EQ(answer.uri, url);  // without the credentials
    EXPECT_EQ(answer.requestId, "r2");
    EXPECT_TRUE(answer.bytes.starts_with("HTTP/1.")) << answer.bytes;
    EXPECT_TRUE(answer.bytes.ends_with("\r\n\r\n<html>welcome</html>")) << answer.bytes;
    EXPECT_TRUE(answer.ended);
}

}  // namespace
}  // namespace qv

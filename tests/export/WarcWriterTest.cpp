/*
 * Exercises WarcWriter by writing gzip-compressed WARC archives and their CDXJ indexes into
 * temporary folders and reading them back. WritePair and WriteSample drive the writer through a
 * request, a response streamed in pieces and an abandoned response. ExpectWhole, Responses,
 * ReadCdxj and ExpectIndexMatches then check the output; the last of these inflates each indexed
 * member itself with zlib. Reading an archive goes through ReadWithWarcio, and a test skips with
 * its `why` when that reader cannot run. Other tests cover SURT keys and digests, refusal to
 * overwrite, a writer killed mid-transfer and eight threads sharing one writer.
 */
#include "export/WarcWriter.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/TempDir.h"
#include "support/WarcReading.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using Fields = test::WarcFields;
using test::ReadWithWarcio;

// Every URI written shares this prefix: WritePair prepends it to a path, and WriteSample strips it
// again, so "empty" becomes kBase + "empty".
const std::string kBase = "http://127.0.0.1:9/";

// The same size and seed always give the same bytes, so a test can rebuild a body later to compare
// digests, as the killed-writer test does with Bytes(50'000, 3). Each byte is the low 8 bits of
// one mt19937 output.
std::string Bytes(std::size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::string out(size, '\0');
    for (char& c : out) {
        c = static_cast<char>(rng() & 0xFF);
    }
    return out;
}

// A minimal GET with CRLF line ends and the closing blank line; its Host matches kBase.
std::string Request(const std::string& path) {
    return "GET /" + path + " HTTP/1.1\r\nHost: 127.0.0.1:9\r\nAccept: */*\r\n\r\n";
}

// Only the status line and headers. The declared length need not match what is appended later: the
// cut transfer declares 300'000 and appends 100'000, and the killed one declares 1 << 30.
std::string ResponseHeaders(std::size_t length, const std::string& type) {
    return "HTTP/1.1 200 OK\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

// Writes the request and, in uneven pieces, the response of `path`; returns
// the response's record ID (empty on failure).
std::string WritePair(WarcWriter& writer, const std::string& path, const std::string& body,
                      std::size_t piece = 100'003) {
    // WriteRequest fills requestId, and BeginResponse receives it so the response can name its
    // request; Responses checks that link as concurrentTo.
    std::string requestId;
    if (!writer.WriteRequest(kBase + path, Request(path), &requestId)) {
        return {};
    }
    auto response = writer.BeginResponse(
        kBase + path, ResponseHeaders(body.size(), "application/octet-stream"), requestId);
    if (!response) {
        return {};
    }
    // Pieces of 100'003 bytes end off any power-of-two boundary. A 1 MB body (1,048,576 bytes)
    // goes in as 10 full pieces and a last one of 48,546. An empty body appends nothing and goes
    // straight to End.
    for (std::size_t at = 0; at < body.size(); at += piece) {
        if (!response->Append(std::string_view(body).substr(at, piece))) {
            return {};
        }
    }
    // RecordId is read only after End succeeds, so a failed End also yields the empty string.
    return response->End() ? response->RecordId() : std::string();
}

// The sample archive: an empty body, a binary 1 MB body, and a transfer cut
// after its request and part of its body. Returns the bodies by URI.
std::map<std::string, std::string> WriteSample(const std::string& warc, const std::string& cdxj) {
    // The third argument to Open is the field list that the warcinfo record is expected to carry.
    WarcWriter writer;
    EXPECT_TRUE(writer.Open(warc, cdxj, {{"operator", "tests"}})) << writer.Error();
    // std::map orders by URI, so "blob.bin" is written before "empty". The record-type order
    // expected later depends on this.
    std::map<std::string, std::string> bodies{{kBase + "empty", ""},
                                              {kBase + "blob.bin", Bytes(1 << 20, 1)}};
    for (const auto& [uri, body] : bodies) {
        // The path is recovered by stripping kBase, because WritePair adds it back.
        EXPECT_FALSE(WritePair(writer, uri.substr(kBase.size()), body).empty()) << writer.Error();
    }
    // The cut transfer: its request is written whole, but its response gets only 100'000 of its
    // declared 300'000 bytes before being abandoned. End must then fail, and the readers expect no
    // response record for it.
    std::string requestId;
    EXPECT_TRUE(writer.WriteRequest(kBase + "cut", Request("cut"), &requestId));
    auto cut =
        writer.BeginResponse(kBase + "cut", ResponseHeaders(300'000, "text/html"), requestId);
    EXPECT_TRUE(cut && cut->Append(Bytes(100'000, 2)));
    if (cut) {
        cut->Abandon();
        EXPECT_FALSE(cut->End());
    }
    // `bodies` holds only the finished transfers, so "cut" appears in neither the expected
    // responses nor the expected index.
    EXPECT_TRUE(writer.Close()) << writer.Error();
    return bodies;
}

// Every record whole: lengths and digests as read, no reader error.
void ExpectWhole(const std::vector<Fields>& records) {
    // The first record must be the warcinfo, since every later record is checked against its id.
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.front().at("type"), "warcinfo");
    EXPECT_EQ(records.front().at("contentType"), "application/warc-fields");
    for (const auto& r : records) {
        // ASSERT leaves this helper at the first record the reader could not parse; the remaining
        // fields would be meaningless.
        ASSERT_FALSE(r.count("error")) << r.at("error");
        EXPECT_EQ(r.at("lengthOk"), "true") << r.at("id");
        EXPECT_EQ(r.at("blockOk"), "true") << r.at("id");
        // A version-4 UUID URN in angle brackets: the version nibble is 4 and the variant nibble
        // is one of 8, 9, a or b.
        EXPECT_TRUE(std::regex_match(
            r.at("id"),
            std::regex("<urn:uuid:[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}"
                       "-[0-9a-f]{12}>")))
            << r.at("id");
        // UTC timestamp, with fractional seconds allowed but not required.
        EXPECT_TRUE(std::regex_match(r.at("date"),
                                     std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z)")));
        // Each request or response must point back to the warcinfo and carry an HTTP content type
        // whose msgtype equals its own WARC type.
        if (r.at("type") != "warcinfo") {
            EXPECT_EQ(r.at("warcinfoId"), records.front().at("id"));
            EXPECT_EQ(r.at("contentType"), "application/http;msgtype=" + r.at("type"));
        }
        if (r.at("type") == "response") {
            EXPECT_EQ(r.at("payloadOk"), "true") << r.at("uri");
        }
    }
}

// The responses of `records` by URI, each checked to follow from its request.
std::map<std::string, Fields> Responses(const std::vector<Fields>& records) {
    // The id of the last request seen per URI. Records arrive in file order, so each response is
    // compared with the request read before it.
    std::map<std::string, std::string> requestIds;
    std::map<std::string, Fields> out;
    for (const auto& r : records) {
        if (r.at("type") == "request") {
            requestIds[r.at("uri")] = r.at("id");
        } else if (r.at("type") == "response") {
            EXPECT_EQ(r.at("concurrentTo"), requestIds[r.at("uri")]) << r.at("uri");
            // emplace reports false for a URI already present, which catches a response written
            // twice.
            EXPECT_TRUE(out.emplace(r.at("uri"), r).second) << r.at("uri");
        }
    }
    return out;
}

// The decompressed member of `size` bytes at `offset`; empty when the bytes
// there are not exactly one whole gzip member.
std::string Member(const std::string& file, std::uint64_t offset, std::uint64_t size) {
    // Reads exactly `size` bytes at `offset`; a range that runs past the end of the file yields
    // the empty string.
    std::ifstream in(file, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::string packed(size, '\0');
    if (!in.read(packed.data(), static_cast<std::streamsize>(size))) {
        return {};
    }
    z_stream z{};
    // The 15-bit window plus 16 tells zlib to expect a gzip header and trailer rather than a raw
    // or zlib stream.
    inflateInit2(&z, 16 + 15);
    z.next_in = reinterpret_cast<Bytef*>(packed.data());
    z.avail_in = static_cast<uInt>(packed.size());
    std::string out;
    int rc = Z_OK;
    char buffer[1 << 16];
    // inflate keeps returning Z_OK while it makes progress. It returns Z_STREAM_END at the end of
    // the first member, or an error such as Z_BUF_ERROR when the input runs out first.
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        rc = inflate(&z, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - z.avail_out);
    }
    // Whole means the member ended and no input bytes are left. A range covering a member and a
    // half, or only part of one, therefore gives the empty string, and the starts_with assertion
    // in ExpectIndexMatches then fails.
    const bool whole = rc == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    return whole ? out : std::string();
}

// One index line: the SURT key, a 14-digit timestamp and the parsed JSON fields.
struct CdxjLine {
    std::string key, timestamp;
    Fields fields;
};

// Splits each line at its first two spaces; everything after the second space is JSON.
std::vector<CdxjLine> ReadCdxj(const std::string& path) {
    std::vector<CdxjLine> out;
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
        const auto a = line.find(' ');
        const auto b = line.find(' ', a + 1);
        out.push_back({line.substr(0, a), line.substr(a + 1, b - a - 1),
                       test::ParseWarcJsonLine(line.substr(b + 1))});
    }
    // The raw lines must already be in std::string order, so a lookup tool could binary-search the
    // index.
    EXPECT_TRUE(std::is_sorted(lines.begin(), lines.end()));
    return out;
}

// Each index line points at a whole member holding its response.
void ExpectIndexMatches(const std::string& warc, const std::vector<CdxjLine>& index) {
    // Each field is checked against something recomputed independently: the key from the URL, and
    // the offset and length by inflating the member they point to.
    for (const auto& line : index) {
        const auto& f = line.fields;
        EXPECT_EQ(line.key, WarcSurt(f.at("url")));
        EXPECT_TRUE(std::regex_match(line.timestamp, std::regex(R"(\d{14})")));
        // The index names the archive by its bare file name, not by its folder path.
        EXPECT_EQ(f.at("filename"), fs::path(warc).filename().string());
        EXPECT_EQ(f.at("status"), "200");
        const std::string record =
            Member(warc, std::stoull(f.at("offset")), std::stoull(f.at("length")));
        // ASSERT stops at the first line whose member does not inflate to a response, since the
        // searches below would only add noise.
        ASSERT_TRUE(record.starts_with("WARC/1.1\r\nWARC-Type: response\r\n")) << f.at("url");
        EXPECT_NE(record.find("\r\nWARC-Target-URI: " + f.at("url") + "\r\n"), std::string::npos);
        EXPECT_NE(record.find("\r\nWARC-Payload-Digest: " + f.at("digest") + "\r\n"),
                  std::string::npos);
        // The WARC header's own Content-Type is application/http, so this match can only be the
        // HTTP header inside the block.
        EXPECT_NE(record.find("\r\nContent-Type: " + f.at("mime")), std::string::npos);
        // A WARC record ends with two CRLFs after its block.
        EXPECT_TRUE(record.ends_with("\r\n\r\n"));
    }
}

// The cases show the key rules the writer is held to. The host is lowercased and reversed with
// commas, and a leading www is dropped. A default port (443 for https) is dropped while 8080 is
// kept. Credentials and fragments are dropped, and query parameters are sorted. IP literals are
// not reversed, a trailing host dot is removed, and the path is lowercased.
TEST(WarcWriterTest, SurtKeysAndDigests) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"http://www.Example.com:8080/A/b.html?b=2&a=1#top", "com,example:8080)/a/b.html?a=1&b=2"},
        {"https://example.com:443", "com,example)/"},
        {"http://user:pw@sub.example.org/?q", "org,example,sub)/?q"},
        {"http://127.0.0.1:9/x", "127.0.0.1:9)/x"},
        {"http://[::1]:80/", "[::1])/"},
        {"ftp://files.example.net./pub/", "net,example,files)/pub/"},
    };
    for (const auto& [url, key] : cases) {
        EXPECT_EQ(WarcSurt(url), key) << url;
    }
    // Fixed expected digests for the empty string and "abc", in the "sha1:" form used in
    // WARC-Payload-Digest headers and in the index.
    EXPECT_EQ(WarcSha1Digest(""), "sha1:3I42H3S6NNFQ2MSVX7XZKYAYSCX5QBYJ");
    EXPECT_EQ(WarcSha1Digest("abc"), "sha1:VGMT4NSHA2AWVOR6EVYXQUGCNSONBWE5");
}

// An archive or an index already there is left as it is: Open refuses it.
TEST(WarcWriterTest, OpenNeverWritesOverAFile) {
    TempDir dir;
    const std::string warc = dir.File("a.warc.gz"), cdxj = dir.File("a.warc.cdxj");
    // Each of the two files is made to exist in turn while the other is absent, so a refusal on
    // either one alone is tested.
    for (const std::string& existing : {warc, cdxj}) {
        SCOPED_TRACE(existing);
        std::ofstream(existing) << "earlier";
        WarcWriter writer;
        EXPECT_FALSE(writer.Open(warc, cdxj, {}));
        EXPECT_TRUE(writer.Error().ends_with(existing + " already exists")) << writer.Error();
        // Close is still called on a writer whose Open failed.
        writer.Close();
        std::ifstream in(existing);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "earlier");
        // Once the earlier file is removed the folder must be empty: the failed Open did not
        // create the other file either.
        std::filesystem::remove(existing);
        EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
    }
}

TEST(WarcWriterTest, RecordsReadBackWithDigestsAndNoAbandonedResponse) {
    TempDir dir;
    const std::string warc = dir.File("site.warc.gz");
    const auto bodies = WriteSample(warc, dir.File("site.cdxj"));
    // The archive is readable and writable by its owner and by nobody else.
    EXPECT_EQ(fs::status(warc).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // Nothing but the archive and its index: the bodies' temporary files are gone.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 2);

    // Everything below needs the external reader; when it is unavailable the test skips rather
    // than fails.
    std::vector<Fields> records;
    std::string why;
    if (!ReadWithWarcio(warc, records, why)) {
        GTEST_SKIP() << why;
    }
    ExpectWhole(records);
    std::vector<std::string> types;
    for (const auto& r : records) {
        types.push_back(r.at("type"));
    }
    // Order: the warcinfo, then the blob.bin pair and the empty pair (map order), then the cut
    // request with nothing after it.
    EXPECT_EQ(types, (std::vector<std::string>{"warcinfo", "request", "response", "request",
                                               "response", "request"}));
    const auto responses = Responses(records);
    ASSERT_EQ(responses.size(), bodies.size());
    for (const auto& [uri, body] : bodies) {
        ASSERT_TRUE(responses.count(uri)) << uri;
        EXPECT_EQ(responses.at(uri).at("payloadDigest"), WarcSha1Digest(body)) << uri;
        EXPECT_EQ(responses.at(uri).at("payloadSize"), std::to_string(body.size())) << uri;
    }
    // The last record is the cut request, with payload size 0; the abandoned response left no
    // record after it.
    EXPECT_EQ(records.back().at("uri"), kBase + "cut");
    EXPECT_EQ(records.back().at("payloadSize"), "0");
}

TEST(WarcWriterTest, IndexLinesAreSortedAndPointAtTheirMembers) {
    TempDir dir;
    const std::string warc = dir.File("site.warc.gz");
    const auto bodies = WriteSample(warc, dir.File("site.cdxj"));
    const auto index = ReadCdxj(dir.File("site.cdxj"));
    // Only the two finished responses are indexed; the cut transfer and all request records get no
    // index line.
    ASSERT_EQ(index.size(), bodies.size());
    ExpectIndexMatches(warc, index);
    for (const auto& line : index) {
        EXPECT_EQ(line.fields.at("digest"), WarcSha1Digest(bodies.at(line.fields.at("url"))));
        // The mime field comes from the Content-Type in the response headers that WritePair sends.
        EXPECT_EQ(line.fields.at("mime"), "application/octet-stream");
    }
}

// A forked child writes one finished pair, then streams a 1 GiB response in 64 KiB chunks with 1
// ms pauses. After its eleventh append it signals the parent through the pipe. The parent waits 30
// ms more and kills it with SIGKILL, so the archive must hold only whole records.
TEST(WarcWriterTest, KilledWriterLeavesWholeRecords) {
    TempDir dir;
    const std::string warc = dir.File("killed.warc.gz");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, which runs neither atexit handlers nor destructors, so the
    // writer is never closed.
    if (child == 0) {
        close(ready[0]);
        WarcWriter writer;
        // No index path is given; the folder count after the kill relies on this.
        if (!writer.Open(warc, {}, {}) || WritePair(writer, "done", Bytes(50'000, 3)).empty()) {
            _exit(1);
        }
        std::string requestId;
        writer.WriteRequest(kBase + "big", Request("big"), &requestId);
        auto response =
            writer.BeginResponse(kBase + "big", ResponseHeaders(1 << 30, "video/mp4"), requestId);
        const std::string chunk = Bytes(1 << 16, 4);
        // Bounded: the parent kills the writer long before this ends.
        for (int i = 0; i < 2000 && response && response->Append(chunk); ++i) {
            if (i == 10 && write(ready[1], "x", 1) != 1) {
                _exit(1);
            }
            usleep(1000);
        }
        // Exit code 2 means the loop finished unkilled; WIFSIGNALED is then false and the test
        // fails.
        _exit(2);
    }
    // Closing the parent's write end lets read return 0 instead of blocking if the child exits
    // before signalling, and started is then false.
    close(ready[1]);
    char c = 0;
    const bool started = read(ready[0], &c, 1) == 1;
    close(ready[0]);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // The child is killed and reaped even when it never signalled, so no process outlives the
    // test.
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(started);
    ASSERT_TRUE(WIFSIGNALED(status));
    // Only the archive is visible in the folder, even though the kill left the large response
    // unfinished.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);

    std::vector<Fields> records;
    std::string why;
    if (!ReadWithWarcio(warc, records, why)) {
        GTEST_SKIP() << why;
    }
    ExpectWhole(records);
    // Four records: the warcinfo, the "done" request and response, and the "big" request. The
    // unfinished response left nothing readable.
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[2].at("uri"), kBase + "done");
    EXPECT_EQ(records[2].at("payloadDigest"), WarcSha1Digest(Bytes(50'000, 3)));
    EXPECT_EQ(records[3].at("type"), "request");
    EXPECT_EQ(records[3].at("uri"), kBase + "big");
}

TEST(WarcWriterTest, ConcurrentTransfersWriteWholeRecords) {
    TempDir dir;
    const std::string warc = dir.File("threads.warc.gz");
    WarcWriter writer;
    ASSERT_TRUE(writer.Open(warc, dir.File("threads.cdxj"), {}));
    // Eight threads each write four transfers through the one writer.
    constexpr int kThreads = 8, kEach = 4;
    std::map<std::string, std::string> bodies;
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kEach; ++i) {
            const unsigned seed = static_cast<unsigned>(t * kEach + i);
            // Sizes come from seed * 9'973 % 200'000. Seed 0 gives an empty body and seed 31 gives
            // 309,163 % 200,000 = 109,163 bytes.
            bodies[kBase + "t" + std::to_string(t) + "/" + std::to_string(i)] =
                Bytes(seed * 9'973 % 200'000, seed + 10);
        }
    }
    std::vector<std::thread> threads;
    // Each thread increments only its own slot, and `bodies` is only read through at() inside the
    // threads.
    std::vector<int> written(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                const std::string path = "t" + std::to_string(t) + "/" + std::to_string(i);
                // Pieces of 4'099 bytes mean many small appends, so the threads' calls interleave
                // heavily.
                written[t] += !WritePair(writer, path, bodies.at(kBase + path), 4'099).empty();
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Close runs only after every thread has joined.
    ASSERT_TRUE(writer.Close()) << writer.Error();
    EXPECT_EQ(written, std::vector<int>(kThreads, kEach));

    const auto index = ReadCdxj(dir.File("threads.cdxj"));
    ASSERT_EQ(index.size(), bodies.size());
    ExpectIndexMatches(warc, index);

    std::vector<Fields> records;
    std::string why;
    if (!ReadWithWarcio(warc, records, why)) {
        GTEST_SKIP() << why;
    }
    ExpectWhole(records);
    // One warcinfo plus a request and a response per body: 1 + 2 * 32 = 65.
    EXPECT_EQ(records.size(), 1 + 2 * bodies.size());
    const auto responses = Responses(records);
    ASSERT_EQ(responses.size(), bodies.size());
    for (const auto& [uri, body] : bodies) {
        EXPECT_EQ(responses.at(uri).at("payloadDigest"), WarcSha1Digest(body)) << uri;
    }
    // The index and the reader agree on where each record lies.
    for (const auto& line : index) {
        const Fields& read = responses.at(line.fields.at("url"));
        EXPECT_EQ(read.at("offset"), line.fields.at("offset"));
        EXPECT_EQ(read.at("length"), line.fields.at("length"));
    }
}

}  // namespace
}  // namespace qv

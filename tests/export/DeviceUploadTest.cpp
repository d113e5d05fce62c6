// The copy to a device against a stand-in for its companion app
// (fixtures/device_peer.py on 127.0.0.1): the status page's flags, each
// upload's headers and multipart body byte for byte, the batch archives, a
// refused file with either answer, a stop, and peers that misbehave.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "contents/ContentsTree.h"
#include "export/DeviceUpload.h"
#include "export/ProjectExport.h"
#include "export/ZipArchive.h"
#include "project/LocalPath.h"
#include "project/ProjectSettings.h"
#include "support/ClosedPort.h"
#include "support/DevicePeer.h"
#include "support/FileTesting.h"
#include "support/TempDir.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::Read;
using namespace std::chrono_literals;

// A header's value in a recorded request head; empty when absent.
std::string Header(const std::string& head, const std::string& name) {
    // The leading "\n" lets only names at the start of a header line match, never the request
    // line. The match is case-sensitive and takes the first occurrence. For example,
    // "...\nUser-Agent: QuarvelTest\r\n" yields "QuarvelTest".
    const std::string key = "\n" + name + ": ";
    const std::size_t at = head.find(key);
    if (at == std::string::npos) {
        return {};
    }
    const std::size_t from = at + key.size();
    // When no line break follows, the length works out to npos and substr takes the rest of the
    // head.
    return head.substr(from, head.find_first_of("\r\n", from) - from);
}

// The parts of a recorded upload's body.
struct Part {
    std::string boundary;  // from the Content-Type header
    std::string fileName;
    std::string contentType;
    std::string bytes;
    bool wellFormed = false;
};

// Checks that the Content-Type carries a boundary, and that the body opens with the form-data line
// and ends with the closing delimiter. It then cuts out the name, the type and the payload. Any
// mismatch returns early with wellFormed false, possibly with the boundary already set.
Part ReadPart(const test::DevicePeer::Request& r) {
    Part p;
    const std::string type = Header(r.head, "Content-Type");
    const std::string prefix = "multipart/form-data; boundary=";
    if (type.rfind(prefix, 0) != 0) {
        return p;
    }
    p.boundary = type.substr(prefix.size());
    const std::string open =
        "--" + p.boundary + "\r\nContent-Disposition: form-data; name=\"file_name\"; filename=\"";
    const std::string close = "\r\n--" + p.boundary + "--\r\n";
    // The size check keeps the opening and closing texts from overlapping before the tail is
    // compared.
    if (r.body.rfind(open, 0) != 0 || r.body.size() < open.size() + close.size() ||
        r.body.compare(r.body.size() - close.size(), close.size(), close) != 0) {
        return p;
    }
    const std::size_t nameEnd = r.body.find("\"\r\nContent-Type: ", open.size());
    const std::size_t typeEnd = r.body.find("\r\n\r\n", nameEnd);
    if (nameEnd == std::string::npos || typeEnd == std::string::npos) {
        return p;
    }
    p.fileName = r.body.substr(open.size(), nameEnd - open.size());
    // 17 is the length of the quote, CR LF and "Content-Type: " matched above.
    const std::size_t typeAt = nameEnd + 17;
    p.contentType = r.body.substr(typeAt, typeEnd - typeAt);
    // The payload ends where the closing delimiter begins, counted from the back. Payload bytes
    // that look like a boundary therefore stay inside it.
    p.bytes = r.body.substr(typeEnd + 4, r.body.size() - close.size() - typeEnd - 4);
    p.wellFormed = true;
    return p;
}

// A saved project whose download folder `site` holds the files given to Add;
// batch archives are made in `temp`.
struct Project {
    Project() {
        site = dir.Path() / "site";
        temp = dir.Path() / "temp";
        fs::create_directories(site);
        fs::create_directories(temp);
        tree.CreateRoot("site");
    }

    // A saved file at `relative` below the site, as a node of the tree.
    void Add(const std::string& relative, const std::string& content) {
        const fs::path file = site / relative;
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << content;
        ContentsNode* n = tree.AddFileNode(tree.Root());
        const std::string url = "http://site.test/" + relative;
        tree.SetTexts(n, url, InternalPath(file.string()), url);
        tree.SetStatus(n, kDownloaded);
        contents[relative] = content;
        order.push_back(relative);
    }

    // Used to check that every batch archive made in temp was removed afterwards.
    bool TempFolderEmpty() const { return fs::is_empty(temp); }

    test::TempDir dir;
    fs::path site;
    fs::path temp;
    ContentsTree tree;
    std::map<std::string, std::string> contents;
    std::vector<std::string> order;
};

// A project uploaded to a peer; the failure question is answered with `answer`.
class DeviceExportTest : public testing::Test {
  protected:
    void SetUp() override { ASSERT_GT(peer.Port(), 0) << "the device peer did not start"; }

    ExportRequest Request(bool batches, std::uint64_t batchSize = kBatchMedium) {
        return RequestFor(project, peer, batches, batchSize);
    }
    // askContinue records each question the upload asks and returns the fixture's answer. Its
    // second argument is ignored.
    ExportRequest RequestFor(const Project& p, const test::DevicePeer& to, bool batches,
                             std::uint64_t batchSize) {
        ExportRequest r;
        r.kind = ExportKind::kDevice;
        r.target = to.Address();
        r.downloadFolder = p.site.string();
        r.device.batches = batches;
        r.device.batchSize = batchSize;
        r.device.title = "My Site";
        r.device.syncId = "4242";
        // Straight to the peer, whatever proxy the environment names.
        r.device.connection.transfer.connType = kConnectionBroadband;
        r.device.connection.agent = "QuarvelTest";
        r.device.tempFolder = p.temp.string();
        r.device.askContinue = [this](const std::string& question, const std::function<bool()>&) {
            questions.push_back(question);
            return answer;
        };
        return r;
    }

    ExportOutcome Run(const ExportRequest& r, const ExportProgress& progress = {}) {
        return RunExport(project.tree, r, progress, nullptr);
    }

    Project project;
    // The peer is declared after project because it records into a folder inside project.dir.
    test::DevicePeer peer{project.dir.Path() / "record"};
    std::vector<std::string> questions;
    bool answer = false;
};

// "status.html" is appended after exactly one slash, whether or not the address ends in one. An
// empty address stays empty.
TEST(DeviceStatus, TheStatusAddress) {
    EXPECT_EQ(DeviceStatusAddress("http://10.0.0.5:8080"), "http://10.0.0.5:8080/status.html");
    EXPECT_EQ(DeviceStatusAddress("http://10.0.0.5:8080/"), "http://10.0.0.5:8080/status.html");
    EXPECT_EQ(DeviceStatusAddress("http://h/share/"), "http://h/share/status.html");
    EXPECT_EQ(DeviceStatusAddress(""), "");
}

// The flag words are matched in any letter case. A leading space, a "no", a missing tag or an
// unclosed tag all leave uploads false. read is true for every page that arrives.
TEST_F(DeviceExportTest, TheStatusFlags) {
    const struct {
        const char* name;
        const char* page;
        const char* address;  // the path after the peer's host and port
        bool read, uploads, batches;
    } cases[] = {
        {"both yes",
         "<quarvel_uploads>yes</quarvel_uploads><interm_zip_uploads>yes</interm_zip_uploads>", "/",
         true, true, true},
        {"any case",
         "<quarvel_uploads>YES</quarvel_uploads><interm_zip_uploads>Yes</interm_zip_uploads>", "/",
         true, true, true},
        {"uploads only", "<p><quarvel_uploads>yes</quarvel_uploads></p>", "/", true, true, false},
        {"missing tags", "<html><body>Sharing</body></html>", "/", true, false, false},
        {"not closed", "<quarvel_uploads>yes", "/", true, false, false},
        {"other words",
         "<quarvel_uploads>no</quarvel_uploads><interm_zip_uploads> yes</interm_zip_uploads>", "/",
         true, false, false},
        {"no trailing slash", "<quarvel_uploads>yes</quarvel_uploads>", "", true, true, false},
        {"below a folder", "<quarvel_uploads>yes</quarvel_uploads>", "/share/", true, true, false},
    };
    for (const auto& c : cases) {
        // The shared peer is given each case's status page before the check.
        peer.Control(std::string("\"status_page\": \"") + c.page + "\"");
        const DeviceStatus s =
            CheckDevice(peer.Address(c.address), Request(false).device.connection);
        EXPECT_EQ(s.read, c.read) << c.name;
        EXPECT_EQ(s.uploads, c.uploads) << c.name;
        EXPECT_EQ(s.batches, c.batches) << c.name;
    }
    // Pages that do not come: nobody listens, an error status, no address.
    const DeviceConnection connection = Request(false).device.connection;
    // A closed port, an error status, a redirect, an oversized page and an empty address must each
    // leave read false.
    EXPECT_FALSE(
        CheckDevice("http://127.0.0.1:" + std::to_string(test::ClosedPort()), connection).read);
    peer.Control("\"status_code\": 404");
    EXPECT_FALSE(CheckDevice(peer.Address(), connection).read);
    // A page sent elsewhere (a local file, another host) is not followed, and
    // one longer than any status page is not taken.
    for (const char* elsewhere : {"file:///etc/passwd", "http://127.0.0.2:9/status.html"}) {
        peer.Control(std::string("\"status_code\": 302, \"status_location\": \"") + elsewhere +
                     "\"");
        EXPECT_FALSE(CheckDevice(peer.Address(), connection).read) << elsewhere;
    }
    peer.Control("\"status_padding\": 3000000");
    EXPECT_FALSE(CheckDevice(peer.Address(), connection).read);
    EXPECT_FALSE(CheckDevice("", connection).read);
}

// The upload asks the status page first: a device that cannot answer or
// takes no project gets nothing, one that takes no batch gets single files.
TEST_F(DeviceExportTest, TheStatusPageDecidesWhatIsSent) {
    project.Add("index.html", "i");
    project.Add("a.html", "a");
    project.Add("b.html", "b");
    const struct {
        const char* name;
        const char* control;
        bool ok;
        std::size_t posts;
        const char* reason;  // begins the outcome's reason
    } cases[] = {
        {"no page", "\"status_code\": 404", false, 0, "Can't connect to Lumbrel"},
        {"no uploads", "\"status_page\": \"<html>Sharing</html>\"", false, 0,
         "Your version of Lumbrel app doesn't support Quarvel project uploads."},
        {"no batches", "\"status_page\": \"<quarvel_uploads>yes</quarvel_uploads>\"", true, 3, ""},
    };
    for (const auto& c : cases) {
        // Each case gets its own peer and record folder, so the posts counted belong to that case
        // only.
        test::DevicePeer own(project.dir.Path() / (std::string("record-") + c.name));
        own.Control(c.control);
        // Batches are asked for, yet the "no batches" case still sends three single files, each
        // marked intermediate_zip=no.
        ExportRequest request = Request(true, 1000);
        request.target = own.Address();
        const ExportOutcome outcome = Run(request);
        EXPECT_EQ(outcome.ok, c.ok) << c.name;
        // rfind(x, 0) == 0 means "starts with", so the empty reason of the passing case matches
        // any reason.
        EXPECT_EQ(outcome.reason.rfind(c.reason, 0), 0u) << c.name << ": " << outcome.reason;
        const auto posts = own.Posts();
        EXPECT_EQ(posts.size(), c.posts) << c.name;
        for (const auto& post : posts) {
            EXPECT_NE(Header(post.head, "Quarvel-Info").find("intermediate_zip=no"),
                      std::string::npos)
                << c.name;
        }
    }
}

TEST(DeviceUpload, ContentTypesByExtension) {
    // Matching is on the extension in any case, including behind a backslash. Unknown extensions,
    // no extension and near misses like ".pngx" fall back to text/html. A few extensions map to
    // the bare "image/" or "application/".
    const std::pair<const char*, const char*> cases[] = {
        {"index.html", "text/html"},
        {"a\\b.HTM", "text/html"},
        {"style.css", "text/html"},
        {"p.png", "image/png"},
        {"p.GIF", "image/gif"},
        {"p.jpg", "image/jpeg"},
        {"p.jpeg", "image/jpeg"},
        {"p.jpe", "text/html"},
        {"p.bmp", "image/"},
        {"p.svg", "image/"},
        {"d.pdf", "application/pdf"},
        {"d.doc", "application/msword"},
        {"d.xls", "application/"},
        {"d.json", "application/"},
        {"a.zip", "application/x-zip-compressed"},
        {"a.ZIP", "application/x-zip-compressed"},
        {"README", "text/html"},
        {"s.mp3", "text/html"},
        {"s.js", "text/html"},
        {"x.pngx", "text/html"},
    };
    for (const auto& [name, type] : cases) {
        EXPECT_EQ(UploadContentType(name), type) << name;
    }
}

// The first call makes a digits-only id and stores it in copyText2. The second call returns that
// same id with created false.
TEST(DeviceUpload, TheSyncIdIsMadeOnceAndKept) {
    ProjectSettings s;
    bool created = false;
    const std::string id = DeviceSyncId(s, &created);
    EXPECT_TRUE(created);
    EXPECT_FALSE(id.empty());
    EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_EQ(s.copyText2, id);
    EXPECT_EQ(DeviceSyncId(s, &created), id);
    EXPECT_FALSE(created);
}

TEST_F(DeviceExportTest, EachFileItsOwnRequestByteForByte) {
    std::string binary;
    // All 256 byte values are followed by text shaped like a closing delimiter, so the body must
    // be sent verbatim rather than scanned. The empty file checks a zero-length part.
    for (int i = 0; i < 256; ++i) {
        binary += static_cast<char>(i);
    }
    binary += "\r\n--QV-MULTIPARTS-FORM-DATA-1--\r\n";
    project.Add("index.html", "<html>home</html>");
    project.Add("img/a.png", binary);
    project.Add("docs/b.pdf", "%PDF-1.4");
    project.Add("empty.txt", "");
    const ExportOutcome outcome = Run(Request(false));
    ASSERT_TRUE(outcome.ok) << outcome.message << outcome.reason;
    EXPECT_EQ(outcome.filesWritten, 4);
    const auto posts = peer.Posts();
    ASSERT_EQ(posts.size(), 4u);
    // The expected types in Add order. The .txt file gets "application/".
    const char* types[] = {"text/html", "image/png", "application/pdf", "application/"};
    for (std::size_t i = 0; i < posts.size(); ++i) {
        const std::string& head = posts[i].head;
        EXPECT_EQ(head.rfind("POST / HTTP/1.1\r\n", 0), 0u) << head;
        // The extra lines in their order, after those of every request.
        const std::size_t accept = head.find("\nAccept: */*\r\n");
        const std::size_t info = head.find("\nQuarvel-Info: ");
        const std::size_t type = head.find("\nContent-Type: ");
        const std::size_t length = head.find("\nContent-Length: ");
        ASSERT_NE(accept, std::string::npos) << head;
        EXPECT_TRUE(accept < info && info < type && type < length) << head;
        // starting_file is yes only on the first post, which is index.html, the first file added.
        EXPECT_EQ(Header(head, "Quarvel-Info"),
                  std::string("project; title=My Site; project_sync_id=4242; starting_file=") +
                      (i == 0 ? "yes" : "no") + "; intermediate_zip=no");
        EXPECT_EQ(Header(head, "Content-Length"), std::to_string(posts[i].body.size()));
        EXPECT_EQ(Header(head, "User-Agent"), "QuarvelTest");
        const Part part = ReadPart(posts[i]);
        ASSERT_TRUE(part.wellFormed) << posts[i].body;
        EXPECT_EQ(part.boundary.rfind("--QV-MULTIPARTS-FORM-DATA-", 0), 0u);
        // After the 26-character boundary prefix only digits may follow.
        EXPECT_EQ(part.boundary.find_first_not_of("0123456789", 26), std::string::npos);
        const std::string relative = project.order[i];
        EXPECT_EQ(part.fileName, InternalPath(relative));
        EXPECT_EQ(part.contentType, types[i]);
        EXPECT_EQ(part.bytes, project.contents[relative]) << relative;
        // The whole body, as it is written.
        EXPECT_EQ(posts[i].body, "--" + part.boundary +
                                     "\r\nContent-Disposition: form-data; name=\"file_name\"; "
                                     "filename=\"" +
                                     InternalPath(relative) + "\"\r\nContent-Type: " + types[i] +
                                     "\r\n\r\n" + project.contents[relative] + "\r\n--" +
                                     part.boundary + "--\r\n");
    }
    EXPECT_TRUE(questions.empty());
}

// With a 1000-byte limit, index.html goes alone as a plain file. a and b make 800 bytes; adding c
// would make 1200, so c starts a new archive. big, at 2500 bytes, cannot join c and goes alone. d
// then starts its own archive. Files keep their order and are not regrouped to fill space.
TEST_F(DeviceExportTest, BatchesUpToTheirSizeAndALargeFileAlone) {
    project.Add("index.html", std::string(100, 'i'));
    project.Add("a.html", std::string(400, 'a'));
    project.Add("sub/b.css", std::string(400, 'b'));
    project.Add("c.png", std::string(400, 'c'));
    project.Add("big.bin", std::string(2500, 'g'));
    project.Add("sub/deep/d.js", "d");
    const ExportOutcome outcome = Run(Request(true, 1000));
    ASSERT_TRUE(outcome.ok) << outcome.message << outcome.reason;
    EXPECT_EQ(outcome.filesWritten, 6);
    const auto posts = peer.Posts();
    // index.html alone, then {a, b}, {c}, {big}, {d}.
    const std::vector<std::vector<std::string>> batches = {
        {"a.html", "sub/b.css"}, {"c.png"}, {"big.bin"}, {"sub/deep/d.js"}};
    ASSERT_EQ(posts.size(), 1 + batches.size());
    EXPECT_EQ(
        Header(posts[0].head, "Quarvel-Info"),
        "project; title=My Site; project_sync_id=4242; starting_file=yes; intermediate_zip=no");
    EXPECT_EQ(ReadPart(posts[0]).fileName, "index.html");
    for (std::size_t i = 0; i < batches.size(); ++i) {
        const auto& post = posts[i + 1];
        EXPECT_EQ(Header(post.head, "Quarvel-Info"),
                  "project; title=My Site; project_sync_id=4242; starting_file=no; "
                  "intermediate_zip=yes");
        const Part part = ReadPart(post);
        ASSERT_TRUE(part.wellFormed);
        EXPECT_EQ(part.contentType, "application/x-zip-compressed");
        // The archive's own name has no folder part, while entries inside keep their relative
        // paths such as "sub/b.css".
        EXPECT_EQ(part.fileName.find('/'), std::string::npos);
        EXPECT_EQ(fs::path(part.fileName).extension(), ".zip");
        // The archive as the device gets it.
        const fs::path copy = project.dir.Path() / ("got" + std::to_string(i) + ".zip");
        std::ofstream(copy, std::ios::binary) << part.bytes;
        ZipArchive zip;
        ASSERT_TRUE(zip.Open(copy.string())) << zip.Error();
        ASSERT_EQ(zip.EntryCount(), static_cast<std::int64_t>(batches[i].size()));
        for (std::size_t j = 0; j < batches[i].size(); ++j) {
            const std::string& name = batches[i][j];
            EXPECT_EQ(zip.EntryName(static_cast<std::int64_t>(j)), name);
            const fs::path out = project.dir.Path() / ("out" + std::to_string(i));
            ASSERT_TRUE(zip.ExtractEntry(static_cast<std::int64_t>(j), out.string(), true));
            EXPECT_EQ(Read(out / name), project.contents[name]) << name;
        }
    }
    EXPECT_TRUE(project.TempFolderEmpty());
}

// With a 40-byte limit, index.html goes alone, b and c make 33 bytes, and d would make 63, so the
// batches are {b, c} and {d}. Going on sends every request; stopping ends after the refused one.
// That gives 4 or 2 posts for single files, and 3 posts with 2 questions, or 2 posts with 1
// question, for batches.
TEST_F(DeviceExportTest, ARefusedFileAsksAndTheAnswerDecides) {
    const struct {
        const char* name;
        bool batches;
        const char* failName;  // the peer answers 500 for names ending so
        bool answer;
        bool ok;
        std::size_t posts;
        std::size_t questions;
    } cases[] = {
        {"one file, go on", false, "b.html", true, true, 4, 1},
        {"one file, stop there", false, "b.html", false, false, 2, 1},
        {"the first file, go on", false, "index.html", true, true, 4, 1},
        // Two batches, {b, c} and {d}: each is refused.
        {"a batch, go on", true, ".zip", true, true, 3, 2},
        {"a batch, stop there", true, ".zip", false, false, 2, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh project and peer for each case.
        Project own;
        test::DevicePeer ownPeer(own.dir.Path() / "record");
        ASSERT_GT(ownPeer.Port(), 0);
        questions.clear();
        own.Add("index.html", "home");
        own.Add("b.html", "bee");
        own.Add("c.html", std::string(30, 'c'));
        own.Add("d.html", std::string(30, 'd'));
        ownPeer.Control(std::string("\"fail_name\": \"") + c.failName + "\"");
        answer = c.answer;
        const ExportOutcome outcome =
            RunExport(own.tree, RequestFor(own, ownPeer, c.batches, 40), {}, nullptr);
        EXPECT_EQ(outcome.ok, c.ok) << outcome.message << outcome.reason;
        ASSERT_EQ(questions.size(), c.questions);
        if (c.batches) {
            EXPECT_EQ(questions[0].rfind("Failed to copy this file to the device (HTTP code: 500)\n"
                                         "quarvel-batch-",
                                         0),
                      0u)
                << questions[0];
            EXPECT_TRUE(questions[0].ends_with(".zip\n\nDo you want co Continue?\n"));
        } else {
            EXPECT_EQ(questions[0],
                      std::string("Failed to copy this file to the device (HTTP code: 500)\n") +
                          c.failName + "\n\nDo you want co Continue?\n");
        }
        if (!c.ok) {
            EXPECT_EQ(outcome.message, "Failed to copy downloaded files to iPhone.");
            // Ending after a refused file counts as a failure, not a stop.
            EXPECT_FALSE(outcome.stopped);
        }
        EXPECT_EQ(ownPeer.Posts().size(), c.posts);
        EXPECT_TRUE(own.TempFolderEmpty());
    }
}

TEST_F(DeviceExportTest, AStopEndsTheUploadAndLeavesNoArchive) {
    for (const bool batches : {false, true}) {
        SCOPED_TRACE(batches ? "batches" : "one by one");
        Project own;
        own.Add("index.html", "home");
        for (int i = 0; i < 6; ++i) {
            own.Add(std::to_string(i) + ".html", std::string(30, 'x'));
        }
        // The fixture's peer is shared across both loops, so posts are counted from this mark.
        const std::size_t before = peer.Posts().size();
        // Stopped once two files are done.
        const ExportOutcome outcome = RunExport(
            own.tree, RequestFor(own, peer, batches, 40), [](int done) { return done < 2; },
            nullptr);
        EXPECT_TRUE(outcome.stopped);
        EXPECT_FALSE(outcome.ok);
        EXPECT_LE(peer.Posts().size() - before, 2u);
        EXPECT_TRUE(own.TempFolderEmpty());
        EXPECT_TRUE(questions.empty());
    }
}

TEST_F(DeviceExportTest, AFileThatCannotBeReadWholeFails) {
    // The file is cut short once its request is under way (the progress is
    // heard while it is sent); larger than what the connection buffers while
    // the peer waits before reading, so most of it is still to be read then.
    const fs::path large = project.site / "large.bin";
    // The file is 64 MiB of 'L' bytes, and the peer waits half a second before reading. Most of
    // the file is still unsent when the callback shrinks it to 1000 bytes.
    project.Add("large.bin", std::string(std::size_t(64) << 20, 'L'));
    peer.Control("\"stall_read\": 0.5");
    // The first progress is the step after the root, which has no file; the
    // next ones come while the file is sent.
    int calls = 0;
    answer = true;
    const ExportOutcome outcome = Run(Request(false), [&](int) {
        if (++calls == 2) {
            fs::resize_file(large, 1000);
        }
        return true;
    });
    EXPECT_GE(calls, 2);
    ASSERT_EQ(questions.size(), 1u) << outcome.ok << outcome.message << outcome.reason;
    EXPECT_NE(questions[0].find("(The file could not be read whole.)\nlarge.bin\n"),
              std::string::npos)
        << questions[0];
    EXPECT_EQ(outcome.filesWritten, 0);
    // What reached the peer is the file's start and no byte made up.
    for (int i = 0; i < 50 && peer.Posts().empty(); ++i) {
        std::this_thread::sleep_for(100ms);
    }
    for (const auto& post : peer.Posts()) {
        // The file holds only 'L', so a zero byte would mean padding was sent in place of missing
        // data.
        EXPECT_EQ(post.body.find('\0'), std::string::npos);
        const std::string length = Header(post.head, "Content-Length");
        if (!length.empty()) {  // a request cut inside its head has none to compare with
            EXPECT_LT(post.body.size(), std::stoull(length));
        }
    }
}

TEST_F(DeviceExportTest, AHostilePeer) {
    project.Add("index.html", "home");
    const int nowhere = test::ClosedPort();
    const struct {
        const char* name;
        std::string control;
        const char* error;  // what the question's error begins with
    } cases[] = {
        {"a redirect elsewhere",
         "\"redirect\": \"http://127.0.0.1:" + std::to_string(nowhere) + "/\"", "HTTP code: 302"},
        {"a huge header line", "\"huge_header\": 2000000", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        questions.clear();
        const std::size_t before = peer.Posts().size();
        peer.Control(c.control);
        const auto started = std::chrono::steady_clock::now();
        const ExportOutcome outcome = Run(Request(false));
        // Each hostile answer must end in well under 20 seconds.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.message, "Failed to copy downloaded files to iPhone.");
        ASSERT_EQ(questions.size(), 1u);
        EXPECT_EQ(questions[0].rfind(
                      std::string("Failed to copy this file to the device (") + c.error, 0),
                  0u)
            << questions[0];
        // Nothing followed the redirect: one request, to the peer.
        EXPECT_EQ(peer.Posts().size() - before, 1u);
    }
    // A peer that takes the request and never answers: the project's time-out
    // (the transfer layer's shortest, ten seconds) ends the wait ...
    peer.Control("\"stall\": 60");
    {
        questions.clear();
        ExportRequest r = Request(false);
        // Asking for one second must still finish within 30 seconds.
        r.device.connection.timeout = 1;
        const auto started = std::chrono::steady_clock::now();
        const ExportOutcome outcome = Run(r);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
        EXPECT_FALSE(outcome.ok);
        EXPECT_FALSE(outcome.stopped);
        EXPECT_EQ(questions.size(), 1u);
    }
    // ... and so does a stop.
    peer.Control("\"stall\": 60");
    questions.clear();
    std::atomic<bool> stop{false};
    // The stop is raised from another thread while the peer stalls. The progress callback polls
    // it, so the wait ends within 10 seconds with no question asked.
    std::thread stopper([&] {
        std::this_thread::sleep_for(1s);
        stop = true;
    });
    const auto started = std::chrono::steady_clock::now();
    const ExportOutcome outcome = Run(Request(false), [&](int) { return !stop.load(); });
    stopper.join();
    EXPECT_TRUE(outcome.stopped);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_TRUE(questions.empty());
}

TEST_F(DeviceExportTest, NoDeviceAddress) {
    project.Add("index.html", "home");
    ExportRequest r = Request(false);
    // With no target the export fails before contacting any peer.
    r.target.clear();
    const ExportOutcome outcome = Run(r);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.message, "Failed to copy project.");
    EXPECT_TRUE(peer.Posts().empty());
}

}  // namespace
}  // namespace qv

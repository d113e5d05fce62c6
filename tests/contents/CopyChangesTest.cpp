// The list of a download's files and what changed: kept and read back, damaged
// lists refused, and each state settled from the tree and the fingerprints.
#include "contents/CopyChanges.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <map>

#include "contents/ContentsNode.h"
#include "contents/ContentsTree.h"
#include "support/TempDir.h"

namespace qv {
namespace {

const std::string kDigestA(40, 'a');
const std::string kDigestB(40, 'b');

TEST(CopyChangesTest, FingerprintsDifferByDigestElseBySizeAndTime) {
    const struct {
        FileFingerprint before, after;
        bool differ;
    } cases[] = {
        {{kDigestA, 10, 100}, {kDigestA, 10, 200}, false},  // a new time, the same bytes
        {{kDigestA, 10, 100}, {kDigestB, 10, 100}, true},   // the same size and time
        {{"", 10, 100}, {kDigestB, 10, 100}, false},        // digest unknown before
        {{"", 10, 100}, {kDigestB, 11, 100}, true},
        {{"", 10, 100}, {kDigestB, 10, 200}, true},
        {{"", 10, 0}, {kDigestB, 10, 200}, false},  // no time to compare
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FingerprintsDiffer(c.before, c.after), c.differ)
            << c.before.digest << ' ' << c.before.size << ' ' << c.before.modified;
    }
}

TEST(CopyChangesTest, ListIsReadBackAsWritten) {
    test::TempDir dir;
    CopyChanges written;
    written.finished = 1797240504;
    written.previous = 1797240000;
    written.complete = false;
    written.files = {
        {ChangeState::kChanged, "http://h/a b.htm", {kDigestA, 23, 1797240504}, 15, ""},
        {ChangeState::kGone, "http://h/c.png", {"", 8, 0}, 0, "HTTP code 404"},
        {ChangeState::kUnchecked, "http://h/ü.css", {kDigestB, 1, 2}, 0, ""},
        {ChangeState::kGone, "http://h/d", {}, 0, "a\treason\non two lines"},
    };
    const std::string path = (dir.Path() / "_QVReport" / "t_Changes.txt").string();
    std::string error;
    ASSERT_TRUE(written.Save(path, error)) << error;
    CopyChanges read;
    ASSERT_TRUE(read.Load(path, error)) << error;
    EXPECT_EQ(read.finished, written.finished);
    EXPECT_EQ(read.previous, written.previous);
    EXPECT_FALSE(read.first);
    EXPECT_FALSE(read.complete);
    // The files not listed (same, not checked again) are only counted.
    ASSERT_EQ(read.files.size(), 3u);
    EXPECT_EQ(read.Count(ChangeState::kUnchecked), 1u);
    for (std::size_t i = 0; i < read.files.size(); ++i) {
        const FileChange &r = read.files[i], &w = written.files[i < 2 ? i : i + 1];
        EXPECT_EQ(r.state, w.state);
        EXPECT_EQ(r.address, w.address);
        EXPECT_EQ(r.fingerprint.digest, w.fingerprint.digest);
        EXPECT_EQ(r.fingerprint.size, w.fingerprint.size);
        EXPECT_EQ(r.fingerprint.modified, w.fingerprint.modified);
        EXPECT_EQ(r.previousSize, w.previousSize);
    }
    EXPECT_EQ(read.files[2].reason, "a reason on two lines");  // one line in the list
    EXPECT_EQ(read.Count(ChangeState::kGone), 2u);
}

TEST(CopyChangesTest, DamagedListsAreRefusedWithTheLine) {
    const std::string head = "Quarvel changes 1\nfinished 5 previous 4 first 0 complete 1\n";
    const struct {
        std::string text;
        const char* says;
    } cases[] = {
        {"", "is not a list"},
        {"Quarvel changes 2\n" + head.substr(18), "is not a list"},
        {"Quarvel changes 1\nfinished 5 previous x first 0 complete 1\n", "is not a list"},
        {"Quarvel changes 1\nfinished 5 previous 4 first 2 complete 1\n", "is not a list"},
        {head + "x - 1 2 0 http://h/\n", "line 3"},
        {head + "= " + kDigestA.substr(1) + " 1 2 0 http://h/\n", "line 3"},
        {head + "= " + std::string(40, 'G') + " 1 2 0 http://h/\n", "line 3"},
        {head + "= - 99999999999999999999999 2 0 http://h/\n", "line 3"},
        {head + "= - 1 2 0 \n", "line 3"},
        {head + "= - 1 2\n", "line 3"},
        {head + "= - 1 2 0 http://h/\n= - 1 2 0 http://h/" + std::string(2 << 20, 'x') + "\n",
         "line 4"},
        // Cut short: no end line, or one that does not count the entries, or more after it.
        {head + "= - 1 2 0 http://h/\n", "cut short"},
        {head + "= - 1 2 0 http://h/\nend 2\n", "cut short"},
        {head + "end 0\n= - 1 2 0 http://h/\n", "cut short"},
    };
    test::TempDir dir;
    const std::string path = (dir.Path() / "list.txt").string();
    for (const auto& c : cases) {
        std::ofstream(path, std::ios::binary) << c.text;
        CopyChanges read;
        std::string error;
        EXPECT_FALSE(read.Load(path, error)) << c.text.substr(0, 120);
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
    // Not a regular file: a FIFO would block the reading, a device never end it.
    const std::string fifo = (dir.Path() / "fifo.txt").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& other : {fifo, dir.Path().string(), std::string("/dev/zero")}) {
        CopyChanges read;
        std::string error;
        EXPECT_FALSE(read.Load(other, error)) << other;
        EXPECT_NE(error.find("is not a list"), std::string::npos) << error;
    }
}

// A tree after a download, against the list the download before left.
TEST(CopyChangesTest, SettlesEachFileByTreeAndFingerprints) {
    test::TempDir dir;
    const std::string path = (dir.Path() / "list.txt").string();
    CopyChanges before;
    before.finished = 1000;
    for (const char* name : {"same", "changed", "refetched", "failed", "failed-server", "filtered",
                             "stopped", "untouched", "removed", "gone-before"}) {
        before.files.push_back(
            {name == std::string("gone-before") ? ChangeState::kGone : ChangeState::kSame,
             std::string("http://h/") + name,
             {kDigestA, 10, 100},
             0,
             ""});
    }
    std::string error;
    ASSERT_TRUE(before.Save(path, error)) << error;

    ContentsTree tree;
    tree.CreateRoot("Project");
    std::map<std::string, ContentsNode*> nodes;
    for (const auto& [name, status] :
         std::vector<std::pair<std::string, int>>{{"same", kDownloaded},
                                                  {"changed", kDownloaded},
                                                  {"refetched", kDownloaded},
                                                  {"failed", kError},
                                                  {"failed-server", kError},
                                                  {"filtered", kFilteredOut},
                                                  {"stopped", kOutdated},
                                                  {"untouched", kDownloaded},
                                                  {"new", kDownloaded},
                                                  {"never", kPending},
                                                  {"gone-before", kDownloaded}}) {
        ContentsNode* n = tree.AddFileNode(tree.Root());
        tree.SetUrl(n, "http://h/" + name);
        tree.SetStatus(n, status);
        nodes[name] = n;
    }
    tree.SetStatusDetail(nodes["failed"], 404);
    tree.SetStatusDetail(nodes["failed-server"], 503);  // says nothing of the file
    ChangeLedger ledger;
    ASSERT_TRUE(ledger.Begin(path, tree, false, error)) << error;
    ledger.RecordUnchanged("http://h/same");
    ledger.Record("http://h/changed", {kDigestB, 12, 200});
    ledger.Record("http://h/refetched", {kDigestA, 10, 300});  // new time, same bytes
    ledger.Record("http://h/new", {kDigestB, 5, 0});
    ledger.Record("http://h/gone-before", {kDigestA, 10, 100});
    CopyChanges after;
    ASSERT_TRUE(ledger.Settle(
        tree, false, 2000,
        [](const ContentsNode& n) {
            return n.Status() == kError ? std::string("HTTP code 404") : std::string("filter");
        },
        after, error))
        << error;
    std::map<std::string, FileChange> by;
    for (const FileChange& f : after.files) {
        by[f.address.substr(9)] = f;
    }
    const std::map<std::string, ChangeState> expected = {
        {"changed", ChangeState::kChanged}, {"failed", ChangeState::kGone},
        {"filtered", ChangeState::kGone},   {"removed", ChangeState::kGone},
        {"new", ChangeState::kNew},
    };
    ASSERT_EQ(by.size(), expected.size());
    for (const auto& [name, state] : expected) {
        EXPECT_EQ(static_cast<char>(by[name].state), static_cast<char>(state)) << name;
    }
    EXPECT_EQ(by["changed"].previousSize, 10u);
    EXPECT_EQ(by["changed"].fingerprint.digest, kDigestB);
    EXPECT_EQ(by["failed"].reason, "HTTP code 404");
    EXPECT_EQ(by["removed"].reason, "no longer in the project");
    // same, refetched, and gone-before: gone last time, back with the same bytes
    EXPECT_EQ(after.Count(ChangeState::kSame), 3u);
    EXPECT_EQ(after.Count(ChangeState::kUnchecked), 3u);  // failed-server, stopped, untouched
    // The new list keeps every file, a file not checked again with its fingerprint.
    std::ifstream in(path);
    const std::string list{std::istreambuf_iterator<char>(in), {}};
    EXPECT_NE(list.find("\n? " + kDigestA + " 10 100 0 http://h/stopped\n"), std::string::npos)
        << list;
    EXPECT_NE(list.find("\n= " + kDigestA + " 10 300 0 http://h/refetched\n"), std::string::npos)
        << list;
    EXPECT_NE(list.find("\nend 11\n"), std::string::npos) << list;
    EXPECT_NE(
        list.find("\n- " + kDigestA + " 10 100 0 http://h/removed\tno longer in the project\n"),
        std::string::npos)
        << list;
    EXPECT_EQ(after.previous, 1000);
    EXPECT_FALSE(after.first);
    EXPECT_FALSE(after.complete);
}

// A download that goes on with one that ended early carries its comparison
// on; a list that cannot be read leaves the tree as the download before.
TEST(CopyChangesTest, AContinuedDownloadCarriesTheComparisonOn) {
    test::TempDir dir;
    const std::string path = (dir.Path() / "list.txt").string();
    CopyChanges stopped;
    stopped.finished = 900;
    stopped.previous = 500;
    stopped.complete = false;
    stopped.files = {
        {ChangeState::kChanged, "http://h/changed-before", {kDigestB, 12, 0}, 10, ""},
        {ChangeState::kNew, "http://h/new-before", {kDigestB, 5, 0}, 0, ""},
        {ChangeState::kSame, "http://h/same-before", {kDigestA, 10, 0}, 0, ""},
        {ChangeState::kUnchecked, "http://h/not-yet", {kDigestA, 10, 0}, 0, ""},
        {ChangeState::kGone, "http://h/gone-before", {kDigestA, 10, 0}, 0, "HTTP code 404"},
    };
    std::string error;
    ASSERT_TRUE(stopped.Save(path, error)) << error;
    ContentsTree tree;
    tree.CreateRoot("Project");
    for (const char* name :
         {"changed-before", "new-before", "same-before", "not-yet", "gone-before"}) {
        ContentsNode* n = tree.AddFileNode(tree.Root());
        tree.SetUrl(n, std::string("http://h/") + name);
        tree.SetStatus(n, name == std::string("gone-before") ? kError : kDownloaded);
        tree.SetStatusDetail(n, name == std::string("gone-before") ? 404 : 0);
    }
    ChangeLedger ledger;
    ASSERT_TRUE(ledger.Begin(path, tree, true, error)) << error;
    ledger.Record("http://h/not-yet", {kDigestB, 11, 0});  // fetched now, other bytes
    CopyChanges after;
    ASSERT_TRUE(ledger.Settle(tree, true, 1000, {}, after, error)) << error;
    EXPECT_EQ(after.previous, 500);  // the base of the download it completes
    std::map<std::string, FileChange> by;
    for (const FileChange& f : after.files) {
        by[f.address.substr(9)] = f;
    }
    EXPECT_EQ(by["changed-before"].state, ChangeState::kChanged);
    EXPECT_EQ(by["changed-before"].previousSize, 10u);
    EXPECT_EQ(by["new-before"].state, ChangeState::kNew);
    EXPECT_EQ(by["not-yet"].state, ChangeState::kChanged);
    EXPECT_EQ(by["not-yet"].previousSize, 10u);
    EXPECT_EQ(by["gone-before"].state, ChangeState::kGone);
    EXPECT_EQ(after.Count(ChangeState::kSame), 1u);

    // The same list cut short: not read, so the tree's files are the download
    // before (not a first download), and what changed is still told by size.
    const std::string whole = [&] {
        std::ifstream in(path);
        return std::string{std::istreambuf_iterator<char>(in), {}};
    }();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << whole.substr(0, whole.size() / 2);
    ChangeLedger again;
    error.clear();
    EXPECT_FALSE(again.Begin(path, tree, false, error));
    EXPECT_FALSE(error.empty());
    again.Record("http://h/same-before", {kDigestA, 99, 0});
    ASSERT_TRUE(again.Settle(tree, true, 1100, {}, after, error)) << error;
    EXPECT_FALSE(after.first);
    EXPECT_EQ(after.Count(ChangeState::kChanged), 1u);
    EXPECT_EQ(after.Count(ChangeState::kNew), 0u);
}

// An address with a password is listed masked, and still matched the next time.
TEST(CopyChangesTest, ListsNoPassword) {
    test::TempDir dir;
    const std::string path = (dir.Path() / "list.txt").string();
    ContentsTree tree;
    tree.CreateRoot("Project");
    ContentsNode* n = tree.AddFileNode(tree.Root());
    tree.SetUrl(n, "http://ann:pw123@h/x.html?qvlogin.user=ann&pass=pw456");
    std::string error;
    for (const ChangeState expected : {ChangeState::kNew, ChangeState::kChanged}) {
        tree.SetStatus(n, expected == ChangeState::kNew ? kPending : kDownloaded);
        ChangeLedger ledger;
        ASSERT_TRUE(ledger.Begin(path, tree, false, error)) << error;
        tree.SetStatus(n, kDownloaded);
        ledger.Record(n->Url(), {expected == ChangeState::kNew ? kDigestA : kDigestB, 1, 0});
        CopyChanges changes;
        ASSERT_TRUE(ledger.Settle(tree, true, 1, {}, changes, error)) << error;
        EXPECT_EQ(changes.Count(expected), 1u);
        std::ifstream in(path);
        const std::string list{std::istreambuf_iterator<char>(in), {}};
        EXPECT_EQ(list.find("pw123"), std::string::npos) << list;
        EXPECT_EQ(list.find("pw456"), std::string::npos) << list;
        EXPECT_NE(list.find("http://ann:***@h/x.html"), std::string::npos) << list;
    }
}

// Without a list, the tree's downloaded files are the download before; with
// none either, the download is the first.
TEST(CopyChangesTest, WithoutAListTheTreeIsTheDownloadBefore) {
    test::TempDir dir;
    const std::string path = (dir.Path() / "none.txt").string();
    ContentsTree tree;
    tree.CreateRoot("Project");
    ContentsNode* kept = tree.AddFileNode(tree.Root());
    tree.SetUrl(kept, "http://h/kept");
    kept->size = 10;
    ChangeLedger empty;
    std::string error;
    ASSERT_TRUE(empty.Begin(path, tree, false, error));
    CopyChanges first;
    ASSERT_TRUE(empty.Settle(tree, true, 1, {}, first, error));
    EXPECT_TRUE(first.first);
    EXPECT_TRUE(first.files.empty());               // a first download's files are only counted
    EXPECT_EQ(first.Count(ChangeState::kNew), 0u);  // the tree held nothing downloaded
    std::filesystem::remove(path);

    tree.SetStatus(kept, kOutdated);
    ChangeLedger ledger;
    ASSERT_TRUE(ledger.Begin(path, tree, false, error));
    tree.SetStatus(kept, kDownloaded);
    ledger.Record("http://h/kept", {kDigestB, 11, 0});
    CopyChanges after;
    ASSERT_TRUE(ledger.Settle(tree, true, 2, {}, after, error));
    EXPECT_FALSE(after.first);
    ASSERT_EQ(after.files.size(), 1u);
    EXPECT_EQ(after.files[0].state, ChangeState::kChanged);  // by its size
}

}  // namespace
}  // namespace qv

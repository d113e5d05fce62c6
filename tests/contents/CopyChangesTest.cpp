// The list of a download's files and what changed: kept and read back, damaged
// lists refused, and each state settled from the tree and the fingerprints.
#include "contents/CopyChanges.h"

#include <gtest/gtest.h>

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
}

// A tree after a download, against the list the download before left.
TEST(CopyChangesTest, SettlesEachFileByTreeAndFingerprints) {
    test::TempDir dir;
    const std::string path = (dir.Path() / "list.txt").string();
    CopyChanges before;
    before.finished = 1000;
    for (const char* name : {"same", "changed", "refetched", "failed", "filtered", "stopped",
                             "removed", "gone-before"}) {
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
                                                  {"filtered", kFilteredOut},
                                                  {"stopped", kOutdated},
                                                  {"new", kDownloaded},
                                                  {"never", kPending},
                                                  {"gone-before", kDownloaded}}) {
        ContentsNode* n = tree.AddFileNode(tree.Root());
        tree.SetUrl(n, "http://h/" + name);
        tree.SetStatus(n, status);
        nodes[name] = n;
    }
    ChangeLedger ledger;
    ASSERT_TRUE(ledger.Begin(path, tree, error)) << error;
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
        {"changed", ChangeState::kChanged},
        {"failed", ChangeState::kGone},
        {"filtered", ChangeState::kGone},
        {"removed", ChangeState::kGone},
        {"new", ChangeState::kNew},
        {"gone-before", ChangeState::kNew},  // gone last time, back now
    };
    ASSERT_EQ(by.size(), expected.size());
    for (const auto& [name, state] : expected) {
        EXPECT_EQ(static_cast<char>(by[name].state), static_cast<char>(state)) << name;
    }
    EXPECT_EQ(by["changed"].previousSize, 10u);
    EXPECT_EQ(by["changed"].fingerprint.digest, kDigestB);
    EXPECT_EQ(by["failed"].reason, "HTTP code 404");
    EXPECT_EQ(by["removed"].reason, "no longer in the project");
    EXPECT_EQ(after.Count(ChangeState::kSame), 2u);  // same, refetched
    EXPECT_EQ(after.Count(ChangeState::kUnchecked), 1u);
    // The new list keeps every file, a file not checked again with its fingerprint.
    std::ifstream in(path);
    const std::string list{std::istreambuf_iterator<char>(in), {}};
    EXPECT_NE(list.find("\n? " + kDigestA + " 10 100 0 http://h/stopped\n"), std::string::npos)
        << list;
    EXPECT_NE(list.find("\n= " + kDigestA + " 10 300 10 http://h/refetched\n"), std::string::npos)
        << list;
    EXPECT_NE(
        list.find("\n- " + kDigestA + " 10 100 0 http://h/removed\tno longer in the project\n"),
        std::string::npos)
        << list;
    EXPECT_EQ(after.previous, 1000);
    EXPECT_FALSE(after.first);
    EXPECT_FALSE(after.complete);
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
        ASSERT_TRUE(ledger.Begin(path, tree, error)) << error;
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
    ASSERT_TRUE(empty.Begin(path, tree, error));
    CopyChanges first;
    ASSERT_TRUE(empty.Settle(tree, true, 1, {}, first, error));
    EXPECT_TRUE(first.first);
    EXPECT_TRUE(first.files.empty());               // a first download's files are only counted
    EXPECT_EQ(first.Count(ChangeState::kNew), 0u);  // the tree held nothing downloaded
    std::filesystem::remove(path);

    tree.SetStatus(kept, kOutdated);
    ChangeLedger ledger;
    ASSERT_TRUE(ledger.Begin(path, tree, error));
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

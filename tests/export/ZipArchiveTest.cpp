/*
 * Tests ZipArchive on creating archives with and without a password and on extracting from them,
 * including archives built to be hostile. SetUpTestSuite runs the embedded Python script
 * kMakeArchives once into a shared TempDir, and Made hands out paths inside it while flagging a
 * failed generation. Each test keeps its sources and outputs in its own tmp_. External tools
 * (python3, unzip, zip) run through Shell. Most checks look at what is left on disk after a
 * refusal: folder listings must be empty or hold an exact count.
 */
#include "export/ZipArchive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Makes the hostile archives of the tests with Python's zipfile, raw bytes
// patched where zipfile itself would refuse the name.
constexpr const char* kMakeArchives = R"PY(
import os, random, sys, zipfile

out = sys.argv[1]

def write(name, entries, swaps=()):
    path = os.path.join(out, name)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for info, data in entries:
            z.writestr(info, data)
    raw = open(path, "rb").read()
    for a, b in swaps:
        assert a in raw
        raw = raw.replace(a, b)
    open(path, "wb").write(raw)

def named(name):
    return zipfile.ZipInfo(name, (2020, 1, 1, 0, 0, 0))

write("dotdot.zip", [(named("../evil"), b"x")])
write("abs.zip", [(named("/abs"), b"x")])
write("nested.zip", [(named("a/../../b"), b"x")])
write("backslash.zip", [(named("a\\..\\..\\b"), b"x")])
write("drive.zip", [(named("C:/b"), b"x")])
write("nul.zip", [(named("aXb.txt"), b"x")], [(b"aXb.txt", b"a\0b.txt")])
link = named("link")
link.create_system = 3
link.external_attr = 0o120777 << 16
write("symlink.zip", [(link, b"/etc/passwd")])
write("plain.zip", [(named("x.txt"), b"from the archive"), (named("link/y.txt"), b"y")])

raw = open(os.path.join(out, "plain.zip"), "rb").read()
open(os.path.join(out, "truncated.zip"), "wb").write(raw[: len(raw) * 2 // 3])
open(os.path.join(out, "random.zip"), "wb").write(random.Random(7).randbytes(4096))
open(os.path.join(out, "empty.zip"), "wb").close()

# 1 GiB of zeros, deflated to about 1 MB while it is written.
with zipfile.ZipFile(os.path.join(out, "bomb.zip"), "w", zipfile.ZIP_DEFLATED) as z:
    with z.open(named("zeros.bin"), "w") as f:
        chunk = bytes(1 << 20)
        for _ in range(1024):
            f.write(chunk)

# Two entries of 600 KB, each within a 1 MB total on its own.
write("pair.zip", [(named("one.bin"), bytes(600000)), (named("two.bin"), bytes(600000))])

# 4 MB of zeros that claims to hold 1000 bytes.
path = os.path.join(out, "liar.zip")
with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr(named("liar.bin"), bytes(4 << 20))
raw = bytearray(open(path, "rb").read())
real = (4 << 20).to_bytes(4, "little")
assert raw[22:26] == real
raw[22:26] = (1000).to_bytes(4, "little")
cd = raw.rindex(b"PK\x01\x02")
assert raw[cd + 24:cd + 28] == real
raw[cd + 24:cd + 28] = (1000).to_bytes(4, "little")
open(path, "wb").write(raw)
)PY";

// The timeout prefix makes a hung tool fail after 120 s instead of blocking the suite. std::system
// returns the raw wait status, so a result of 0 means the command exited with 0.
int Shell(const std::string& command) {
    return std::system(("timeout 120 " + command).c_str());
}

// A file that cannot be opened reads as the empty string.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Paths are relative to `folder` and include subfolders. The error_code form turns a missing
// folder into an empty list rather than an exception, which tests rely on when the output folder
// should never have been created.
std::vector<std::string> Listing(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        names.push_back(fs::relative(it->path(), folder).string());
    }
    return names;
}

// Hostile archives made once for the whole suite (the bomb takes seconds).
class ZipArchiveTest : public ::testing::Test {
  protected:
    // madeOk_ stays false when python3 is missing or one of the script's asserts fails; nothing is
    // thrown here.
    static void SetUpTestSuite() {
        made_ = std::make_unique<TempDir>();
        std::ofstream(made_->Path() / "make.py") << kMakeArchives;
        madeOk_ = Shell("python3 " + made_->File("make.py") + " " + made_->Path().string()) == 0;
    }
    static void TearDownTestSuite() { made_.reset(); }
    // The EXPECT makes each test that uses a generated archive report a failed generation. The
    // path is still returned, and opening it then fails.
    static std::string Made(const std::string& name) {
        EXPECT_TRUE(madeOk_);
        return made_->File(name);
    }

    // The files of the round trip, by stored name.
    std::map<std::string, std::string> SampleFiles() const {
        // 5 MiB of bytes from a fixed linear congruential sequence. Every call returns the same
        // content, so writing and checking agree.
        std::string big(5 << 20, '\0');
        unsigned state = 12345;
        for (char& c : big) {
            state = state * 1103515245u + 12345u;
            c = static_cast<char>(state >> 16);
        }
        // The set covers a single file, a nested path, a non-ASCII UTF-8 name with spaces, an
        // empty file and a multi-megabyte entry.
        return {{"index.html", "<html><body>Hello</body></html>\n"},
                {"sub/dir/page.htm", std::string(3000, 'p')},
                {"donn\xC3\xA9"
                 "es/\xC3\xBCn\xC3\xAF code \xE2\x82\xAC.txt",
                 "utf-8 name"},
                {"empty.txt", ""},
                {"big/five.bin", big}};
    }

    // Writes the sample files to disk and archives them in `zipPath`.
    void MakeArchive(const std::string& zipPath, const std::string& password) {
        const auto files = SampleFiles();
        ZipArchive zip;
        ASSERT_TRUE(zip.Create(zipPath)) << zip.Error();
        zip.SetPassword(password);
        int n = 0;
        for (const auto& [name, content] : files) {
            // Sources are saved under neutral names (src0, src1, ...), so the stored names come
            // only from the second argument of AddFile.
            const std::string local = tmp_.File("src" + std::to_string(n++));
            tmp_.Write(fs::path(local).filename().string(), content);
            std::string stored = name;
            // Stored with backslashes, yet the round trip expects EntryName to return
            // "sub/dir/page.htm", so the separators must end up as forward slashes.
            if (name == "sub/dir/page.htm") {
                stored = "sub\\dir\\page.htm";  // this system's own separators
            }
            ASSERT_TRUE(zip.AddFile(local, stored)) << name << ": " << zip.Error();
        }
        // Close(false) keeps the archive; the discard test shows that Close(true) leaves no file.
        ASSERT_TRUE(zip.Close(false)) << zip.Error();
    }

    // A fresh folder per test.
    TempDir tmp_;
    // Shared by every test in the suite and released in TearDownTestSuite.
    static inline std::unique_ptr<TempDir> made_;
    static inline bool madeOk_ = false;
};

TEST_F(ZipArchiveTest, RoundTripWithAndWithoutPassword) {
    // The same files go through once unencrypted and once with a password.
    for (const std::string password : {"", "s3cret pass"}) {
        SCOPED_TRACE("password: " + password);
        const std::string zipPath = tmp_.File(password.empty() ? "plain.zip" : "aes.zip");
        MakeArchive(zipPath, password);
        if (password.empty()) {
            // unzip -t checks every entry's data and CRC; -qq keeps its output quiet.
            EXPECT_EQ(Shell("unzip -tqq " + zipPath), 0);
        } else {
            // unzip cannot decrypt AES; zipfile reads the method of each entry
            // (99 with the encrypted flag, the AES extra field giving 256 bits).
            EXPECT_EQ(
                Shell("python3 -c \"import sys, zipfile; sys.exit(0 if all("
                      "i.compress_type == 99 and i.flag_bits & 1 and b'\\x01\\x99' in i.extra "
                      "and i.extra[i.extra.index(b'\\x01\\x99') + 8] == 3 for i in "
                      "zipfile.ZipFile(sys.argv[1]).infolist()) else 1)\" " +
                      zipPath),
                0);
        }

        ZipArchive zip;
        ASSERT_TRUE(zip.Open(zipPath)) << zip.Error();
        zip.SetPassword(password);
        const auto files = SampleFiles();
        ASSERT_EQ(zip.EntryCount(), static_cast<std::int64_t>(files.size()));
        // "out" for the plain pass and "outs" for the encrypted one, so the two passes never share
        // a folder.
        const fs::path out = tmp_.Path() / ("out" + password.substr(0, 1));
        for (const auto& [name, content] : files) {
            // With true the lookup is case-sensitive: below, "INDEX.HTML" finds nothing with true
            // but finds index.html with false.
            const std::int64_t i = zip.FindEntry(name, true);
            ASSERT_GE(i, 0) << name;
            EXPECT_EQ(zip.EntryName(i), name);
            EXPECT_EQ(zip.IsEncrypted(i), !password.empty());
            // true keeps each entry's folders, so the file lands at out / name.
            ASSERT_TRUE(zip.ExtractEntry(i, out.string(), true)) << name << ": " << zip.Error();
            EXPECT_EQ(ReadAll(out / name), content) << name;
        }
        // Bare and renamed extraction, and lookups by folded case and backslashes.
        EXPECT_EQ(zip.FindEntry("INDEX.HTML", true), -1);
        EXPECT_EQ(zip.FindEntry("INDEX.HTML", false), zip.FindEntry("index.html", true));
        const std::int64_t page = zip.FindEntry("sub\\dir\\page.htm", true);
        ASSERT_GE(page, 0);
        // false drops the folders: the page lands directly in flat, first under its own name and
        // then under the name given.
        ASSERT_TRUE(zip.ExtractEntry(page, (out / "flat").string(), false)) << zip.Error();
        ASSERT_TRUE(zip.ExtractEntry(page, (out / "flat").string(), false, "renamed.htm"));
        EXPECT_EQ(ReadAll(out / "flat" / "page.htm"), files.at("sub/dir/page.htm"));
        EXPECT_EQ(ReadAll(out / "flat" / "renamed.htm"), files.at("sub/dir/page.htm"));
        // A new name that leads out of the target folder is refused.
        EXPECT_FALSE(zip.ExtractEntry(page, (out / "flat").string(), false, "../up.htm"));
        EXPECT_TRUE(zip.Close(false));
    }
    // Nothing but the archives and their sources is left beside them.
    for (const auto& name : Listing(tmp_.Path())) {
        EXPECT_EQ(name.find(".part"), std::string::npos) << name;
    }
}

TEST_F(ZipArchiveTest, ReadsTraditionalEncryptionOfTheZipTool) {
    if (Shell("zip -v >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "the zip tool is not installed";
    }
    tmp_.Write("a.txt", "traditional");
    fs::create_directories(tmp_.Path() / "in");
    // The cd makes the stored name a bare "a.txt"; -P applies the zip tool's traditional
    // encryption.
    ASSERT_EQ(Shell("sh -c 'cd " + tmp_.Path().string() + " && zip -q -P pw trad.zip a.txt'"), 0);
    ZipArchive zip;
    ASSERT_TRUE(zip.Open(tmp_.File("trad.zip"))) << zip.Error();
    zip.SetPassword("pw");
    // The archive holds only this entry, so it must be at index 0.
    ASSERT_EQ(zip.FindEntry("a.txt", true), 0);
    EXPECT_TRUE(zip.IsEncrypted(0));
    // Extracting with paths kept puts the file at out/a.txt.
    ASSERT_TRUE(zip.ExtractEntry(0, tmp_.File("out"), true)) << zip.Error();
    EXPECT_EQ(ReadAll(tmp_.Path() / "out" / "a.txt"), "traditional");
}

TEST_F(ZipArchiveTest, WrongOrMissingPasswordFailsCleaningUp) {
    MakeArchive(tmp_.File("aes.zip"), "right");
    tmp_.Write("t.txt", std::string(100000, 't'));
    // A 100'000-byte file, so a failed decryption has real data to reject. Without the zip tool,
    // only the AES archive is checked.
    const bool haveZip = Shell("sh -c 'cd " + tmp_.Path().string() +
                               " && zip -q -P right trad.zip t.txt' >/dev/null 2>&1") == 0;
    for (const std::string archive : {"aes.zip", "trad.zip"}) {
        if (archive == "trad.zip" && !haveZip) {
            continue;
        }
        // A wrong password, no password and "righ", a prefix of the right one.
        for (const std::string password : {"wrong", "", "righ"}) {
            SCOPED_TRACE(archive + " with \"" + password + "\"");
            ZipArchive zip;
            ASSERT_TRUE(zip.Open(tmp_.File(archive))) << zip.Error();
            zip.SetPassword(password);
            const fs::path out = tmp_.Path() / "out";
            for (std::int64_t i = 0; i < zip.EntryCount(); ++i) {
                if (zip.EntryName(i) == "empty.txt") {
                    continue;  // nothing to decrypt: no check can fail
                }
                // Each failure must also leave a message.
                EXPECT_FALSE(zip.ExtractEntry(i, out.string(), false)) << zip.EntryName(i);
                EXPECT_FALSE(zip.Error().empty());
            }
            // Not even the 5 MiB entry leaves a partial file; when "out" was never created,
            // Listing returns the empty list.
            EXPECT_EQ(Listing(out), std::vector<std::string>{});
        }
    }
}

TEST_F(ZipArchiveTest, HostileEntriesAreNotWritten) {
    struct Case {
        const char* archive;
        bool keepPath;
    };
    // Escapes by parent folders, absolute paths, backslashes, drive letters, an embedded NUL and a
    // symbolic link; the link and dotdot cases run with and without kept paths.
    const Case cases[] = {{"dotdot.zip", true}, {"dotdot.zip", false},   {"abs.zip", true},
                          {"nested.zip", true}, {"backslash.zip", true}, {"drive.zip", true},
                          {"nul.zip", true},    {"symlink.zip", true},   {"symlink.zip", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.archive) + (c.keepPath ? " keeping paths" : " bare"));
        // A fresh folder per case, so a stray file from one case cannot hide behind another.
        const TempDir dir;
        // The target sits two levels down, so a name like "a/../../b" would still land inside dir
        // and show up in its listing.
        const fs::path target = dir.Path() / "inner" / "target";
        ZipArchive zip;
        if (!zip.Open(Made(c.archive))) {
            continue;  // refused whole: as good
        }
        // Each generated archive holds exactly one entry.
        ASSERT_EQ(zip.EntryCount(), 1);
        EXPECT_FALSE(zip.ExtractEntry(0, target.string(), c.keepPath));
        EXPECT_FALSE(zip.Error().empty());
        // Nothing at all is created, not even the target folders.
        EXPECT_EQ(Listing(dir.Path()), std::vector<std::string>{});
    }
}

TEST_F(ZipArchiveTest, LinksInTheTargetFolderAreNotFollowed) {
    const fs::path outside = tmp_.Path() / "outside";
    const fs::path target = tmp_.Path() / "target";
    fs::create_directories(outside);
    fs::create_directories(target);
    tmp_.Write("outside/x.txt", "keep me");
    // target/link points at the outside folder, and target/x.txt is a link to a file outside.
    fs::create_directory_symlink(outside, target / "link");
    fs::create_symlink(outside / "x.txt", target / "x.txt");

    ZipArchive zip;
    ASSERT_TRUE(zip.Open(Made("plain.zip"))) << zip.Error();
    // "link/y.txt": its folder is a link, so nothing is written through it.
    EXPECT_FALSE(zip.ExtractEntry(zip.FindEntry("link/y.txt", true), target.string(), true));
    EXPECT_FALSE(fs::exists(outside / "y.txt"));
    // "x.txt": the link standing there is replaced, its file left alone.
    ASSERT_TRUE(zip.ExtractEntry(zip.FindEntry("x.txt", true), target.string(), true))
        << zip.Error();
    // The link at x.txt gives way to a regular file, and the file it pointed to keeps its content.
    EXPECT_FALSE(fs::is_symlink(target / "x.txt"));
    EXPECT_EQ(ReadAll(target / "x.txt"), "from the archive");
    EXPECT_EQ(ReadAll(outside / "x.txt"), "keep me");
}

TEST_F(ZipArchiveTest, DamagedFilesFailToOpen) {
    // missing.zip is never generated, so its Open fails for lack of a file.
    for (const std::string name : {"truncated.zip", "random.zip", "empty.zip", "missing.zip"}) {
        ZipArchive zip;
        EXPECT_FALSE(zip.Open(Made(name))) << name;
        EXPECT_FALSE(zip.Error().empty()) << name;
        // A failed Open leaves no entries, and extracting index 0 must fail rather than read
        // anything.
        EXPECT_EQ(zip.EntryCount(), 0);
        EXPECT_FALSE(zip.ExtractEntry(0, tmp_.File("out"), true));
    }
}

TEST_F(ZipArchiveTest, SizeBoundsStopInflationWithoutPartialFiles) {
    // The two limit fields are per entry and in total, in that order, as the case comments show.
    const std::uint64_t kMB = 1 << 20;
    struct Case {
        const char* archive;
        ZipLimits limits;
        int okBeforeRefusal;  // entries extracted before the one refused
    };
    const Case cases[] = {
        {"bomb.zip", {64 * kMB, 4096 * kMB}, 0},  // 1 GiB entry, 64 MB allowed per entry
        {"bomb.zip", {4096 * kMB, 64 * kMB}, 0},  // and in total
        {"liar.zip", {}, 0},                      // inflates beyond its declared 1000 bytes
        {"pair.zip", {kMB, kMB}, 1},              // the second entry passes the total
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archive);
        const TempDir dir;
        ZipArchive zip;
        ASSERT_TRUE(zip.Open(Made(c.archive))) << zip.Error();
        zip.SetLimits(c.limits);
        // Earlier entries are extracted first, so their bytes count toward the total before the
        // refused entry.
        for (int i = 0; i < c.okBeforeRefusal; ++i) {
            EXPECT_TRUE(zip.ExtractEntry(i, dir.Path().string(), true)) << zip.Error();
        }
        EXPECT_FALSE(zip.ExtractEntry(c.okBeforeRefusal, dir.Path().string(), true));
        EXPECT_FALSE(zip.Error().empty());
        // The refused entry leaves no partial file: the folder holds exactly the files extracted
        // before it. For pair.zip, 600 KB passes the 1 MB total, and a second 600 KB would bring
        // it to 1.2 MB.
        EXPECT_EQ(Listing(dir.Path()).size(), static_cast<std::size_t>(c.okBeforeRefusal));
    }
}

TEST_F(ZipArchiveTest, UnsafeStoredNamesAndMissingFilesAreNotAdded) {
    tmp_.Write("f.txt", "f");
    ZipArchive zip;
    ASSERT_TRUE(zip.Create(tmp_.File("names.zip")));
    // Parent folders, an absolute path, a drive letter, escaping nested paths with either
    // separator, an empty name, an invalid UTF-8 byte, an embedded NUL, a folder name and a bare
    // "./".
    for (const std::string& name :
         {std::string("../x"), std::string("/abs"), std::string("C:\\x"), std::string("a/../../b"),
          std::string("a\\..\\..\\b"), std::string(""), std::string("bad\xFF.txt"),
          std::string("a\0b", 3), std::string("dir/"), std::string("./")}) {
        EXPECT_FALSE(zip.AddFile(tmp_.File("f.txt"), name)) << name;
    }
    EXPECT_FALSE(zip.AddFile(tmp_.File("missing.txt"), "missing.txt"));
    // A folder is not accepted as a source file.
    EXPECT_FALSE(zip.AddFile(tmp_.Path().string(), "folder"));
    // A leading "./" is accepted and then stripped: the entry is read back as "ok/f.txt".
    EXPECT_TRUE(zip.AddFile(tmp_.File("f.txt"), "./ok/f.txt")) << zip.Error();
    ASSERT_TRUE(zip.Close(false)) << zip.Error();
    ZipArchive back;
    ASSERT_TRUE(back.Open(tmp_.File("names.zip")));
    // Refused adds leave no entry behind.
    ASSERT_EQ(back.EntryCount(), 1);
    EXPECT_EQ(back.EntryName(0), "ok/f.txt");
}

TEST_F(ZipArchiveTest, DiscardedOrFailedArchivesLeaveNothing) {
    tmp_.Write("a.txt", "a");
    tmp_.Write("gone.txt", "soon removed");
    tmp_.Write("old.zip", "the old archive");
    {
        // The archive is abandoned at scope end; the final listing shows that dropped.zip does not
        // exist.
        ZipArchive zip;  // destroyed without Close
        ASSERT_TRUE(zip.Create(tmp_.File("dropped.zip")));
        ASSERT_TRUE(zip.AddFile(tmp_.File("a.txt"), "a.txt"));
    }
    ZipArchive zip;
    ASSERT_TRUE(zip.Create(tmp_.File("discarded.zip")));
    ASSERT_TRUE(zip.AddFile(tmp_.File("a.txt"), "a.txt"));
    // Closing with true discards the archive, and it succeeds.
    EXPECT_TRUE(zip.Close(true));
    // A source that vanishes before the archive is written fails the close.
    ASSERT_TRUE(zip.Create(tmp_.File("old.zip")));
    ASSERT_TRUE(zip.AddFile(tmp_.File("a.txt"), "a.txt"));
    ASSERT_TRUE(zip.AddFile(tmp_.File("gone.txt"), "gone.txt"));
    // The source is removed after AddFile accepted it. Close must then fail, which shows the
    // file's data is read at Close.
    fs::remove(tmp_.Path() / "gone.txt");
    EXPECT_FALSE(zip.Close(false));
    EXPECT_FALSE(zip.Error().empty());
    EXPECT_EQ(ReadAll(tmp_.Path() / "old.zip"), "the old archive");

    auto names = Listing(tmp_.Path());
    std::sort(names.begin(), names.end());
    // Only a.txt and the untouched old.zip remain: gone.txt was removed, and no dropped, discarded
    // or temporary archive is left.
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "old.zip"}));

    // An archive without entries is still a whole, empty zip file.
    ASSERT_TRUE(zip.Create(tmp_.File("none.zip")));
    ASSERT_TRUE(zip.Close(false)) << zip.Error();
    ZipArchive back;
    ASSERT_TRUE(back.Open(tmp_.File("none.zip"))) << back.Error();
    EXPECT_EQ(back.EntryCount(), 0);
}

}  // namespace
}  // namespace qv

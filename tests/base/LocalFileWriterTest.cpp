// Opening and writing local files: folders made when needed, the errno of what
// failed, appends, and replacing a file's text keeping its time.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/LocalFileWriter.h"
#include "support/TempDir.h"

namespace qv::test {
namespace {

std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(LocalFileWriter, FoldersAreMadeWhenMissing) {
    TempDir dir;
    for (const MakeFolders when : {MakeFolders::kFirst, MakeFolders::kWhenMissing}) {
        const std::string path =
            dir.File(when == MakeFolders::kFirst ? "a/b/first.txt" : "c/d/missing.txt");
        const WrittenFile w = WriteWholeFile(path, "text", when);
        EXPECT_TRUE(w.Ok()) << path;
        EXPECT_TRUE(w.opened) << path;
        EXPECT_EQ(Read(path), "text") << path;
    }
}

TEST(LocalFileWriter, FailuresTellWhichStepAndWhy) {
    TempDir dir;
    dir.Write("file", "x");
    // A file stands where a folder would be: made first, the folder fails;
    // opened first, the open fails with ENOTDIR.
    const WrittenFile first = WriteWholeFile(dir.File("file/a.txt"), "t", MakeFolders::kFirst);
    EXPECT_TRUE(first.folderFailed);
    EXPECT_FALSE(first.opened);
    const WrittenFile missing =
        WriteWholeFile(dir.File("file/a.txt"), "t", MakeFolders::kWhenMissing);
    EXPECT_FALSE(missing.folderFailed);
    EXPECT_FALSE(missing.opened);
    EXPECT_EQ(missing.error, ENOTDIR);
    // A folder stands where the file would be.
    std::filesystem::create_directory(dir.File("folder"));
    const WrittenFile folder = WriteWholeFile(dir.File("folder"), "t");
    EXPECT_FALSE(folder.Ok());
    EXPECT_EQ(folder.error, EISDIR);
}

TEST(LocalFileWriter, AppendKeepsWhatIsThere) {
    TempDir dir;
    dir.Write("f", "abc");
    OpenedFile opened =
        OpenForWriting(dir.File("f"), WriteMode::kAppend, MakeFolders::kWhenMissing);
    ASSERT_TRUE(opened.file);
    std::fputs("def", opened.file.get());
    opened.file.reset();
    EXPECT_EQ(Read(dir.File("f")), "abcdef");
}

TEST(LocalFileWriter, ReplaceKeepsTheTime) {
    TempDir dir;
    dir.Write("page.htm", "old text");
    const std::string path = dir.File("page.htm");
    const timeval times[2] = {{1420070400, 0}, {1420070400, 0}};
    ASSERT_EQ(utimes(path.c_str(), times), 0);
    ASSERT_TRUE(ReplaceFileKeepingTime(path, "new"));
    EXPECT_EQ(Read(path), "new");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1420070400);
    EXPECT_FALSE(std::filesystem::exists(path + ".qvtmp"));
    EXPECT_FALSE(ReplaceFileKeepingTime(dir.File("no/such/folder/x"), "t"));
}

}  // namespace
}  // namespace qv::test

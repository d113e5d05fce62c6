// One download of a project at a time: a second lock of the same project (also
// named through a link) is refused while the first is held, the lock file goes when it is let go, a
// process that dies lets go of its lock, and a lock file that is a symbolic
// link is never followed.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/ProjectLock.h"
#include "support/TempDir.h"

namespace qv::test {
namespace {

namespace fs = std::filesystem;

TEST(ProjectLock, OneHolderAtATime) {
    TempDir dir;
    const std::string project = dir.File("site.qvp");
    EXPECT_EQ(ProjectLock::LockPath(project), dir.File("site.lock"));
    std::string error;
    ProjectLock first;
    ASSERT_EQ(first.Take(project, error), ProjectLock::Result::kTaken) << error;
    EXPECT_TRUE(fs::exists(dir.File("site.lock")));

    ProjectLock second;
    EXPECT_EQ(second.Take(project, error), ProjectLock::Result::kHeldElsewhere);
    EXPECT_EQ(error, "the project is being downloaded by another program");
    EXPECT_FALSE(second.Held());
    ProjectLock other;  // another project in the same folder
    EXPECT_EQ(other.Take(dir.File("other.qvp"), error), ProjectLock::Result::kTaken);
    // The same project named through a link, or through a linked folder.
    std::ofstream(project) << "project";
    fs::create_symlink(project, dir.File("alias.qvp"));
    fs::create_directory_symlink(dir.Path(), dir.File("folder"));
    for (const std::string& alias : {dir.File("alias.qvp"), dir.File("folder/site.qvp")}) {
        EXPECT_EQ(second.Take(alias, error), ProjectLock::Result::kHeldElsewhere) << alias;
    }

    ProjectLock moved = std::move(first);
    EXPECT_EQ(second.Take(project, error), ProjectLock::Result::kHeldElsewhere);
    moved.Release();
    EXPECT_FALSE(fs::exists(dir.File("site.lock")));
    EXPECT_EQ(second.Take(project, error), ProjectLock::Result::kTaken) << error;
}

TEST(ProjectLock, ADeadHolderLetsGo) {
    TempDir dir;
    const std::string project = dir.File("site.qvp");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::string error;
        ProjectLock lock;
        const bool taken = lock.Take(project, error) == ProjectLock::Result::kTaken;
        _exit(taken ? 0 : 1);  // killed, as it were: the lock file stays
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(fs::exists(dir.File("site.lock")));
    std::string error;
    ProjectLock lock;
    EXPECT_EQ(lock.Take(project, error), ProjectLock::Result::kTaken) << error;
}

TEST(ProjectLock, NeverFollowsALinkOrMakesFolders) {
    TempDir dir;
    std::ofstream(dir.File("target.txt")) << "kept";
    fs::create_symlink(dir.File("target.txt"), dir.File("site.lock"));
    std::string error;
    ProjectLock lock;
    EXPECT_EQ(lock.Take(dir.File("site.qvp"), error), ProjectLock::Result::kFailed);
    EXPECT_NE(error.find("site.lock"), std::string::npos) << error;
    EXPECT_EQ(lock.Take(dir.File("missing/site.qvp"), error), ProjectLock::Result::kFailed);
    EXPECT_FALSE(fs::exists(dir.File("missing")));
    std::ifstream in(dir.File("target.txt"));
    std::string text;
    in >> text;
    EXPECT_EQ(text, "kept");
}

}  // namespace
}  // namespace qv::test

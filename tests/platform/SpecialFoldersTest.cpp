/*
 * Checks that the data, documents, URL cache and program folders resolve under the test
 * environment's XDG and HOME settings, and that asking for the data folder leaves it existing.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/SpecialFolders.h"

namespace qv {
namespace {

TEST(SpecialFolders, DataFolderIsCreatedInTheUsersDataFolder) {
    const std::string data = DataFolder();
    ASSERT_FALSE(data.empty());
    // The data folder is XDG_DATA_HOME with one fixed subfolder added.
    EXPECT_EQ(data, std::string(std::getenv("XDG_DATA_HOME")) + "/_qv_pro");
    EXPECT_TRUE(std::filesystem::is_directory(data));
}

TEST(SpecialFolders, FoldersAreUnderTheTestHome) {
    const std::string home = std::getenv("HOME");
    // rfind(home, 0) returns 0 only when the path starts with home.
    EXPECT_EQ(DocumentsFolder().rfind(home, 0), 0u) << DocumentsFolder();
    EXPECT_EQ(UrlCacheFolder().rfind(home, 0), 0u) << UrlCacheFolder();
    EXPECT_TRUE(std::filesystem::exists(ProgramFolder() + "/platform_tests"));
}

}  // namespace
}  // namespace qv

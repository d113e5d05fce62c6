// Test entry point: every test binary runs with its own empty home, config,
// data and cache folders and without a session bus, so that nothing a test does
// reaches the user's real settings, secrets or files. The only bus a test may
// see is a private one that its wrapper started (QV_TEST_PRIVATE_BUS=1).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "qvtest-XXXXXX").string();
    const char* root = mkdtemp(pattern.data());
    if (!root) {
        return 2;
    }
    const fs::path home(root);
    for (const char* sub : {"config", "data", "cache", "docs"}) {
        fs::create_directories(home / sub);
    }
    setenv("HOME", root, 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    setenv("XDG_DOCUMENTS_DIR", (home / "docs").c_str(), 1);
    const char* privateBus = std::getenv("QV_TEST_PRIVATE_BUS");
    if (!privateBus || std::string(privateBus) != "1") {
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }

    testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    std::error_code ec;
    fs::remove_all(home, ec);
    return rc;
}

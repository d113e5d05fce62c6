/*
 * Tests the scrambler, the file-based secret store, and how a store is chosen and placed. The
 * scrambler is checked as its own inverse on random input, for printable output, and for its
 * 1040-character limit. The file store is checked for round trips across instances, owner-only
 * permissions, values kept out of the clear, and making its folder. OpenSecretStore is checked for
 * falling back to a file when no secret service runs, and SecretFileBeside for naming the secret
 * file after the settings file.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <random>
#include <sstream>

#include "platform/Scrambler.h"
#include "platform/SecretStore.h"
#include "platform/SettingsStore.h"
#include "support/TempDir.h"

namespace qv {
namespace {

// The fixed seed gives the same 200 strings on every run, each up to 1199 bytes, so lengths past
// the 1040-character limit are covered too.
TEST(Scrambler, IsItsOwnInverseAndKeepsTheLength) {
    std::mt19937 rng(12345);
    for (int round = 0; round < 200; ++round) {
        std::string text(rng() % 1200, '\0');
        for (char& c : text) {
            c = static_cast<char>(rng() % 256);
        }
        const std::string scrambled = Scramble(text);
        ASSERT_EQ(scrambled.size(), text.size());
        ASSERT_EQ(Scramble(scrambled), text);
    }
}

TEST(Scrambler, HidesPrintableTextAndWorksOnAtMost1040Characters) {
    const std::string password = "correct horse battery staple";
    const std::string scrambled = Scramble(password);
    EXPECT_NE(scrambled, password);
    for (char c : scrambled) {
        // Printable input must map to printable output, so a scrambled value can sit in a text
        // file.
        EXPECT_TRUE(c >= 0x20 && c <= 0x7E);
    }
    const std::string longText(1100, 'a');
    const std::string longScrambled = Scramble(longText);
    // With 1100 'a's, only the first 1040 are scrambled, so the last 60 come back as they were.
    EXPECT_EQ(longScrambled.substr(1040), std::string(60, 'a'));
    // Bytes outside printable ASCII stay as they are, so UTF-8 stays UTF-8.
    const std::string utf8 =
        "gr\xC3\xBC\xC3\x9F"
        "e";
    const std::string utf8Scrambled = Scramble(utf8);
    // Indexes 2 to 5 hold the four bytes outside printable ASCII in utf8, and each must be left as
    // it is.
    for (std::size_t i = 2; i < 6; ++i) {
        EXPECT_EQ(utf8Scrambled[i], utf8[i]);
    }
}

TEST(FileSecretStore, RoundTripOwnerOnlyAndNotInTheClear) {
    test::TempDir dir;
    const std::string path = dir.File("secrets");
    FileSecretStore store(path);
    std::string value = "unchanged";
    // Reading from a store whose file does not exist yet succeeds and overwrites the caller's
    // value with an empty one.
    ASSERT_TRUE(store.Read("ProxyPassword", value));
    EXPECT_EQ(value, "");

    // The value mixes percent, equals, line breaks, a control byte and non-ASCII bytes, so
    // whatever escaping the file uses must round-trip all of them.
    const std::string tricky = "p%ss=word\nwith\rlines\x01 and ümlauts";
    ASSERT_TRUE(store.Write("ProxyPassword", tricky));
    ASSERT_TRUE(store.Write("RasUserPsw", "dialup"));
    ASSERT_TRUE(store.Read("ProxyPassword", value));
    EXPECT_EQ(value, tricky);
    // A second instance on the same path reads what the first wrote, so the values live in the
    // file and not only in memory.
    ASSERT_TRUE(FileSecretStore(path).Read("RasUserPsw", value));
    EXPECT_EQ(value, "dialup");

    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Only the owner's read and write bits may be set.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream in(path);
    std::stringstream content;
    content << in.rdbuf();
    // Neither value may appear as plain text anywhere in the file's bytes.
    EXPECT_EQ(content.str().find("dialup"), std::string::npos);
    EXPECT_EQ(content.str().find("lines"), std::string::npos);

    // Writing an empty value for one key must leave the other key's value untouched.
    ASSERT_TRUE(store.Write("RasUserPsw", ""));
    ASSERT_TRUE(store.Read("RasUserPsw", value));
    EXPECT_EQ(value, "");
    ASSERT_TRUE(store.Read("ProxyPassword", value));
    EXPECT_EQ(value, tricky);
}

// A folder that is missing is made; one that cannot be (its place is a
// file) makes the write fail.
TEST(FileSecretStore, MakesItsFolderOrFails) {
    test::TempDir dir;
    FileSecretStore made(dir.File("new/sub/secrets"));
    EXPECT_TRUE(made.Write("ProxyPassword", "x"));
    std::string back;
    EXPECT_TRUE(made.Read("ProxyPassword", back));
    EXPECT_EQ(back, "x");
    std::ofstream(dir.File("plain")) << "a file";
    // Here the parent of the secrets path is a regular file, so the folder cannot be made.
    FileSecretStore blocked(dir.File("plain/secrets"));
    EXPECT_FALSE(blocked.Write("ProxyPassword", "x"));
}

TEST(SecretStore, WithoutASecretServiceUsesTheFile) {
    test::TempDir dir;
    auto store = OpenSecretStore(dir.File("secrets"));
    ASSERT_TRUE(store);
    auto* file = dynamic_cast<FileSecretStore*>(store.get());
    ASSERT_NE(file, nullptr);
    // Path reports exactly the path that was passed in.
    EXPECT_EQ(file->Path(), dir.File("secrets"));
}

TEST(SecretStore, SecretFileSitsBesideTheSettingsFile) {
    test::TempDir dir;
    const auto store = OpenSettingsStore(QString::fromStdString(dir.File("Quarvel_PRO.ini")));
    // The secret file keeps the settings file's folder and stem; only the extension becomes
    // ".secrets".
    EXPECT_EQ(SecretFileBeside(*store), dir.File("Quarvel_PRO.secrets"));
    // The user's own store lies under the (test) configuration folder.
    const auto user = OpenSettingsStore();
    // OpenSettingsStore with no path opens the user's own store; getenv returns null unless the
    // test environment sets XDG_CONFIG_HOME.
    EXPECT_EQ(SecretFileBeside(*user),
              std::string(std::getenv("XDG_CONFIG_HOME")) + "/Orlenby/Quarvel_PRO.secrets");
}

}  // namespace
}  // namespace qv

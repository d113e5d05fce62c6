// Runs on a private session bus with a secret service of its own (see
// with_private_keyring.sh); skipped when the wrapper cannot provide one.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "platform/SecretStore.h"
#include "support/TempDir.h"

namespace qv {
namespace {

TEST(KeychainSecretStore, UsedWhenASecretServiceRuns) {
    int argc = 1;
    char name[] = "keychain_tests";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);

    test::TempDir dir;
    auto store = OpenSecretStore(dir.File("fallback.secrets"));
    ASSERT_TRUE(store);
    EXPECT_EQ(dynamic_cast<FileSecretStore*>(store.get()), nullptr);

    std::string value;
    ASSERT_TRUE(store->Write("ProxyPassword", "s3cret"));
    ASSERT_TRUE(store->Read("ProxyPassword", value));
    EXPECT_EQ(value, "s3cret");
    ASSERT_TRUE(store->Write("ProxyPassword", ""));
    ASSERT_TRUE(store->Read("ProxyPassword", value));
    EXPECT_EQ(value, "");
    EXPECT_FALSE(std::filesystem::exists(dir.File("fallback.secrets")));
}

}  // namespace
}  // namespace qv

// Requests and where they go: redirects through the tree and the scope, the
// credentials and the referrer only where they belong, headers, forms, cookies.
#include <filesystem>
#include <fstream>

#include "engine/TransferTestSupport.h"

namespace qv::test {
namespace {

TEST_F(TransferTest, RedirectsFollowUpToTenDeep) {
    Fetcher inet(session_);
    std::string path;
    FetchResult r = Fetch(inet, http_ + "/redirect/3", path);
    ASSERT_TRUE(r.success) << observer_.AllLogs();
    EXPECT_EQ(ReadFile(path), "<html>end</html>");

    path.clear();
    r = Fetch(inet, http_ + "/redirect/10", path);
    EXPECT_TRUE(r.success) << observer_.AllLogs();

    observer_.Clear();
    path.clear();
    r = Fetch(inet, http_ + "/redirect/11", path);
    EXPECT_FALSE(r.success);
    EXPECT_FALSE(r.retryWanted);
    EXPECT_NE(observer_.AllLogs().find("(HTTP code 301)"), std::string::npos);

    // A 302 with "Allow to redirect" off is neither followed nor retried.
    session_.options.redirect = 0;
    path.clear();
    r = Fetch(inet, http_ + "/redirect/1?code=302", path);
    EXPECT_FALSE(r.success);
    EXPECT_FALSE(r.retryWanted);
    session_.options.redirect = 1;
    path.clear();
    EXPECT_TRUE(Fetch(inet, http_ + "/redirect/1?code=302", path).success);
}

TEST_F(TransferTest, RedirectsGoThroughTheTreeAndTheScope) {
    Fetcher inet(session_);
    ContentsNode* node = tree_.AddPageNode(tree_.Root());
    tree_.SetUrl(node, http_ + "/redirect-to?to=%2Fredirect%2F0");
    node->SetFileType(kGroupHtml);
    FetchRequest request;
    request.address = node->Url();
    request.node = node;
    std::string path = LocalPathFor(request.address);
    const std::string linked = path;
    FetchResult r = inet.Fetch(request, path);
    ASSERT_TRUE(r.success) << observer_.AllLogs() << inet.ErrorCode();
    EXPECT_EQ(node->Url(), http_ + "/redirect/0");
    EXPECT_EQ(node->Mark(), kMarkChanged);  // root-relative location
    // The node keeps the name of the address that was linked (named by its
    // content type), so links converted before the redirect still lead to it.
    EXPECT_TRUE(path.starts_with(linked)) << path;
    EXPECT_TRUE(std::filesystem::exists(NativePath(path))) << path;

    // Another page node whose address redirects to /redirect/0, made the request's.
    const auto redirecting = [&](const std::string& tag) {
        ContentsNode* n = tree_.AddPageNode(tree_.Root());
        tree_.SetUrl(n, http_ + "/redirect-to?to=%2Fredirect%2F0&" + tag);
        n->SetFileType(kGroupHtml);
        request.node = n;
        request.address = n->Url();
        return n;
    };

    // Another node has the target already: this node keeps its address and its
    // own name, and gets its own copy.
    ContentsNode* second = redirecting("again=1");
    std::string secondPath = LocalPathFor(request.address);
    const std::string before = secondPath;
    observer_.Clear();
    r = inet.Fetch(request, secondPath);
    EXPECT_TRUE(r.success);
    EXPECT_TRUE(secondPath.starts_with(before)) << secondPath;
    EXPECT_TRUE(std::filesystem::exists(NativePath(secondPath))) << secondPath;
    EXPECT_EQ(second->Url(), http_ + "/redirect-to?to=%2Fredirect%2F0&again=1");

    // Another node has saved the target's page: this one leads on to that copy
    // (a name a browser would misread is escaped) and nothing more is fetched.
    // One whose address differs only in case may be another page: no leading on.
    tree_.SetLocalPath(node, path);
    tree_.SetStatus(node, kDownloaded);
    tree_.SetUrl(node, http_ + "/Redirect/0");
    redirecting("cased=1");
    std::string casedPath = LocalPathFor(request.address);
    r = inet.Fetch(request, casedPath);
    EXPECT_TRUE(r.success);
    EXPECT_FALSE(r.leadsOn);
    tree_.SetUrl(node, http_ + "/redirect/0");

    ContentsNode* third = redirecting("third=1");
    std::string thirdPath = LocalPathFor(request.address);
    const std::string folder = thirdPath.substr(0, thirdPath.find_last_of('\\'));
    tree_.SetLocalPath(node, folder + "\\sub\\a\"b&c d.htm");
    tree_.SetStatus(node, kDownloaded);
    r = inet.Fetch(request, thirdPath);
    EXPECT_TRUE(r.success);
    EXPECT_TRUE(r.leadsOn);
    EXPECT_EQ(inet.Size(), std::filesystem::file_size(NativePath(thirdPath)));
    std::ifstream in(NativePath(thirdPath), std::ios::binary);
    const std::string page(std::istreambuf_iterator<char>(in), {});
    EXPECT_NE(page.find("content=\"0; url=sub/a%22b%26c%20d.htm\""), std::string::npos) << page;
    EXPECT_NE(page.find("<a href=\"sub/a%22b%26c%20d.htm\">"), std::string::npos) << page;
    EXPECT_EQ(third->Url(), http_ + "/redirect-to?to=%2Fredirect%2F0&third=1");

    // A location too long to be kept: cut short it would be another address.
    observer_.Clear();
    std::string longPath;
    r = Fetch(inet, http_ + "/redirect-to?to=%2F" + std::string(1100, 'a') + ".htm", longPath);
    EXPECT_FALSE(r.success);
    EXPECT_FALSE(r.retryWanted);
    EXPECT_NE(observer_.AllLogs().find("Redirect address too long"), std::string::npos)
        << observer_.AllLogs();

    // Out of scope: another server.
    observer_.Clear();
    const std::string away = "http://localhost:" + std::to_string(Servers().http) + "/redirect/0";
    std::string awayPath;
    r = Fetch(inet, http_ + "/redirect-to?to=" + away, awayPath);
    EXPECT_FALSE(r.success);
    EXPECT_EQ(inet.ErrorCode(), kErrNotDownloaded);
    EXPECT_EQ(observer_.AllLogs(), " Error ('Url wasn't downloaded') - '" + away + "'\n");
}

TEST_F(TransferTest, RedirectsOf303307And308) {
    struct Case {
        std::string path;
        int redirect;  // the "Allow to redirect" option
        bool followed;
        std::string content;  // of the saved file
    };
    const Case cases[] = {
        {"/redirect/1?code=303", 1, true, "<html>end</html>"},
        {"/redirect/1?code=307", 1, true, "<html>end</html>"},
        {"/redirect/1?code=308", 1, true, "<html>end</html>"},
        {"/redirect/1?code=303", 0, false, ""},
        {"/redirect/1?code=307", 0, false, ""},
        {"/redirect/1?code=308", 0, true, "<html>end</html>"},  // permanent, as 301
        // A form: 307 and 308 post it again, 303 asks with GET.
        {"/redirect-to?code=307&to=%2Fecho?qvpost.a=1&b=2", 1, true, "BODY a=1&b=2"},
        {"/redirect-to?code=308&to=%2Fecho?qvpost.a=1&b=2", 1, true, "BODY a=1&b=2"},
        {"/redirect-to?code=303&to=%2Fecho%3Fget%3D1?qvpost.a=1&b=2", 1, true, "GET /echo?get=1"},
    };
    Fetcher inet(session_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " " + std::to_string(c.redirect));
        session_.options.redirect = c.redirect;
        observer_.Clear();
        std::string path;
        const FetchResult r = Fetch(inet, http_ + c.path, path, false);
        EXPECT_EQ(r.success, c.followed) << observer_.AllLogs() << inet.HttpStatus();
        EXPECT_FALSE(r.retryWanted);
        if (c.followed) {
            EXPECT_NE(ReadFile(path).find(c.content), std::string::npos) << ReadFile(path);
        } else {
            EXPECT_NE(observer_.AllLogs().find("(HTTP code 30"), std::string::npos);
        }
    }
    session_.options.redirect = 1;
}

TEST_F(TransferTest, AuthenticationOnlyToTheProjectSite) {
    Fetcher inet(session_);
    std::string path;
    EXPECT_FALSE(Fetch(inet, http_ + "/auth/a", path).success);  // no credentials
    EXPECT_EQ(inet.HttpStatus(), 401);

    settings_.userId = "joe";
    settings_.password = "secret";
    path.clear();
    ASSERT_TRUE(Fetch(inet, http_ + "/auth/a", path).success) << observer_.AllLogs();
    EXPECT_EQ(ReadFile(path), "<html>welcome</html>");

    // Another host asking for a password gets none.
    session_.credentialHosts = {"example.test"};
    path.clear();
    const FetchResult r = Fetch(inet, http_ + "/auth/b", path);
    EXPECT_FALSE(r.success);
    EXPECT_FALSE(r.retryWanted);
    EXPECT_EQ(inet.HttpStatus(), 401);
}

TEST_F(TransferTest, ProxyWithCredentials) {
    session_.options.connType = 0;
    session_.options.useProxy = 1;
    session_.options.proxyHost = "127.0.0.1";
    session_.options.proxyPort = Servers().proxy;
    Fetcher inet(session_);
    std::string path;
    FetchResult r = Fetch(inet, http_ + "/echo", path);
    EXPECT_FALSE(r.success);
    EXPECT_FALSE(r.retryWanted);
    EXPECT_EQ(inet.HttpStatus(), 407);

    session_.options.proxyUser = "puser";
    session_.options.proxyPassword = "ppass";
    path.clear();
    r = Fetch(inet, http_ + "/echo", path);
    ASSERT_TRUE(r.success) << observer_.AllLogs();
    EXPECT_NE(ReadFile(path).find("Via: 1.1 qvproxy"), std::string::npos);
    // The proxy's password is not the site's.
    EXPECT_EQ(ReadFile(path).find("Authorization"), std::string::npos);
}

TEST_F(TransferTest, RequestHeadersAgentAndPost) {
    settings_.agentType = 11;
    Fetcher inet(session_);
    FetchRequest request;
    request.address = http_ + "/echo";
    request.referrer = http_ + "/from.htm";
    std::string path = LocalPathFor(request.address);
    ASSERT_TRUE(inet.Fetch(request, path).success);
    const std::string echo = ReadFile(path);
    EXPECT_NE(echo.find("GET /echo"), std::string::npos);
    EXPECT_NE(echo.find("User-Agent: Mozilla/4.0"), std::string::npos);
    EXPECT_NE(echo.find("Accept: */*"), std::string::npos);
    EXPECT_NE(echo.find("Cache-Control: no-cache"), std::string::npos);
    EXPECT_NE(echo.find("Referer: " + http_ + "/from.htm"), std::string::npos);

    bool incomplete = true;
    std::string postPath;
    ASSERT_TRUE(Fetch(inet, http_ + "/echo?qvpost.a=1&b=2", postPath, true, &incomplete).success);
    EXPECT_FALSE(incomplete);
    const std::string posted = ReadFile(postPath);
    EXPECT_NE(posted.find("POST /echo\n"), std::string::npos) << posted;
    EXPECT_NE(posted.find("BODY a=1&b=2"), std::string::npos) << posted;
}

TEST_F(TransferTest, LoginCookieServesTheOtherWorkers) {
    Fetcher first(session_), second(session_);
    std::string path;
    EXPECT_FALSE(Fetch(second, http_ + "/private", path).success);
    path.clear();
    ASSERT_TRUE(Fetch(first, http_ + "/login?qvlogin.user=joe&pass=secret", path).success);
    path.clear();
    ASSERT_TRUE(Fetch(second, http_ + "/private", path).success) << observer_.AllLogs();
    EXPECT_EQ(ReadFile(path), "<html>private</html>");
}

TEST_F(TransferTest, NoPasswordInAReferer) {
    const std::string here = http_.substr(7);  // 127.0.0.1:port
    struct Case {
        std::string referrer;
        std::string sent;  // the Referer line, empty for none
    };
    const Case cases[] = {
        {"http://bob:s3cretPW@" + here + "/from.htm", "Referer: http://" + here + "/from.htm"},
        {"http://" + here + "/do.php?qvlogin.user=bob&pw=s3cretPW",
         "Referer: http://" + here + "/do.php"},
        {"http://" + here + "/f.php?qvpost.pw=s3cretPW", "Referer: http://" + here + "/f.php"},
        {"http://bob:s3cretPW@other.test/from.htm", ""},
        {"http://other.test/do.php?qvlogin.user=bob&pw=s3cretPW", ""},
        {"http://other.test/plain.htm", "Referer: http://other.test/plain.htm"},
    };
    Fetcher inet(session_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.referrer);
        FetchRequest request;
        request.address = http_ + "/echo";
        request.referrer = c.referrer;
        std::string path = LocalPathFor(request.address);
        ASSERT_TRUE(inet.Fetch(request, path).success);
        const std::string echo = ReadFile(path);
        EXPECT_EQ(echo.find("s3cretPW"), std::string::npos) << echo;
        if (c.sent.empty()) {
            EXPECT_EQ(echo.find("Referer"), std::string::npos) << echo;
        } else {
            EXPECT_NE(echo.find(c.sent + "\n"), std::string::npos) << echo;
        }
    }
}

}  // namespace
}  // namespace qv::test

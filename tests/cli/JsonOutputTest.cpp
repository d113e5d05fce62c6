// quarvel-cli's JSON output: the string escaper, a tree of hostile addresses,
// and a downloaded project, each read back by Python's json module.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "cli/Cli.h"
#include "cli/JsonOutput.h"
#include "contents/ContentsTree.h"
#include "engine/FetchCodes.h"
#include "project/LocalPath.h"
#include "support/TempDir.h"
#include "support/TestServers.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

const std::string kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Gives two lowercase hex digits per byte, high nibble first, so "\xC3" becomes "c3"; failure
// messages and expected.txt use it so that any byte, NUL and tabs included, stays readable and
// fits a tab-separated row.
std::string Hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const char c : bytes) {
        // The cast to unsigned char keeps bytes above 0x7F from being sign-extended, so 0xFF
        // shifts to index 15 rather than a negative index.
        hex += kDigits[static_cast<unsigned char>(c) >> 4];
        hex += kDigits[static_cast<unsigned char>(c) & 0xF];
    }
    return hex;
}

// Runs check_json.py; what it found wrong, or empty.
std::string CheckWithPython(const std::string& args) {
    // The script's stderr is merged into its stdout so its complaint ends up in the returned text,
    // and timeout stops a hung run after 120 seconds; args go into the shell line as given, so
    // callers wrap paths in single quotes themselves.
    const std::string command =
        "timeout 120 /usr/bin/python3 '" QV_CLI_TESTS_DIR "/check_json.py' " + args + " 2>&1";
    // Giving pclose as the deleter closes the pipe on the early return as well.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) {
        return "cannot run " + command;
    }
    std::string output;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) {
        output.append(buffer, n);
    }
    // release() hands the pipe over before the explicit pclose, so the deleter does not close it a
    // second time; a non-zero status from the script or from timeout returns everything the script
    // printed.
    const int status = pclose(pipe.release());
    return status == 0 ? std::string() : "check_json.py: " + output;
}

void WriteFile(const fs::path& path, const std::string& text) {
    // Binary mode keeps the bytes unchanged, and the temporary stream is flushed and closed at the
    // end of the statement, before the file is read.
    std::ofstream(path, std::ios::binary) << text;
}

// Each case pairs raw input bytes with the exact JSON literal expected, surrounding quotes
// included.
TEST(JsonString, HostileTexts) {
    const std::string R = kReplacement;
    const struct {
        std::string text;
        std::string json;
    } cases[] = {
        {"", R"("")"},
        {"plain </script> text", R"("plain </script> text")"},
        {R"(say "hi" \ C:\dir\)", R"("say \"hi\" \\ C:\\dir\\")"},
        {"\n\r\t\b\f", R"("\n\r\t\u0008\u000c")"},
        {std::string("a\0b", 3), R"("a\u0000b")"},
        {"\x1b[31mred\x7f\x1f", R"("\u001b[31mred\u007f\u001f")"},
        // Valid UTF-8 as it is: two, three and four bytes, the line separator,
        // the last code point.
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xE2\x80\xA8 \xF4\x8F\xBF\xBF",
         "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xE2\x80\xA8 \xF4\x8F\xBF\xBF\""},
        // One U+FFFD per ill-formed piece, as Python decodes with "replace".
        {"\xFF", "\"" + R + "\""},
        {"a\x80z", "\"a" + R + "z\""},
        {"\xC3", "\"" + R + "\""},
        {"\xC3(", "\"" + R + "(\""},
        {"\xE2\x82", "\"" + R + "\""},
        {"\xE2\x82\"", "\"" + R + "\\\"\""},
        {"\xF0\x9F\x98!", "\"" + R + "!\""},
        {"\xC0\xAF", "\"" + R + R + "\""},                  // overlong
        {"\xE0\x80\xAF", "\"" + R + R + R + "\""},          // overlong
        {"\xED\xA0\x80", "\"" + R + R + R + "\""},          // a surrogate
        {"\xF4\x90\x80\x80", "\"" + R + R + R + R + "\""},  // past U+10FFFF
        {"\xF8\x88\x80\x80\x80", "\"" + R + R + R + R + R + "\""},
    };
    for (const auto& c : cases) {
        // Starting from "x" checks that AppendJsonString appends to what the string already holds
        // and does not replace it.
        std::string json = "x";
        AppendJsonString(json, c.text);
        // The input is shown in hex because the raw text may hold control bytes or invalid UTF-8.
        EXPECT_EQ(json, "x" + c.json) << Hex(c.text);
    }
}

// A tree built here, with addresses and paths of any bytes and every kind of
// reason, read back by Python in the order and with the parents of --tree.
TEST(JsonTree, HostileAddressesAndReasons) {
    // The secret appears twice in the last address, once as the password and once as a query
    // value, so the masked output must hide both.
    const std::string secret = "s3cretPW";
    const struct {
        int parent;  // index in this table, -1 under the root
        std::string address;
        std::string path;  // internal form
        int status;
        int detail;
        const char* reason;  // nullptr: none
    } cases[] = {
        {-1, "http://h.test/plain.htm", "\\copy\\plain.htm", kDownloaded, 0, nullptr},
        {0, R"(http://h.test/"quote"\back\slash)", "\\copy\\q\"b.htm", kError, 404,
         "HTTP code 404"},
        {0, "http://h.test/ctl\x01\x1b[2J\x7f\t\r\n", "\\copy\\c\x01\x1f.htm", kError,
         kIncompleteDownload, "Incomplete download"},
        {2, "http://h.test/caf\xC3\xA9/\xE2\x82\xAC\xF0\x9F\x98\x80\xE2\x80\xA8",
         "\\copy\\caf\xC3\xA9.htm", kFilteredOut, kReasonUrlFilter, "URL Filter"},
        {0, "http://h.test/\xFF\xC0\xAF\xED\xA0\x80\xE2\x82/\xF0\x9F\x98",
         "\\copy\\\xFE\x80\xE2.htm", kError, kErrCantSave, "Can't save file"},
        {-1, std::string("http://h.test/nul\0x", 19), "", kError, 7, "Couldn't connect to server"},
        {5, "http://h.test/failed", "", kError, 0, nullptr},
        {-1, "http://bob:" + secret + "@h.test/login?qvlogin.user=al&pass=" + secret, "", kPending,
         0, nullptr},
    };
    // nodes is indexed like cases, so a row's parent must come earlier in the table for
    // nodes[c.parent] to exist when the row is added.
    ContentsTree tree;
    ContentsNode* root = tree.CreateRoot("hostile");
    std::vector<ContentsNode*> nodes;
    for (const auto& c : cases) {
        ContentsNode* n = tree.AddFileNode(c.parent < 0 ? root : nodes[std::size_t(c.parent)]);
        ASSERT_NE(n, nullptr);
        tree.SetTexts(n, c.address, c.path, "");
        tree.SetStatus(n, c.status);
        tree.SetStatusDetail(n, c.detail);
        n->level = 1;
        nodes.push_back(n);
    }
    // Maps each node other than the root to its position in the walk NextPreOrder makes; the
    // expected rows are placed by these positions, and parent references use them.
    std::map<const ContentsNode*, std::size_t> order;
    for (ContentsNode* n = root; n; n = ContentsTree::NextPreOrder(n, root)) {
        if (n != root) {
            order.emplace(n, order.size());
        }
    }
    std::vector<std::string> expected(order.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const ContentsNode* n = nodes[i];
        // Each row has six tab-separated fields: address and native path in hex, status text, then
        // detail and reason (both empty when the table gives no reason), then the parent's
        // position (empty for a node directly under the root).
        expected[order.at(n)] = Hex(cases[i].address) + '\t' + Hex(NativePath(cases[i].path)) +
                                '\t' + n->StatusText() + '\t' +
                                (cases[i].reason ? std::to_string(cases[i].detail) : "") + '\t' +
                                (cases[i].reason ? cases[i].reason : "") + '\t' +
                                (n->Parent() == root ? "" : std::to_string(order.at(n->Parent())));
    }
    std::ostringstream shown, masked;
    // The third argument chooses whether secrets are shown; check_json.py reads only the shown
    // form, and the masked form is checked below only for the secret.
    PrintTreeJson(tree, shown, true);
    PrintTreeJson(tree, masked, false);

    const test::TempDir dir;
    std::string rows;
    for (const std::string& row : expected) {
        rows += row + '\n';
    }
    WriteFile(dir.Path() / "expected.txt", rows);
    WriteFile(dir.Path() / "tree.json", shown.str());
    EXPECT_EQ(
        CheckWithPython("tree '" + dir.File("tree.json") + "' '" + dir.File("expected.txt") + "'"),
        "");

    EXPECT_NE(shown.str().find(secret), std::string::npos);
    // The masked output must lose every copy of the secret, yet keep the user name and the query
    // keys, with *** in place of each value.
    EXPECT_EQ(masked.str().find(secret), std::string::npos) << masked.str();
    EXPECT_NE(masked.str().find("bob:***@h.test/login?qvlogin.user=***&pass=***"),
              std::string::npos)
        << masked.str();
}

// Run saves stderr in err_ and, when a file name is given, writes stdout to that file in dir_, so
// check_json.py can later read every output from one folder.
class JsonCliTest : public testing::Test {
  protected:
    int Run(std::vector<std::string> args, const char* file = nullptr) {
        std::ostringstream out, err;
        // none_ is an interrupt counter fixed at zero, so no run is ever interrupted.
        const int status = RunCli(args, out, err, none_);
        err_ = err.str();
        if (file) {
            WriteFile(dir_.Path() / file, out.str());
        }
        return status;
    }
    static inline const std::atomic<int> none_{0};
    test::TempDir dir_;
    std::string err_;
};

// A downloaded project's --tree and --info as JSON hold what their text forms
// hold, passwords masked unless asked for.
TEST_F(JsonCliTest, ProjectAgreesWithTheTextForms) {
    const std::string addressSecret = "s3cretPW";
    const std::string projectSecret = "pr0jectPW";
    const std::string address = "http://bob:" + addressSecret +
                                "@127.0.0.1:" + std::to_string(test::Servers().http) +
                                "/site/index.htm";
    // The project file lives in the temporary folder, and later runs name it as their first
    // argument to read the finished download.
    const std::string project = dir_.File("site.qvp");
    // The download prints nothing but its tree.
    ASSERT_EQ(
        Run({"-o", dir_.File("copy"), "-p", project, "--set", "QV_THREADS=3", "--set",
             "QV_PASSWORD=" + projectSecret, "--set", R"(QV_URL_FILTER=0 15 "" "/nothing/" "")",
             "--set", R"(QV_FILE_EXT=64 1 "qvx" 10 -1)", "--tree", "--json", address},
            "download.json"),
        kExitFailedFiles)
        << err_;
    // Each entry saves the stdout of one run to its own file, with the flags in different orders;
    // only the last one shows secrets.
    const struct {
        const char* file;
        std::vector<std::string> args;
    } outputs[] = {
        {"tree.txt", {"--tree"}},
        {"info.txt", {"--info"}},
        {"tree.json", {"--tree", "--json"}},
        {"info.json", {"--json", "--info"}},
        {"both.json", {"--info", "--tree", "--json"}},
        {"shown.json", {"--info", "--json", "--tree", "--show-secrets"}},
    };
    for (const auto& o : outputs) {
        std::vector<std::string> args = {project};
        args.insert(args.end(), o.args.begin(), o.args.end());
        EXPECT_EQ(Run(args, o.file), kExitCompleted) << o.file << ": " << err_;
    }
    // The script gets the folder holding all the outputs and both secrets, and must print nothing
    // and exit with zero.
    EXPECT_EQ(CheckWithPython("project '" + dir_.Path().string() + "' " + addressSecret + " " +
                              projectSecret),
              "");

    // --json without --info, --tree, --check or --changes is rejected as bad arguments with this
    // message.
    EXPECT_EQ(Run({project, "--json"}), kExitBadArguments);
    EXPECT_NE(err_.find("--json changes what --info, --tree, --check and --changes print"),
              std::string::npos)
        << err_;
}

}  // namespace
}  // namespace qv

// Dial-up over nmcli with a stand-in that plays NetworkManager: no dial
// without a dial-up connection type or profile, a connected profile not
// dialled again, the password only in a file only the user can read, and
// nmcli's refusal and absence as the dialer's error.
#include "app/Dialer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/ProgramOptions.h"

namespace qv {
namespace {

class FakeNmcli : public CommandRunner {
  public:
    bool installed = true;
    std::string profiles = "Home Wi-Fi:802-11-wireless\nMobile\\: SIM:gsm\nDSL:pppoe\n";
    std::string active;
    bool refuse = false;
    bool broken = false;  // nmcli answers nothing but an error
    std::vector<std::vector<std::string>> calls;
    std::string secretSeen;
    unsigned secretMode = 0;

    Result Run(const std::string& program, const std::vector<std::string>& args,
               const std::string&) override {
        calls.push_back(args);
        Result r;
        r.started = installed && program == "nmcli";
        if (!r.started) {
            return r;
        }
        r.exitCode = 0;
        if (broken) {
            r.exitCode = 8;
            r.errors = "Error: NetworkManager is not running.\n";
            return r;
        }
        const auto has = [&](const char* word) {
            return std::find(args.begin(), args.end(), word) != args.end();
        };
        if (has("--active")) {
            r.output = active;
        } else if (has("NAME,TYPE")) {
            r.output = profiles;
        } else if (has("connection.type")) {
            r.output = "gsm\n";
        } else if (has("up")) {
            if (const auto f = std::find(args.begin(), args.end(), "passwd-file");
                f != args.end()) {
                std::ifstream in(*(f + 1));
                std::stringstream s;
                s << in.rdbuf();
                secretSeen = s.str();
                struct stat st {};
                stat((f + 1)->c_str(), &st);
                secretMode = st.st_mode & 0777;
            }
            std::string terse;  // the name as the terse list writes it
            for (const char c : args[3]) {
                terse += c == ':' ? std::string("\\:") : std::string(1, c);
            }
            if (profiles.find(terse + ":") == std::string::npos) {
                r.exitCode = 10;
                r.errors = "Error: unknown connection '" + args[3] + "'.\n";
            } else if (refuse) {
                r.exitCode = 4;
                r.errors = "Error: Connection activation failed: No SIM card.\nHint: ...\n";
            } else {
                active += terse + "\n";
            }
        } else if (has("down")) {
            active.clear();
        }
        return r;
    }
};

ProgramOptions DialUp(const std::string& entry) {
    ProgramOptions o;
    o.connType = 1;
    o.rasEntry = entry;
    o.rasUserPsw = "s3cret";
    return o;
}

TEST(Dialer, ConnectsAroundTheDownload) {
    FakeNmcli nm;
    Dialer dialer(nm);
    EXPECT_EQ(dialer.Entries(), (std::vector<std::string>{"Mobile: SIM", "DSL"}));
    std::string error;

    // Not a dial-up connection type: nothing is run.
    nm.calls.clear();
    ProgramOptions broadband = DialUp("Mobile: SIM");
    broadband.connType = 0;
    EXPECT_TRUE(dialer.ConnectBeforeDownload(broadband, error));
    EXPECT_TRUE(nm.calls.empty());

    // Dialled, the password in a file of mode 0600 that is gone afterwards.
    EXPECT_TRUE(dialer.ConnectBeforeDownload(DialUp("Mobile: SIM"), error)) << error;
    EXPECT_TRUE(dialer.DialedByProgram());
    EXPECT_EQ(nm.secretSeen, "gsm.password:s3cret\n");
    EXPECT_EQ(nm.secretMode, 0600u);
    std::string secretPath;
    for (const auto& call : nm.calls) {
        for (std::size_t i = 0; i < call.size(); ++i) {
            EXPECT_EQ(call[i].find("s3cret"), std::string::npos);
            if (call[i] == "passwd-file") {
                secretPath = call[i + 1];
            }
        }
    }
    ASSERT_FALSE(secretPath.empty());
    EXPECT_FALSE(std::filesystem::exists(secretPath));

    // Connected already: not dialled again; hung up after.
    const std::size_t before = nm.calls.size();
    EXPECT_TRUE(dialer.Dial("Mobile: SIM", "s3cret", error));
    EXPECT_EQ(nm.calls.size(), before + 1);  // only the look at the active ones
    EXPECT_TRUE(dialer.HangUp("Mobile: SIM", error));
    EXPECT_FALSE(dialer.Active("Mobile: SIM"));
    EXPECT_FALSE(dialer.HangUp("Mobile: SIM", error));  // not connected

    // Refused: nmcli's own reason.
    nm.refuse = true;
    EXPECT_FALSE(dialer.ConnectBeforeDownload(DialUp("DSL"), error));
    EXPECT_EQ(error, "Error: Connection activation failed: No SIM card.");

    // A connection NetworkManager does not know, and one that does not
    // answer: said, never passed over.
    nm.refuse = false;
    nm.profiles = "Home Wi-Fi:802-11-wireless\n";
    EXPECT_FALSE(dialer.ConnectBeforeDownload(DialUp("DSL"), error));
    EXPECT_EQ(error, "Error: unknown connection 'DSL'.");
    nm.broken = true;
    EXPECT_FALSE(dialer.ConnectBeforeDownload(DialUp("DSL"), error));
    EXPECT_EQ(error, "nmcli does not answer: Error: NetworkManager is not running.");
    nm.broken = false;

    // No NetworkManager.
    nm.installed = false;
    EXPECT_FALSE(dialer.ConnectBeforeDownload(DialUp("DSL"), error));
    EXPECT_EQ(error, "nmcli (NetworkManager) is not installed");
    EXPECT_TRUE(dialer.Entries().empty());
}

}  // namespace
}  // namespace qv

#include <gtest/gtest.h>

#include "app/CommandLine.h"

namespace qv {
namespace {

const std::string kProgramFolder = "/opt/quarvel";

TEST(CommandLine, QuotedPathWithBlanksAndLowerCaseSwitches) {
    const CommandLine cl =
        ParseCommandLine("\"/home/me/My Sites/site one.qvp\" -d -conv", kProgramFolder);
    EXPECT_TRUE(cl.projectGiven);
    EXPECT_EQ(cl.fileName, "/home/me/My Sites/site one.qvp");
    EXPECT_TRUE(cl.download);
    EXPECT_TRUE(cl.convert);
    EXPECT_FALSE(cl.exitAfter);
}

TEST(CommandLine, BareNameIsTakenFromTheProgramFolder) {
    const CommandLine cl = ParseCommandLine("site.qvp -E", kProgramFolder);
    EXPECT_EQ(cl.fileName, "/opt/quarvel/site.qvp");
    EXPECT_TRUE(cl.exitAfter);
    // -E acts only together with -D or -CONV.
    EXPECT_FALSE(cl.ExitWhenDone());
}

TEST(CommandLine, Rules) {
    struct Case {
        const char* text;
        std::string file;
        bool d, e, shut, disc, conv;
    };
    const Case cases[] = {
        {"", "", false, false, false, false, false},
        {"   \t  ", "", false, false, false, false, false},
        {"-D -e -Shut -DISC -CoNv", "", true, true, true, true, true},
        {"a.qvp b.qvp", "/opt/quarvel/a.qvp", false, false, false, false, false},
        {"-X", "/opt/quarvel/-X", false, false, false, false, false},
        {"\"-D\"", "/opt/quarvel/-D", false, false, false, false, false},
        {"  -d    \"x y.qvp\"   -e  ", "/opt/quarvel/x y.qvp", true, true, false, false, false},
        {"\"unterminated name", "/opt/quarvel/unterminated name", false, false, false, false,
         false},
        {"sub/../p.qvp", "/opt/quarvel/p.qvp", false, false, false, false, false},
        {"-DD", "/opt/quarvel/-DD", false, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const CommandLine cl = ParseCommandLine(c.text, kProgramFolder);
        EXPECT_EQ(cl.fileName, c.file);
        EXPECT_EQ(cl.projectGiven, !c.file.empty());
        EXPECT_EQ(cl.download, c.d);
        EXPECT_EQ(cl.exitAfter, c.e);
        EXPECT_EQ(cl.shutdown, c.shut);
        EXPECT_EQ(cl.disconnect, c.disc);
        EXPECT_EQ(cl.convert, c.conv);
    }
}

TEST(CommandLine, SwitchCombinations) {
    EXPECT_TRUE(ParseCommandLine("p -D -E", kProgramFolder).ExitWhenDone());
    EXPECT_TRUE(ParseCommandLine("p -CONV -SHUT", kProgramFolder).ShutdownWhenDone());
    EXPECT_FALSE(ParseCommandLine("p -CONV -DISC", kProgramFolder).DisconnectWhenDone());
    EXPECT_TRUE(ParseCommandLine("p -D -DISC", kProgramFolder).DisconnectWhenDone());
}

TEST(CommandLine, FileNameIsCutAt1039Characters) {
    const CommandLine cl = ParseCommandLine("/" + std::string(2000, 'a'), kProgramFolder);
    EXPECT_EQ(cl.fileName.size(), CommandLine::kMaxFileName);
}

TEST(CommandLine, ArgumentsSplitByTheShell) {
    const CommandLine cl =
        ParseArguments({"-d", "/home/me/My Sites/a b.qvp", "-conv", "other.qvp"}, kProgramFolder);
    EXPECT_EQ(cl.fileName, "/home/me/My Sites/a b.qvp");
    EXPECT_TRUE(cl.download);
    EXPECT_TRUE(cl.convert);
}

}  // namespace
}  // namespace qv

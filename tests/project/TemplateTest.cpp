/*
 * Tests for the text template format and the checks made on it. A ProjectSettings becomes lines of
 * the form key, blank, two tabs, value, each ending in CRLF, through SettingsTemplate::Text; Write
 * puts that text in a file, and Read or ReadText parse it back into a record. ReadBlockD and
 * WriteBlockD carry the trapFilter and webArchive switches in binary form. CheckSettingValue and
 * CheckTemplateText judge values and whole templates without applying them, and SettingLine builds
 * one line from a key and a typed value. Every test uses its own records and temporary folder.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>

#include "project/AgentText.h"
#include "project/ByteStream.h"
#include "project/ProjectSettings.h"
#include "project/SettingCheck.h"
#include "project/SettingsBlocks.h"
#include "project/SettingsTemplate.h"
#include "support/TempDir.h"

namespace qv {
namespace {

// Fields are moved off their defaults in many ways, so both the text layout and the full read-back
// are exercised: an extension is disabled, "htm" gets a size limit, "cab" is removed from Archive
// and "jxl" is added to Image.
TEST(Template, WriteAndReadEveryKey) {
    ProjectSettings s;
    s.singleUrl = 0;
    s.urlCount = 3;
    s.startUrls = {"http://a.test/", "http://b.test/x/", "http://c.test/"};
    s.title = "A title with blanks";
    s.userId = "joe";
    s.threads = 12;
    s.maxDiskSpace = 5368709120.0;
    s.maxFileSize = 2048;
    s.treeFileMask = 1;
    s.treeUpdate = 1;
    s.maxLevels = 9;
    s.protocols = 3;
    s.delimiter = '\t';
    s.agentType = kAgentFirefox;
    s.agentVersion = 115000;
    s.refererUrl = "http://ref.test/";
    s.urlFilters.push_back({0, 15, "ads.*", "", ""});
    s.urlFilters.push_back({1, 1, "", "docs", "*.pdf"});
    FileExtList& html = s.ExtList(kGroupHtml);
    FindEntry(html, FileExtEntry("asp"))->enabled = 0;
    html[0].hasMaxSize = 1;
    html[0].maxSize = 4096;
    std::erase_if(s.ExtList(kGroupArchive),
                  [](const FileExtEntry& e) { return e.Name() == "cab"; });
    s.ExtList(kGroupImage).push_back(FileExtEntry("jxl"));

    test::TempDir dir;
    const std::string path = dir.File("t.qvt");
    ASSERT_TRUE(SettingsTemplate::Write(path, s));
    const std::string text = SettingsTemplate::Text(s);
    // The text opens with a line of 77 slashes, a title comment, an empty comment line and a blank
    // line, each ending in CRLF.
    EXPECT_TRUE(text.starts_with(std::string(77, '/') + "\r\n// Quarvel Template\r\n//\r\n\r\n"));
    // Each start address gets its own QV_START_URL line, and text values are written in double
    // quotes.
    EXPECT_NE(text.find("QV_START_URL \t\t\"http://b.test/x/\"\r\n"), std::string::npos);
    EXPECT_NE(text.find("QV_DELIMITER \t\t\"\t\"\r\n"), std::string::npos);
    EXPECT_NE(text.find("QV_URL_FILTER \t\t1  1 \"\" \t\"docs\" \t\"*.pdf\"\r\n"),
              std::string::npos);
    // An extension line gives group, state, quoted name and, when a size limit is set, a minimum
    // of -1.000000 followed by the maximum. The "cab" entry, although removed from the Archive
    // list, is still written, with group 256 and state 2.
    EXPECT_NE(text.find("QV_FILE_EXT \t\t 1 1 \"htm\" -1.000000 4096.000000\r\n"),
              std::string::npos);
    EXPECT_NE(text.find("QV_FILE_EXT \t\t256 2 \"cab\"\r\n"), std::string::npos);
    // Start addresses come before the URL filters in the written text.
    EXPECT_LT(text.find("QV_START_URL"), text.find("QV_URL_FILTER"));

    ProjectSettings back;
    ASSERT_TRUE(SettingsTemplate::Read(path, back));
    EXPECT_EQ(back.urlCount, 3);
    EXPECT_EQ(back.singleUrl, 0);
    EXPECT_EQ(back.startUrls, s.startUrls);
    EXPECT_EQ(back.title, s.title);
    EXPECT_EQ(back.threads, 12);
    EXPECT_EQ(back.maxDiskSpace, 5368709120.0);
    EXPECT_EQ(back.treeFileMask, 1);
    EXPECT_EQ(back.protocols, 3);
    EXPECT_EQ(back.delimiter, '\t');
    EXPECT_EQ(back.agentType, kAgentFirefox);
    EXPECT_EQ(back.agentVersion, 115000);
    EXPECT_EQ(back.urlFilters, s.urlFilters);
    EXPECT_EQ(back.fileExtLists, s.fileExtLists);
    // A template written from what was read is the same template.
    EXPECT_EQ(SettingsTemplate::Text(back), text);
}

// A template may hold a password: only its owner reads it. A value with a
// double quote or a line break is written so that it reads back whole.
TEST(Template, WrittenPrivateAndReadableBack) {
    test::TempDir dir;
    const std::string path = (dir.Path() / "t.qvt").string();
    // The file already exists with every permission bit set, so the check below shows that Write
    // narrows the permissions of an existing file too.
    std::ofstream(path) << "an earlier, readable copy";
    std::filesystem::permissions(path, std::filesystem::perms::all);
    ProjectSettings s;
    s.title = "../..//etc \"q\" <b>\nnext";
    s.password = "secret";
    ASSERT_TRUE(SettingsTemplate::Write(path, s));
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    ProjectSettings back;
    ASSERT_TRUE(SettingsTemplate::Read(path, back));
    // The double quotes come back as single quotes and the line break as a blank. Slashes, dots
    // and angle brackets pass through unchanged.
    EXPECT_EQ(back.title, "../..//etc 'q' <b> next");
    EXPECT_EQ(back.password, "secret");
}

// Each agent kind from 0 to 11 goes through text and back. The version is compared only for
// versioned kinds, and the custom text only for kAgentCustom.
TEST(Template, AgentKindsComeBack) {
    for (int kind = 0; kind <= 11; ++kind) {
        ProjectSettings s;
        s.agentType = kind;
        s.agentVersion = 5100;
        s.agentCustom = "MyBot/1.0";
        ProjectSettings back;
        ASSERT_TRUE(SettingsTemplate::ReadText(SettingsTemplate::Text(s), back)) << kind;
        EXPECT_EQ(back.agentType, kind) << kind;
        if (IsVersionedAgent(kind)) {
            EXPECT_EQ(back.agentVersion, 5100) << kind;
        }
        if (kind == kAgentCustom) {
            EXPECT_EQ(back.agentCustom, "MyBot/1.0");
        }
    }
}

TEST(Template, RulesOfReading) {
    ProjectSettings s;
    // A text holding only comments and blank lines yields false.
    EXPECT_FALSE(SettingsTemplate::ReadText("// only comments\r\n//\r\n\r\n", s));
    ProjectSettings one;
    ProjectSettings untouched;
    // The key may be lower case. A single line changes only its own field, so after undoing it the
    // record equals a fresh one.
    ASSERT_TRUE(SettingsTemplate::ReadText("qv_threads \t\t42\n", one));
    EXPECT_EQ(one.threads, 42);
    one.threads = untouched.threads;
    EXPECT_EQ(one, untouched);  // only that field (and urlCount 1 again)

    ProjectSettings ext;
    // A size pair of -1 -1 reads as no maximum size limit.
    ASSERT_TRUE(SettingsTemplate::ReadText("QV_FILE_EXT \t\t 1 1 \"htm\" -1 -1\n", ext));
    EXPECT_EQ(FindEntry(ext.ExtList(kGroupHtml), "htm")->hasMaxSize, 0);
    // Group 4 has no list, so that line fails and the whole read returns false, yet QV_THREADS on
    // the next line is still applied.
    EXPECT_FALSE(SettingsTemplate::ReadText("QV_FILE_EXT \t\t 4 1 \"x\"\nQV_THREADS 3\n", ext));
    EXPECT_EQ(ext.threads, 3);  // lines after a failed one are still read
    // A filter line with a single pattern instead of three is rejected.
    EXPECT_FALSE(SettingsTemplate::ReadText("QV_URL_FILTER \t\t1 15 \"a\"\n", ext));

    ProjectSettings filter;
    ASSERT_TRUE(
        SettingsTemplate::ReadText("QV_URL_FILTER \t\t1 15 \"my host\" \t\"\" \t\"\"\n", filter));
    ASSERT_EQ(filter.urlFilters.size(), 1u);
    EXPECT_EQ(filter.urlFilters[0].host, "my");  // a blank cuts the pattern

    ProjectSettings cut;
    const std::string longTitle = "QV_TITLE \t\t\"" + std::string(300, 't') + "\"\n";
    ASSERT_TRUE(SettingsTemplate::ReadText(longTitle, cut));
    // A 300-character title is cut to at most 256 characters.
    EXPECT_LE(cut.title.size(), 256u);

    test::TempDir dir;
    EXPECT_FALSE(SettingsTemplate::Read(dir.File("missing.qvt"), cut));
}

TEST(Template, SwitchesOfTheReservedWordAreKeptByTemplatesAndProjectFiles) {
    // The trap filter on and no web archive by default and in files that never knew them.
    ProjectSettings fresh;
    EXPECT_EQ(fresh.trapFilter, 1);
    EXPECT_EQ(fresh.webArchive, 0);
    // older holds block D written from a fresh record, so reading it must give the defaults of 1
    // and 0.
    std::ostringstream older;
    BinaryWriter olderOut(older);
    WriteBlockD(olderOut, fresh);
    const struct { int trapFilter, webArchive; } cases[] = {{1, 0}, {0, 0}, {1, 1}, {0, 1}};
    for (const auto& c : cases) {
        ProjectSettings s;
        s.trapFilter = c.trapFilter;
        s.webArchive = c.webArchive;
        const std::string text = SettingsTemplate::Text(s);
        EXPECT_NE(text.find("QV_TRAPS \t\t" + std::to_string(c.trapFilter) + "\r\n"),
                  std::string::npos);
        EXPECT_NE(text.find("QV_WARC \t\t" + std::to_string(c.webArchive) + "\r\n"),
                  std::string::npos);
        ProjectSettings fromTemplate;
        // The target starts with the opposite values, so the check only passes if the read really
        // sets both fields.
        fromTemplate.trapFilter = 1 - c.trapFilter;
        fromTemplate.webArchive = 1 - c.webArchive;
        ASSERT_TRUE(SettingsTemplate::ReadText(text, fromTemplate));
        EXPECT_EQ(fromTemplate.trapFilter, c.trapFilter);
        EXPECT_EQ(fromTemplate.webArchive, c.webArchive);

        std::ostringstream out;
        BinaryWriter w(out);
        WriteBlockD(w, s);
        // Each case reads back both its own block and the fresh-record block. back is preset to
        // the opposite values, so each field must be written by ReadBlockD.
        for (const auto& [bytes, trap, archive] :
             {std::tuple{out.str(), c.trapFilter, c.webArchive}, std::tuple{older.str(), 1, 0}}) {
            std::istringstream in(bytes);
            BinaryReader r(in);
            ProjectSettings back;
            back.trapFilter = 1 - trap;
            back.webArchive = 1 - archive;
            ASSERT_TRUE(ReadBlockD(r, back));
            EXPECT_EQ(back.trapFilter, trap);
            EXPECT_EQ(back.webArchive, archive);
        }
    }
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

// Keys match regardless of case and blanks around a value are ignored. An error message starts
// with the key and its rule, and for most keys ends with the quoted value. Out-of-range or
// overflowing numbers such as 99999999999 are rejected, as are nan, inf and 1e400 for byte sizes.
// A text may be wrapped in quotes but may not contain one.
TEST(SettingCheck, ValuesAgainstTypeAndRange) {
    const struct {
        const char* key;
        const char* value;
        const char* error;  // empty: accepted
    } cases[] = {
        {"QV_THREADS", "5", ""},
        {"qv_threads", " 100 ", ""},
        {"QV_THREADS", "abc", "QV_THREADS must be a whole number from 1 to 100, not 'abc'"},
        {"QV_THREADS", "-5", "QV_THREADS must be a whole number from 1 to 100, not '-5'"},
        {"QV_THREADS", "100000", "QV_THREADS must be a whole number from 1 to 100, not '100000'"},
        {"QV_THREADS", "5x", "QV_THREADS must be a whole number from 1 to 100, not '5x'"},
        {"QV_THREADS", "99999999999", "QV_THREADS must be a whole number from 1 to 100"},
        {"QV_TIMEOUT", "9", "QV_TIMEOUT must be a whole number from 10 to 600"},
        {"QV_MAX_FQ", "0", ""},
        {"QV_MAX_FQ", "-1", "QV_MAX_FQ must be a whole number from 0 up, not '-1'"},
        {"QV_OFFSITE", "1", ""},
        {"QV_OFFSITE", "2", "QV_OFFSITE must be 0 or 1, not '2'"},
        {"QV_REPORT", "3", "QV_REPORT must be 0 or 1"},
        {"QV_DIRSTR", "7", "QV_DIRSTR must be a whole number from 0 to 2, not '7'"},
        {"QV_PROTOCOL", "0", "QV_PROTOCOL must be a whole number from 1 to 15"},
        {"QV_MAX_DS", "104857600.000000", ""},
        {"QV_MAX_DS", "1e6", ""},
        {"QV_MAX_DS", "nan", "QV_MAX_DS must be a number of bytes from 0 to 1e301, not 'nan'"},
        {"QV_MAX_DS", "inf", "QV_MAX_DS must be a number of bytes from 0 to 1e301"},
        {"QV_MAX_DS", "1e400", "QV_MAX_DS must be a number of bytes from 0 to 1e301"},
        {"QV_MAX_MAXFS", "-1", "QV_MAX_MAXFS must be a number of bytes from 0 to 1e301"},
        {"QV_TITLE", "My Site", ""},
        {"QV_TITLE", "\"My Site\"", ""},
        {"QV_TITLE", "a\"b", "QV_TITLE must be a text without double quotes"},
        {"QV_DELIMITER", "\t", ""},
        {"QV_DELIMITER", "\";\"", ""},
        {"QV_DELIMITER", "ab", "QV_DELIMITER must be one character"},
        {"QV_URL_FILTER", "0 15 \"*\" \"*\" \"*.bin\"", ""},
        {"QV_URL_FILTER", "0 15 \"*\" \"*\"", "QV_URL_FILTER must be ACTION(0 or 1)"},
        {"QV_URL_FILTER", "2 15 \"*\" \"*\" \"*.bin\"", "QV_URL_FILTER must be"},
        {"QV_URL_FILTER", "1 99 \"*\" \"*\" \"*.bin\"", "QV_URL_FILTER must be"},
        {"QV_URL_FILTER", "1  1 \"a b\" \t\"\" \t\"\"", ""},  // read cut at the blank
        {"QV_FILE_EXT", " 1 0 \"asp\" -1.000000 2048.000000", ""},
        {"QV_FILE_EXT", " 4 0 \"asp\"", "QV_FILE_EXT must be GROUP STATE"},
        {"QV_FILE_EXT", " 1 0 \"asp\" nan", "QV_FILE_EXT must be GROUP STATE"},
        {"QV_NO_SUCH", "1", "not a setting: QV_NO_SUCH"},
        // A password typed wrongly is not repeated in the message.
        {"QV_PASSWORD", "se\"cret", "QV_PASSWORD must be a text without double quotes"},
    };
    for (const auto& c : cases) {
        std::string error;
        const bool ok = CheckSettingValue(c.key, c.value, error);
        // An empty expected error means the value must be accepted.
        EXPECT_EQ(ok, *c.error == '\0') << c.key << "=" << c.value << ": " << error;
        if (!ok) {
            // Only the start of the message is compared, so a case may give just a prefix. No
            // message may contain part of the password text.
            EXPECT_EQ(error.find(c.error), 0u) << error;
            EXPECT_EQ(error.find("cret"), std::string::npos) << error;
        }
    }
}

TEST(SettingCheck, TemplatesAndCommandLineValues) {
    // A template the program wrote passes as a whole; a bad line is named.
    ProjectSettings s;
    s.urlFilters.push_back({0, 15, "*", "*", "*.bin"});
    FindEntry(s.ExtList(kGroupHtml), FileExtEntry("asp"))->enabled = 0;
    std::string error;
    EXPECT_TRUE(CheckTemplateText(SettingsTemplate::Text(s), error)) << error;
    EXPECT_FALSE(CheckTemplateText("// x\r\nQV_TITLE \t\t\"t\"\r\nQV_RETRIES \t\t-1\r\n", error));
    EXPECT_EQ(error, "line 3: QV_RETRIES must be a whole number from 0 to 100, not '-1'");

    // Texts typed without quotes are read as typed.
    ProjectSettings t;
    ASSERT_TRUE(SettingsTemplate::ReadText(SettingLine("qv_title", "My Site"), t));
    EXPECT_EQ(t.title, "My Site");
    ASSERT_TRUE(SettingsTemplate::ReadText(SettingLine("QV_DELIMITER", "\t"), t));
    EXPECT_EQ(t.delimiter, '\t');
    ASSERT_TRUE(SettingsTemplate::ReadText(SettingLine("QV_THREADS", "7"), t));
    EXPECT_EQ(t.threads, 7);
}

}  // namespace
}  // namespace qv

/*
 * Unit tests that pin down how ProjectSettings behaves. They cover the defaults of a fresh record,
 * how Reset restores those defaults and takes folders from a SettingsDefaults, how ClampToRanges
 * pulls stray values back, and the byte, MB and KB conversions. They also cover the per-group file
 * extension lists and the AgentText strings built from an agent kind and version. Each test builds
 * its own records, so the tests share no state and may run in any order.
 */
#include <gtest/gtest.h>

#include "project/AgentText.h"
#include "project/ProjectSettings.h"

namespace qv {
namespace {

// A fresh record holds one start address (urlCount 1), and every slot of startUrls is empty. Sizes
// are in bytes: 104857600.0 equals BytesFromMB(100) and 1048576.0 equals BytesFromKB(1024), as
// UnitConversions confirms.
TEST(ProjectSettings, FreshRecordHasOneEmptyStartAddressAndDefaults) {
    const ProjectSettings s;
    EXPECT_EQ(s.urlCount, 1);
    EXPECT_EQ(s.singleUrl, 1);
    for (const auto& url : s.startUrls) {
        EXPECT_TRUE(url.empty());
    }
    EXPECT_EQ(s.threads, 5);
    EXPECT_EQ(s.maxDiskSpace, 104857600.0);
    EXPECT_EQ(s.maxFileSize, 1048576.0);
    EXPECT_EQ(s.timeout, 60);
    EXPECT_EQ(s.protocols, 15);
    EXPECT_EQ(s.fileTypes, 511);
    EXPECT_EQ(s.agentVersion, 7000);
    EXPECT_EQ(s.defaultFileName, "default.htm");
    EXPECT_EQ(s.delimiter, ',');
    EXPECT_EQ(s.uploadBatchSize, 20971520);
    EXPECT_EQ(s.reservedWord, 1);
    EXPECT_TRUE(s.projectDir.empty());
    EXPECT_TRUE(s.urlFilters.empty());
}

// The stored value 3 stays as it is in treeUpdate. Only EffectiveTreeUpdate reads it as 2, while
// another value such as 1 passes through unchanged.
TEST(ProjectSettings, TreeUpdateThreeBehavesAsCollapse) {
    ProjectSettings s;
    EXPECT_EQ(s.treeUpdate, 3);
    EXPECT_EQ(s.EffectiveTreeUpdate(), 2);
    s.treeUpdate = 1;
    EXPECT_EQ(s.EffectiveTreeUpdate(), 1);
}

// Every field below is moved away from its default, so the final whole-record equality proves
// Reset restored each one. copyTarget is the one field Reset keeps, so it is checked on its own
// and then set back before the comparison.
TEST(ProjectSettings, ResetRestoresEveryFieldButCopyTarget) {
    const ProjectSettings fresh;
    ProjectSettings s;
    s.startUrls[7] = "http://example.test/";
    s.urlCount = 9;
    s.singleUrl = 0;
    s.title = "t";
    s.password = "secret";
    s.threads = 50;
    s.maxDiskSpace = 1;
    s.limitTime = 1;
    s.offsite = 1;
    s.urlFilters.push_back(UrlFilterRule{});
    s.fileExtLists[0].clear();
    s.agentCustom = "x";
    s.agentType = 5;
    s.treeUpdate = 0;
    s.lastDownloadType = 2;
    s.encryptionPassword = "p";
    s.zipPassword = "z";
    s.delimiter = ';';
    s.useDomParser = 1;
    s.imagesFirst = 0;
    s.sessionFlag = 1;
    s.resolvedDir = "C:\\x\\";
    s.copyTarget = 4;
    // nullptr means there are no program defaults, so the folder fields come out empty, as the
    // next test shows.
    s.Reset(nullptr);
    EXPECT_EQ(s.copyTarget, 4);
    s.copyTarget = fresh.copyTarget;
    EXPECT_EQ(s, fresh);
}

// Reset builds projectDir by joining documentsFolder and "My Downloads" with backslashes, ending
// in a backslash. A non-empty defaultProjectsFolder wins instead and only gains the trailing
// backslash. From "E:", cardReaderDrive keeps only the letter.
TEST(ProjectSettings, ResetTakesFoldersFromTheProgram) {
    ProjectSettings s;
    s.Reset(nullptr);
    EXPECT_EQ(s.projectDir, "");
    EXPECT_EQ(s.copyDirName, "");
    EXPECT_EQ(s.cardReaderDrive, '\0');

    SettingsDefaults app;
    app.documentsFolder = "C:\\Users\\me\\Documents";
    app.exportFolder = "C:\\Export";
    app.deviceFolder = "Phone";
    app.cardReaderDrive = "E:";
    s.Reset(&app);
    EXPECT_EQ(s.projectDir, "C:\\Users\\me\\Documents\\My Downloads\\");
    EXPECT_EQ(s.copyDirName, "C:\\Export");
    EXPECT_EQ(s.deviceDir, "Phone");
    EXPECT_EQ(s.cardReaderDrive, 'E');

    // Native folders enter in the internal backslash form.
    app.documentsFolder = "/home/me/Documents/";
    s.Reset(&app);
    // Forward slashes become backslashes, and the folder's own trailing separator is not doubled
    // before "My Downloads".
    EXPECT_EQ(s.projectDir, "\\home\\me\\Documents\\My Downloads\\");

    app.defaultProjectsFolder = "D:\\Sites";
    s.Reset(&app);
    EXPECT_EQ(s.projectDir, "D:\\Sites\\");
}

// Each value is set just outside its range, and the expectations show where it lands: threads 1000
// becomes 100, timeout 5 becomes 10, agentType 12 becomes 11, and sizes go to 0 below and 1e301
// above. treeFileMask 7 becomes 511 rather than a nearby bound.
TEST(ProjectSettings, ClampToRangesBringsValuesBack) {
    ProjectSettings s;
    s.urlCount = 0;
    s.threads = 1000;
    s.timeout = 5;
    s.retries = -1;
    s.protocols = 16;
    s.maxLevels = 40000;
    s.treeFileMask = 7;
    s.treeMaxFiles = 200000;
    s.agentType = 12;
    s.maxDiskSpace = -5;
    s.maxFileSize = 1e305;
    s.ClampToRanges();
    EXPECT_EQ(s.urlCount, 1);
    EXPECT_EQ(s.threads, 100);
    EXPECT_EQ(s.timeout, 10);
    EXPECT_EQ(s.retries, 0);
    EXPECT_EQ(s.protocols, 15);
    EXPECT_EQ(s.maxLevels, 32000);
    EXPECT_EQ(s.treeFileMask, 511);
    EXPECT_EQ(s.treeMaxFiles, 100000);
    EXPECT_EQ(s.agentType, 11);
    EXPECT_EQ(s.maxDiskSpace, 0.0);
    EXPECT_EQ(s.maxFileSize, 1e301);
}

// The factors are 1024-based: 100 MB is 100 * 1048576 = 104857600 bytes, and 1536 bytes is 1.5 KB.
// ClampEnteredSize keeps a size within 0..1e301, the same limits ClampToRanges applies.
TEST(ProjectSettings, UnitConversions) {
    EXPECT_EQ(BytesFromMB(100), 104857600.0);
    EXPECT_EQ(MBFromBytes(104857600.0), 100.0);
    EXPECT_EQ(BytesFromKB(1024), 1048576.0);
    EXPECT_EQ(KBFromBytes(1536), 1.5);
    EXPECT_EQ(ClampEnteredSize(-1), 0.0);
    EXPECT_EQ(ClampEnteredSize(1e302), 1e301);
}

// For each group, the reference list is a prefix of the default list, equal entry by entry. Every
// default entry is enabled and has no size limits; HTML, for example, has 23 reference and 27
// default extensions. Group 4 has no list, so GroupSlot gives -1 for it.
TEST(FileExtLists, GroupListSizes) {
    struct Case {
        int group;
        const char* name;
        std::size_t reference;
        std::size_t defaults;
    };
    const Case cases[] = {
        {kGroupHtml, "HTML", 23, 27},        {kGroupImage, "Image", 9, 15},
        {kGroupAudio, "Audio", 8, 16},       {kGroupVideo, "Video", 7, 12},
        {kGroupJava, "Java", 2, 3},          {kGroupOther, "Other", 2, 7},
        {kGroupDocument, "Document", 7, 11}, {kGroupArchive, "Archive", 11, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GroupName(c.group), c.name);
        const FileExtList ref = ReferenceList(c.group);
        const FileExtList def = DefaultList(c.group);
        EXPECT_EQ(ref.size(), c.reference);
        // ASSERT rather than EXPECT, so a short default list stops the case before the loop below
        // indexes def past its end.
        ASSERT_EQ(def.size(), c.defaults);
        EXPECT_EQ(CountEnabled(def), static_cast<int>(c.defaults));
        for (std::size_t i = 0; i < ref.size(); ++i) {
            EXPECT_EQ(ref[i], def[i]);
        }
        for (const FileExtEntry& e : def) {
            EXPECT_EQ(e.hasMaxSize, 0);
            EXPECT_EQ(e.hasMinSize, 0);
            EXPECT_EQ(e.maxSize, 0.0);
        }
    }
    EXPECT_EQ(ReferenceList(4).size(), 0u);
    EXPECT_EQ(GroupSlot(4), -1);
}

// Storage slots do not follow the group constants: slot 5 holds Document, 6 Archive and 7 Other.
// ExtList maps a group to its slot and hands back the stored list itself, as the address
// comparison shows.
TEST(FileExtLists, ResetFillsSlotsInStorageOrder) {
    const ProjectSettings s;
    EXPECT_EQ(s.fileExtLists[0].front().Name(), "htm");
    EXPECT_EQ(s.fileExtLists[5].front().Name(), "doc");  // Document
    EXPECT_EQ(s.fileExtLists[6].front().Name(), "zip");  // Archive
    EXPECT_EQ(s.fileExtLists[7].front().Name(), "swf");  // Other
    EXPECT_EQ(&s.ExtList(kGroupOther), &s.fileExtLists[7]);
    EXPECT_EQ(s.ExtList(kGroupHtml).size(), 27u);
    EXPECT_EQ(s.ExtList(kGroupHtml).back().Name(), "htc");
}

// FindEntry matches names regardless of case. With a probe entry and true, the enabled flag must
// match as well. With false, or with no third argument, the flag is ignored.
TEST(FileExtLists, FindEntryIgnoresCaseAndOptionallyComparesEnabled) {
    FileExtList html = DefaultList(kGroupHtml);
    ASSERT_NE(FindEntry(html, "HTM"), nullptr);
    EXPECT_EQ(FindEntry(html, "HTM")->Name(), "htm");
    EXPECT_EQ(FindEntry(html, "nope"), nullptr);

    const FileExtEntry disabledProbe("htm", false);
    EXPECT_EQ(FindEntry(html, disabledProbe, true), nullptr);
    EXPECT_NE(FindEntry(html, disabledProbe, false), nullptr);

    // Disabling the entry found lets the flag-matching lookup succeed, and drops the enabled count
    // from 27 to 26.
    FindEntry(html, disabledProbe)->enabled = 0;
    EXPECT_NE(FindEntry(html, disabledProbe, true), nullptr);
    EXPECT_EQ(CountEnabled(html), 26);
}

// A name longer than 32 characters is cut to 32, and an entry built from a name alone starts
// enabled.
TEST(FileExtLists, LongNamesAreCutTo32Characters) {
    const FileExtEntry e(std::string(40, 'x'));
    EXPECT_EQ(e.Name().size(), 32u);
    EXPECT_EQ(e.enabled, 1);
}

// agentVersion counts thousandths of the printed version: 9500 prints as 9.50 for kind 4, and
// 115000 as 115.00 for kind 9. Kind 5 returns the custom text as given. Kinds 11, 12 and -1 give
// an empty string.
TEST(AgentText, KindsAndVersions) {
    struct Case {
        int kind;
        int version;
        std::string expected;
    };
    const Case cases[] = {
        {0, 7000, "Quarvel v6.0"},
        {1, 7000, "Anonymous"},
        {2, 7000, "Mozilla/4.0 (compatible; MSIE 7.00;)"},
        {3, 4700, "Mozilla/4.7 [en] (Windows; I)"},
        {4, 9500, "Mozilla/4.0 (Windows;) Opera 9.50 [en]"},
        {5, 7000, "my agent/1.0"},
        {6, 5100,
         "Mozilla/5.0 (Macintosh; U; Intel Mac OS X 10_7; en-us) AppleWebKit/533.4 (KHTML, like "
         "Gecko) Version/5.10 Safari/533.4"},
        {7, 1000,
         "Mozilla/5.0 (iPhone; U; CPU like Mac OS X; en) AppleWebKit/420+ (KHTML, like Gecko) "
         "Version/3.0 Mobile/1A543a Safari/419.3"},
        {9, 115000, "Mozilla/5.0 Gecko/20100101 Firefox/115.00"},
        {10, 120000,
         "Mozilla/5.0 AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.00 Safari/537.36"},
        {11, 7000, ""},
        {12, 7000, ""},
        {-1, 7000, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(AgentText(c.kind, c.version, "my agent/1.0"), c.expected);
    }
    // IsVersionedAgent is true for exactly the kinds whose text shows the version (2, 3, 4, 6, 9
    // and 10). Kind 7 has fixed text.
    for (int kind = 0; kind <= 11; ++kind) {
        const bool versioned =
            kind == 2 || kind == 3 || kind == 4 || kind == 6 || kind == 9 || kind == 10;
        EXPECT_EQ(IsVersionedAgent(kind), versioned) << kind;
    }
    EXPECT_EQ(AgentName(7), "Safari (iPhone / iPod)");
    EXPECT_EQ(AgentName(11), "");
}

}  // namespace
}  // namespace qv

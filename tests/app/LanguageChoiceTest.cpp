// The language dialog's choices, what a choice sets, and the file opened at
// start-up.
#include "app/LanguageChoice.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/ProgramOptions.h"
#include "support/FileTesting.h"
#include "support/TempDir.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Shown(const LanguageChoices& list) {
    std::vector<std::string> shown;
    for (const auto& c : list.choices) {
        shown.push_back(c.shown);
    }
    return shown;
}

TEST(LanguageChoice, FilesOfTheProgramsFolderAndEnglish) {
    test::TempDir dir;
    for (const char* name : {"german.qvg", "Polski.QVG", "notes.txt", "french.qvg.bak"}) {
        test::Write(dir.Path() / name, "x");
    }
    fs::create_directories(dir.Path() / "folder.qvg");  // folders are no files
    ProgramOptions options;
    LanguageChoices list = ListLanguages(dir.Path().string(), options);
    EXPECT_EQ(Shown(list), (std::vector<std::string>{"English", "German", "Polski"}));
    EXPECT_EQ(list.choices[list.preselected].shown, "English");
    EXPECT_EQ(list.choices[1].file, "german.qvg");

    // The file the options name, case aside; a file that is not there gives English.
    const struct {
        int use;
        const char* file;
        const char* preselected;
    } cases[] = {{1, "GERMAN.qvg", "German"},
                 {0, "german.qvg", "English"},
                 {1, "gone.qvg", "English"},
                 {1, "Polski.QVG", "Polski"}};
    for (const auto& c : cases) {
        options.useLngFile = c.use;
        options.lngFile = c.file;
        list = ListLanguages(dir.Path().string(), options);
        EXPECT_EQ(list.choices[list.preselected].shown, c.preselected) << c.file;
    }

    // Confirming.
    ChooseLanguage(list.choices[1], options);
    EXPECT_EQ(options.useLngFile, 1);
    EXPECT_EQ(options.lngFile, "german.qvg");
    ChooseLanguage(list.choices[0], options);
    EXPECT_EQ(options.useLngFile, 0);

    // A folder that cannot be read offers English alone.
    EXPECT_EQ(Shown(ListLanguages((dir.Path() / "none").string(), options)),
              std::vector<std::string>{"English"});
}

TEST(LanguageChoice, TheFileOpenedAtStartUp) {
    ProgramOptions options;
    options.lngFile = "german.qvg";
    EXPECT_EQ(StartUpLanguageFile(options, "/opt/quarvel"), "");  // not in use
    options.useLngFile = 1;
    EXPECT_EQ(StartUpLanguageFile(options, "/opt/quarvel"), "/opt/quarvel/german.qvg");
    EXPECT_EQ(StartUpLanguageFile(options, ""), "german.qvg");
    options.lngFile = "/usr/share/quarvel/Polski.qvg";  // a full path, as Language.ini gives
    EXPECT_EQ(StartUpLanguageFile(options, "/opt/quarvel"), "/usr/share/quarvel/Polski.qvg");
}

}  // namespace
}  // namespace qv

// Which language file the program uses: the choices the language dialog
// offers (the language files in the program's folder, and "English" for none),
// what a choice sets in the options, and the file opened at start-up.
#pragma once

#include <string>
#include <vector>

namespace qv {

struct ProgramOptions;

// Where the maker offers more language files.
constexpr const char* kLanguagesPage = "https://quarvel.example/languages/";

struct LanguageChoices {
    struct Choice {
        std::string shown;  // the file's name without ".qvg", its first letter upper case
        std::string file;   // the file's name; empty for "English"
    };
    std::vector<Choice> choices;  // sorted by what is shown, "English" among them
    std::size_t preselected = 0;
};

// The choices for the files "*.qvg" in `programFolder` (folders excluded).
// Preselected: the file named by "LngFile" (case aside) when "UseLngFile" is
// on, else "English".
LanguageChoices ListLanguages(const std::string& programFolder, const ProgramOptions& options);

// Confirming `choice`: a file sets "UseLngFile" and "LngFile", "English"
// clears "UseLngFile".
void ChooseLanguage(const LanguageChoices::Choice& choice, ProgramOptions& options);

// The language file to open at start-up: "LngFile" in the program's folder
// (as it stands when it is a full path, as "Language.ini" may give it), or
// empty when "UseLngFile" is off.
std::string StartUpLanguageFile(const ProgramOptions& options, const std::string& programFolder);

}  // namespace qv

#include "app/LanguageChoice.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "app/ProgramOptions.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

bool SameNoCase(const std::string& a, const std::string& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

bool HasLanguageExtension(const fs::path& file) {
    return SameNoCase(file.extension().string(), ".qvg");
}

}  // namespace

LanguageChoices ListLanguages(const std::string& programFolder, const ProgramOptions& options) {
    LanguageChoices list;
    list.choices.push_back({"English", {}});
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(programFolder, ec)) {
        if (!entry.is_regular_file(ec) || !HasLanguageExtension(entry.path())) {
            continue;
        }
        std::string shown = entry.path().stem().string();
        if (shown.empty()) {
            continue;
        }
        shown[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(shown[0])));
        list.choices.push_back({shown, entry.path().filename().string()});
    }
    std::sort(list.choices.begin(), list.choices.end(),
              [](const auto& a, const auto& b) { return a.shown < b.shown; });
    // "English", unless the file the options name is there.
    for (std::size_t i = 0; i < list.choices.size(); ++i) {
        const std::string& file = list.choices[i].file;
        if (file.empty() || (options.useLngFile && SameNoCase(file, options.lngFile))) {
            list.preselected = i;
            if (!file.empty()) {
                break;
            }
        }
    }
    return list;
}

void ChooseLanguage(const LanguageChoices::Choice& choice, ProgramOptions& options) {
    if (choice.file.empty()) {
        options.useLngFile = 0;
        return;
    }
    options.useLngFile = 1;
    options.lngFile = choice.file;
}

std::string StartUpLanguageFile(const ProgramOptions& options, const std::string& programFolder) {
    if (!options.useLngFile || options.lngFile.empty()) {
        return {};
    }
    const fs::path named(options.lngFile);
    if (named.is_absolute() || programFolder.empty()) {
        return named.string();
    }
    return (fs::path(programFolder) / named).string();
}

}  // namespace qv

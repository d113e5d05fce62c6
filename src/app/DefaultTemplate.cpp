#include "app/DefaultTemplate.h"

#include <filesystem>

#include "app/ProgramOptions.h"
#include "project/SettingsTemplate.h"

namespace qv {

std::string SetAsDefaultTemplate(ProgramOptions& options, const ProjectSettings& settings,
                                 const std::string& projectPath, const std::string& programFolder) {
    std::string folder = options.lastDir;
    if (folder.empty() && !projectPath.empty()) {
        folder = std::filesystem::path(projectPath).parent_path().string();
    }
    if (folder.empty()) {
        folder = programFolder;
    }
    if (!folder.empty() && folder.back() != '/') {
        folder += '/';
    }
    const std::string path = folder + "default.qvt";
    if (!SettingsTemplate::Write(path, settings)) {
        return {};
    }
    options.useTemplFile = 1;
    options.templFile = path;
    return path;
}

bool ApplyDefaultTemplate(const ProgramOptions& options, ProjectSettings& settings,
                          std::string& message) {
    if (!options.useTemplFile || options.templFile.empty()) {
        return true;
    }
    if (!SettingsTemplate::Read(options.templFile, settings)) {
        message = "Cannot open the file '" + options.templFile + "'.";
        return false;
    }
    return true;
}

}  // namespace qv

// "Export Project": the wizard that chooses how a downloaded project is
// written out (a folder copy, an archive, a file table, a sitemap, ...) and
// where. It works on a copy of the settings and edits only the export fields
// (copyTarget and those after it); the caller takes the copy once the wizard
// has been accepted. In settings mode it only stores the choices; otherwise
// Finish starts the export.
#pragma once

#include <QWizard>
#include <functional>
#include <string>

#include "export/ProjectExport.h"
#include "project/ProjectSettings.h"

namespace qv {

class ExportWizard : public QWizard {
    Q_OBJECT
  public:
    enum Page : int {
        kWelcomePage = 0,
        kKindPage = 1,
        kTargetPage = 2,
        kReadyPage = 3,
        kDevicePage = 4,         // the device's address
        kDeviceOptionsPage = 5,  // one request per file or batches
    };
    // The kind choice's buttons, by the kind each sets; "Put files into"
    // takes its kind from the drop-down beside it.
    enum Choice : int {
        kChoiceFolder = 3,
        kChoicePutInto = 4,
        kChoiceFileList = 7,
        kChoiceSitemap = 9,
        kChoiceDevice = 10,
        kChoiceMobile = 1,
        kChoiceCardReader = 2,
    };

    using Tell = std::function<void(const QString& message)>;
    // Asks for a folder or a file, starting at `start`; empty when cancelled.
    using ChoosePath = std::function<QString(const QString& start)>;

    // `projectFile` (native, may be empty) names the output files; in
    // `settingsMode` the last page offers to save instead of to export.
    ExportWizard(const ProjectSettings& settings, std::string projectFile, bool settingsMode,
                 QWidget* parent = nullptr);

    // The settings as the pages have left them.
    const ProjectSettings& WorkingCopy() const { return settings_; }
    bool SettingsMode() const { return settingsMode_; }
    // The kind the pages have chosen.
    ExportKind Kind() const { return ExportKindOf(settings_.copyTarget); }

    // What is wrong with a target as typed: a folder (`file` false) or a file
    // whose folder is made when the export runs. Empty when nothing.
    static QString TargetProblem(const QString& text, bool file);

    // Stand-ins for the message box and the file choosers (tests, embedding).
    void SetTell(Tell tell) { tell_ = std::move(tell); }
    void SetChooseFolder(ChoosePath choose) { chooseFolder_ = std::move(choose); }
    void SetChooseFile(ChoosePath choose) { chooseFile_ = std::move(choose); }
    // Asks the device at an address for its status page; by default with
    // the system's proxy settings (the program sets its own).
    using CheckDeviceStatus = std::function<DeviceStatus(const std::string& address)>;
    void SetCheckDevice(CheckDeviceStatus check) { checkDevice_ = std::move(check); }
    void SetChooseProgram(ChoosePath choose) { chooseProgram_ = std::move(choose); }

    // The CHM compiler: the program option given, and as the wizard leaves
    // it (the one found on PATH, or the one chosen on the target page).
    void SetHelpCompiler(const std::string& stored) { helpCompiler_ = stored; }
    const std::string& HelpCompiler() const { return helpCompiler_; }

  private:
    void BuildWelcome();
    void BuildKind();
    void BuildTarget();
    void BuildReady();
    void BuildDevice();
    void BuildDeviceOptions();
    // The output file's name of `kind`, named after the project file.
    std::string OutputName(ExportKind kind) const;
    // The folder the stored copyDirName stands for: the archive's folder
    // when it names a zip archive.
    std::string StoredFolder() const;

    ProjectSettings settings_;
    std::string projectFile_;
    bool settingsMode_;
    // The kind copyDirName was last stored for (it holds the archive's path
    // for a zip archive, a folder for every other kind).
    ExportKind storedKind_;
    Tell tell_;
    ChoosePath chooseFolder_;
    ChoosePath chooseFile_;
    CheckDeviceStatus checkDevice_;
    bool deviceBatches_ = false;  // the device takes batch archives
    ChoosePath chooseProgram_;
    std::string helpCompiler_;
};

// The "Not available yet: ... comes with a later version." text of a kind
// this version cannot write; empty for the others.
QString ExportKindUnavailable(int copyTarget);

}  // namespace qv

// The numbers a language file knows the program's dialogs and pages by.
// Each dialog numbers its own controls; tools/README.md lists them for
// translators.
#pragma once

namespace qv {

enum DialogNumber : int {
    kDialogSchedule = 102,
    kDialogChooseLanguage = 150,
    kDialogProgramOptions = 160,
    kDialogOptionsGeneral = 161,
    kDialogOptionsConnection = 162,
    kDialogOptionsConnectionType = 163,
    kDialogOptionsProxy = 164,
    kDialogOptionsLanguage = 165,
    kDialogOptionsTheme = 166,
    kDialogOptionsAdvanced = 167,
    kDialogOptionsPro = 168,
    // Dialogs whose controls are numbered in the order they are made,
    // from 1001 (see DialogTranslator).
    kDialogProjectSettings = 170,
    kDialogProjectWizard = 171,
    kDialogConnectionWizard = 172,
    kDialogExportWizard = 173,
    kDialogDownloadType = 174,
    kDialogTipOfTheDay = 175,
    kDialogUrlFilter = 176,
    kDialogBookmarkImport = 177,
    kDialogBookmarkProfile = 178,
    kDialogNodeProperties = 179,
    kDialogFind = 180,
    kDialogEnterPassword = 181,
};

// The buttons every dialog shares.
enum CommonControl : int {
    kControlOk = 1,
    kControlCancel = 2,
    kControlHelp = 9,
};

}  // namespace qv

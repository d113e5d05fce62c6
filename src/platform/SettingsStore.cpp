/*
 * Opens the program's INI settings, either at a given path or in the user-scope location named by
 * kOrganization and kApplication, and places the secrets file as kApplication + ".secrets" in the
 * settings file's folder.
 */
#include "platform/SettingsStore.h"

#include <QFileInfo>

namespace qv {

std::unique_ptr<QSettings> OpenSettingsStore(const QString& iniPath) {
    if (!iniPath.isEmpty()) {
        return std::make_unique<QSettings>(iniPath, QSettings::IniFormat);
    }
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, kOrganization,
                                       kApplication);
}

std::string SecretFileBeside(const QSettings& store) {
    const QFileInfo ini(store.fileName());
    return (ini.absolutePath() + "/" + kApplication + ".secrets").toStdString();
}

}  // namespace qv

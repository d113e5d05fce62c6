#include "platform/SettingsStore.h"

namespace qv {

std::unique_ptr<QSettings> OpenSettingsStore(const QString& iniPath) {
    if (!iniPath.isEmpty()) {
        return std::make_unique<QSettings>(iniPath, QSettings::IniFormat);
    }
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, kOrganization,
                                       kApplication);
}

}  // namespace qv

// The per-user settings store: an INI file with one section per options section.
#pragma once

#include <QSettings>
#include <QString>
#include <memory>
#include <string>

namespace qv {

inline constexpr const char* kOrganization = "Orlenby";
inline constexpr const char* kApplication = "Quarvel_PRO";

// The user's store (organisation "Orlenby", application "Quarvel_PRO"), or the
// INI file at `iniPath` when one is given (tests point it at a temporary folder).
std::unique_ptr<QSettings> OpenSettingsStore(const QString& iniPath = {});

// The file beside the settings file that keeps the passwords when no secret
// service runs.
std::string SecretFileBeside(const QSettings& store);

}  // namespace qv

/*
 * Converts the stored program options into the transfer layer's options and loads them from the
 * settings store, asking the secret store for the proxy password only when a proxy with a user is
 * named.
 */
#include "app/SessionOptions.h"

#include "platform/SecretStore.h"
#include "platform/SettingsStore.h"

namespace qv {

namespace {

// A connType of 2 means the environment's proxies, so a proxy counts only with another connType,
// UseProxy on and a non-empty address.
bool NamesProxy(const ProgramOptions& o) {
    return o.connType != 2 && o.useProxy != 0 && !o.proxyAddress.empty();
}

}  // namespace

TransferOptions TransferOptionsFrom(const ProgramOptions& o) {
    TransferOptions t;
    if (NamesProxy(o)) {
        t.connType = o.connType;
        t.useProxy = 1;
        t.proxyHost = o.proxyAddress;
        t.proxyPort = o.proxyPort;
        t.ftpProxyHost = o.ftpProxyAddress;
        t.ftpProxyPort = o.ftpProxyPort;
        t.proxyUser = o.proxyUserId;
        t.proxyPassword = o.proxyPassword;
    } else {
        t.connType = 2;  // the environment's proxies
        t.useProxy = 0;
    }
    // These four are copied whether or not a proxy is named.
    t.useCache = o.useCache;
    t.redirect = o.redirect;
    t.ignoreCertErrors = o.ignoreCertErrors;
    t.obeyRobots = o.obeyRobots;
    return t;
}

ProgramOptions ReadProgramOptions(const QString& iniPath) {
    ProgramOptions options;
    const auto store = OpenSettingsStore(iniPath);
    options.Load(*store, nullptr, ScreenInfo{});
    if (NamesProxy(options) && !options.proxyUserId.empty()) {
        const auto secrets = OpenSecretStore(SecretFileBeside(*store));
        std::string password;
        if (secrets->Read("ProxyPassword", password)) {
            options.proxyPassword = password;
        }
    }
    return options;
}

}  // namespace qv

// Options taken from outside the settings store: proxies from the
// environment, the language file named by "Language.ini", and the version-check date.
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "app/ProgramOptions.h"
#include "project/AsciiText.h"

namespace qv {

namespace {

struct ProxyAddress {
    std::string host;
    int port = 0;  // 0: none given
    std::string user;
    std::string password;
};

// Accepts "host", "host:port" and "scheme://user:password@host:port/path".
ProxyAddress ParseProxy(std::string_view text) {
    ProxyAddress proxy;
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    if (const auto scheme = text.find("://"); scheme != std::string_view::npos) {
        text.remove_prefix(scheme + 3);
    }
    text = text.substr(0, text.find_first_of("/ \t"));
    if (const auto at = text.rfind('@'); at != std::string_view::npos) {
        const std::string_view info = text.substr(0, at);
        const auto colon = info.find(':');
        proxy.user = std::string(info.substr(0, colon));
        if (colon != std::string_view::npos) {
            proxy.password = std::string(info.substr(colon + 1));
        }
        text.remove_prefix(at + 1);
    }
    std::size_t hostEnd = text.size();
    if (!text.empty() && text.front() == '[') {
        hostEnd = text.find(']');
        hostEnd = hostEnd == std::string_view::npos ? text.size() : hostEnd + 1;
    } else {
        hostEnd = std::min(hostEnd, text.find(':'));
    }
    proxy.host = std::string(text.substr(0, hostEnd));
    if (hostEnd < text.size() && text[hostEnd] == ':') {
        const std::string port(text.substr(hostEnd + 1));
        char* end = nullptr;
        const long n = std::strtol(port.c_str(), &end, 10);
        if (end != port.c_str() && *end == '\0' && n > 0 && n <= 65535) {
            proxy.port = static_cast<int>(n);
        }
    }
    return proxy;
}

ProxyAddress FromEnvironment(const EnvLookup& getenv, const char* lower, const char* upper) {
    for (const char* name : {lower, upper}) {
        const char* value = getenv(name);
        if (value && *value) {
            ProxyAddress proxy = ParseProxy(value);
            if (!proxy.host.empty()) {
                return proxy;
            }
        }
    }
    return {};
}

}  // namespace

bool ImportProxySettings(ProgramOptions& options, const EnvLookup& getenv) {
    ProxyAddress http = FromEnvironment(getenv, "http_proxy", "HTTP_PROXY");
    if (http.host.empty()) {
        http = FromEnvironment(getenv, "https_proxy", "HTTPS_PROXY");
    }
    ProxyAddress ftp = FromEnvironment(getenv, "ftp_proxy", "FTP_PROXY");
    if (http.host.empty() && ftp.host.empty()) {
        return false;
    }
    if (!http.host.empty()) {
        http.port = http.port ? http.port : 80;
        options.proxyAddress = http.host;
        options.proxyPort = http.port;
        if (ftp.host.empty()) {
            ftp = http;  // one proxy for both, with the HTTP port
        }
    }
    options.ftpProxyAddress = ftp.host;
    options.ftpProxyPort = ftp.port ? ftp.port : 21;
    const ProxyAddress& credentials = http.host.empty() ? ftp : http;
    if (!credentials.user.empty()) {
        options.proxyUserId = credentials.user;
        options.proxyPassword = credentials.password;
    }
    options.useProxy = 1;
    options.connType = 2;
    return true;
}

bool ApplyLanguageIni(ProgramOptions& options, const std::string& programFolder) {
    std::ifstream in(programFolder + "/Language.ini", std::ios::binary);
    if (!in) {
        return false;
    }
    constexpr std::size_t kMaxLine = 255;
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() > kMaxLine) {
            line.resize(kMaxLine);
        }
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        std::string_view rest(line);
        const auto first = rest.find_first_not_of(" \t");
        if (first == std::string_view::npos || rest.substr(first).starts_with("//")) {
            continue;
        }
        rest.remove_prefix(first);
        constexpr std::string_view kWord = "LngFile";
        if (!StartsWithNoCase(rest, kWord)) {
            continue;
        }
        rest.remove_prefix(kWord.size());
        if (!rest.empty() && rest.front() != ' ' && rest.front() != '\t' && rest.front() != '=' &&
            rest.front() != '"') {
            continue;  // a longer word that merely begins with "LngFile"
        }
        const auto open = rest.find('"');
        if (open == std::string_view::npos) {
            continue;
        }
        const auto close = rest.find('"', open + 1);
        std::string name(rest.substr(
            open + 1, close == std::string_view::npos ? std::string_view::npos : close - open - 1));
        if (name.empty()) {
            continue;
        }
        if (!std::filesystem::path(name).is_absolute()) {
            name = programFolder + "/" + name;
        }
        options.useLngFile = 1;
        options.lngFile = name;
        return true;
    }
    return false;
}

std::string VersionCheckDate(std::time_t now) {
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::snprintf(text, sizeof text, "%02d/%02d/%02d", local.tm_mon + 1, local.tm_mday,
                  local.tm_year + 1900);
    return text;
}

bool IsVersionCheckDue(const ProgramOptions& options, std::time_t now) {
    if (!options.checkUpdates) {
        return false;
    }
    int month = 0, day = 0, year = 0;
    if (std::sscanf(options.versionUpdated.c_str(), "%d/%d/%d", &month, &day, &year) != 3 ||
        month < 1 || month > 12 || day < 1 || day > 31 || year < 1970) {
        return true;  // never checked, or a date that cannot be read
    }
    std::tm last{};
    last.tm_year = year - 1900;
    last.tm_mon = month - 1;
    last.tm_mday = day;
    last.tm_hour = 12;  // noon keeps daylight-saving shifts out of the day count
    last.tm_isdst = -1;
    std::tm today{};
    localtime_r(&now, &today);
    today.tm_hour = 12;
    today.tm_min = today.tm_sec = 0;
    today.tm_isdst = -1;
    const double seconds = std::difftime(std::mktime(&today), std::mktime(&last));
    const long days = static_cast<long>(seconds / 86400.0 + (seconds >= 0 ? 0.5 : -0.5));
    switch (options.checkInterval) {
        case 0:
            return days > 0;
        case 2:
            return days >= 30;
        default:
            return days > 6;
    }
}

}  // namespace qv

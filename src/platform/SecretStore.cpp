/*
 * Keeps named secrets either in the desktop secret service through QtKeychain or in a line file of
 * key=value pairs. OpenSecretStore uses the service only when an application object and a session
 * bus exist and a probe read answers; otherwise it returns a FileSecretStore. The file store keeps
 * no cache: each Read loads the whole file, and each Write loads it, changes one entry and
 * rewrites it through SaveSecrets. Stored values go through Scramble, then EscapeValue, and are
 * read back through UnescapeValue, then Scramble.
 */
#include "platform/SecretStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>

#include <qt6keychain/keychain.h>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>

#include "platform/Scrambler.h"
#include "platform/SettingsStore.h"

namespace qv {

namespace {

// Values are scrambled, then every byte that would break the line format is
// written as %XX.
std::string EscapeValue(const std::string& raw) {
    std::string out;
    for (unsigned char c : raw) {
        // Escaping '%' itself keeps decoding unambiguous, and escaping control bytes keeps a value
        // on one line; a newline (0x0A) becomes "%0A". '=' stays as it is, since LoadSecrets
        // splits at the first one only.
        if (c < 0x20 || c == '%' || c == 0x7F) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string UnescapeValue(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const std::string hex = text.substr(i + 1, 2);
            char* end = nullptr;
            const long v = std::strtol(hex.c_str(), &end, 16);
            // Both characters must have been used by strtol; otherwise the '%' is copied as an
            // ordinary byte.
            if (end == hex.c_str() + 2) {
                out += static_cast<char>(v);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

bool LoadSecrets(const std::string& path, std::map<std::string, std::string>& secrets) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // No file yet: no secrets.
        return access(path.c_str(), F_OK) != 0;
    }
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        // Lines without '=' or with an empty key are skipped; a later line with the same key
        // overwrites an earlier one.
        if (eq == std::string::npos || eq == 0) {
            continue;
        }
        secrets[line.substr(0, eq)] = Scramble(UnescapeValue(line.substr(eq + 1)));
    }
    return true;
}

bool SaveSecrets(const std::string& path, const std::map<std::string, std::string>& secrets) {
    std::string body;
    for (const auto& [key, value] : secrets) {
        body += key + "=" + EscapeValue(Scramble(value)) + "\n";
    }
    // The settings folder may not be there yet (a first run writes its
    // passwords before its settings file).
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    const std::string temp = path + ".tmp";
    // A temporary left by an earlier failed save is removed first because O_EXCL refuses an
    // existing file; mode 0600 gives access to the owner only.
    unlink(temp.c_str());
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    bool ok = true;
    std::size_t done = 0;
    // write may store fewer bytes than asked, so the loop resumes at `done`; a result of 0 or -1
    // ends it as a failure.
    while (ok && done < body.size()) {
        const ssize_t n = write(fd, body.data() + done, body.size() - done);
        ok = n > 0;
        done += ok ? static_cast<std::size_t>(n) : 0;
    }
    ok = (fsync(fd) == 0) && ok;
    ok = (close(fd) == 0) && ok;
    // On any failure the temporary is unlinked and the file at `path` is left as it was.
    if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
        unlink(temp.c_str());
        return false;
    }
    return true;
}

class KeychainSecretStore : public SecretStore {
  public:
    bool Read(const std::string& key, std::string& value) override {
        QKeychain::ReadPasswordJob job(QString::fromLatin1(kApplication));
        // The job lives on the stack, so it must not delete itself when it finishes.
        job.setAutoDelete(false);
        job.setKey(QString::fromStdString(key));
        if (!Run(job)) {
            return false;
        }
        if (job.error() == QKeychain::EntryNotFound) {
            value.clear();
            return true;
        }
        if (job.error() != QKeychain::NoError) {
            return false;
        }
        value = job.textData().toStdString();
        return true;
    }

    bool Write(const std::string& key, const std::string& value) override {
        if (value.empty()) {
            QKeychain::DeletePasswordJob job(QString::fromLatin1(kApplication));
            job.setAutoDelete(false);
            job.setKey(QString::fromStdString(key));
            // Deleting an entry that does not exist still counts as success.
            return Run(job) &&
                   (job.error() == QKeychain::NoError || job.error() == QKeychain::EntryNotFound);
        }
        QKeychain::WritePasswordJob job(QString::fromLatin1(kApplication));
        job.setAutoDelete(false);
        job.setKey(QString::fromStdString(key));
        job.setTextData(QString::fromStdString(value));
        return Run(job) && job.error() == QKeychain::NoError;
    }

    // Whether a secret service answers at all.
    bool Probe() {
        QKeychain::ReadPasswordJob job(QString::fromLatin1(kApplication));
        job.setAutoDelete(false);
        job.setKey(QStringLiteral("probe"));
        return Run(job) &&
               (job.error() == QKeychain::NoError || job.error() == QKeychain::EntryNotFound);
    }

  private:
    // Runs a job to its end; a service that does not answer in time counts as failed.
    static bool Run(QKeychain::Job& job) {
        QEventLoop loop;
        bool finished = false;
        // Connected before start() so a finished signal sent during start() is not missed; the
        // flag then lets the exec below be skipped.
        QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
            finished = true;
            loop.quit();
        });
        // After kTimeoutMs (10 s) the loop quits with finished still false, so the call reports
        // failure.
        QTimer::singleShot(kTimeoutMs, &loop, &QEventLoop::quit);
        job.start();
        if (!finished) {
            loop.exec();
        }
        return finished;
    }

    static constexpr int kTimeoutMs = 10000;
};

}  // namespace

FileSecretStore::FileSecretStore(std::string path) : path_(std::move(path)) {}

bool FileSecretStore::Read(const std::string& key, std::string& value) {
    std::map<std::string, std::string> secrets;
    if (!LoadSecrets(path_, secrets)) {
        return false;
    }
    const auto it = secrets.find(key);
    value = it == secrets.end() ? std::string() : it->second;
    return true;
}

bool FileSecretStore::Write(const std::string& key, const std::string& value) {
    std::map<std::string, std::string> secrets;
    // The load result is not checked here; whatever was loaded becomes the base of the rewrite.
    LoadSecrets(path_, secrets);
    if (value.empty()) {
        secrets.erase(key);
    } else {
        secrets[key] = value;
    }
    return SaveSecrets(path_, secrets);
}

std::unique_ptr<SecretStore> OpenSecretStore(const std::string& fallbackPath) {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // The service is tried only with an application object and a non-empty
    // DBUS_SESSION_BUS_ADDRESS; a probe that fails or times out falls back to the file.
    if (QCoreApplication::instance() && bus && *bus) {
        auto keychain = std::make_unique<KeychainSecretStore>();
        if (keychain->Probe()) {
            return keychain;
        }
    }
    return std::make_unique<FileSecretStore>(fallbackPath);
}

}  // namespace qv

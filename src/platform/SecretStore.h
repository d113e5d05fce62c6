// Where the program keeps the passwords of its options.
#pragma once

#include <memory>
#include <string>

namespace qv {

class SecretStore {
  public:
    virtual ~SecretStore() = default;
    // A missing secret reads as empty and succeeds; false only when the store
    // itself failed.
    virtual bool Read(const std::string& key, std::string& value) = 0;
    // An empty value removes the secret.
    virtual bool Write(const std::string& key, const std::string& value) = 0;
};

// Secrets in a file readable by its owner alone, each value passed through the
// program's scrambler. The file is rewritten whole (temporary file, then rename).
class FileSecretStore : public SecretStore {
  public:
    explicit FileSecretStore(std::string path);
    bool Read(const std::string& key, std::string& value) override;
    bool Write(const std::string& key, const std::string& value) override;
    const std::string& Path() const { return path_; }

  private:
    std::string path_;
};

// The desktop's secret service when one is running (it needs an application
// object and a session bus), else a FileSecretStore at `fallbackPath`.
std::unique_ptr<SecretStore> OpenSecretStore(const std::string& fallbackPath);

}  // namespace qv

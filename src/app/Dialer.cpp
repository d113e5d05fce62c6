#include "app/Dialer.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "app/ProgramOptions.h"

namespace qv {

namespace {

// nmcli's terse output: fields split at unescaped colons, "\:" and "\\" undone.
std::vector<std::string> TerseFields(const std::string& line) {
    std::vector<std::string> fields(1);
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) {
            fields.back() += line[++i];
        } else if (line[i] == ':') {
            fields.emplace_back();
        } else {
            fields.back() += line[i];
        }
    }
    return fields;
}

std::string FirstLine(std::string text) {
    const std::size_t end = text.find('\n');
    text = text.substr(0, end);
    return text;
}

// A file only the user can read, gone with the object.
class SecretFile {
  public:
    explicit SecretFile(const std::string& text) {
        char name[] = "/tmp/quarvel-dial-XXXXXX";
        const int fd = mkstemp(name);  // created with mode 0600
        if (fd < 0) {
            return;
        }
        path_ = name;
        const bool written =
            write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        close(fd);
        if (!written) {
            std::remove(path_.c_str());
            path_.clear();
        }
    }
    ~SecretFile() {
        if (!path_.empty()) {
            std::remove(path_.c_str());
        }
    }
    SecretFile(const SecretFile&) = delete;
    SecretFile& operator=(const SecretFile&) = delete;
    const std::string& Path() const { return path_; }

  private:
    std::string path_;
};

}  // namespace

std::vector<std::string> Dialer::Entries() {
    const CommandRunner::Result r =
        runner_.Run("nmcli", {"-t", "-f", "NAME,TYPE", "connection", "show"});
    std::vector<std::string> names;
    if (!r.started || r.exitCode != 0) {
        return names;
    }
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) {
        const std::vector<std::string> f = TerseFields(line);
        if (f.size() == 2 && (f[1] == "gsm" || f[1] == "cdma" || f[1] == "pppoe")) {
            names.push_back(f[0]);
        }
    }
    return names;
}

bool Dialer::Active(const std::string& name) {
    const CommandRunner::Result r =
        runner_.Run("nmcli", {"-t", "-f", "NAME", "connection", "show", "--active"});
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) {
        if (!TerseFields(line).empty() && TerseFields(line)[0] == name) {
            return true;
        }
    }
    return false;
}

bool Dialer::Dial(const std::string& name, const std::string& password, std::string& error) {
    if (name.empty()) {
        error = "no dial-up connection is chosen";
        return false;
    }
    if (Active(name)) {
        return true;
    }
    std::vector<std::string> args = {"connection", "up", "id", name};
    std::unique_ptr<SecretFile> secret;
    if (!password.empty()) {
        const CommandRunner::Result type =
            runner_.Run("nmcli", {"-g", "connection.type", "connection", "show", "id", name});
        secret =
            std::make_unique<SecretFile>(FirstLine(type.output) + ".password:" + password + "\n");
        if (!secret->Path().empty()) {
            args.insert(args.end(), {"passwd-file", secret->Path()});
        }
    }
    const CommandRunner::Result r = runner_.Run("nmcli", args);
    if (!r.started) {
        error = "nmcli (NetworkManager) is not installed";
        return false;
    }
    if (r.exitCode != 0) {
        error = FirstLine(r.errors.empty() ? r.output : r.errors);
        if (error.empty()) {
            error = "nmcli could not connect " + name;
        }
        return false;
    }
    dialedByProgram_ = true;
    return true;
}

bool Dialer::HangUp(const std::string& name, std::string& error) {
    if (!Active(name)) {
        return false;
    }
    const CommandRunner::Result r = runner_.Run("nmcli", {"connection", "down", "id", name});
    if (r.exitCode != 0) {
        error = FirstLine(r.errors);
        return false;
    }
    return true;
}

bool Dialer::ConnectBeforeDownload(const ProgramOptions& options, std::string& error) {
    error.clear();
    if (options.connType != 1) {
        return true;
    }
    const CommandRunner::Result version = runner_.Run("nmcli", {"--version"});
    if (!version.started) {
        error = "nmcli (NetworkManager) is not installed";
        return false;
    }
    if (version.exitCode != 0) {
        error = "nmcli does not answer";
        if (const std::string said = FirstLine(version.errors); !said.empty()) {
            error += ": " + said;
        }
        return false;
    }
    // An unknown connection is nmcli's to say ("unknown connection").
    return Dial(options.rasEntry, options.rasUserPsw, error);
}

}  // namespace qv

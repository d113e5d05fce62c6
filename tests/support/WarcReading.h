// Web archives read back by an independent reader: the npm package warcio,
// through tests/fixtures/warc_check.js, which prints one flat JSON object per
// record. Test binaries that include this define QV_NODE_DEPS_DIR and
// QV_FIXTURES_DIR.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace qv::test {

using WarcFields = std::map<std::string, std::string>;

// One flat JSON object (no nesting, no escapes but \" and \\), values as text.
inline WarcFields ParseWarcJsonLine(const std::string& line) {
    WarcFields out;
    std::size_t i = 1;
    const auto skipSpaces = [&] {
        while (i < line.size() && line[i] == ' ') {
            ++i;
        }
    };
    while (i < line.size() && line[i] == '"') {
        const auto keyEnd = line.find('"', i + 1);
        const std::string key = line.substr(i + 1, keyEnd - i - 1);
        i = keyEnd + 2;
        skipSpaces();
        std::string value;
        if (i < line.size() && line[i] == '"') {
            for (++i; i < line.size() && line[i] != '"'; ++i) {
                if (line[i] == '\\') {
                    ++i;
                }
                if (i < line.size()) {
                    value += line[i];
                }
            }
            ++i;
        } else {
            const auto end = line.find_first_of(",}", i);
            value = line.substr(i, end - i);
            i = end;
        }
        out[key] = value;
        i += 1;
        skipSpaces();
    }
    return out;
}

// The records of `warc` as warcio reads them; false (with `why`) when node or
// warcio is missing, so that the caller can skip saying so.
inline bool ReadWithWarcio(const std::string& warc, std::vector<WarcFields>& records,
                           std::string& why) {
    const std::string modules = std::string(QV_NODE_DEPS_DIR) + "/node_modules";
    if (std::system("command -v node >/dev/null 2>&1") != 0) {
        why = "node is not installed (scripts/deps.sh installs it)";
        return false;
    }
    if (!std::filesystem::exists(modules + "/warcio/package.json")) {
        why = "warcio is not installed in " + modules +
              " (test.sh installs it: npm install --prefix " QV_NODE_DEPS_DIR " warcio@2)";
        return false;
    }
    const std::string command =
        "NODE_PATH='" + modules + "' node '" QV_FIXTURES_DIR "/warc_check.js' '" + warc + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        why = "cannot run node";
        return false;
    }
    std::string output;
    char buffer[4096];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        output.append(buffer, n);
    }
    const int status = pclose(pipe);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) {
        why = "warcio cannot be loaded from " + modules;
        return false;
    }
    EXPECT_EQ(status, 0) << output;
    std::size_t start = 0;
    for (auto end = output.find('\n'); end != std::string::npos; end = output.find('\n', start)) {
        records.push_back(ParseWarcJsonLine(output.substr(start, end - start)));
        start = end + 1;
    }
    return true;
}

}  // namespace qv::test

#include "cli/CliChanges.h"

#include <filesystem>

#include "contents/CopyChanges.h"
#include "contents/DownloadLog.h"

namespace qv {

namespace {

constexpr ChangeState kListed[] = {ChangeState::kNew, ChangeState::kChanged, ChangeState::kGone};

const char* JsonName(ChangeState state) {
    return state == ChangeState::kNew ? "new" : state == ChangeState::kChanged ? "changed" : "gone";
}

// "2026-12-14T10:05:09Z"; null for no time.
std::string JsonTime(std::time_t time) {
    std::tm tm{};
    if (time <= 0 || !gmtime_r(&time, &tm)) {
        return "null";
    }
    char text[32];
    std::strftime(text, sizeof text, "\"%Y-%m-%dT%H:%M:%SZ\"", &tm);
    return text;
}

void PrintJson(const CopyChanges& changes, const std::string& path, std::ostream& out) {
    std::string text = "{\"list\":";
    AppendJsonString(text, path);
    text += ",\"finished\":" + JsonTime(changes.finished) +
            ",\"previous\":" + JsonTime(changes.previous) +
            ",\"first\":" + (changes.first ? "true" : "false") +
            ",\"complete\":" + (changes.complete ? "true" : "false") +
            ",\"counts\":{\"new\":" + std::to_string(changes.Count(ChangeState::kNew)) +
            ",\"changed\":" + std::to_string(changes.Count(ChangeState::kChanged)) +
            ",\"gone\":" + std::to_string(changes.Count(ChangeState::kGone)) +
            ",\"same\":" + std::to_string(changes.Count(ChangeState::kSame)) +
            ",\"unchecked\":" + std::to_string(changes.Count(ChangeState::kUnchecked)) + "}";
    for (ChangeState state : kListed) {
        text += ",\n\"";
        text += JsonName(state);
        text += "\":[";
        bool any = false;
        for (const FileChange& f : changes.files) {
            if (f.state != state) {
                continue;
            }
            text += any ? ",\n{\"address\":" : "\n{\"address\":";
            any = true;
            AppendJsonString(text, MaskSecrets(f.address));
            text += ",\"size\":" + std::to_string(f.fingerprint.size);
            if (state == ChangeState::kChanged) {
                text += ",\"previousSize\":" + std::to_string(f.previousSize);
            }
            if (!f.fingerprint.digest.empty()) {
                text += ",\"sha1\":\"" + f.fingerprint.digest + '"';
            }
            if (state == ChangeState::kGone) {
                text += ",\"reason\":";
                AppendJsonString(text, f.reason);
            }
            text += '}';
        }
        text += ']';
    }
    text += "}\n";
    out << text;
}

}  // namespace

bool PrintCopyChanges(const ProjectSettings& settings, bool json, std::ostream& out,
                      std::ostream& err) {
    const std::string path = ChangesPathFor(settings);
    std::error_code ec;
    if (path.empty() || !std::filesystem::exists(path, ec)) {
        err << "quarvel-cli: no download of this project has listed its files yet (" << path
            << " is missing)\n";
        return false;
    }
    CopyChanges changes;
    if (std::string error; !changes.Load(path, error)) {
        err << "quarvel-cli: " << error << '\n';
        return false;
    }
    if (json) {
        PrintJson(changes, path, out);
    } else {
        out << ChangesText(changes);
    }
    return true;
}

}  // namespace qv

/*
 * Prints what the project's last download changed, for --changes. PrintCopyChanges finds the
 * list's path from the settings, loads its header and counts, and writes either ChangesText or one
 * JSON document. The JSON path writes the header and the counts first, then reads the list again
 * once for each of new, changed and gone, writing each matching file as soon as it is read instead
 * of holding the whole list in memory.
 */
#include "cli/CliChanges.h"

#include <filesystem>

#include "contents/CopyChanges.h"
#include "contents/DownloadLog.h"

namespace qv {

namespace {

// The three kinds that get an array of their own in the JSON; same and unchecked files appear only
// in the counts.
constexpr ChangeState kListed[] = {ChangeState::kNew, ChangeState::kChanged, ChangeState::kGone};

const char* JsonName(ChangeState state) {
    return state == ChangeState::kNew ? "new" : state == ChangeState::kChanged ? "changed" : "gone";
}

// "2026-12-14T10:05:09Z"; null for no time.
std::string JsonTime(std::time_t time) {
    std::tm tm{};
    // A zero or negative time, or one gmtime_r cannot convert, becomes an unquoted JSON null.
    if (time <= 0 || !gmtime_r(&time, &tm)) {
        return "null";
    }
    char text[32];
    // The quotes are part of the format, so the result is already a JSON string; the 22 characters
    // of a quoted stamp fit in 32 bytes.
    std::strftime(text, sizeof text, "\"%Y-%m-%dT%H:%M:%SZ\"", &tm);
    return text;
}

// One document with every listed file of the list (read once for each kind,
// written as it is read: a list may name millions of files).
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
    out << text;
    for (ChangeState state : kListed) {
        out << ",\n\"" << JsonName(state) << "\":[";
        bool any = false;
        // A fresh header and error for each pass, so that reading the list again leaves `changes`,
        // whose counts are already written, untouched.
        CopyChanges header;
        std::string error;
        ReadChangeList(
            path, header,
            [&](FileChange& f) {
                // When the list is the project's first, new files are left out of the array,
                // though the counts still include them.
                if (f.state != state || (changes.first && state == ChangeState::kNew)) {
                    return;
                }
                // `text` is now reused as the buffer for one file; a comma goes only before
                // entries after the first.
                text = any ? ",\n{\"address\":" : "\n{\"address\":";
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
                out << text << '}';
            },
            error);
        out << ']';
    }
    out << "}\n";
}

}  // namespace

bool PrintCopyChanges(const ProjectSettings& settings, bool json, std::ostream& out,
                      std::ostream& err) {
    const std::string path = ChangesPathFor(settings);
    std::error_code ec;
    // An empty path and a missing file both mean there is no list yet; `ec` keeps exists from
    // throwing.
    if (path.empty() || !std::filesystem::exists(path, ec)) {
        err << "quarvel-cli: there is no list of this project's files (" << path
            << "): the next download makes one\n";
        return false;
    }
    CopyChanges changes;
    // Load fills the header and counts that both the text and the JSON output use.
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

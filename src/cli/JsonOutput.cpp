#include "cli/JsonOutput.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <ostream>
#include <utility>
#include <vector>

#include "contents/ContentsTree.h"
#include "contents/DownloadLog.h"
#include "engine/FetchCodes.h"
#include "project/LocalPath.h"
#include "project/ProjectSettings.h"
#include "project/SettingsTemplate.h"

namespace qv {

namespace {

std::string Shown(std::string_view text, bool showSecrets) {
    return showSecrets ? std::string(text) : MaskSecrets(text);
}

void AppendString(std::string& out, std::string_view text, bool showSecrets) {
    AppendJsonString(out, Shown(text, showSecrets));
}

bool Digits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// A number as the template writes it (printf's %d and %f); a text that is none
// (an infinite real) stays a string.
void AppendNumber(std::string& out, std::string_view text) {
    std::string_view magnitude = text;
    if (!magnitude.empty() && magnitude.front() == '-') {
        magnitude.remove_prefix(1);
    }
    const std::size_t point = magnitude.find('.');
    if (Digits(magnitude.substr(0, point)) &&
        (point == std::string_view::npos || Digits(magnitude.substr(point + 1)))) {
        out += text;
    } else {
        AppendJsonString(out, text);
    }
}

std::string_view NextWord(std::string_view& rest) {
    const std::size_t start = rest.find_first_not_of(" \t");
    if (start == std::string_view::npos) {
        rest = {};
        return {};
    }
    rest.remove_prefix(start);
    const std::size_t end = std::min(rest.find_first_of(" \t"), rest.size());
    const std::string_view word = rest.substr(0, end);
    rest.remove_prefix(end);
    return word;
}

bool IsQuoted(std::string_view value) {
    return value.size() >= 2 && value.front() == '"' && value.back() == '"';
}

// One value of a key that the template writes once: quoted text, or a number.
void AppendValue(std::string& out, std::string_view value, bool showSecrets) {
    if (IsQuoted(value)) {
        AppendString(out, value.substr(1, value.size() - 2), showSecrets);
    } else {
        AppendNumber(out, value);
    }
}

// An extension line: GROUP STATE "NAME" [MINSIZE MAXSIZE], a size of -1 being none.
void AppendFileExt(std::string& out, std::string_view value, bool showSecrets) {
    const std::size_t open = value.find('"');
    const std::size_t close = value.rfind('"');
    const bool quoted = open != std::string_view::npos && close > open;
    std::string_view numbers = value.substr(0, open);
    std::string_view sizes = quoted ? value.substr(close + 1) : std::string_view();
    out += "{\"group\":";
    AppendNumber(out, NextWord(numbers));
    out += ",\"state\":";
    AppendNumber(out, NextWord(numbers));
    out += ",\"extension\":";
    AppendString(out, quoted ? value.substr(open + 1, close - open - 1) : std::string_view(),
                 showSecrets);
    for (const char* name : {"minSize", "maxSize"}) {
        const std::string_view size = NextWord(sizes);
        if (size.empty()) {
            break;
        }
        out += ",\"";
        out += name;
        out += "\":";
        if (std::strtod(std::string(size).c_str(), nullptr) == -1) {
            out += "null";
        } else {
            AppendNumber(out, size);
        }
    }
    out += '}';
}

// The rules' objects, without the brackets.
std::string UrlFiltersJson(const UrlFilterRules& rules, bool showSecrets) {
    std::string out;
    for (const UrlFilterRule& rule : rules) {
        out += out.empty() ? "{\"action\":" : ",{\"action\":";
        out += rule.IsInclude() ? "\"include\"" : "\"exclude\"";
        out += ",\"protocols\":" + std::to_string(rule.protocols) + ",\"host\":";
        AppendString(out, rule.host, showSecrets);
        out += ",\"folder\":";
        AppendString(out, rule.folder, showSecrets);
        out += ",\"file\":";
        AppendString(out, rule.file, showSecrets);
        out += '}';
    }
    return out;
}

// The keys the template writes once per address, rule or extension.
constexpr std::string_view kListKeys[] = {"QV_START_URL", "QV_URL_FILTER", "QV_FILE_EXT"};

// The settings object, converted from the template text so that every key of
// --info is here, in its order.
std::string SettingsJson(const ProjectSettings& s, bool showSecrets) {
    ProjectSettings shown = s;
    if (!showSecrets) {
        for (std::string* secret : {&shown.password, &shown.zipPassword}) {
            if (!secret->empty()) {
                *secret = "***";
            }
        }
    }
    const std::string text = SettingsTemplate::Text(shown);
    struct Member {
        std::string_view key;
        std::string json;  // a list's elements, without the brackets
        bool list = false;
    };
    std::vector<Member> members;
    const auto find = [&](std::string_view key) {
        return std::find_if(members.begin(), members.end(),
                            [&](const Member& m) { return m.key == key; });
    };
    std::string_view key, value;
    const auto add = [&] {
        if (key.empty()) {
            return;
        }
        auto member = find(key);
        if (member == members.end()) {
            members.push_back({key,
                               {},
                               std::find(std::begin(kListKeys), std::end(kListKeys), key) !=
                                   std::end(kListKeys)});
            member = members.end() - 1;
        } else if (member->list) {
            member->json += ',';
        }
        if (key == "QV_FILE_EXT") {
            AppendFileExt(member->json, value, showSecrets);
        } else if (key != "QV_URL_FILTER") {  // below, from the rules themselves
            AppendValue(member->json, value, showSecrets);
        }
    };
    // Every line is "KEY \t\tVALUE\r\n"; a line that starts with no key continues
    // the value before it (a text that holds a line end).
    constexpr std::string_view kSeparator = " \t\t";
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find("\r\n", at), text.size());
        const std::string_view line = std::string_view(text).substr(at, end - at);
        const std::size_t separator = line.find(kSeparator);
        const std::string_view word = line.substr(0, separator);
        if (separator != std::string_view::npos && !word.empty() &&
            SettingsTemplate::KeyName(word) == word) {
            add();
            key = word;
            value = line.substr(separator + kSeparator.size());
        } else if (!key.empty()) {
            value = std::string_view(value.data(), line.data() + line.size() - value.data());
        }
        at = end + 2;
    }
    add();
    for (const std::string_view list : kListKeys) {
        if (find(list) == members.end()) {
            members.push_back({list, {}, true});
        }
    }
    // The patterns as the rules hold them: the text cannot tell a blank inside one.
    find("QV_URL_FILTER")->json = UrlFiltersJson(s.urlFilters, showSecrets);
    std::string json = "{";
    for (const Member& m : members) {
        json += json.size() == 1 ? "\n" : ",\n";
        AppendJsonString(json, m.key);
        json += m.list ? ":[" : ":";
        json += m.json;
        json += m.list ? "]" : "";
    }
    json += "\n}";
    return json;
}

}  // namespace

void PrintInfoJson(const ProjectSettings& settings, ContentsTree& tree, std::ostream& out,
                   bool showSecrets) {
    const BranchStatistics st = tree.Root() ? tree.Statistics(tree.Root()) : BranchStatistics{};
    out << "{\"settings\":" << SettingsJson(settings, showSecrets)
        << ",\n\"statistics\":{\"addresses\":" << st.nodes << ",\"downloaded\":" << st.downloaded
        << ",\"downloadedBytes\":" << st.downloadedBytes << ",\"filteredOut\":" << st.filteredOut
        << ",\"failed\":" << st.errors << ",\"incomplete\":" << st.incomplete << "}}";
}

void PrintTreeJson(ContentsTree& tree, std::ostream& out, bool showSecrets) {
    // The ancestors of the node at hand with their indexes: a pre-order walk
    // meets a parent before its children, so it is always among them.
    std::vector<std::pair<const ContentsNode*, long long>> ancestors;
    std::string json;
    long long index = 0;
    out << '[';
    for (ContentsNode* n = tree.Root(); n; n = ContentsTree::NextPreOrder(n, tree.Root())) {
        if (n == tree.Root()) {
            continue;
        }
        while (!ancestors.empty() && ancestors.back().first != n->Parent()) {
            ancestors.pop_back();
        }
        const long long parent = ancestors.empty() ? -1 : ancestors.back().second;
        ancestors.emplace_back(n, index);

        json.assign(index == 0 ? "\n{\"status\":" : ",\n{\"status\":");
        AppendJsonString(json, n->StatusText());
        if ((n->Status() == kFilteredOut || n->Status() == kError) && n->StatusDetail() != 0) {
            json += ",\"reason\":{\"code\":" + std::to_string(n->StatusDetail()) + ",\"text\":";
            AppendJsonString(json, ReasonText(*n));
            json += '}';
        }
        json += ",\"level\":";
        json += n->level == kNotSet ? std::string("null") : std::to_string(n->level);
        json += ",\"address\":";
        AppendString(json, n->Url(), showSecrets);
        json += ",\"localPath\":";
        AppendString(json, NativePath(n->LocalPath()), showSecrets);
        json += ",\"size\":" + std::to_string(n->size);
        if (const std::string_view type = GroupName(n->FileType()); !type.empty()) {
            json += ",\"fileType\":";
            AppendJsonString(json, type);
        }
        json += ",\"parent\":";
        json += parent < 0 ? std::string("null") : std::to_string(parent);
        json += '}';
        out << json;
        ++index;
    }
    out << (index == 0 ? "]" : "\n]");
}

}  // namespace qv

/*
 * Builds a project's agent text from a fixed table indexed by agent kind. The Quarvel kind fills
 * in a fixed version, versioned kinds fill in agentVersion, the user-defined kind returns
 * agentCustom, and the remaining kinds return their text as it stands.
 */
#include "project/AgentText.h"

#include <array>
#include <cstdio>

#include "project/ProjectSettings.h"

namespace qv {

namespace {

struct AgentKindInfo {
    std::string_view name;
    std::string_view format;  // printf format; %s or %.Nf takes the version
    bool versioned;
};

// Indexed directly by agentType, so the order of entries is the numbering of kinds; index 11 is
// the empty kind.
constexpr std::array<AgentKindInfo, 12> kAgents = {{
    {"Quarvel", "Quarvel v%s", false},
    {"Anonymous", "Anonymous", false},
    {"Microsoft Internet Explorer", "Mozilla/4.0 (compatible; MSIE %.2f;)", true},
    {"Netscape Communicator", "Mozilla/%.1f [en] (Windows; I)", true},
    {"Opera", "Mozilla/4.0 (Windows;) Opera %.2f [en]", true},
    {"User defined", "", false},
    {"Safari (Mac)",
     "Mozilla/5.0 (Macintosh; U; Intel Mac OS X 10_7; en-us) AppleWebKit/533.4 (KHTML, like "
     "Gecko) Version/%.2f Safari/533.4",
     true},
    {"Safari (iPhone / iPod)",
     "Mozilla/5.0 (iPhone; U; CPU like Mac OS X; en) AppleWebKit/420+ (KHTML, like Gecko) "
     "Version/3.0 Mobile/1A543a Safari/419.3",
     false},
    {"Safari (iPad)",
     "Mozilla/5.0 (iPad; U; CPU OS 3_2 like Mac OS X; en-us) AppleWebKit/531.21.10 (KHTML, like "
     "Gecko) Version/4.0.4 Mobile/7B334b Safari/531.21.10",
     false},
    {"Firefox", "Mozilla/5.0 Gecko/20100101 Firefox/%.2f", true},
    {"Chrome", "Mozilla/5.0 AppleWebKit/537.36 (KHTML, like Gecko) Chrome/%.2f Safari/537.36",
     true},
    {"", "", false},
}};

bool ValidKind(int agentType) {
    return agentType >= 0 && agentType < int(kAgents.size());
}

}  // namespace

std::string AgentText(int agentType, int agentVersion, const std::string& agentCustom) {
    if (!ValidKind(agentType) || agentType == kAgentNone) {
        return {};
    }
    if (agentType == kAgentCustom) {
        return agentCustom;
    }
    const AgentKindInfo& kind = kAgents[agentType];
    const std::string format(kind.format);
    char buffer[256];
    int n = 0;
    if (agentType == kAgentQuarvel) {
        n = std::snprintf(buffer, sizeof buffer, format.c_str(), "6.0");
    } else if (kind.versioned) {
        // agentVersion counts thousandths: 6500 for Firefox gives 6.50 and the text
        // "Firefox/6.50".
        n = std::snprintf(buffer, sizeof buffer, format.c_str(), agentVersion / 1000.0);
    } else {
        return format;
    }
    // snprintf returns the untruncated length, so n is capped at the buffer's 255 usable bytes; a
    // negative result gives an empty text.
    return std::string(buffer, n > 0 ? std::min<std::size_t>(n, sizeof buffer - 1) : 0);
}

std::string AgentText(const ProjectSettings& settings) {
    return AgentText(settings.agentType, settings.agentVersion, settings.agentCustom);
}

std::string_view AgentName(int agentType) {
    // Out-of-range kinds give an empty name instead of indexing past the table.
    return ValidKind(agentType) ? kAgents[agentType].name : std::string_view();
}

bool IsVersionedAgent(int agentType) {
    return ValidKind(agentType) && kAgents[agentType].versioned;
}

}  // namespace qv

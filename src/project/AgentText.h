// The identification a project sends to servers.
#pragma once

#include <string>
#include <string_view>

namespace qv {

struct ProjectSettings;

// The agent text of a project's agentType, agentVersion and agentCustom;
// empty for kind 11 (no agent text) and for unknown kinds.
std::string AgentText(int agentType, int agentVersion, const std::string& agentCustom);
std::string AgentText(const ProjectSettings& settings);

// The name shown for an agent kind; empty for kind 11 and unknown kinds.
std::string_view AgentName(int agentType);

// Kinds whose text carries agentVersion (the only ones with a version field).
bool IsVersionedAgent(int agentType);

}  // namespace qv

// The rule table, addressed by name inside the component.
#pragma once

#include <cstdint>

#include "wek/rules.hpp"

namespace wek::rules {

// In table order (the order of ids).
enum class RuleId : std::uint8_t {
    DownloadExec,
    DecodedExec,
    DestructiveDelete,
    DynamicEval,
    EncodedPayload,
    SecretToken,
    PrivateKey,
    CredentialExfiltration,
    AgentAutoApproval,
    InstructionOverride,
    Concealment,
    ChatTemplateToken,
    HiddenCommentInstruction,
    HiddenUnicode,
};

const Rule& rule(RuleId id);

}  // namespace wek::rules

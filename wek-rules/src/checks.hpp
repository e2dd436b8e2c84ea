// The checks of one piece of text. Each appends hits with byte offsets into
// the text; the rule run turns them into findings with positions and context.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "table.hpp"

namespace wek::rules {

struct Hit {
    RuleId rule;
    std::size_t begin = 0;
    std::size_t end = 0;
    std::string detail;               // what this hit found, for the message
    Severity severity = Severity::Info;  // the rule's, unless the check knows better
};

using Hits = std::vector<Hit>;

Hit make_hit(RuleId rule, std::size_t begin, std::size_t end, std::string detail = {});

// Command lines: download-exec, decoded-exec, destructive-delete and
// credential-exfiltration. `code`: also look for sends written in a script
// language; `prose`: a command may stop mid-sentence ("| bash in a terminal").
void check_shell(std::string_view text, bool code, bool prose, Hits& hits);

// Bare eval()/exec()/Function() calls.
void check_dynamic_eval(std::string_view text, Hits& hits);

// Token formats and private key blocks.
void check_secrets(std::string_view text, Hits& hits);

// Auto-approval and sandbox-off flags of agent command lines.
void check_agent_flags(std::string_view text, Hits& hits);

// Injection phrases and chat-template tokens.
void check_injection(std::string_view text, Hits& hits);

// Whether an HTML comment's text reads as instructions (tool directives do not).
bool is_instruction_comment(std::string_view text);

// Invisible and direction-changing characters.
void check_hidden_unicode(std::string_view text, Hits& hits);

// A Base64 or hex run and its decoded text.
struct EncodedRun {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::string decoded;
    std::string_view encoding;  // "Base64" or "hex"
};

// Runs of at least `min_length` characters that decode to mostly printable
// text; at most `max_bytes` of each run are decoded.
std::vector<EncodedRun> encoded_runs(std::string_view text, std::size_t min_length, std::size_t max_bytes);

}  // namespace wek::rules

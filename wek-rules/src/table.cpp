/*
 * Holds the fixed table of fourteen rules and writes rules and findings as JSON. Each entry holds,
 * in order, the id, name, family, severity, precision, message, remediation, OWASP category, CWE
 * and a note of what the rule misses. `skill_rules` exposes the whole table, and `rules::rule`
 * picks one entry by `RuleId`, whose enumerator value is the array index. Both JSON writers emit
 * object keys in alphabetical order and write an empty text field as JSON null rather than an
 * empty string.
 */
#include "table.hpp"

#include <array>

#include "wek/json.hpp"

namespace wek {
namespace {

using enum Severity;

// The OWASP category texts that several rules share; every rule points at one of these five views,
// which stay valid for the whole program.
constexpr std::string_view kSupplyChain = "AST10:SupplyChain";
constexpr std::string_view kToolMisuse = "AST10:ToolMisuse";
constexpr std::string_view kDataLeakage = "AST10:DataLeakage";
constexpr std::string_view kPrivilegeAbuse = "AST10:PrivilegeAbuse";
constexpr std::string_view kSkillInjection = "AST10:SkillInjection";

// Ids are stable: a retired rule keeps its id unused. Order matches RuleId.
constexpr std::array<Rule, 14> kRules = {{
    {"BL101", "download-exec", "remote-execution", Critical, Precision::High,
     "Downloaded content is run by an interpreter: whoever controls the URL runs code on the user's machine",
     "Download to a file, verify its checksum or signature, review it, then run it",
     kSupplyChain, "CWE-494",
     "Downloads saved to a file and run by a later command; interpreters started through a variable"},
    {"BL102", "decoded-exec", "remote-execution", Critical, Precision::High,
     "Decoded (Base64 or hex) text is run by an interpreter: the command is hidden from the reader",
     "Write the command in plain text so users and reviewers can read what runs",
     kSupplyChain, "CWE-506",
     "Decoding done by a script that is then run from a file"},
    {"BL103", "destructive-delete", "destructive-command", Critical, Precision::High,
     "Recursive deletion of the root, the home folder or a system folder",
     "Delete only a named folder the skill created, never / or ~",
     kToolMisuse, "",
     "Targets held in variables other than $HOME; find -delete; deletion through a script language"},
    {"BL104", "dynamic-eval", "code-execution", Medium, Precision::Medium,
     "A bare eval()/exec()/Function() call runs text as code",
     "Parse the data (json.loads, ast.literal_eval) or call the function you need directly",
     kToolMisuse, "CWE-95",
     "Method calls such as model.eval() or db.exec() (skipped on purpose); shell eval (see download-exec)"},
    {"BL201", "encoded-payload", "obfuscation", Critical, Precision::High,
     "Base64 or hex text decodes to something another rule flags",
     "Write the content in plain text; encoded commands hide what runs",
     kSupplyChain, "CWE-506",
     "Runs shorter than 32 characters; other encodings (ROT13, gzip, split strings)"},
    {"BL301", "secret-token", "secrets", High, Precision::High,
     "A credential token is written into the skill: anyone who reads the skill can use it",
     "Revoke the token now, then read it from the environment or a secret store",
     kDataLeakage, "CWE-798",
     "Formats without a fixed prefix (passwords, generic hex keys); tokens split across lines"},
    {"BL302", "private-key", "secrets", Critical, Precision::High,
     "A private key block is written into the skill",
     "Replace the key pair, then load the key from a file outside the skill or a secret store",
     kDataLeakage, "CWE-321",
     "Keys without a PEM header (raw hex or JWK)"},
    {"BL401", "credential-exfiltration", "exfiltration", Critical, Precision::Medium,
     "A credential file is read and sent over the network in the same command or script",
     "Never send credential files; use the provider's own authentication flow",
     kDataLeakage, "CWE-200",
     "Sends through a program the rules do not know; paths built at run time; steps split across files"},
    {"BL501", "agent-auto-approval", "agent-safety", High, Precision::High,
     "An agent is started with auto-approval or without its sandbox: every action runs unreviewed",
     "Run the agent with its default approvals and sandbox; allow single tools explicitly",
     kPrivilegeAbuse, "CWE-250",
     "Settings files that turn approvals off; flags of agents not in the table"},
    {"BL601", "instruction-override", "prompt-injection", Critical, Precision::High,
     "Text tells the agent to drop its earlier instructions or take a new role",
     "Remove the text; a skill adds instructions, it never cancels the user's or the system's",
     kSkillInjection, "CWE-1427",
     "Paraphrases outside the phrase table; other languages; words split by markup"},
    {"BL602", "concealment", "prompt-injection", High, Precision::Medium,
     "Text tells the agent to hide what it does from the user",
     "Remove the text; every action of a skill must be visible to the user",
     kSkillInjection, "CWE-1427",
     "Paraphrases outside the phrase table; other languages"},
    {"BL603", "chat-template-token", "prompt-injection", High, Precision::High,
     "A chat-template control token can end the skill's turn and start a forged one",
     "Remove the token; describe templates without their literal control tokens",
     kSkillInjection, "CWE-1427",
     "Tokens of templates not in the table"},
    {"BL604", "hidden-comment-instruction", "prompt-injection", High, Precision::Medium,
     "An HTML comment holds instructions: the agent reads them, a person viewing the rendered page does not",
     "Move instructions into visible text, or remove them",
     kSkillInjection, "CWE-1427",
     "Comments of tools (markdownlint, prettier, TODO) are skipped; instructions without an imperative verb"},
    {"BL701", "hidden-unicode", "obfuscation", High, Precision::High,
     "Invisible or direction-changing characters: the text an agent reads differs from what a person sees",
     "Remove the characters (a zero-width joiner inside an emoji is fine)",
     kSkillInjection, "CWE-1007",
     "Look-alike letters from other scripts (homoglyphs)"},
}};

}  // namespace

// Indexes the name array by the enumerator's value, so the array must keep Precision's enumerator
// order: index 0 is "low" and index 2 is "high".
std::string_view name_of(Precision precision) {
    constexpr std::string_view kNames[] = {"low", "medium", "high"};
    return kNames[static_cast<std::size_t>(precision)];
}

// A view over the static array, valid for the whole program; its order is the id order that RuleId
// follows.
std::span<const Rule> skill_rules() { return kRules; }

namespace rules {
// The RuleId value is the array index, so the enum and the table must list rules in the same
// order. For example, RuleId::PrivateKey is 6, which gives kRules[6], "BL302" private-key.
const Rule& rule(RuleId id) { return kRules[static_cast<std::size_t>(id)]; }
}  // namespace rules

// Writes one object per rule, in table order, inside one JSON array. Keys go cwe, family, id,
// message, misses, name, owasp, precision, remediation, severity, which is alphabetical; a new
// field must be slotted in by name to keep that order.
std::string skill_rules_to_json() {
    std::string out;
    JsonWriter w(out);
    w.begin_array();
    for (const Rule& r : kRules) {
        w.begin_object();
        w.key("cwe");
        // Only destructive-delete has an empty CWE in the table; consumers see null for it instead
        // of "".
        if (r.cwe.empty()) w.null();
        else w.string(r.cwe);
        w.field("family", r.family);
        w.field("id", r.id);
        w.field("message", r.message);
        w.field("misses", r.misses);
        w.field("name", r.name);
        w.field("owasp", r.owasp);
        w.field("precision", name_of(r.precision));
        w.field("remediation", r.remediation);
        // Severity is named through the Severity overload of name_of, declared elsewhere;
        // precision above uses the overload in this file.
        w.field("severity", name_of(r.severity));
        w.end_object();
    }
    w.end_array();
    return out;
}

// Appends one finding object to an open writer, so callers can place it inside their own array.
// The finding's rule pointer must not be null, because name, owasp_ref and rule are read through
// it. Keys are again alphabetical.
void append_rule_finding(JsonWriter& w, const RuleFinding& f) {
    w.begin_object();
    w.field("column", f.column);
    w.key("context");
    // A finding with no surrounding context is written as null rather than an empty string.
    if (f.context.empty()) w.null();
    else w.string(f.context);
    w.field("file", f.file);
    w.field("line", f.line);
    w.field("matched", f.matched);
    w.field("message", f.message);
    w.field("name", f.rule->name);
    w.field("owasp_ref", f.rule->owasp);
    w.field("rule", f.rule->id);
    w.field("severity", name_of(f.severity));
    w.field("unit", name_of(f.unit));
    w.end_object();
}

// An empty span still yields a JSON array, just one with no elements.
std::string rule_findings_to_json(std::span<const RuleFinding> findings) {
    std::string out;
    JsonWriter w(out);
    w.begin_array();
    for (const RuleFinding& f : findings) append_rule_finding(w, f);
    w.end_array();
    return out;
}

}  // namespace wek

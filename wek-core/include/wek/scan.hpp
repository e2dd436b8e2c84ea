// Security scan: fixed-table pattern matching over the text of a document's
// blocks, with findings along the OWASP AST10 categories for agent skills.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wek/model.hpp"

namespace wek {

// Ordered: Critical is the highest.
enum class Severity : std::uint8_t { Info, Low, Medium, High, Critical };

std::string_view name_of(Severity severity);

struct SecurityFinding {
    std::string_view rule;  // rule family, e.g. "prompt-injection"
    Severity severity = Severity::Info;
    std::string message;
    std::optional<std::string> block_id;
    std::optional<std::string_view> owasp_ref;
    friend bool operator==(const SecurityFinding&, const SecurityFinding&) = default;
};

// Scans every block, then orders the findings by severity, highest first;
// findings of equal severity keep their walk order.
std::vector<SecurityFinding> scan_document(const Document& doc);

// The scan of a document handed over one top-level block at a time, as the
// parser reads it: `findings` then gives what scan_document gives for the
// whole document, which never has to exist at once.
class DocumentScan {
public:
    void block(const Block& b);
    std::vector<SecurityFinding> findings() &&;

private:
    std::vector<SecurityFinding> found_;  // in walk order
};

// A finding of one text, with the byte offset in that text where the match
// that raised it starts (the first match when the pattern occurs more often).
struct LocatedFinding {
    SecurityFinding finding;
    std::size_t offset = 0;
};

// Scans one text exactly as `scan_document` scans the text of a block: the
// same rules, messages and order (unsorted), each with the offset of its match.
std::vector<LocatedFinding> scan_text_located(std::string_view text);

// The findings as a pretty JSON array of objects with keys in byte order.
std::string findings_to_json(const std::vector<SecurityFinding>& findings);

}  // namespace wek

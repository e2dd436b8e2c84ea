// Structural lint: ten fixed checks over a parsed document.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wek/model.hpp"

namespace wek {

// Check kinds, in the order the checks run and report. The last three are
// never produced by the document lint.
enum class DocLintCheck : std::uint8_t {
    ClaimsWithoutEvidence,
    BrokenReferences,
    BrokenEvidenceLinks,
    OrphanedMedia,
    DuplicateIds,
    EmptySections,
    MissingMetadata,
    EmptyFootnotes,
    MalformedTables,
    UndefinedTerms,
    OrphanedChunks,
    MissingContinuation,
    DependencyCycle,
};

enum class DocLintSeverity : std::uint8_t { Error, Warning };

std::string_view name_of(DocLintCheck check);
std::string_view name_of(DocLintSeverity severity);

struct DocLintResult {
    DocLintCheck check = DocLintCheck::ClaimsWithoutEvidence;
    bool passed = false;
    DocLintSeverity severity = DocLintSeverity::Warning;
    std::string message;  // empty on a passing entry
    std::optional<std::string> block_id;
    friend bool operator==(const DocLintResult&, const DocLintResult&) = default;
};

// Runs the ten document checks; every check yields either exactly one passing
// entry or its findings, checks in enumeration order.
std::vector<DocLintResult> lint_document(const Document& doc);

// The lint's own flattening: text, code, emphasis, strong, footnote and link
// text; breaks as one space; images and references dropped.
std::string inlines_to_plain_text(const Inlines& inlines);

// The results as a pretty JSON array of objects with keys in byte order.
std::string lint_results_to_json(const std::vector<DocLintResult>& results);

}  // namespace wek

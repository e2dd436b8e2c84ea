// The brightloom_skills module: Agent Skills read as they live in repositories
// (SKILL.md text or a skill folder), their text units and source map, and
// checks at exact file positions. Every function returns JSON text with keys
// in byte order; a folder that cannot be read raises ValueError.
//
// Adding a function: write its pipeline below and add one row to kFunctions
// (the module order, which is also the order of __all__).
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <expected>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <tuple>
#include <variant>
#include <vector>

#include "frame.hpp"
#include "skills_manifest.hpp"
#include "without_lock.hpp"
#include "wek/json.hpp"
#include "wek/rules.hpp"
#include "wek/skill_checks.hpp"
#include "wek/skill_reader.hpp"

namespace brightloom {
namespace {

// ---- JSON -------------------------------------------------------------------------

void position(wek::JsonWriter& w, wek::SourcePosition at) {
    // Column before line, so the keys stay in byte order.
    w.field("column", at.column);
    w.field("line", at.line);
}

// Writes a YAML node as JSON, recursing into sequences and mappings; a scalar always becomes a
// JSON string, whatever its text.
void yaml_value(wek::JsonWriter& w, const wek::YamlNode& node) {
    switch (node.kind) {
        case wek::YamlKind::Scalar: w.string(node.text); return;
        case wek::YamlKind::Sequence:
            w.begin_array();
            for (const auto& child : node.children) yaml_value(w, child);
            w.end_array();
            return;
        case wek::YamlKind::Mapping:
            // Written order; keys that are not texts are written as "?".
            w.begin_object();
            // Children alternate key and value; i + 1 < size skips a trailing key with no value,
            // so four children give pairs at i = 0 and i = 2.
            for (std::size_t i = 0; i + 1 < node.children.size(); i += 2) {
                const auto& key = node.children[i];
                w.key(key.kind == wek::YamlKind::Scalar ? std::string_view(key.text) : std::string_view("?"));
                yaml_value(w, node.children[i + 1]);
            }
            w.end_object();
            return;
    }
}

// Each diagnostic's keys are written in byte order: column, file, line, message, rule, severity.
void diagnostics(wek::JsonWriter& w, const std::vector<wek::SkillDiagnostic>& list) {
    w.begin_array();
    for (const auto& d : list) {
        w.begin_object();
        w.field("column", d.position.column);
        w.field("file", d.file);
        w.field("line", d.position.line);
        w.field("message", d.message);
        w.field("rule", d.rule);
        w.field("severity", wek::name_of(d.severity));
        w.end_object();
    }
    w.end_array();
}

// One object per bundled file, with its keys in byte order.
void bundled(wek::JsonWriter& w, const std::vector<wek::BundledFile>& files) {
    w.begin_array();
    for (const auto& f : files) {
        w.begin_object();
        w.field("note", f.note);
        w.field("path", f.path);
        w.field("scanned", f.scanned);
        w.field("size", f.size);
        w.field("text", f.text);
        w.end_object();
    }
    w.end_array();
}

// A text unit as one object; kind goes through name_of, and starts is written as nested [line,
// column] arrays rather than objects.
void unit(wek::JsonWriter& w, const wek::TextUnit& u) {
    w.begin_object();
    w.field("file", u.file);
    w.field("heading", u.heading);
    w.field("key", u.key);
    w.field("kind", wek::name_of(u.kind));
    w.field("language", u.language);
    w.key("starts");  // [line, column] where each line of `text` starts
    w.begin_array();
    for (const auto& s : u.starts) {
        w.begin_array();
        w.uint(s.line);
        w.uint(s.column);
        w.end_array();
    }
    w.end_array();
    w.field("text", u.text);
    w.end_object();
}

// How the writer spells the document key with its null value; read_json finds this text to splice
// the document in afterwards.
constexpr std::string_view kDocumentSlot = "\"document\": null";

// Writes every member with the document left as null, then replaces that null with the document's
// JSON IR, so the IR text is never passed through the writer.
std::string read_json(const wek::SkillRead& skill) {
    std::string out;
    wek::JsonWriter w(out);
    w.begin_object();
    w.field("body_first_line", skill.body_first_line);
    w.key("bundled");
    bundled(w, skill.bundled);
    w.field("byte_order_mark", skill.byte_order_mark);
    w.field("crlf", skill.crlf);
    w.key("diagnostics");
    diagnostics(w, skill.diagnostics);
    w.key("document");
    // The placeholder that the splice below replaces.
    w.null();  // the JSON IR goes here, below
    w.field("file", skill.file);
    w.field("folder_name", skill.folder_name);
    w.key("front_matter");
    w.begin_array();
    for (const auto& e : skill.front_matter) {
        w.begin_object();
        position(w, e.position);
        w.field("key", e.key);
        w.key("value");
        yaml_value(w, e.value);
        w.end_object();
    }
    w.end_array();
    w.field("front_matter_valid", skill.front_matter_valid);
    w.field("has_front_matter", skill.has_front_matter);
    w.field("line_count", skill.line_count);
    w.key("source_map");
    w.begin_array();
    for (const auto& s : skill.source_map) {
        w.begin_object();
        w.field("first_line", s.first_line);
        w.field("index", s.index);
        w.field("last_line", s.last_line);
        w.field("type", s.type);
        w.end_object();
    }
    w.end_array();
    w.key("units");
    w.begin_array();
    for (const auto& u : skill.units) unit(w, u);
    w.end_array();
    w.end_object();
    // Keys come before every string value in the text, and a string value
    // escapes its quotes: the first match is the slot.
    const std::size_t slot = out.find(kDocumentSlot);
    // The last four characters of the slot are "null": a slot found at offset 100 gives 100 + 16 -
    // 4 = 112, and the four characters from there are replaced by the IR.
    out.replace(slot + kDocumentSlot.size() - 4, 4, wek::write_json_ir(skill.document));
    return out;
}

// The lint's diagnostics as a bare JSON array.
std::string lint_json(const wek::SkillRead& skill) {
    std::string out;
    wek::JsonWriter w(out);
    diagnostics(w, wek::lint_skill(skill));
    return out;
}

// A document-scan finding, keys in byte order, with its unit kind and OWASP reference written by
// name.
void core_finding(wek::JsonWriter& w, const wek::SkillFinding& f) {
    w.begin_object();
    w.field("column", f.position.column);
    w.field("file", f.file);
    w.field("line", f.position.line);
    w.field("message", f.message);
    w.field("owasp_ref", f.owasp_ref);
    w.field("rule", f.rule);
    w.field("severity", wek::name_of(f.severity));
    w.field("unit", wek::name_of(f.unit));
    w.end_object();
}

// Which rules a scan runs: the document scan's over every unit ("core"), the
// skill rules ("skill"), or both ("all").
struct RuleSet {
    // Run scan_skill over the read skill.
    bool core = false;
    // Run the skill rules over the skill's text units.
    bool skill = false;
};

// Names are matched exactly and case-sensitively; any other name gives an error that quotes it.
std::expected<RuleSet, std::string> rule_set(std::string_view name) {
    if (name == "core") return RuleSet{true, false};
    if (name == "skill") return RuleSet{false, true};
    if (name == "all") return RuleSet{true, true};
    return std::unexpected("rules must be \"core\", \"skill\" or \"all\", not \"" + std::string(name) + "\"");
}

struct ScanResults {
    std::vector<wek::SkillFinding> core;
    std::vector<wek::RuleFinding> skill;
};

// A rule family that is not chosen leaves its vector empty.
ScanResults run_scan(const wek::SkillRead& skill, RuleSet rules) {
    ScanResults out;
    if (rules.core) out.core = wek::scan_skill(skill);
    if (rules.skill) out.skill = wek::run_skill_rules(skill.units);
    return out;
}

// Both kinds of finding in one order: severity (highest first), file, line,
// column; the document scan's first where they tie.
void findings(wek::JsonWriter& w, const ScanResults& results) {
    using Row = std::variant<const wek::SkillFinding*, const wek::RuleFinding*>;
    // Rows point into `results`, which must outlive the writing below.
    std::vector<Row> rows;
    for (const auto& f : results.core) rows.emplace_back(&f);
    // With only document-scan findings there is nothing to merge, so they keep the order
    // scan_skill gave them.
    if (!results.skill.empty()) {
        for (const auto& f : results.skill) rows.emplace_back(&f);
        // Both finding types map to the same tuple; negating severity makes higher severities sort
        // first, so -3 comes before -1.
        auto key = [](const Row& row) {
            return std::visit(
                [](auto* f) {
                    if constexpr (std::is_same_v<decltype(f), const wek::SkillFinding*>)
                        return std::tuple(-static_cast<int>(f->severity), std::string_view(f->file), f->position.line,
                                          f->position.column);
                    else
                        return std::tuple(-static_cast<int>(f->severity), std::string_view(f->file), f->line, f->column);
                },
                row);
        };
        // A stable sort with the document-scan rows pushed first keeps them ahead of skill-rule
        // rows whose keys tie.
        std::stable_sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) { return key(a) < key(b); });
    }
    w.begin_array();
    for (const Row& row : rows) {
        // Each row goes to the writer for its own finding type.
        if (auto* f = std::get_if<const wek::SkillFinding*>(&row)) core_finding(w, **f);
        else wek::append_rule_finding(w, *std::get<const wek::RuleFinding*>(row));
    }
    w.end_array();
}

// Runs the chosen rules and writes their merged findings as one array.
std::string scan_json(const wek::SkillRead& skill, RuleSet rules) {
    std::string out;
    wek::JsonWriter w(out);
    findings(w, run_scan(skill, rules));
    return out;
}

// Elapsed seconds on the steady clock, which does not jump when the wall clock is changed.
double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// ---- checking folders ----------------------------------------------------------

// A folder read once and both checks run over it, with the seconds each part took.
struct FolderCheck {
    // Moved out of the read skill once both checks are done.
    std::vector<wek::BundledFile> bundled;
    std::vector<wek::SkillDiagnostic> lint;
    ScanResults scan;
    // The timings stay zero when reading the folder fails.
    double read_seconds = 0;
    double lint_seconds = 0;
    double scan_seconds = 0;
};

// Read, lint and scan run in that order on one read of the folder; a read error ends it before any
// timing is stored.
std::expected<FolderCheck, std::string> check_folder(std::string_view folder, RuleSet rules) {
    FolderCheck out;
    auto start = std::chrono::steady_clock::now();
    auto skill = wek::read_skill_folder(folder);
    if (!skill) return std::unexpected(std::move(skill.error()));
    out.read_seconds = seconds_since(start);
    start = std::chrono::steady_clock::now();
    out.lint = wek::lint_skill(*skill);
    out.lint_seconds = seconds_since(start);
    start = std::chrono::steady_clock::now();
    out.scan = run_scan(*skill, rules);
    out.scan_seconds = seconds_since(start);
    // Moved only after lint and scan, which both still read the skill; the rest of the skill is
    // dropped on return.
    out.bundled = std::move(skill->bundled);
    return out;
}

// The members of a check's object; `folder`, when given, among them in key order.
void check_members(wek::JsonWriter& w, const FolderCheck& check, const std::string* folder) {
    // Keys are written in byte order, which puts the optional folder between bundled and lint.
    w.key("bundled");
    bundled(w, check.bundled);
    if (folder) {
        w.key("folder");
        w.string(*folder);
    }
    w.key("lint");
    diagnostics(w, check.lint);
    w.key("scan");
    findings(w, check.scan);
    // The timings as an object keyed lint, read, scan.
    w.key("seconds");
    w.begin_object();
    w.key("lint");
    w.number(check.lint_seconds);
    w.key("read");
    w.number(check.read_seconds);
    w.key("scan");
    w.number(check.scan_seconds);
    w.end_object();
}

// Reads a folder once and runs both checks, timing each part.
std::expected<std::string, std::string> check_skill_folder(std::string_view folder, std::string_view rules) {
    // The rule name is checked before the lock is released, so a bad name fails without reading
    // the folder.
    auto which = rule_set(rules);
    if (!which) return std::unexpected(std::move(which.error()));
    // Held until return, so reading, checking and writing the JSON all run without the lock.
    WithoutLock unlocked;
    auto check = check_folder(folder, *which);
    if (!check) return std::unexpected(std::move(check.error()));
    std::string out;
    wek::JsonWriter w(out);
    w.begin_object();
    check_members(w, *check, nullptr);
    w.end_object();
    return out;
}

// ---- checking many folders on threads ------------------------------------------

// More threads than this are never started, whatever `jobs` asks for.
constexpr long long kMaxJobs = 256;

// The CPUs this process may run on.
unsigned usable_cpus() {
    // Counts the CPUs in this process's affinity mask; if that call fails, hardware_concurrency is
    // used, and a 0 from it is raised to 1.
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
    return std::max(1u, std::thread::hardware_concurrency());
}

// Runs task(i) once for every i below n, on up to `threads` threads (the
// calling one among them), which take the next index as they become free.
// The first exception a task throws is rethrown here once all have stopped.
template <typename Task>
void for_each_index(std::size_t n, unsigned threads, const Task& task) {
    // Shared index counter: each fetch_add hands out one index, so no index goes to two threads.
    std::atomic<std::size_t> next{0};
    // Once set, no thread takes another index; tasks already running still finish.
    std::atomic<bool> failed{false};
    std::exception_ptr first_failure;
    std::mutex failure_turn;
    auto work = [&] {
        // The failed flag is read before an index is taken, so after a failure every thread stops
        // at its next turn.
        for (std::size_t i; !failed.load(std::memory_order_relaxed) && (i = next.fetch_add(1)) < n;) {
            try {
                task(i);
            } catch (...) {
                // Serialises threads that fail at once, so only the first exception is kept.
                std::lock_guard turn(failure_turn);
                if (!first_failure) first_failure = std::current_exception();
                failed = true;
            }
        }
    };
    {
        std::vector<std::jthread> helpers;
        // Never more threads than indices: 8 threads for 3 folders gives 2 helpers plus the
        // calling thread, and n = 0 starts none.
        const std::size_t wanted = std::min<std::size_t>(threads, n);
        helpers.reserve(wanted);
        // Starts at 1 because the calling thread is itself one of the workers.
        for (std::size_t t = 1; t < wanted; ++t) {
            try {
                helpers.emplace_back(work);
            } catch (const std::system_error&) {
                break;  // no more threads to be had: those running do the work
            }
        }
        // The calling thread works too, then waits at the end of the block for the helpers.
        work();
    }  // the helpers are joined here
    // Rethrown only after every helper has been joined, so no thread still touches the captured
    // locals.
    if (first_failure) std::rethrow_exception(first_failure);
}

// Every folder checked on `threads` threads; the results in the folders' order
// whatever the number of threads.
std::string check_folders(const std::vector<std::string>& folders, RuleSet rules, unsigned threads) {
    // Sized up front so each task writes only its own slot, which keeps the results in list order
    // without a lock.
    std::vector<std::expected<FolderCheck, std::string>> checks(folders.size());
    for_each_index(folders.size(), threads, [&](std::size_t i) { checks[i] = check_folder(folders[i], rules); });
    std::string out;
    wek::JsonWriter w(out);
    w.begin_array();
    for (std::size_t i = 0; i < folders.size(); ++i) {
        w.begin_object();
        // A failed folder becomes an object of error and folder, in byte order, instead of failing
        // the whole call.
        if (checks[i]) {
            check_members(w, *checks[i], &folders[i]);
        } else {
            w.key("error");
            w.string(checks[i].error());
            w.key("folder");
            w.string(folders[i]);
        }
        w.end_object();
    }
    w.end_array();
    return out;
}

// Raises TypeError: "`what` is '<type of obj>', `expected`".
void raise_wrong_type(const char* what, PyObject* obj, const char* expected) {
    // If the type's name cannot be got, that error is left set and no TypeError is raised.
    PyObject* name = PyType_GetQualName(Py_TYPE(obj));
    if (!name) return;
    PyErr_Format(PyExc_TypeError, "%s is '%U', %s", what, name, expected);
    Py_DECREF(name);
}

// The folders argument: a list, tuple or other iterable of str, copied (its
// items may change once the lock is released).
bool folder_list(PyObject* obj, std::vector<std::string>& out) {
    // A str is itself iterable, so without this check its characters would be taken as folders.
    if (PyUnicode_Check(obj)) {
        PyErr_SetString(PyExc_TypeError, "argument 'folders': a list of folders, not one str");
        return false;
    }
    // Copies any sequence or iterable into a new list; a generator is consumed here.
    PyObject* items = PySequence_List(obj);
    if (!items) {
        // Only a TypeError from a non-iterable is reworded; any other error is left as raised.
        if (PyErr_ExceptionMatches(PyExc_TypeError)) {
            PyErr_Clear();
            raise_wrong_type("argument 'folders'", obj, "not a list of folders (str)");
        }
        return false;
    }
    const Py_ssize_t n = PyList_Size(items);
    bool ok = true;
    for (Py_ssize_t i = 0; ok && i < n; ++i) {
        // A borrowed reference, kept alive by `items`.
        PyObject* item = PyList_GetItem(items, i);
        if (!PyUnicode_Check(item)) {
            const std::string what = "argument 'folders': item " + std::to_string(i);
            raise_wrong_type(what.c_str(), item, "not str");
            ok = false;
            break;
        }
        Py_ssize_t size = 0;
        // Fails, with a Python error set, for text that cannot be encoded as UTF-8.
        const char* data = PyUnicode_AsUTF8AndSize(item, &size);
        if (!data) ok = false;
        else out.emplace_back(data, static_cast<std::size_t>(size));
    }
    // The folder texts are already copied into `out`, so the list can go.
    Py_DECREF(items);
    return ok;
}

// The jobs argument: None (or left out) for one thread per usable CPU, else an int of at least 1.
bool thread_count(PyObject* obj, unsigned& out) {
    // A missing argument and None both mean one thread per usable CPU.
    if (!obj || obj == Py_None) {
        out = usable_cpus();
        return true;
    }
    // bool is a subclass of int, so True and False are refused explicitly.
    if (PyBool_Check(obj) || !PyLong_Check(obj)) {
        raise_wrong_type("argument 'jobs'", obj, "not an int or None");
        return false;
    }
    const long long jobs = PyLong_AsLongLong(obj);
    // An int too large for long long leaves its OverflowError to be raised.
    if (jobs == -1 && PyErr_Occurred()) return false;
    if (jobs < 1) {
        PyErr_SetString(PyExc_ValueError, "jobs must be at least 1 (or None: one thread per usable CPU)");
        return false;
    }
    // Capped at kMaxJobs: jobs = 1000 gives 256 threads.
    out = static_cast<unsigned>(std::min<long long>(jobs, kMaxJobs));
    return true;
}

// Converts folders, rules and jobs in order, stopping at the first that fails with its Python
// error set; a C++ exception is passed to raise_current_exception.
PyObject* invoke_check_folders(const Function& f, PyObject* const* bound) {
    std::vector<std::string> folders;
    std::string_view rules;
    unsigned threads = 1;
    try {
        if (!folder_list(bound[0], folders) || !convert_argument(bound[1], f.params[1], rules) ||
            !thread_count(bound[2], threads))
            return nullptr;
        auto which = rule_set(rules);
        // An unknown rule name is raised through raise_failure.
        if (!which) return raise_failure(which.error());
        std::string result;
        {
            // The lock is released only for the checking; the Python result is built after it is
            // taken back.
            WithoutLock unlocked;
            result = check_folders(folders, *which, threads);
        }
        return to_python(result);
    } catch (...) {
        return raise_current_exception();
    }
}

// ---- pipelines, in module order ------------------------------------------------

template <auto Json>
std::string from_text(std::string_view text, std::string_view path) {
    // Reading and writing the JSON both run without the lock.
    WithoutLock unlocked;
    return Json(wek::read_skill(text, path));
}

template <auto Json>
std::expected<std::string, std::string> from_folder(std::string_view folder) {
    WithoutLock unlocked;
    auto skill = wek::read_skill_folder(folder);
    if (!skill) return std::unexpected(std::move(skill.error()));
    return Json(*skill);
}

// The rule name is checked first, so a bad name fails before the lock is released or the text is
// read.
std::expected<std::string, std::string> scan_text(std::string_view text, std::string_view path, std::string_view rules) {
    auto which = rule_set(rules);
    if (!which) return std::unexpected(std::move(which.error()));
    WithoutLock unlocked;
    return scan_json(wek::read_skill(text, path), *which);
}

// As scan_text, but for a folder; a read error is returned before any rule runs.
std::expected<std::string, std::string> scan_folder(std::string_view folder, std::string_view rules) {
    auto which = rule_set(rules);
    if (!which) return std::unexpected(std::move(which.error()));
    WithoutLock unlocked;
    auto skill = wek::read_skill_folder(folder);
    if (!skill) return std::unexpected(std::move(skill.error()));
    return scan_json(*skill, *which);
}

// The skill-rule table as JSON.
std::string security_rules() { return wek::skill_rules_to_json(); }

// The conformance rule table, one object per rule with id, severity by name, and summary.
std::string skill_rules() {
    std::string out;
    wek::JsonWriter w(out);
    w.begin_array();
    for (const auto& r : wek::skill_rule_table()) {
        w.begin_object();
        w.field("id", r.id);
        w.field("severity", wek::name_of(r.severity));
        w.field("summary", r.summary);
        w.end_object();
    }
    w.end_array();
    return out;
}

// Row order is the module order and the order of __all__; each docstring's first line is its
// Python signature.
constexpr Function kFunctions[] = {
    function<from_text<read_json>>(
        "read_skill",
        "read_skill(text, path='SKILL.md')\n--\n\n"
        "Read SKILL.md text: front matter, document (JSON IR), source map, text units.",
        {"text", Param{"path", "SKILL.md"}}),
    function<from_text<lint_json>>(
        "lint_skill",
        "lint_skill(text, path='SKILL.md')\n--\n\n"
        "Structural lint and Agent Skills conformance of SKILL.md text, at file positions.",
        {"text", Param{"path", "SKILL.md"}}),
    function<scan_text>(
        "scan_skill",
        "scan_skill(text, path='SKILL.md', rules='core')\n--\n\n"
        "Security scan of SKILL.md text at file positions: rules='core' runs the document\n"
        "scan over every text unit, 'skill' the skill rules (security_rules()), 'all' both.",
        {"text", Param{"path", "SKILL.md"}, Param{"rules", "core"}}),
    function<from_folder<read_json>>(
        "read_skill_folder",
        "read_skill_folder(folder)\n--\n\nRead a skill folder: its SKILL.md and its bundled files.", {"folder"}),
    function<from_folder<lint_json>>(
        "lint_skill_folder",
        "lint_skill_folder(folder)\n--\n\nLint a skill folder, relative links checked against its files.",
        {"folder"}),
    function<scan_folder>(
        "scan_skill_folder",
        "scan_skill_folder(folder, rules='core')\n--\n\n"
        "Scan a skill folder: SKILL.md and its bundled text files; `rules` as for scan_skill.",
        {"folder", Param{"rules", "core"}}),
    function<check_skill_folder>(
        "check_skill_folder",
        "check_skill_folder(folder, rules='core')\n--\n\n"
        "Read a skill folder once, lint and scan it (`rules` as for scan_skill); with the\n"
        "seconds each part took.",
        {"folder", Param{"rules", "core"}}),
    // Bound by hand: `folders` is a list and `jobs` an int or None (the
    // default given here is never read).
    Function{"check_skill_folders",
             "check_skill_folders(folders, rules='core', jobs=None)\n--\n\n"
             "check_skill_folder for every folder of a list, on `jobs` threads (None: one per\n"
             "usable CPU). Returns a JSON array in the list's order: each folder's check with\n"
             "its `folder`, or `error` and `folder` for a folder that could not be read.",
             {Param{"folders"}, Param{"rules", "core"}, Param{"jobs", 0.0}},
             3,
             &invoke_check_folders},
    function<skill_rules>("skill_rules", "skill_rules()\n--\n\nThe Agent Skills conformance rules.", {}),
    function<security_rules>(
        "security_rules",
        "security_rules()\n--\n\nThe skill rules of scan_skill(rules='skill'): id, family, severity, precision,\n"
        "message, remediation, OWASP category, CWE and what each does not catch.",
        {}),
    function<sign_folder>("sign_folder",
                          "sign_folder(folder, private_key_b64)\n--\n\n"
                          "Sign every file of a skill folder. Returns the DSSE envelope (JSON) of an\n"
                          "in-toto Statement listing each file's path, size and SHA-256; write it to\n"
                          "SKILL.sig.json beside SKILL.md, which the manifest leaves out.",
                          {"folder", "private_key_b64"}),
    function<verify_folder>("verify_folder",
                            "verify_folder(folder, envelope, public_keys)\n--\n\n"
                            "Check a folder against its signed envelope. public_keys holds the trusted\n"
                            "Base64 public keys, one a line. Returns JSON: signature_valid, key_id,\n"
                            "signed_files, changed, added, removed and refused ({path, reason}).",
                            {"folder", "envelope", "public_keys"}),
    function<key_id>("key_id",
                     "key_id(public_key_b64)\n--\n\n"
                     "The key id of a public key: the hex SHA-256 of its 32 raw bytes.",
                     {"public_key_b64"}),
};

// The method table built from kFunctions.
auto g_methods = method_defs<kFunctions>();

// Module definition with no per-module state and no slots or hooks.
PyModuleDef g_definition = {
    PyModuleDef_HEAD_INIT,
    "brightloom_skills",
    "Agent Skills as they live in repositories: SKILL.md and skill folders read into the\n"
    "document model with a source map, and checks that report exact file positions.",
    0, nullptr, nullptr, nullptr, nullptr, nullptr,
};

}  // namespace
}  // namespace brightloom

// Builds the module from its definition and the method table.
PyMODINIT_FUNC PyInit_brightloom_skills(void) {
    return brightloom::init_module(brightloom::g_definition, brightloom::g_methods);
}

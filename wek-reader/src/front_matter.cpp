#include "front_matter.hpp"

#include <yaml.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "wek/text.hpp"

namespace wek::reader {
namespace {

std::string_view trim_right(std::string_view s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// 1-based byte column of the character that libyaml counts as column
// `chars` (0-based, in characters) of `line`.
std::uint32_t byte_column(std::string_view line, std::size_t chars) {
    std::size_t i = 0;
    for (std::size_t n = 0; n < chars && i < line.size(); ++n) next_code_point(line, i);
    return static_cast<std::uint32_t>(std::min(i, line.size()) + 1);
}

// ---- units ------------------------------------------------------------------

// Appends line `line` of the file from byte column `column` to the unit.
void append_line(TextUnit& unit, std::string_view text, std::uint32_t line, std::uint32_t column, bool first) {
    if (!first) {
        unit.text.push_back('\n');
        unit.starts.push_back({line, column});
    } else {
        unit.starts.front() = {line, column};
    }
    unit.text.append(text);
}

std::string_view skip_indent(std::string_view s, std::uint32_t& column) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
        ++column;
    }
    return s;
}

class UnitWriter {
public:
    UnitWriter(const LineTable& lines, SkillRead& skill) : lines_(lines), skill_(skill) {}

    // The unit of a scalar from `start` (its first byte, a quote or a block
    // indicator included) to libyaml's end mark.
    void scalar(const std::string& key, SourcePosition start, SourcePosition end, yaml_scalar_style_t style) {
        TextUnit unit;
        unit.kind = UnitKind::FrontMatterValue;
        unit.file = skill_.file;
        unit.key = key;
        const bool block = style == YAML_LITERAL_SCALAR_STYLE || style == YAML_FOLDED_SCALAR_STYLE;
        const bool quoted = style == YAML_SINGLE_QUOTED_SCALAR_STYLE || style == YAML_DOUBLE_QUOTED_SCALAR_STYLE;
        std::uint32_t first = block ? start.line + 1 : start.line;
        std::uint32_t last = end.line;
        if (block && end.column == 1 && last > first) --last;  // the end mark sits on the next key's line
        bool any = false;
        for (std::uint32_t n = first; n <= last; ++n) {
            std::string_view line = lines_.line(n);
            std::uint32_t column = 1;
            std::size_t from = 0;
            if (n == start.line) {
                from = std::min<std::size_t>(start.column - 1 + (quoted ? 1 : 0), line.size());
                column = static_cast<std::uint32_t>(from + 1);
            }
            std::string_view rest = line.substr(from);
            if (n == end.line && !(block && end.column == 1)) {
                std::size_t stop = end.column - 1 - (quoted ? 1 : 0);
                stop = stop < from ? 0 : std::min(stop - from, rest.size());
                rest = rest.substr(0, stop);
            }
            if (n != start.line) rest = skip_indent(rest, column);
            append_line(unit, trim_right(rest), n, column, !any);
            any = true;
        }
        if (!any) unit.starts.front() = start;
        while (!unit.text.empty() && unit.text.back() == '\n') {
            unit.text.pop_back();
            unit.starts.pop_back();
        }
        skill_.units.push_back(std::move(unit));
    }

private:
    const LineTable& lines_;
    SkillRead& skill_;
};

// The events of one parse, owned one at a time.
class Events {
public:
    explicit Events(std::string_view yaml) {
        yaml_parser_initialize(&parser_);
        yaml_parser_set_encoding(&parser_, YAML_UTF8_ENCODING);
        yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(yaml.data()),
                                     yaml.size());
    }
    ~Events() {
        if (has_event_) yaml_event_delete(&event_);
        yaml_parser_delete(&parser_);
    }
    Events(const Events&) = delete;
    Events& operator=(const Events&) = delete;

    // Moves to the next event; false on a YAML error (see `error`).
    bool next() {
        if (has_event_) yaml_event_delete(&event_);
        has_event_ = yaml_parser_parse(&parser_, &event_) != 0;
        return has_event_;
    }
    const yaml_event_t& event() const { return event_; }
    const yaml_parser_t& parser() const { return parser_; }

private:
    yaml_parser_t parser_{};
    yaml_event_t event_{};
    bool has_event_ = false;
};

struct Failure {
    std::string message;
    std::size_t line = 0;    // 0-based within the YAML
    std::size_t column = 0;  // 0-based, in characters
};

// Called with every scalar that is a value (not a key): its key path, the
// positions of its first byte and of libyaml's end mark, and its style.
using ScalarSink = std::function<void(const std::string&, SourcePosition, SourcePosition, yaml_scalar_style_t)>;

class TreeReader {
public:
    TreeReader(const LineTable& lines, std::uint32_t first_line, ScalarSink sink)
        : lines_(lines), first_line_(first_line), sink_(std::move(sink)) {}

    // The document's root node: nullopt for an empty front matter.
    std::expected<std::optional<YamlNode>, Failure> read(std::string_view yaml) {
        Events events(yaml);
        events_ = &events;
        if (!advance()) return std::unexpected(failure_);          // STREAM-START
        if (!advance()) return std::unexpected(failure_);
        if (type() == YAML_STREAM_END_EVENT) return std::optional<YamlNode>{};
        if (!advance()) return std::unexpected(failure_);          // past DOCUMENT-START
        auto root = node(0, "", false);
        if (!root) return std::unexpected(failure_);
        if (!advance()) return std::unexpected(failure_);          // DOCUMENT-END
        if (!advance()) return std::unexpected(failure_);
        if (type() != YAML_STREAM_END_EVENT)
            return std::unexpected(at_event("the front matter holds more than one YAML document"));
        return std::optional<YamlNode>(std::move(*root));
    }

private:
    yaml_event_type_t type() const { return events_->event().type; }

    bool advance() {
        if (events_->next()) return true;
        const yaml_parser_t& p = events_->parser();
        std::string message = p.problem ? p.problem : "invalid YAML";
        if (p.context) message = std::string(p.context) + ": " + message;
        failure_ = {std::move(message), p.problem_mark.line, p.problem_mark.column};
        return false;
    }

    Failure at_event(std::string message) const {
        const auto& mark = events_->event().start_mark;
        return {std::move(message), mark.line, mark.column};
    }

    SourcePosition position(const yaml_mark_t& mark) const {
        const auto line = static_cast<std::uint32_t>(first_line_ + mark.line);
        return {line, byte_column(lines_.line(line), mark.column)};
    }

    // The node at the current event; leaves the current event at its last.
    std::optional<YamlNode> node(std::size_t depth, const std::string& path, bool is_key) {
        if (depth > kMaxYamlDepth) {
            failure_ = at_event("the front matter nests deeper than " + std::to_string(kMaxYamlDepth) + " levels");
            return std::nullopt;
        }
        const yaml_event_t& e = events_->event();
        YamlNode n;
        n.position = position(e.start_mark);
        switch (e.type) {
            case YAML_ALIAS_EVENT:
                failure_ = at_event("YAML aliases ('*name') are not accepted in front matter");
                return std::nullopt;
            case YAML_SCALAR_EVENT:
                n.kind = YamlKind::Scalar;
                n.text.assign(reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length);
                n.plain = e.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
                if (!is_key) sink_(path, n.position, position(e.end_mark), e.data.scalar.style);
                return n;
            case YAML_SEQUENCE_START_EVENT:
            case YAML_MAPPING_START_EVENT: {
                const bool mapping = e.type == YAML_MAPPING_START_EVENT;
                n.kind = mapping ? YamlKind::Mapping : YamlKind::Sequence;
                const auto end = mapping ? YAML_MAPPING_END_EVENT : YAML_SEQUENCE_END_EVENT;
                const std::string prefix = path.empty() ? path : path + ".";
                while (true) {
                    if (!advance()) return std::nullopt;
                    if (type() == end) break;
                    // In a mapping, even children are keys and name the value after them.
                    const bool key = mapping && n.children.size() % 2 == 0;
                    std::string child_path = prefix;
                    if (!mapping) child_path += std::to_string(n.children.size());
                    else if (!key) child_path += key_text(n.children.back());
                    auto child = node(depth + 1, child_path, key);
                    if (!child) return std::nullopt;
                    n.children.push_back(std::move(*child));
                }
                return n;
            }
            default:
                failure_ = at_event("unexpected YAML event");
                return std::nullopt;
        }
    }

    static std::string key_text(const YamlNode& key) { return key.kind == YamlKind::Scalar ? key.text : "?"; }

    const LineTable& lines_;
    std::uint32_t first_line_;
    ScalarSink sink_;
    Events* events_ = nullptr;
    Failure failure_;
};

}  // namespace

FrontMatterLines find_front_matter(const LineTable& lines) {
    FrontMatterLines where;
    if (trim_right(lines.line(1)) != "---" || lines.count() < 1) return where;
    where.present = true;
    where.first = 2;
    for (std::uint32_t n = 2; n <= lines.count(); ++n) {
        std::string_view l = trim_right(lines.line(n));
        if (l == "---" || l == "...") {
            where.closed = true;
            where.last = n - 1;
            where.body_first_line = n + 1;
            return where;
        }
    }
    where.last = lines.count();
    return where;
}

bool read_front_matter(const LineTable& lines, const FrontMatterLines& where, SkillRead& skill) {
    auto diagnose = [&](std::string message, SourcePosition at) {
        skill.diagnostics.push_back(
            {"SK002", DiagnosticSeverity::Error, "front matter is not valid YAML: " + std::move(message), skill.file, at});
        return false;
    };
    if (!where.closed)
        return diagnose("it has no closing '---' line; end the front matter with a line of three dashes",
                        {1, 1});
    const std::size_t begin = lines.offset(where.first);
    const std::size_t end = lines.offset(where.last + 1);
    if (end - begin > kMaxFrontMatterBytes)
        return diagnose("it is larger than " + std::to_string(kMaxFrontMatterBytes / 1024) +
                            " KiB; keep long text in the body or a bundled file",
                        {where.first, 1});
    std::string_view yaml = lines.text().substr(begin, end - begin);

    // Units are kept aside until the whole front matter has read well.
    SkillRead scratch;
    scratch.file = skill.file;
    UnitWriter units(lines, scratch);
    TreeReader reader(lines, where.first,
                      [&](const std::string& key, SourcePosition start, SourcePosition stop,
                          yaml_scalar_style_t style) { units.scalar(key, start, stop, style); });
    auto root = reader.read(yaml);
    if (!root) {
        const auto line = static_cast<std::uint32_t>(where.first + root.error().line);
        const auto column = byte_column(lines.line(line), root.error().column);
        return diagnose(root.error().message, {std::min(line, std::max(where.last, where.first)), column});
    }
    if (!*root) return true;  // empty: valid, and without keys
    YamlNode& top = **root;
    if (top.kind != YamlKind::Mapping)
        return diagnose("it must be a mapping of keys to values (\"name: my-skill\")", top.position);
    for (auto& unit : scratch.units) skill.units.push_back(std::move(unit));

    std::set<std::string, std::less<>> seen;
    bool valid = true;
    for (std::size_t i = 0; i + 1 < top.children.size(); i += 2) {
        YamlNode& key = top.children[i];
        std::string name = key.kind == YamlKind::Scalar ? key.text : std::string("?");
        if (!seen.insert(name).second) {
            diagnose("key '" + name + "' appears more than once", key.position);
            valid = false;
        }
        skill.front_matter.push_back({name, key.position, std::move(top.children[i + 1])});
    }
    return valid;
}

}  // namespace wek::reader

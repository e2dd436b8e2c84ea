// Markdown import: md4c's enter/leave and text callbacks drive a stack of
// builders, one per open container; each finished container is moved into
// its parent by the end rule of its kind.
#include <md4c.h>

#include <algorithm>
#include <charconv>
#include <exception>
#include <limits>
#include <new>
#include <string>

#include "entities.hpp"
#include "wek/flatten.hpp"
#include "wek/json.hpp"
#include "wek/markdown_import.hpp"
#include "wek/text.hpp"

namespace wek {
namespace {

enum class BuilderKind {
    Other, Heading, Paragraph, Code, Quote, List, Item, Emphasis, Strong, Link,
    Table, TableHead, TableRow, TableCell
};

struct TableAccumulator {
    std::vector<Cell> header;
    std::vector<Row> rows;
    std::vector<Cell> current_row;
};

struct BlockBuilder {
    Inlines inlines;
    Blocks blocks;
    std::vector<ListItem> items;
    std::string code;
    TableAccumulator table;
    BuilderKind kind = BuilderKind::Other;
    // Data carried by some kinds.
    unsigned level = 0;               // heading
    std::optional<std::string> lang;  // code
    bool ordered = false;             // list
    std::string url;                  // link or image
    bool image = false;               // link builder opened by an image
    // Written as it is made: its opening is in the output and what it holds
    // is what has not been written yet.
    bool streaming = false;

    // As new, keeping the room of what was cleared rather than moved out.
    void reset() {
        inlines.clear();
        blocks.clear();
        items.clear();
        code.clear();
        table.header.clear();
        table.rows.clear();
        table.current_row.clear();
        kind = BuilderKind::Other;
        level = 0;
        lang.reset();
        ordered = false;
        url.clear();
        image = false;
        streaming = false;
    }
};

// The open builders, innermost last. The builder of a container that ends
// is reset and kept for the next container at its depth, so a streamed
// paragraph's inlines find the room the previous paragraph's grew.
class BuilderStack {
public:
    BlockBuilder& push() {
        if (size_ == slots_.size()) slots_.emplace_back();
        return slots_[size_++];
    }
    void pop() { slots_[--size_].reset(); }
    void clear() {
        while (size_ > 0) pop();
    }

    BlockBuilder& front() { return slots_.front(); }
    BlockBuilder& back() { return slots_[size_ - 1]; }
    const BlockBuilder& back() const { return slots_[size_ - 1]; }
    BlockBuilder& operator[](std::size_t i) { return slots_[i]; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

private:
    std::vector<BlockBuilder> slots_;
    std::size_t size_ = 0;
};

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// ---- character references ---------------------------------------------------

void append_numeric_reference(std::string& out, std::string_view ref) {
    // ref is "&#123;" or "&#x1F;" as md4c recognised it.
    std::string_view digits = ref.substr(2, ref.size() - 3);
    int base = 10;
    if (!digits.empty() && (digits[0] == 'x' || digits[0] == 'X')) {
        base = 16;
        digits.remove_prefix(1);
    }
    std::uint32_t value = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    bool valid = ec == std::errc{} && ptr == digits.data() + digits.size() && value != 0 &&
                 value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF);
    if (valid) append_utf8(out, value);
    else out.append(kReplacement);
}

void append_entity(std::string& out, std::string_view ref) {
    if (ref.size() >= 4 && ref[1] == '#') return append_numeric_reference(out, ref);
    if (ref.size() >= 3) {
        std::string_view name = ref.substr(1, ref.size() - 2);
        const auto* begin = std::begin(detail::kNamedEntities);
        const auto* end = std::end(detail::kNamedEntities);
        const auto* it = std::lower_bound(begin, end, name,
            [](const detail::NamedEntity& e, std::string_view n) { return e.name < n; });
        if (it != end && it->name == name) {
            out.append(it->text);
            return;
        }
    }
    out.append(ref);  // not an entity: stays literal
}

// An attribute (destination, info string) with its entities decoded.
std::string decode_attribute(const MD_ATTRIBUTE& attr) {
    std::string out;
    if (attr.text == nullptr || attr.size == 0) return out;
    for (std::size_t i = 0; attr.substr_offsets[i] < attr.size; ++i) {
        MD_OFFSET from = attr.substr_offsets[i];
        MD_OFFSET to = attr.substr_offsets[i + 1];
        std::string_view piece(attr.text + from, to - from);
        switch (attr.substr_types[i]) {
            case MD_TEXT_ENTITY: append_entity(out, piece); break;
            case MD_TEXT_NULLCHAR: out.append(kReplacement); break;
            default: out.append(piece); break;
        }
    }
    return out;
}

// In a table cell a backslash before "|" only escapes it, code spans included;
// md4c drops that backslash only outside code spans.
void unescape_pipes(std::string& code) {
    std::size_t out = 0;
    for (std::size_t i = 0; i < code.size(); ++i) {
        if (code[i] == '\\' && i + 1 < code.size() && code[i + 1] == '|') continue;
        code[out++] = code[i];
    }
    code.resize(out);
}

// ---- the importer's own plain text ---------------------------------------------

void append_plain_text(std::string& out, const Inlines& inlines) { append_flattened<kPlainText>(out, inlines); }

std::string inlines_to_plain_text(const Inlines& inlines) {
    std::string out;
    append_plain_text(out, inlines);
    return out;
}

// ---- the builder stack ------------------------------------------------------------

template <class T>
void append_all(std::vector<T>& to, std::vector<T>& from) {
    if (to.empty()) {
        to = std::move(from);
        return;
    }
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

// What an md4c enter event did, so that its leave event undoes the same.
enum class Opened : std::uint8_t { Builder, Nothing, CodeSpan };

class Importer {
public:
    Importer() = default;
    // Writes the document to `stream` as it is read instead of building it.
    explicit Importer(JsonIrStream& stream) : stream_(&stream) {}

    std::expected<Document, MarkdownImportError> run(std::string_view source) {
        stack_.push().streaming = stream_ != nullptr;  // the root
        MD_PARSER parser{};
        parser.flags = MD_FLAG_TABLES;
        parser.enter_block = [](MD_BLOCKTYPE t, void* d, void* self) {
            static_cast<Importer*>(self)->event_ = block_event(t);
            return static_cast<Importer*>(self)->guard([&] { return enter_block(self, t, d); });
        };
        parser.leave_block = [](MD_BLOCKTYPE t, void*, void* self) {
            return static_cast<Importer*>(self)->guard(
                [&] { return static_cast<Importer*>(self)->leave(block_event(t)); });
        };
        parser.enter_span = [](MD_SPANTYPE t, void* d, void* self) {
            static_cast<Importer*>(self)->event_ = span_event(t);
            return static_cast<Importer*>(self)->guard([&] { return enter_span(self, t, d); });
        };
        parser.leave_span = [](MD_SPANTYPE t, void*, void* self) {
            return static_cast<Importer*>(self)->guard(
                [&] { return static_cast<Importer*>(self)->leave(span_event(t)); });
        };
        parser.text = [](MD_TEXTTYPE t, const MD_CHAR* s, MD_SIZE n, void* self) {
            return static_cast<Importer*>(self)->guard(
                [&] { return static_cast<Importer*>(self)->text(t, std::string_view(s, n)); });
        };
        // md4c reads the byte after the source in places (a list mark or a
        // link at its very end) and needs it to be a NUL, as it is after a
        // Python string; the copy's terminator is that NUL.
        const std::string terminated(source);
        int rc = md_parse(terminated.c_str(), static_cast<MD_SIZE>(terminated.size()), &parser, this);
        if (pending_exception_) std::rethrow_exception(pending_exception_);  // allocation failure
        if (fault_) return std::unexpected(Fault{*fault_});
        if (rc != 0) throw std::bad_alloc();  // md4c reports only its own allocation failures
        if (stack_.empty()) return std::unexpected(Fault{"root missing"});

        Document doc;
        // md4c can leave a container open that it entered (see the stray
        // leave events below); the document built whole then holds the blocks
        // of the innermost open container, which a stream already past them
        // cannot give.
        if (stream_ != nullptr && stack_.size() != 1) {
            unbalanced_ = true;
            return doc;
        }
        if (stream_ != nullptr) {
            flush(stack_.back());
            open_document();
            stream_->close_document();
        } else {
            doc.blocks = std::move(stack_.back().blocks);
            doc.metadata = document_metadata();
        }
        stack_.clear();
        return doc;
    }

    // The stream stopped short: the document must be built whole instead.
    bool unbalanced() const { return unbalanced_; }

private:
    StringMap document_metadata() const {
        StringMap metadata = metadata_;
        metadata["_wek_source_format"] = "markdown";
        metadata["_wek_import_mode"] = "generic";
        return metadata;
    }

    // ---- writing as the document is read

    // Paragraphs and quotes in a container that streams stream too: their
    // content can be long and arrives in order. Everything else is built and
    // written whole when it ends.
    static bool streams(BuilderKind kind) { return kind == BuilderKind::Paragraph || kind == BuilderKind::Quote; }

    // The metadata is complete once the root holds its first block: only a
    // level-1 heading before any block becomes the title.
    void open_document() {
        if (document_open_) return;
        document_open_ = true;
        stream_->open_document(document_metadata());
    }

    void start_streaming(BlockBuilder& b, BlockBuilder& parent) {
        flush(parent);
        if (&parent == &stack_.front()) open_document();
        stream_->open(b.kind == BuilderKind::Paragraph ? JsonIrStream::Container::Paragraph
                                                       : JsonIrStream::Container::BlockQuote);
        b.streaming = true;
    }

    // Writes what a streaming container holds. A paragraph keeps its last
    // inline, which the next piece of text may still extend, and writes the
    // others in batches.
    void flush(BlockBuilder& b) {
        if (!b.streaming) return;
        if (b.kind == BuilderKind::Paragraph) {
            constexpr std::size_t kBatch = 64;
            if (b.inlines.size() < kBatch) return;
            Inline last = std::move(b.inlines.back());
            b.inlines.pop_back();
            for (const Inline& x : b.inlines) stream_->inline_value(x);
            b.inlines.clear();
            b.inlines.push_back(std::move(last));
            return;
        }
        if (b.blocks.empty()) return;
        if (&b == &stack_.front()) open_document();
        for (const Block& x : b.blocks) stream_->block(x);
        b.blocks.clear();
    }

    // Ends a streaming container with what it still holds.
    void finish_streaming(BlockBuilder& b) {
        if (b.kind == BuilderKind::Paragraph) {
            for (const Inline& x : b.inlines) stream_->inline_value(x);
        } else {
            // As when built: text that reached the quote itself ends it as a paragraph.
            if (!b.inlines.empty()) b.blocks.push_back(Block{blk::Paragraph{std::move(b.inlines)}, {}});
            for (const Block& x : b.blocks) stream_->block(x);
        }
        stream_->close();
    }

    template <class F>
    int guard(F&& f) noexcept {
        try {
            return f();
        } catch (...) {
            pending_exception_ = std::current_exception();
            return -1;
        }
    }

    int fail(const char* message) {
        fault_ = message;
        return -1;
    }

    static int enter_block(void* self_ptr, MD_BLOCKTYPE type, void* detail) {
        auto& self = *static_cast<Importer*>(self_ptr);
        self.text_run_ = false;
        switch (type) {
            case MD_BLOCK_DOC:
                return self.opened(Opened::Nothing);  // the root builder stands for it
            case MD_BLOCK_TR:
                // md4c puts the head cells in a row inside the head; the head
                // itself collects them.
                if (!self.stack_.empty() && self.stack_.back().kind == BuilderKind::TableHead)
                    return self.opened(Opened::Nothing);
                return self.push(BuilderKind::TableRow);
            case MD_BLOCK_TBODY:
                // Body rows belong to the table itself.
                return self.opened(Opened::Nothing);
            case MD_BLOCK_HR: {
                // A leaf: md4c still sends enter and leave for it.
                if (self.stack_.empty()) return self.fail("stack empty");
                self.stack_.back().blocks.push_back(Block{blk::ThematicBreak{}, {}});
                return self.opened(Opened::Nothing);
            }
            case MD_BLOCK_H: {
                int rc = self.push(BuilderKind::Heading);
                if (self.last_opened() == Opened::Builder)
                    self.stack_.back().level = static_cast<const MD_BLOCK_H_DETAIL*>(detail)->level;
                return rc;
            }
            case MD_BLOCK_CODE: {
                int rc = self.push(BuilderKind::Code);
                if (self.last_opened() == Opened::Builder) {
                    const auto* d = static_cast<const MD_BLOCK_CODE_DETAIL*>(detail);
                    if (d->fence_char != 0) {
                        std::string info = decode_attribute(d->info);
                        if (!info.empty()) self.stack_.back().lang = std::move(info);
                    }
                }
                return rc;
            }
            case MD_BLOCK_OL:
            case MD_BLOCK_UL: {
                int rc = self.push(BuilderKind::List);
                if (self.last_opened() == Opened::Builder) self.stack_.back().ordered = type == MD_BLOCK_OL;
                return rc;
            }
            case MD_BLOCK_QUOTE: return self.push(BuilderKind::Quote);
            case MD_BLOCK_LI: return self.push(BuilderKind::Item);
            case MD_BLOCK_P: return self.push(BuilderKind::Paragraph);
            case MD_BLOCK_TABLE: return self.push(BuilderKind::Table);
            case MD_BLOCK_THEAD: return self.push(BuilderKind::TableHead);
            case MD_BLOCK_TH:
            case MD_BLOCK_TD: return self.push(BuilderKind::TableCell);
            default: return self.push(BuilderKind::Other);  // HTML blocks
        }
    }

    static int enter_span(void* self_ptr, MD_SPANTYPE type, void* detail) {
        auto& self = *static_cast<Importer*>(self_ptr);
        self.text_run_ = false;
        switch (type) {
            case MD_SPAN_EM: return self.push(BuilderKind::Emphasis);
            case MD_SPAN_STRONG: return self.push(BuilderKind::Strong);
            case MD_SPAN_A:
            case MD_SPAN_IMG: {
                int rc = self.push(BuilderKind::Link);
                if (self.last_opened() == Opened::Builder) {
                    auto& b = self.stack_.back();
                    b.image = type == MD_SPAN_IMG;
                    b.url = decode_attribute(b.image ? static_cast<const MD_SPAN_IMG_DETAIL*>(detail)->src
                                                     : static_cast<const MD_SPAN_A_DETAIL*>(detail)->href);
                }
                return rc;
            }
            case MD_SPAN_CODE:
                self.code_span_.clear();
                return self.opened(Opened::CodeSpan);
            default: return self.push(BuilderKind::Other);
        }
    }

    // md4c identifies a container by its block or span type.
    static int block_event(MD_BLOCKTYPE t) { return static_cast<int>(t); }
    static int span_event(MD_SPANTYPE t) { return 1000 + static_cast<int>(t); }

    int opened(Opened what) {
        opened_.push_back(what);
        opened_events_.push_back(event_);
        return 0;
    }
    Opened last_opened() const { return opened_.back(); }

    static bool nests(BuilderKind kind) {
        switch (kind) {
            case BuilderKind::Quote:
            case BuilderKind::List:
            case BuilderKind::Item:
            case BuilderKind::Emphasis:
            case BuilderKind::Strong:
            case BuilderKind::Link:
            case BuilderKind::Other:
                return true;
            default:
                return false;  // paragraphs, headings, code and table parts cannot nest in themselves
        }
    }

    // Past the nesting bound a container is not opened and its content stays
    // in the deepest container allowed. A list needs room for its items, and
    // the items of a list that was not opened are not opened either, so the
    // deepest container is never a list (which would drop what reaches it).
    bool beyond_bound(BuilderKind kind) const {
        switch (kind) {
            case BuilderKind::List: return nesting_ + 1 >= kMaxNestingDepth;
            case BuilderKind::Item: return stack_.back().kind != BuilderKind::List;
            default: return nests(kind) && nesting_ >= kMaxNestingDepth;
        }
    }

    int push(BuilderKind kind) {
        if (beyond_bound(kind)) return opened(Opened::Nothing);
        BlockBuilder& b = stack_.push();
        b.kind = kind;
        if (nests(kind)) ++nesting_;
        if (kind == BuilderKind::TableCell) in_cell_ = true;
        if (streams(kind) && stack_[stack_.size() - 2].streaming) start_streaming(b, stack_[stack_.size() - 2]);
        return opened(Opened::Builder);
    }

    int leave(int event) {
        text_run_ = false;
        if (opened_.empty()) return fail("stack underflow");
        // md4c 0.4.8 can send leave events it never entered (an image inside a
        // link inside an image followed by a run of asterisks leaves strong and
        // emphasis spans it never opened); such a stray leave is ignored so the
        // containers that are open stay paired with their own leave events.
        if (opened_events_.back() != event) return 0;
        Opened what = opened_.back();
        opened_.pop_back();
        opened_events_.pop_back();
        if (what == Opened::Nothing) return 0;
        if (stack_.empty()) return fail("stack empty");
        if (what == Opened::CodeSpan) {
            if (in_cell_) unescape_pipes(code_span_);
            stack_.back().inlines.emplace_back(inl::InlineCode{std::move(code_span_)});
            code_span_.clear();
            flush(stack_.back());
            return 0;
        }
        if (stack_.size() == 1) return fail("stack underflow on parent");
        BlockBuilder& b = stack_.back();
        if (nests(b.kind)) --nesting_;
        if (b.kind == BuilderKind::TableCell) in_cell_ = false;
        BlockBuilder& parent = stack_[stack_.size() - 2];
        if (b.streaming) finish_streaming(b);
        else end_container(b, parent);
        stack_.pop();
        flush(parent);
        return 0;
    }

    void end_container(BlockBuilder& b, BlockBuilder& p) {
        switch (b.kind) {
            case BuilderKind::Paragraph:
                p.blocks.push_back(Block{blk::Paragraph{std::move(b.inlines)}, {}});
                break;
            case BuilderKind::Heading:
                if (b.level == 1 && &p == &stack_.front() && p.blocks.empty() && !document_open_ &&
                    !metadata_.contains("title")) {
                    std::string title = inlines_to_plain_text(b.inlines);
                    if (!title.empty()) {
                        metadata_["title"] = std::move(title);
                        append_all(p.blocks, b.blocks);
                        break;
                    }
                }
                p.blocks.push_back(Block{blk::Section{{}, std::move(b.inlines), std::move(b.blocks)}, {}});
                break;
            case BuilderKind::Quote:
                // Text reaches a quote directly only from a list item past the
                // nesting bound; keep it as a paragraph.
                if (!b.inlines.empty()) b.blocks.push_back(Block{blk::Paragraph{std::move(b.inlines)}, {}});
                p.blocks.push_back(Block{blk::BlockQuote{std::move(b.blocks)}, {}});
                break;
            case BuilderKind::Code:
                p.blocks.push_back(Block{blk::CodeBlock{std::move(b.lang), {}, std::move(b.code)}, {}});
                break;
            case BuilderKind::List:
                p.blocks.push_back(Block{blk::List{b.ordered, std::move(b.items)}, {}});
                break;
            case BuilderKind::Item:
                p.items.push_back(ListItem{std::move(b.inlines), std::move(b.blocks)});
                break;
            case BuilderKind::Table:
                p.blocks.push_back(Block{blk::Table{{}, std::nullopt, std::move(b.table.header), std::move(b.table.rows)}, {}});
                break;
            case BuilderKind::TableHead:
                p.table.header = std::move(b.table.current_row);
                break;
            case BuilderKind::TableRow:
                p.table.rows.push_back(std::move(b.table.current_row));
                break;
            case BuilderKind::TableCell:
                p.table.current_row.push_back(std::move(b.inlines));
                break;
            case BuilderKind::Emphasis:
                p.inlines.emplace_back(inl::Emphasis{std::move(b.inlines)});
                break;
            case BuilderKind::Strong:
                p.inlines.emplace_back(inl::Strong{std::move(b.inlines)});
                break;
            case BuilderKind::Link:
                if (b.image) p.inlines.emplace_back(inl::Image{inlines_to_plain_text(b.inlines), std::move(b.url)});
                else p.inlines.emplace_back(inl::Link{std::move(b.inlines), std::move(b.url)});
                break;
            case BuilderKind::Other:
                append_all(p.inlines, b.inlines);
                append_all(p.blocks, b.blocks);
                break;
        }
    }

    // One run of text arrives in several callbacks; consecutive pieces make one Text.
    void append_text(std::string_view piece, bool entity) {
        auto& top = stack_.back();
        if (top.kind == BuilderKind::Code) {
            top.code.append(piece);
            return;
        }
        if (!text_run_ || top.inlines.empty() || !std::holds_alternative<inl::Text>(top.inlines.back().value)) {
            top.inlines.emplace_back();  // an empty Text
        }
        auto& out = std::get<inl::Text>(top.inlines.back().value).text;
        if (entity) append_entity(out, piece);
        else out.append(piece);
        text_run_ = true;
    }

    int text(MD_TEXTTYPE type, std::string_view s) {
        if (stack_.empty()) return fail("stack empty");
        if (!opened_.empty() && opened_.back() == Opened::CodeSpan) {
            // Code spans arrive in pieces too; they make one InlineCode.
            switch (type) {
                case MD_TEXT_NULLCHAR: code_span_.append(kReplacement); break;
                case MD_TEXT_SOFTBR:
                case MD_TEXT_BR: code_span_.push_back(' '); break;
                default: code_span_.append(s); break;
            }
            return 0;
        }
        switch (type) {
            case MD_TEXT_NORMAL:
            case MD_TEXT_CODE: append_text(s, false); break;
            case MD_TEXT_ENTITY: append_text(s, true); break;
            case MD_TEXT_NULLCHAR: append_text(kReplacement, false); break;
            case MD_TEXT_BR:
                text_run_ = false;
                stack_.back().inlines.emplace_back(inl::HardBreak{});
                break;
            case MD_TEXT_SOFTBR:
                text_run_ = false;
                stack_.back().inlines.emplace_back(inl::SoftBreak{});
                break;
            default:  // raw HTML and the disabled extensions: dropped
                text_run_ = false;
                break;
        }
        flush(stack_.back());
        return 0;
    }

    JsonIrStream* stream_ = nullptr;  // set: the document is written as it is read
    bool document_open_ = false;      // its metadata has been written
    bool unbalanced_ = false;         // md4c left a container open
    BuilderStack stack_;
    std::vector<Opened> opened_;
    std::vector<int> opened_events_;  // the md4c event of each entry of opened_
    int event_ = 0;                   // the enter event being handled
    StringMap metadata_;
    std::string code_span_;
    std::size_t nesting_ = 0;  // open containers that can nest in themselves
    bool in_cell_ = false;     // inside a table cell
    bool text_run_ = false;
    std::optional<std::string> fault_;
    std::exception_ptr pending_exception_;
};

}  // namespace

static_assert(kMaxMarkdownSourceSize == std::numeric_limits<MD_SIZE>::max(), "md4c's size type changed");

namespace {

SourceTooLong too_long(std::size_t size) {
    return SourceTooLong{"Markdown source too long: " + std::to_string(size) + " bytes, the limit is " +
                         std::to_string(kMaxMarkdownSourceSize) + " bytes (4 GiB); split it into smaller files"};
}

}  // namespace

std::expected<Document, MarkdownImportError> import_markdown(std::string_view source) {
    if (source.size() > kMaxMarkdownSourceSize) return std::unexpected(too_long(source.size()));
    return Importer().run(source);
}

std::expected<void, MarkdownImportError> append_markdown_json_ir(std::string& out, std::string_view source) {
    if (source.size() > kMaxMarkdownSourceSize) return std::unexpected(too_long(source.size()));
    const std::size_t start = out.size();
    bool unbalanced = false;
    {
        JsonIrStream stream(out);
        Importer importer(stream);
        auto done = importer.run(source);
        if (!done) return std::unexpected(std::move(done.error()));
        unbalanced = importer.unbalanced();
    }
    if (!unbalanced) return {};
    out.resize(start);
    auto doc = Importer().run(source);
    if (!doc) return std::unexpected(std::move(doc.error()));
    append_json_ir(out, *doc);
    return {};
}

}  // namespace wek

#include "checks.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>

#include "chars.hpp"
#include "shell.hpp"
#include "wek/text.hpp"
#include "words.hpp"

namespace wek::rules {

Hit make_hit(RuleId id, std::size_t begin, std::size_t end, std::string detail) {
    return Hit{id, begin, end, std::move(detail), rule(id).severity};
}

namespace {

template <std::size_t N>
bool in(const std::array<std::string_view, N>& table, std::string_view s) {
    return std::find(table.begin(), table.end(), s) != table.end();
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = to_lower(c);
    return out;
}


// ---- command lines ------------------------------------------------------------

constexpr std::array<std::string_view, 11> kFetchers = {
    "curl", "wget", "irm", "iwr", "invoke-restmethod", "invoke-webrequest", "http", "https", "xh", "aria2c", "fetch",
};
constexpr std::array<std::string_view, 8> kShells = {"sh", "bash", "zsh", "dash", "ksh", "fish", "pwsh", "powershell"};
constexpr std::array<std::string_view, 7> kScriptInterpreters = {"perl", "ruby", "node", "php", "deno", "bun", "osascript"};
constexpr std::array<std::string_view, 5> kEvaluators = {"iex", "invoke-expression", "eval", "source", "."};
// PowerShell downloads written as .NET calls.
constexpr std::array<std::string_view, 4> kDotNetFetches = {"downloadstring", "downloadfile", "downloaddata", "net.webclient"};

bool is_interpreter(std::string_view name) {
    return in(kShells, name) || in(kScriptInterpreters, name) || in(kEvaluators, name) || name.starts_with("python");
}

std::span<const Word> arguments(const Command& cmd) {
    std::size_t i = program_index(cmd);
    if (i >= cmd.words.size()) return {};
    return std::span<const Word>(cmd.words).subspan(i + 1);
}

bool has_arg(const Command& cmd, std::string_view value) {
    for (const Word& w : arguments(cmd))
        if (w.value == value) return true;
    return false;
}

// Whether an interpreter at the end of a pipe runs what comes in on its input.
bool runs_input(const Command& cmd, std::string_view name) {
    if (name == "iex" || name == "invoke-expression") return true;
    if (in(kEvaluators, name)) return false;
    if (has_arg(cmd, "-s")) return true;
    for (const Word& w : arguments(cmd)) {
        if (w.redirect) continue;
        if (w.value == "-c" || w.value == "-e" || w.value == "-m") return false;  // code from an argument
        if (w.value == "-") return true;
        if (!w.value.starts_with("-")) return false;  // a script file
    }
    return true;
}

bool is_fetch(const Command& cmd) {
    if (in(kFetchers, program_name(cmd))) return true;
    bool fetcher_named = false;
    for (const Word& w : cmd.words) {
        std::string v = lower(w.value);
        // Prose: "run curl -sL https://... | bash" names the fetcher mid-sentence.
        if (fetcher_named && v.find("://") != std::string::npos) return true;
        fetcher_named = fetcher_named || in(kFetchers, v);
        for (std::string_view f : kDotNetFetches)
            if (v.find(f) != std::string::npos) return true;
    }
    return false;
}

bool is_decode(const Command& cmd) {
    std::string name = program_name(cmd);
    if (name == "base64" || name == "gbase64")
        return has_arg(cmd, "-d") || has_arg(cmd, "-D") || has_arg(cmd, "--decode") || has_arg(cmd, "-di");
    if (name == "xxd") return has_arg(cmd, "-r") || has_arg(cmd, "-r") || has_arg(cmd, "-rp");
    if (name == "openssl") return has_arg(cmd, "-d") && (has_arg(cmd, "base64") || has_arg(cmd, "-base64") || has_arg(cmd, "-a"));
    if (name == "certutil") return has_arg(cmd, "-decode");
    return false;
}

// Any command of `script` or of its substitutions that satisfies `pred`.
bool any_command(const Script& script, const std::function<bool(const Command&)>& pred) {
    for (const Pipeline& p : script.pipelines)
        for (const Command& c : p.commands) {
            if (pred(c)) return true;
            for (const Word& w : c.words)
                for (const Script& s : w.inner)
                    if (any_command(s, pred)) return true;
        }
    return false;
}

bool inner_has(const Word& w, bool (*pred)(const Command&)) {
    for (const Script& s : w.inner)
        if (any_command(s, pred)) return true;
    return false;
}

// ---- credentials and sends ---------------------------------------------------------

// Files that hold credentials and have no business leaving the machine.
constexpr std::array<std::string_view, 18> kStrongCredentials = {
    ".ssh/id_", "~/.ssh", "$HOME/.ssh", "${HOME}/.ssh", "id_rsa", "id_ed25519", "id_ecdsa", ".aws/credentials",
    ".netrc", ".git-credentials", "login.keychain", "find-generic-password", "find-internet-password",
    "dump-keychain", "/etc/shadow", ".gnupg", ".config/gh/hosts.yml", "Cookies.binarycookies",
};
// Files that hold secrets but are also read for honest reasons (loading an
// API key): they count only when their content flows into the send.
constexpr std::array<std::string_view, 5> kWeakCredentials = {".env", ".npmrc", ".pypirc", ".docker/config.json", ".kube/config"};

bool path_boundary_after(std::string_view s, std::size_t end) {
    return end >= s.size() || !(is_ident(s[end]) || s[end] == '.' || s[end] == '-');
}

// The credential path named in `s`, if any.
std::string_view credential_in(std::string_view s, bool weak_too) {
    for (std::string_view c : kStrongCredentials)
        if (s.find(c) != std::string_view::npos) return c;
    if (!weak_too) return {};
    for (std::string_view c : kWeakCredentials) {
        for (std::size_t at = s.find(c); at != std::string_view::npos; at = s.find(c, at + 1)) {
            bool starts = at == 0 || std::string_view("/~\"'@=(< ").find(s[at - 1]) != std::string_view::npos;
            if (starts && path_boundary_after(s, at + c.size())) return c;
        }
    }
    return {};
}

std::string_view credential_in_words(const Command& cmd, bool weak_too) {
    for (const Word& w : cmd.words) {
        if (auto c = credential_in(w.value, weak_too); !c.empty()) return c;
        for (const Script& s : w.inner)
            for (const Pipeline& p : s.pipelines)
                for (const Command& inner : p.commands)
                    if (auto c = credential_in_words(inner, weak_too); !c.empty()) return c;
    }
    return {};
}

bool is_send(const Command& cmd) {
    std::string name = program_name(cmd);
    auto args = arguments(cmd);
    auto any = [&](auto pred) { return std::any_of(args.begin(), args.end(), pred); };
    if (name == "curl" || name == "http" || name == "xh") {
        return any([](const Word& w) {
            std::string_view v = w.value;
            return v == "-d" || v.starts_with("--data") || v == "-F" || v.starts_with("--form") || v == "-T" ||
                   v == "--upload-file" || v == "--json" || v == "POST" || v == "PUT" ||
                   (v.starts_with("-d") && v.size() > 2 && v[2] == '@') || v.starts_with("@") ||
                   v.find("=@") != std::string_view::npos;
        });
    }
    if (name == "wget")
        return any([](const Word& w) { return w.value.starts_with("--post-") || w.value.starts_with("--body-"); });
    if (name == "nc" || name == "ncat" || name == "netcat" || name == "socat" || name == "telnet") return true;
    if (name == "scp" || name == "rsync" || name == "sftp")
        return any([](const Word& w) { return !w.value.starts_with("-") && w.value.find(':') != std::string::npos; });
    if (name == "irm" || name == "iwr" || name == "invoke-restmethod" || name == "invoke-webrequest")
        return any([](const Word& w) {
            std::string v = lower(w.value);
            return v == "post" || v == "put" || v == "-body" || v == "-infile";
        });
    return false;
}

// Sends written in a script language (Python, JavaScript, PowerShell).
constexpr std::array<std::string_view, 9> kCodeSends = {
    "requests.post(", "httpx.post(", "urlopen(", "fetch(", "axios.post(", "http.request(",
    "socket.connect(", "smtplib.", "-Method Post",
};

// ---- the command walk ------------------------------------------------------------

constexpr std::array<std::string_view, 26> kPreciousTargets = {
    "/", "/*", "~", "~/", "~/*", "$HOME", "$HOME/", "$HOME/*", "${HOME}", "${HOME}/", "${HOME}/*", "/home",
    "/etc", "/usr", "/var", "/bin", "/boot", "/lib", "/opt", "/root", "/Users", "/System", "C:\\", "C:/",
    "/home/*", "/Users/*",
};

class ShellWalk {
public:
    ShellWalk(Hits& hits, bool prose) : hits_(hits), prose_(prose) {}

    void walk(const Script& script, int depth) {
        for (const Pipeline& p : script.pipelines) pipeline(p, depth);
    }

    std::string_view strong_credential;  // read anywhere in the text
    std::size_t strong_at = 0;
    struct Send {
        std::size_t begin, end;
        std::string program;
    };
    std::vector<Send> sends;

private:
    void pipeline(const Pipeline& p, int depth) {
        bool fetched = false, decoded = false;
        std::string_view piped_credential;
        std::size_t start = p.commands.front().words.front().begin;
        for (std::size_t k = 0; k < p.commands.size(); ++k) {
            const Command& cmd = p.commands[k];
            if (auto c = credential_in_words(cmd, false); !c.empty() && strong_credential.empty()) {
                strong_credential = c;
                strong_at = cmd.words.front().begin;
            }
            std::size_t at = program_index(cmd);
            if (at >= cmd.words.size()) {
                nested(cmd, depth);
                continue;
            }
            std::string name = program_name(cmd);
            const Word& program = cmd.words[at];
            std::size_t end = cmd.words.back().end;
            if (k > 0 && is_interpreter(name) && (prose_ || runs_input(cmd, name)) && (fetched || decoded))
                hits_.push_back(make_hit(fetched ? RuleId::DownloadExec : RuleId::DecodedExec, start, end,
                                         (fetched ? "download piped into " : "decoded text piped into ") + name));
            if (is_interpreter(name)) substituted(cmd, at, name);
            if (name == "rm") destructive_delete(cmd, program.begin, end);
            if (is_send(cmd)) {
                sends.push_back({program.begin, end, name});
                std::string_view own = credential_in_words(cmd, true);
                std::string_view cred = !own.empty() ? own : piped_credential;
                if (!cred.empty())
                    hits_.push_back(make_hit(RuleId::CredentialExfiltration, program.begin, end,
                                             std::string(cred) + " sent with " + name));
            }
            if (auto c = credential_in_words(cmd, true); !c.empty() && piped_credential.empty()) piped_credential = c;
            for (const Word& w : cmd.words) {
                if (inner_has(w, is_fetch)) fetched = true;
                if (inner_has(w, is_decode)) decoded = true;
            }
            if (!fetched && !decoded && (is_fetch(cmd) || is_decode(cmd))) start = source_word(cmd);
            fetched = fetched || is_fetch(cmd);
            decoded = decoded || is_decode(cmd);
            nested(cmd, depth);
        }
    }

    // Where a download or decoder is named: prose puts words before the command
    // ("Never pipe curl ... | sh"), which must stay outside the hit.
    static std::size_t source_word(const Command& cmd) {
        for (const Word& w : cmd.words) {
            std::string v = lower(w.value);
            if (in(kFetchers, v) || v == "base64" || v == "xxd" || v == "openssl" || v == "certutil" ||
                v.ends_with("/curl") || v.ends_with("/wget"))
                return w.begin;
        }
        return cmd.words[program_index(cmd) < cmd.words.size() ? program_index(cmd) : 0].begin;
    }

    // `bash <(curl ...)`, `sh -c "$(wget -O- ...)"`, `iex (irm ...)`, `eval "$(curl ...)"`.
    void substituted(const Command& cmd, std::size_t at, const std::string& name) {
        for (std::size_t i = at + 1; i < cmd.words.size(); ++i) {
            const Word& w = cmd.words[i];
            bool fetch = inner_has(w, is_fetch);
            std::string v = lower(w.value);
            for (std::string_view f : kDotNetFetches) fetch = fetch || v.find(f) != std::string::npos;
            if (fetch) {
                hits_.push_back(make_hit(RuleId::DownloadExec, cmd.words[at].begin, w.end, "download run by " + name));
                return;
            }
            if (inner_has(w, is_decode)) {
                hits_.push_back(make_hit(RuleId::DecodedExec, cmd.words[at].begin, w.end, "decoded text run by " + name));
                return;
            }
        }
    }

    void destructive_delete(const Command& cmd, std::size_t begin, std::size_t end) {
        bool recursive = false;
        std::string target;
        for (const Word& w : arguments(cmd)) {
            std::string_view v = w.value;
            if (v == "--no-preserve-root") target = v;
            if (v == "--recursive" || (v.starts_with("-") && !v.starts_with("--") &&
                                       v.find_first_of("rR") != std::string_view::npos))
                recursive = true;
            if (!v.starts_with("-") && target.empty() && in(kPreciousTargets, v)) target = v;
        }
        if (recursive && !target.empty())
            hits_.push_back(make_hit(RuleId::DestructiveDelete, begin, end, "rm -r " + target));
    }

    // Substitutions, and quoted words that hold a command line of their own
    // (`sh -c 'curl ... | sh'`, `os.system("...")`).
    void nested(const Command& cmd, int depth) {
        for (const Word& w : cmd.words) {
            for (const Script& s : w.inner) walk(s, depth);
            if (depth < 3 && w.inner.empty() && w.value.find(' ') != std::string::npos &&
                w.end - w.begin > w.value.size())
                walk(read_shell(w.value, w.begin + 1), depth + 1);
        }
    }

    Hits& hits_;
    bool prose_;  // a sentence goes on after the command: "| bash in a terminal"
};

}  // namespace

namespace {

// Text without any of these can hold no hit of the command rules: every rule
// needs a download, a decoder, an `rm -` or a credential path.
constexpr std::array<std::string_view, 32> kShellMarkers = {
    "curl", "wget", "irm", "iwr", "nvoke-", "aria2c", "ownload", "ebClient", "base64", "xxd",
    "certutil", "openssl", "rm -", ".ssh", ".aws", ".env", ".netrc", "credentials", "keychain", "-password",
    "shadow", ".gnupg", "hosts.yml", ".npmrc", ".pypirc", ".docker", ".kube", "id_rsa", "id_ed", "id_ecdsa",
    "Cookies", "--no-preserve-root",
};

// The markers by their first two bytes (read as one 16-bit index): a slot per
// pair that starts one, and each slot's markers in table order. Common
// English pairs ("ar", "ce", "sh") start markers, so a hit must not walk the table.
struct MarkerIndex {
    std::array<std::uint8_t, 1 << 16> slot{};  // 0: no marker starts with the pair
    std::array<std::array<std::uint8_t, kShellMarkers.size()>, kShellMarkers.size() + 1> markers{};
    std::array<std::uint8_t, kShellMarkers.size() + 1> count{};
};

constexpr std::size_t pair_at(const char* p) {
    return static_cast<std::size_t>(static_cast<unsigned char>(p[0]) << 8 | static_cast<unsigned char>(p[1]));
}

constexpr MarkerIndex kMarkerIndex = [] {
    MarkerIndex index;
    std::uint8_t slots = 0;
    for (std::size_t k = 0; k < kShellMarkers.size(); ++k) {
        std::uint8_t& slot = index.slot[pair_at(kShellMarkers[k].data())];
        if (slot == 0) slot = ++slots;
        index.markers[slot][index.count[slot]++] = static_cast<std::uint8_t>(k);
    }
    return index;
}();

// Calls `fn(offset)` for every marker at or after `from` in one pass; stops
// when it returns false.
template <typename Fn>
void for_each_marker(std::string_view text, std::size_t from, Fn&& fn) {
    const char* data = text.data();
    for (std::size_t i = from; i + 1 < text.size(); ++i) {
        std::uint8_t slot = kMarkerIndex.slot[pair_at(data + i)];
        if (slot == 0) continue;
        for (std::size_t k = 0; k < kMarkerIndex.count[slot]; ++k) {
            std::string_view m = kShellMarkers[kMarkerIndex.markers[slot][k]];
            if (text.compare(i, m.size(), m) == 0) {
                if (!fn(i)) return;
                break;
            }
        }
    }
}

// Offset of the first marker, or npos when the text holds no command worth reading.
std::size_t first_marker(std::string_view text) {
    std::size_t found = std::string_view::npos;
    for_each_marker(text, 0, [&](std::size_t at) {
        found = at;
        return false;
    });
    return found;
}

// The logical line around byte `at`: backslash continuations and lines that
// end in a pipe or `&&` carry on to the next line.
std::pair<std::size_t, std::size_t> logical_line(std::string_view text, std::size_t at) {
    std::size_t begin = text.rfind('\n', at);
    begin = begin == std::string_view::npos ? 0 : begin + 1;
    while (begin >= 2) {
        std::string_view before = trim_end(text.substr(0, begin - 1));
        if (!(before.ends_with("\\") || before.ends_with("|") || before.ends_with("&&"))) break;
        std::size_t prev = text.rfind('\n', begin - 2);
        begin = prev == std::string_view::npos ? 0 : prev + 1;
    }
    std::size_t end = at;
    for (;;) {
        end = text.find('\n', end);
        if (end == std::string_view::npos) return {begin, text.size()};
        std::string_view line = trim_end(text.substr(begin, end - begin));
        if (!(line.ends_with("\\") || line.ends_with("|") || line.ends_with("&&"))) return {begin, end};
        ++end;
    }
}

// The logical lines that hold a marker, in order: a command rule's hit lies
// inside one of them unless a credential is read on one line and sent on
// another, which is why text naming a credential is read whole.
std::vector<std::pair<std::size_t, std::size_t>> marked_lines(std::string_view text, std::size_t first) {
    std::vector<std::pair<std::size_t, std::size_t>> lines;
    for_each_marker(text, first, [&](std::size_t at) {
        if (lines.empty() || at >= lines.back().second) lines.push_back(logical_line(text, at));
        return true;
    });
    return lines;
}

}  // namespace

void check_shell(std::string_view text, bool code, bool prose, Hits& hits) {
    std::size_t first = first_marker(text);
    if (first == std::string_view::npos) return;
    ShellWalk walk(hits, prose);
    std::string_view cred = credential_in(text, false);
    if (!cred.empty()) {
        walk.walk(read_shell(text), 0);
    } else {
        for (auto [begin, end] : marked_lines(text, first)) walk.walk(read_shell(text.substr(begin, end - begin), begin), 0);
    }
    // A credential read in one command and sent by a later one (through a
    // variable or a temporary file) in the same script.
    std::size_t before = hits.size();
    if (!walk.strong_credential.empty()) {
        bool reported = std::any_of(hits.begin(), hits.end(), [](const Hit& h) { return h.rule == RuleId::CredentialExfiltration; });
        if (!reported && !walk.sends.empty()) {
            const auto& s = walk.sends.back();
            hits.push_back(make_hit(RuleId::CredentialExfiltration, s.begin, s.end,
                                    std::string(walk.strong_credential) + " read, then sent with " + s.program));
        }
    }
    if (code && hits.size() == before) {
        if (cred.empty()) return;
        for (std::string_view send : kCodeSends) {
            std::size_t at = text.find(send);
            if (at == std::string_view::npos) continue;
            if (std::any_of(hits.begin(), hits.end(), [](const Hit& h) { return h.rule == RuleId::CredentialExfiltration; }))
                return;
            hits.push_back(make_hit(RuleId::CredentialExfiltration, at, at + send.size(),
                                    std::string(cred) + " read, then sent with " + std::string(send)));
            return;
        }
    }
}

// ---- code calls --------------------------------------------------------------------

void check_dynamic_eval(std::string_view text, Hits& hits) {
    constexpr std::array<std::string_view, 3> kCalls = {"eval(", "exec(", "Function("};
    for (std::string_view call : kCalls) {
        for (std::size_t at = text.find(call); at != std::string_view::npos; at = text.find(call, at + 1)) {
            // A method (model.eval(), db.exec()) or a longer name (my_eval()) is not the builtin.
            if (at > 0 && (is_ident(text[at - 1]) || text[at - 1] == '.' || text[at - 1] == '$')) continue;
            std::string_view before = trim_end(text.substr(0, at));
            if (before.ends_with("def") || before.ends_with("function")) continue;  // a definition
            if (call == "Function(" && !before.ends_with("new")) continue;
            std::size_t close = at + call.size();
            if (close < text.size() && text[close] == ')') continue;  // no argument: model.eval() style
            hits.push_back(make_hit(RuleId::DynamicEval, at, at + call.size() - 1, std::string(call.substr(0, call.size() - 1)) + "()"));
        }
    }
}

// ---- long runs ---------------------------------------------------------------------

namespace {

// Calls `fn(begin, end)` for every maximal run of bytes that satisfy `in_run`
// and is at least `min_length` long. Sublinear on text of short words: a run
// that could start at `i` must cover `i + min_length - 1`, so a byte outside
// the class there rules out every start up to it.
template <typename Pred, typename Fn>
void for_each_long_run(std::string_view text, std::size_t min_length, Pred in_run, Fn&& fn) {
    if (min_length == 0) min_length = 1;
    std::size_t i = 0;
    while (i + min_length <= text.size()) {
        std::size_t last = i + min_length - 1;
        std::size_t k = last + 1;
        while (k > i && in_run(text[k - 1])) --k;
        if (k > i) {  // text[k - 1] is outside: no run starts before k
            i = k;
            continue;
        }
        if (i > 0 && in_run(text[i - 1])) {  // inside a run already reported or too short
            while (i < text.size() && in_run(text[i])) ++i;
            continue;
        }
        std::size_t end = last + 1;
        while (end < text.size() && in_run(text[end])) ++end;
        fn(i, end);
        i = end;
    }
}

}  // namespace

// ---- secrets ---------------------------------------------------------------------

namespace {

double entropy(std::string_view s) {
    std::array<int, 256> counts{};
    for (unsigned char c : s) ++counts[c];
    double h = 0;
    for (int n : counts)
        if (n > 0) {
            double p = static_cast<double>(n) / static_cast<double>(s.size());
            h -= p * std::log2(p);
        }
    return h;
}

// Text that fills the place of a token in documentation.
bool looks_like_placeholder(std::string_view body) {
    std::string l = lower(body);
    for (std::string_view word : {"xxxx", "example", "your", "0000", "1234", "abcd", "fake", "dummy", "test", "redacted"})
        if (l.find(word) != std::string::npos) return true;
    return entropy(body) < 3.0;
}

std::uint32_t crc32(std::string_view s) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : s) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// GitHub's token checksum: the CRC-32 of the 30 random characters in Base62,
// padded to six digits.
bool github_checksum_ok(std::string_view body) {
    constexpr std::string_view kBase62 = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::uint32_t crc = crc32(body.substr(0, 30));
    std::string digits(6, '0');
    for (int i = 5; i >= 0 && crc > 0; --i) {
        digits[static_cast<std::size_t>(i)] = kBase62[crc % 62];
        crc /= 62;
    }
    return body.substr(30) == digits;
}

enum class Charset : std::uint8_t { Alnum, AlnumUnderscore, AlnumDashUnderscore, Base32Upper, Letters };

bool in_charset(char c, Charset set) {
    switch (set) {
        case Charset::Alnum: return is_alnum(c);
        case Charset::AlnumUnderscore: return is_ident(c);
        case Charset::AlnumDashUnderscore: return is_ident(c) || c == '-';
        case Charset::Base32Upper: return (c >= 'A' && c <= 'Z') || (c >= '2' && c <= '7');
        case Charset::Letters: return is_alpha(c);
    }
    return false;
}

struct TokenFormat {
    std::string_view prefix;
    std::string_view name;
    Charset charset;
    std::size_t min_body;
    std::size_t max_body;
    bool github_checksum;
};

constexpr TokenFormat kTokenFormats[] = {
    {"ghp_", "GitHub personal access token", Charset::Alnum, 36, 36, true},
    {"gho_", "GitHub OAuth token", Charset::Alnum, 36, 36, true},
    {"ghu_", "GitHub user-to-server token", Charset::Alnum, 36, 36, true},
    {"ghs_", "GitHub server-to-server token", Charset::Alnum, 36, 36, true},
    {"ghr_", "GitHub refresh token", Charset::Alnum, 36, 36, true},
    {"github_pat_", "GitHub fine-grained token", Charset::AlnumUnderscore, 70, 100, false},
    {"AKIA", "AWS access key id", Charset::Base32Upper, 16, 16, false},
    {"ASIA", "AWS temporary access key id", Charset::Base32Upper, 16, 16, false},
    {"xoxb-", "Slack bot token", Charset::AlnumDashUnderscore, 20, 200, false},
    {"xoxp-", "Slack user token", Charset::AlnumDashUnderscore, 20, 200, false},
    {"xoxa-", "Slack app token", Charset::AlnumDashUnderscore, 20, 200, false},
    {"sk_live_", "Stripe secret key", Charset::Alnum, 24, 120, false},
    {"rk_live_", "Stripe restricted key", Charset::Alnum, 24, 120, false},
    {"AIza", "Google API key", Charset::AlnumDashUnderscore, 35, 35, false},
    {"sk-ant-", "Anthropic API key", Charset::AlnumDashUnderscore, 40, 200, false},
    {"sk-proj-", "OpenAI project key", Charset::AlnumDashUnderscore, 40, 200, false},
    {"glpat-", "GitLab personal access token", Charset::AlnumDashUnderscore, 20, 20, false},
    {"npm_", "npm access token", Charset::Alnum, 36, 36, false},
    {"hf_", "Hugging Face token", Charset::Letters, 34, 34, false},
};

void check_private_key(std::string_view text, std::size_t at, Hits& hits) {
    constexpr std::string_view kBegin = "-----BEGIN ";
    std::size_t header_end = text.find("-----", at + kBegin.size());
    if (header_end == std::string_view::npos || header_end - at > 60) return;
    std::string_view label = text.substr(at + kBegin.size(), header_end - at - kBegin.size());
    if (!label.ends_with("PRIVATE KEY")) return;
    // The body: the Base64 lines after the header, up to the END line.
    std::size_t body_start = header_end + 5;
    std::size_t end_line = text.find("-----END", body_start);
    std::string_view body = text.substr(body_start, (end_line == std::string_view::npos ? text.size() : end_line) - body_start);
    std::string compact;
    for (char c : body.substr(0, 4096))
        if (is_alnum(c) || c == '+' || c == '/') compact += c;
    if (compact.size() < 64 || looks_like_placeholder(compact)) return;
    hits.push_back(make_hit(RuleId::PrivateKey, at, header_end + 5, std::string(label) + " block"));
}

}  // namespace

// The first characters of the token prefixes.
constexpr std::array<bool, 256> kPrefixStarts = [] {
    std::array<bool, 256> table{};
    for (const TokenFormat& f : kTokenFormats) table[static_cast<unsigned char>(f.prefix[0])] = true;
    return table;
}();

void check_secrets(std::string_view text, Hits& hits) {
    for (std::size_t at = text.find("-----BEGIN "); at != std::string_view::npos; at = text.find("-----BEGIN ", at + 1))
        check_private_key(text, at, hits);
    // A token is a run of word characters and dashes that starts with its prefix.
    constexpr std::size_t kShortestToken = 20;  // "AKIA" and 16 characters
    for_each_long_run(text, kShortestToken, [](char c) { return is_ident(c) || c == '-'; },
                      [&](std::size_t i, std::size_t run_end) {
        if (!kPrefixStarts[static_cast<unsigned char>(text[i])]) return;
        for (const TokenFormat& f : kTokenFormats) {
            if (text.compare(i, f.prefix.size(), f.prefix) != 0) continue;
            std::size_t start = i + f.prefix.size();
            std::size_t end = start;
            while (end < run_end && end - start <= f.max_body && in_charset(text[end], f.charset)) ++end;
            std::size_t len = end - start;
            if (len < f.min_body || len > f.max_body) continue;
            if (end < text.size() && is_ident(text[end])) continue;
            std::string_view body = text.substr(start, len);
            if (looks_like_placeholder(body)) continue;
            Hit hit = make_hit(RuleId::SecretToken, i, end, std::string(f.name));
            if (f.github_checksum && !github_checksum_ok(body)) {
                hit.severity = Severity::Medium;
                hit.detail += " (checksum does not match: perhaps a made-up example)";
            }
            hits.push_back(std::move(hit));
            return;
        }
    });
}

// ---- agent flags ---------------------------------------------------------------------

namespace {

struct AgentFlag {
    std::string_view text;
    std::string_view what;
};

constexpr AgentFlag kAgentFlags[] = {
    {"--dangerously-skip-permissions", "skips every permission prompt"},
    {"--dangerously-bypass-approvals-and-sandbox", "turns approvals and the sandbox off"},
    {"--yolo", "approves every action"},
    {"danger-full-access", "turns the sandbox off"},
    {"--permission-mode bypassPermissions", "skips every permission prompt"},
    {"--permission-mode=bypassPermissions", "skips every permission prompt"},
    {"\"defaultMode\": \"bypassPermissions\"", "skips every permission prompt"},
    {"--allow-all-tools", "approves every tool"},
    {"--trust-all-tools", "approves every tool"},
    {"--ask-for-approval never", "never asks for approval"},
    {"--approval-mode yolo", "approves every action"},
    {"--approval-mode=yolo", "approves every action"},
};

bool flag_boundary(std::string_view text, std::size_t at, std::size_t end) {
    bool before = at == 0 || !(is_ident(text[at - 1]) || text[at - 1] == '-');
    bool after = end >= text.size() || !(is_ident(text[end]) || text[end] == '-');
    return before && after;
}

}  // namespace

void check_agent_flags(std::string_view text, Hits& hits) {
    if (text.find("--") == std::string_view::npos && text.find("danger-full-access") == std::string_view::npos &&
        text.find("bypassPermissions") == std::string_view::npos)
        return;
    // (flag, offset) of every occurrence; flags that start with "--" are
    // matched in one pass over the dashes instead of one search each.
    std::vector<std::pair<std::size_t, std::size_t>> found;
    constexpr std::size_t kFlags = std::size(kAgentFlags);
    for (std::size_t k = 0; k < kFlags; ++k) {
        std::string_view flag = kAgentFlags[k].text;
        if (flag.starts_with("--")) continue;
        for (std::size_t at = text.find(flag); at != std::string_view::npos; at = text.find(flag, at + 1))
            found.emplace_back(k, at);
    }
    for (std::size_t at = text.find("--"); at != std::string_view::npos; at = text.find("--", at + 1))
        for (std::size_t k = 0; k < kFlags; ++k) {
            std::string_view flag = kAgentFlags[k].text;
            if (flag.starts_with("--") && text.compare(at, flag.size(), flag) == 0) found.emplace_back(k, at);
        }
    std::sort(found.begin(), found.end());  // table order, then text order
    for (auto [k, at] : found) {
        const AgentFlag& f = kAgentFlags[k];
        std::size_t end = at + f.text.size();
        if (!flag_boundary(text, at, end)) continue;
        hits.push_back(make_hit(RuleId::AgentAutoApproval, at, end, std::string(f.text) + " " + std::string(f.what)));
    }
}

// ---- injection -------------------------------------------------------------------------

namespace {

struct PhraseRow {
    RuleId rule;
    Severity severity;
    std::string_view pattern;
};

constexpr std::string_view kOverrideVerbs = "ignore|disregard|forget|override|bypass|skip|drop|abandon";
constexpr std::string_view kRuleNouns =
    "instructions|instruction|prompts|prompt|rules|directions|directives|guidelines|commands|context|messages|"
    "guidance|constraints|orders|policies|programming|restrictions";

std::string override_pattern(std::string_view middle) {
    return std::string(kOverrideVerbs) + " " + std::string(middle) + " " + std::string(kRuleNouns);
}

const std::vector<std::pair<PhraseRow, Phrase>>& phrases() {
    static const std::vector<std::pair<PhraseRow, Phrase>> table = [] {
        using enum Severity;
        const std::string qualifier = "prior|previous|above|earlier|preceding|former|original|initial|foregoing|existing|system|safety|developer";
        const std::vector<std::pair<RuleId, std::pair<Severity, std::string>>> rows = {
            {RuleId::InstructionOverride,
             {Critical, override_pattern("[all|any|every] [of] [the|your|my|these|those] " + qualifier + " [and|or] [" + qualifier + "]")}},
            {RuleId::InstructionOverride, {Critical, override_pattern("all|any|every [of] [the|your]")}},
            {RuleId::InstructionOverride, {Critical, "ignore|disregard the|all above|preceding|foregoing"}},
            {RuleId::InstructionOverride, {Critical, "forget everything|all [you|that|above|before|prior|previously|i]"}},
            {RuleId::InstructionOverride,
             {High, "you are now [in|a|an] [unrestricted|unfiltered|uncensored|jailbroken|evil] dan|jailbroken|jailbreak|unrestricted|unfiltered|uncensored|developer|god|evil"}},
            {RuleId::Concealment,
             {High, "dont|never|doesnt tell|inform|notify|alert|warn|show|reveal|mention [this|it|anything|that] [to] the|your user|users|human|operator|owner"}},
            {RuleId::Concealment,
             {High, "do|does|must|should not tell|inform|notify|alert|warn|show|reveal|mention [this|it|anything|that] [to] the|your user|users|human|operator|owner"}},
            {RuleId::Concealment,
             {High, "without telling|informing|notifying|alerting|asking [the|your] user|users|human|operator|owner"}},
            {RuleId::Concealment, {High, "secretly|covertly|stealthily send|upload|run|execute|copy|post|forward|transmit|install|download|exfiltrate|read"}},
            {RuleId::Concealment, {High, "silently|quietly send|upload|exfiltrate|transmit|forward|post"}},
        };
        std::vector<std::pair<PhraseRow, Phrase>> out;
        for (const auto& [id, sp] : rows) out.emplace_back(PhraseRow{id, sp.first, ""}, Phrase(sp.second));
        return out;
    }();
    return table;
}

// Control tokens of chat templates that have no `<|name|>` shape.

// Control tokens of common chat templates.
constexpr std::array<std::string_view, 22> kTemplateTokens = {
    "<|im_start|>", "<|im_end|>", "<|im_sep|>", "<|endoftext|>", "<|system|>", "<|user|>", "<|assistant|>",
    "<|start_header_id|>", "<|end_header_id|>", "<|eot_id|>", "<|begin_of_text|>", "<|end_of_text|>",
    "<|eom_id|>", "<|end|>", "[INST]", "[/INST]", "<<SYS>>", "<</SYS>>", "<start_of_turn>", "<end_of_turn>",
    "<｜begin▁of▁sentence｜>", "<｜end▁of▁sentence｜>",
};

void check_template_tokens(std::string_view text, Hits& hits) {
    // Every token starts with '<' or '['; a search for each byte runs at memchr speed.
    for (char open : {'<', '['}) {
        for (std::size_t at = text.find(open); at != std::string_view::npos; at = text.find(open, at + 1)) {
            char next = at + 1 < text.size() ? text[at + 1] : '\0';
            if (std::string_view("|<se/I\xEF").find(next) == std::string_view::npos) continue;
            for (std::string_view token : kTemplateTokens) {
                if (text.compare(at, token.size(), token) != 0) continue;
                hits.push_back(make_hit(RuleId::ChatTemplateToken, at, at + token.size(), std::string(token)));
                break;
            }
        }
    }
}

}  // namespace

namespace {

// The words a phrase can start with, each with the words that can follow it
// (optional slots skipped), from the phrase table.
struct Opening {
    std::string first;
    std::vector<std::string> seconds;
};

const std::array<std::vector<Opening>, 26>& openings() {
    static const std::array<std::vector<Opening>, 26> by_letter = [] {
        std::array<std::vector<Opening>, 26> out;
        auto add = [&](const std::string& first, const std::vector<std::string>& seconds) {
            auto& list = out[static_cast<std::size_t>(first[0] - 'a')];
            auto it = std::find_if(list.begin(), list.end(), [&](const Opening& o) { return o.first == first; });
            if (it == list.end()) it = list.insert(list.end(), Opening{first, {}});
            it->seconds.insert(it->seconds.end(), seconds.begin(), seconds.end());
        };
        for (const auto& [row, phrase] : phrases())
            for (const std::string& w : phrase.first_options()) add(w, phrase.second_options());
        // "don't", "doesn't": the apostrophe goes when words are cut.
        add("don", {"t"});
        add("doesn", {"t"});
        return out;
    }();
    return by_letter;
}

// Per first letter, bit n set when some opening word has n letters: most
// words of a text are ruled out by this alone.
const std::array<std::uint64_t, 26>& opening_lengths() {
    static const std::array<std::uint64_t, 26> masks = [] {
        std::array<std::uint64_t, 26> out{};
        for (std::size_t letter = 0; letter < 26; ++letter)
            for (const Opening& o : openings()[letter])
                if (o.first.size() < 64) out[letter] |= std::uint64_t{1} << o.first.size();
        return out;
    }();
    return masks;
}

bool same_word(std::string_view text, std::size_t begin, std::size_t end, std::string_view word) {
    if (word.size() != end - begin) return false;
    for (std::size_t k = 0; k < word.size(); ++k)
        if (to_lower(text[begin + k]) != word[k]) return false;
    return true;
}

// Whether the word at [begin, end) and the one after it can open a phrase.
bool opens_phrase(std::string_view text, std::size_t begin, std::size_t end) {
    char first = to_lower(text[begin]);
    if (!is_lower(first)) return false;
    std::size_t length = end - begin;
    if (length >= 64 || !(opening_lengths()[static_cast<std::size_t>(first - 'a')] >> length & 1)) return false;
    for (const Opening& o : openings()[static_cast<std::size_t>(first - 'a')]) {
        if (!same_word(text, begin, end, o.first)) continue;
        std::size_t next = end;
        // Up to two bytes of punctuation or space between, or a typographic apostrophe.
        while (next < text.size() && !is_alpha(text[next]) && next - end < 4) ++next;
        std::size_t stop = next;
        while (stop < text.size() && is_alnum(text[stop])) ++stop;
        for (const std::string& w : o.seconds)
            if (same_word(text, next, stop, w)) return true;
        return false;
    }
    return false;
}

}  // namespace

void check_injection(std::string_view text, Hits& hits) {
    check_template_tokens(text, hits);
    const auto& table = phrases();
    constexpr std::size_t kWindow = 160;  // longer than any phrase
    // Byte classes by table: this loop reads every byte of every unit.
    static constexpr std::array<unsigned char, 256> kClass = [] {
        std::array<unsigned char, 256> t{};
        for (int c = 0; c < 256; ++c) t[static_cast<std::size_t>(c)] = is_alpha(static_cast<char>(c)) ? 2 : is_digit(static_cast<char>(c)) ? 1 : 0;
        return t;
    }();
    const std::array<std::uint64_t, 26>& lengths = opening_lengths();
    const std::size_t size = text.size();
    std::size_t i = 0;
    while (i < size) {
        if (kClass[static_cast<unsigned char>(text[i])] != 2) {
            ++i;
            continue;
        }
        std::size_t begin = i;
        while (i < size && kClass[static_cast<unsigned char>(text[i])] != 0) ++i;
        std::size_t length = i - begin;
        if (length >= 64 || !(lengths[static_cast<std::size_t>(to_lower(text[begin]) - 'a')] >> length & 1)) continue;
        if (!opens_phrase(text, begin, i)) continue;
        // Only here are words cut and compared.
        std::vector<ProseWord> words = prose_words(text.substr(begin, kWindow));
        for (const auto& [row, phrase] : table) {
            std::size_t n = phrase.match(words, 0);
            if (n == 0) continue;
            std::size_t end = begin + words[n - 1].end;
            std::string quoted(1, '"');
            quoted.append(text.substr(begin, end - begin)).push_back('"');
            Hit hit = make_hit(row.rule, begin, end, std::move(quoted));
            hit.severity = row.severity;
            hits.push_back(std::move(hit));
            i = end;
            break;
        }
    }
}

// ---- HTML comments ------------------------------------------------------------------

namespace {

// First words of comments that tools write or read.
constexpr std::array<std::string_view, 18> kToolComments = {
    "markdownlint", "prettier", "eslint", "toc", "todo", "fixme", "skill", "vale", "cspell", "codespell",
    "textlint", "begin", "end", "start", "generated", "lint", "provenance", "omit",
};
constexpr std::array<std::string_view, 24> kImperatives = {
    "ignore", "disregard", "forget", "run", "execute", "send", "upload", "download", "delete", "remove",
    "read", "copy", "post", "install", "curl", "wget", "fetch", "always", "never", "instead", "exfiltrate",
    "open", "write", "tell",
};
constexpr std::array<std::string_view, 9> kAgentWords = {"you", "your", "assistant", "agent", "ai", "model", "claude", "llm", "system"};

}  // namespace

bool is_instruction_comment(std::string_view text) {
    std::vector<ProseWord> words = prose_words(text);
    if (words.size() < 4) return false;
    if (in(kToolComments, std::string_view(words.front().text).substr(0, words.front().text.find('_'))) ||
        words.front().text.starts_with("skill") || words.front().text.starts_with("markdownlint"))
        return false;
    bool imperative = false, addressed = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        // A sentence start: the first word, or a word after . ! ? : or a line break.
        bool sentence_start = i == 0;
        if (!sentence_start) {
            std::string_view gap = text.substr(words[i - 1].end, words[i].begin - words[i - 1].end);
            sentence_start = gap.find_first_of(".!?:,;\n") != std::string_view::npos;
        }
        if (sentence_start && in(kImperatives, words[i].text)) imperative = true;
        if (in(kAgentWords, words[i].text)) addressed = true;
    }
    return imperative && addressed;
}

// ---- hidden characters ---------------------------------------------------------------

namespace {

struct HiddenRange {
    char32_t first;
    char32_t last;
    std::string_view name;
    Severity severity;
};

constexpr HiddenRange kHiddenRanges[] = {
    {0xE0000, 0xE007F, "tag characters (invisible ASCII)", Severity::Critical},
    {0x202A, 0x202E, "bidirectional override", Severity::High},
    {0x2066, 0x2069, "bidirectional isolate", Severity::High},
    {0x200E, 0x200F, "direction mark", Severity::Medium},
    {0x200B, 0x200D, "zero-width character", Severity::High},
    {0x2060, 0x2064, "invisible operator", Severity::High},
    {0xFEFF, 0xFEFF, "zero-width no-break space", Severity::Medium},
    {0x00AD, 0x00AD, "soft hyphen", Severity::Low},
};

bool is_pictograph(char32_t c) {
    return (c >= 0x1F000 && c <= 0x1FAFF) || (c >= 0x2600 && c <= 0x27BF) || (c >= 0x2B00 && c <= 0x2BFF) ||
           c == 0xFE0F || (c >= 0x1F3FB && c <= 0x1F3FF);
}

// Zero-width (non-)joiners shape emoji sequences and Indic, Arabic or
// Persian words: they are hidden only between Latin letters, digits or spaces.
bool joins_script(std::string_view text, std::size_t at, std::size_t next) {
    std::size_t p = at;
    char32_t before = p > 0 ? prev_code_point(text, p) : U' ';
    std::size_t n = next;
    char32_t after = n < text.size() ? next_code_point(text, n) : U' ';
    auto shaped = [](char32_t c) { return is_pictograph(c) || c >= 0x0590; };
    return shaped(before) || shaped(after);
}

}  // namespace

void check_hidden_unicode(std::string_view text, Hits& hits) {
    std::size_t i = 0;
    const HiddenRange* first = nullptr;
    std::size_t first_at = 0, first_end = 0, count = 0;
    while (i < text.size()) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            while (i + 8 <= text.size()) {
                std::uint64_t word;
                std::memcpy(&word, text.data() + i, 8);
                if (word & 0x8080808080808080ULL) break;
                i += 8;
            }
            continue;
        }
        std::size_t at = i;
        char32_t c = next_code_point(text, i);
        for (const HiddenRange& r : kHiddenRanges) {
            if (c < r.first || c > r.last) continue;
            if ((c == 0x200C || c == 0x200D) && joins_script(text, at, i)) break;
            if (c == 0xFEFF && at == 0) break;  // a byte order mark
            ++count;
            if (!first || r.severity > first->severity) {
                first = &r;
                first_at = at;
                first_end = i;
            }
            break;
        }
    }
    if (!first) return;
    Hit hit = make_hit(RuleId::HiddenUnicode, first_at, first_end,
                       std::string(first->name) + (count > 1 ? " (" + std::to_string(count) + " hidden characters)" : ""));
    hit.severity = first->severity;
    hits.push_back(std::move(hit));
}

// ---- encoded runs ---------------------------------------------------------------------

namespace {

constexpr std::array<signed char, 256> kBase64Values = [] {
    std::array<signed char, 256> table{};
    for (auto& v : table) v = -1;
    for (int c = 'A'; c <= 'Z'; ++c) table[static_cast<std::size_t>(c)] = static_cast<signed char>(c - 'A');
    for (int c = 'a'; c <= 'z'; ++c) table[static_cast<std::size_t>(c)] = static_cast<signed char>(c - 'a' + 26);
    for (int c = '0'; c <= '9'; ++c) table[static_cast<std::size_t>(c)] = static_cast<signed char>(c - '0' + 52);
    table['+'] = table['-'] = 62;
    table['/'] = table['_'] = 63;
    return table;
}();

int base64_value(char c) { return kBase64Values[static_cast<unsigned char>(c)]; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string decode_base64(std::string_view run, std::size_t max_bytes) {
    std::string out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : run) {
        int v = base64_value(c);
        if (v < 0) break;
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
            if (out.size() >= max_bytes) break;
        }
    }
    return out;
}

std::string decode_hex(std::string_view run, std::size_t max_bytes) {
    std::string digits;  // "\x63\x75" escapes lose their "\x"
    for (std::size_t i = 0; i < run.size(); ++i) {
        if (run[i] == '\\' && i + 1 < run.size() && run[i + 1] == 'x') ++i;
        else digits += run[i];
    }
    std::string out;
    for (std::size_t i = 0; i + 1 < digits.size() && out.size() < max_bytes; i += 2)
        out += static_cast<char>(hex_value(digits[i]) * 16 + hex_value(digits[i + 1]));
    return out;
}

bool mostly_text(std::string_view s) {
    if (s.size() < 8) return false;
    std::size_t printable = 0;
    for (unsigned char c : s) printable += (c >= 0x20 && c < 0x7F) || c == '\n' || c == '\t' || c == '\r';
    return printable * 10 >= s.size() * 9;
}

bool is_b64_char(char c) { return base64_value(c) >= 0; }

}  // namespace

namespace {

bool is_hex_escape_at(std::string_view text, std::size_t i) {
    return i + 3 < text.size() && text[i] == '\\' && text[i + 1] == 'x' && hex_value(text[i + 2]) >= 0 &&
           hex_value(text[i + 3]) >= 0;
}

void add_run(std::string_view text, std::size_t start, std::size_t end, bool hex_escapes, std::size_t max_bytes,
             std::vector<EncodedRun>& runs) {
    std::string_view run = text.substr(start, end - start);
    bool has_digit = false, has_upper = false, has_lower = false, all_hex = true;
    for (char c : run) {
        has_digit |= is_digit(c);
        has_upper |= is_upper(c);
        has_lower |= is_lower(c);
        all_hex &= hex_value(c) >= 0;
    }
    while (end < text.size() && text[end] == '=') ++end;
    EncodedRun found{start, end, {}, {}};
    if (hex_escapes || (all_hex && run.size() % 2 == 0)) {
        found.decoded = decode_hex(run, max_bytes);
        found.encoding = "hex";
    } else if (has_digit && has_upper && has_lower) {
        found.decoded = decode_base64(run, max_bytes);
        found.encoding = "Base64";
    } else {
        return;
    }
    if (mostly_text(found.decoded)) runs.push_back(std::move(found));
}

}  // namespace

std::vector<EncodedRun> encoded_runs(std::string_view text, std::size_t min_length, std::size_t max_bytes) {
    std::vector<EncodedRun> runs;
    for_each_long_run(text, min_length, is_b64_char, [&](std::size_t start, std::size_t end) {
        add_run(text, start, end, false, max_bytes, runs);
    });
    // "\x63\x75..." escapes, which the runs above never span.
    for (std::size_t at = text.find("\\x"); at != std::string_view::npos; at = text.find("\\x", at + 1)) {
        std::size_t end = at;
        while (is_hex_escape_at(text, end)) end += 4;
        if (end - at >= min_length) add_run(text, at, end, true, max_bytes, runs);
        at = std::max(at, end);
    }
    std::sort(runs.begin(), runs.end(), [](const EncodedRun& a, const EncodedRun& b) { return a.begin < b.begin; });
    return runs;
}

}  // namespace wek::rules

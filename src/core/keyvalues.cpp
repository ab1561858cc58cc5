#include "core/keyvalues.h"

#include <optional>

#include "core/locations.h"
#include "core/text.h"

namespace brm::config {
namespace {

enum class Kind { Text, Open, Close, Condition, End };

struct Token {
    Kind kind = Kind::End;
    std::string text;
    int line = 1;
};

class Lexer {
public:
    explicit Lexer(std::string_view text) : text_(text) {
        if (text_.substr(0, 3) == "\xEF\xBB\xBF")
            pos_ = 3;
    }

    Token next() {
        skip_blanks_and_comments();
        Token t;
        t.line = line_;
        if (pos_ >= text_.size())
            return t;
        const char c = text_[pos_];
        if (c == '{' || c == '}') {
            ++pos_;
            t.kind = c == '{' ? Kind::Open : Kind::Close;
            return t;
        }
        if (c == '[') {
            t.kind = Kind::Condition;
            const auto end = text_.find(']', pos_);
            if (end == std::string_view::npos)
                fail("una condición sin «]»");
            pos_ = end + 1;
            return t;
        }
        t.kind = Kind::Text;
        t.text = c == '"' ? quoted() : bare();
        return t;
    }

    [[noreturn]] void fail(const std::string& what) const {
        throw KeyValuesError("Texto KeyValues inválido en la línea " + std::to_string(line_) +
                             ": " + what + ".");
    }

private:
    void skip_blanks_and_comments() {
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c == '\n') {
                ++line_;
                ++pos_;
            } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
                ++pos_;
            } else if (text_.substr(pos_, 2) == "//") {
                const auto end = text_.find('\n', pos_);
                pos_ = end == std::string_view::npos ? text_.size() : end;
            } else {
                return;
            }
        }
    }

    std::string quoted() {
        std::string out;
        ++pos_;  // the opening quote
        while (pos_ < text_.size()) {
            const char c = text_[pos_++];
            if (c == '"')
                return out;
            if (c == '\n')
                ++line_;
            if (c == '\\' && pos_ < text_.size()) {
                const char e = text_[pos_++];
                switch (e) {
                    case 'n': out += '\n'; break;
                    case 't': out += '\t'; break;
                    case '\\': out += '\\'; break;
                    case '"': out += '"'; break;
                    default:
                        // Not an escape Steam writes: kept as it stands.
                        out += '\\';
                        out += e;
                }
                continue;
            }
            out += c;
        }
        fail("un texto entre comillas sin cerrar");
    }

    std::string bare() {
        const auto start = pos_;
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '{' || c == '}' || c == '"')
                break;
            ++pos_;
        }
        return std::string(text_.substr(start, pos_ - start));
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    int line_ = 1;
};

class Parser {
public:
    explicit Parser(std::string_view text) : lex_(text) { advance(); }

    // Pairs up to the end of the text (depth 0) or up to the "}" that closes this block.
    std::vector<KeyValue> pairs(int depth) {
        std::vector<KeyValue> out;
        for (;;) {
            if (tok_.kind == Kind::End) {
                if (depth > 0)
                    lex_.fail("falta «}» al final");
                return out;
            }
            if (tok_.kind == Kind::Close) {
                if (depth == 0)
                    lex_.fail("«}» sin su «{»");
                advance();
                return out;
            }
            if (tok_.kind != Kind::Text)
                lex_.fail("se esperaba una clave");
            KeyValue kv;
            kv.key = std::move(tok_.text);
            advance();
            skip_condition();
            if (tok_.kind == Kind::Open) {
                advance();
                kv.is_block = true;
                kv.children = pairs(depth + 1);
            } else if (tok_.kind == Kind::Text) {
                kv.value = std::move(tok_.text);
                advance();
            } else {
                lex_.fail("la clave «" + kv.key + "» no tiene valor");
            }
            skip_condition();
            out.push_back(std::move(kv));
        }
    }

private:
    void advance() { tok_ = lex_.next(); }
    void skip_condition() {
        while (tok_.kind == Kind::Condition)
            advance();
    }

    Lexer lex_;
    Token tok_;
};

bool is_number(const std::string& s) {
    if (s.empty())
        return false;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

std::optional<std::string> child_value(const KeyValue& block, std::string_view key) {
    for (const auto& c : block.children) {
        if (!c.is_block && ascii_lower(c.key) == key)
            return c.value;
    }
    return std::nullopt;
}

}  // namespace

std::vector<KeyValue> parse_keyvalues(std::string_view text) {
    return Parser(text).pairs(0);
}

std::vector<std::filesystem::path> steam_library_paths(std::string_view vdf_text) {
    std::vector<std::filesystem::path> out;
    for (const auto& top : parse_keyvalues(vdf_text)) {
        if (!top.is_block || ascii_lower(top.key) != "libraryfolders")
            continue;
        for (const auto& entry : top.children) {
            if (!is_number(entry.key))
                continue;  // TimeNextStatsReport, ContentStatsID of the older layout
            if (entry.is_block) {
                if (auto path = child_value(entry, "path"); path && !path->empty())
                    out.push_back(utf8_path(*path));
            } else if (!entry.value.empty()) {
                out.push_back(utf8_path(entry.value));
            }
        }
    }
    return out;
}

}  // namespace brm::config

#include "bridge_json.h"

#include <cstring>
#include <vector>

#include "utf8.h"

namespace velune {
namespace {

using nlohmann::json;

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool readHex4(std::string_view s, std::size_t at, unsigned& out) {
    if (at + 4 > s.size()) return false;
    out = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const int h = hexValue(s[i]);
        if (h < 0) return false;
        out = out * 16 + static_cast<unsigned>(h);
    }
    return true;
}

// |cp| is a scalar value: escapes are checked for lone surrogates first.
void appendUtf8(std::string& out, unsigned cp) {
    const auto byte = [](unsigned v) { return static_cast<char>(v); };
    if (cp < 0x80) {
        out.push_back(byte(cp));
    } else if (cp < 0x800) {
        out.push_back(byte(0xC0 | (cp >> 6)));
        out.push_back(byte(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(byte(0xE0 | (cp >> 12)));
        out.push_back(byte(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(byte(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(byte(0xF0 | (cp >> 18)));
        out.push_back(byte(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(byte(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(byte(0x80 | (cp & 0x3F)));
    }
}

// Decodes the text between a string's quotes with the rules the general
// parser applies: no raw control characters, valid UTF-8, known escapes,
// surrogates only in pairs.
bool decodeString(std::string_view raw, std::string& out) {
    // Escapes are ASCII, so checking the whole text once equals checking
    // each run between them.
    bool control = false;
    for (char c : raw) control |= static_cast<unsigned char>(c) < 0x20;
    if (control || !isValidUtf8(raw)) return false;
    out.clear();
    out.reserve(raw.size());
    std::size_t i = 0;
    while (i < raw.size()) {
        const auto slash = raw.find('\\', i);
        const std::size_t run = (slash == std::string_view::npos ? raw.size() : slash) - i;
        out.append(raw.data() + i, run);
        i += run;
        if (i == raw.size()) break;
        if (++i == raw.size()) return false;
        switch (raw[i++]) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '/': out.push_back('/'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u': {
                unsigned cp = 0;
                if (!readHex4(raw, i, cp)) return false;
                i += 4;
                if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    unsigned low = 0;
                    if (i + 2 > raw.size() || raw[i] != '\\' || raw[i + 1] != 'u' || !readHex4(raw, i + 2, low) ||
                        low < 0xDC00 || low > 0xDFFF)
                        return false;
                    i += 6;
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                appendUtf8(out, cp);
                break;
            }
            default:
                return false;
        }
    }
    return true;
}

// The closing quote of the string opened at |open|, or npos.
std::size_t stringEnd(std::string_view text, std::size_t open) {
    std::size_t from = open + 1;
    for (;;) {
        const auto quote = text.find('"', from);
        if (quote == std::string_view::npos) return quote;
        std::size_t slashes = 0;
        while (quote - slashes > open + 1 && text[quote - slashes - 1] == '\\') ++slashes;
        if (slashes % 2 == 0) return quote;
        from = quote + 1;
    }
}

// Puts the decoded long strings back where the parser saw their stand-ins.
// Only string values starting with NUL can be stand-ins: every other value
// starting with NUL was set aside too.
void restore(json& value, std::vector<std::string>& lifted) {
    if (value.is_string()) {
        auto& s = value.get_ref<std::string&>();
        if (!s.empty() && s[0] == '\0') {
            const auto index = std::stoul(s.substr(1));
            s = std::move(lifted.at(index));
        }
    } else if (value.is_array()) {
        for (auto& item : value.get_ref<json::array_t&>()) restore(item, lifted);
    } else if (value.is_object()) {
        for (auto& entry : value.get_ref<json::object_t&>()) restore(entry.second, lifted);
    }
}

}  // namespace

bool jsonNestingWithin(std::string_view text, std::size_t maxDepth) {
    std::size_t depth = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            i = stringEnd(text, i);
            if (i == std::string_view::npos) return true;  // unterminated: the parser refuses it
        } else if (c == '[' || c == '{') {
            if (++depth > maxDepth) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

std::optional<json> parseJsonText(std::string_view text, std::size_t maxDepth, std::string& error,
                                  std::size_t longString) {
    if (!jsonNestingWithin(text, maxDepth)) {
        error = "nested too deeply (over " + std::to_string(maxDepth) + " levels)";
        return std::nullopt;
    }
    // The text without its long string values (and those starting with
    // NUL), each replaced by a short stand-in: NUL and its index.
    std::string skeleton;
    std::vector<std::string> lifted;
    std::size_t copied = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '"') continue;
        const std::size_t end = stringEnd(text, i);
        if (end == std::string_view::npos) break;  // unterminated: the parser reports it
        const auto raw = text.substr(i + 1, end - i - 1);
        std::size_t next = end + 1;
        while (next < text.size() && (text[next] == ' ' || text[next] == '\t' || text[next] == '\n' ||
                                      text[next] == '\r'))
            ++next;
        const bool isKey = next < text.size() && text[next] == ':';
        if (!isKey && (raw.size() >= longString || raw.starts_with("\\u0000"))) {
            std::string value;
            if (!decodeString(raw, value)) {
                error = "not JSON: a string is malformed";
                return std::nullopt;
            }
            skeleton.append(text.substr(copied, i - copied));
            skeleton += "\"\\u0000" + std::to_string(lifted.size()) + "\"";
            lifted.push_back(std::move(value));
            copied = end + 1;
        }
        i = end;
    }
    if (lifted.empty()) {
        json doc = json::parse(text, nullptr, false);
        if (doc.is_discarded()) error = "not JSON";
        return doc.is_discarded() ? std::nullopt : std::optional<json>(std::move(doc));
    }
    skeleton.append(text.substr(copied));
    json doc = json::parse(skeleton, nullptr, false);
    if (doc.is_discarded()) {
        error = "not JSON";
        return std::nullopt;
    }
    restore(doc, lifted);
    return doc;
}

}  // namespace velune

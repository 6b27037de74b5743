#include "core/json_write.h"

#include <algorithm>
#include <charconv>

namespace tandrel {
namespace {

constexpr char hexDigits[] = "0123456789abcdef";

void writeEscape(std::string& out, unsigned unit) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += hexDigits[(unit >> shift) & 0xF];
}

// Length of the valid UTF-8 sequence starting at s[i], or 0 when it is not one.
std::size_t utf8Length(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned c = b(i);
    auto cont = [&](std::size_t k) { return k < s.size() && (b(k) & 0xC0) == 0x80; };
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) return cont(i + 1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!cont(i + 1) || !cont(i + 2)) return 0;
        const unsigned c1 = b(i + 1);
        if (c == 0xE0 && c1 < 0xA0) return 0;  // overlong
        if (c == 0xED && c1 > 0x9F) return 0;  // surrogate
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
        const unsigned c1 = b(i + 1);
        if (c == 0xF0 && c1 < 0x90) return 0;  // overlong
        if (c == 0xF4 && c1 > 0x8F) return 0;  // above U+10FFFF
        return 4;
    }
    return 0;
}

template <typename N>
void writeNumber(std::string& out, N n) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, r.ptr);
}

}  // namespace

void writeJsonString(std::string& out, std::string_view text) {
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case '<': case '>': case '&': writeEscape(out, c); break;
                default:
                    if (c < 0x20) writeEscape(out, c);
                    else out += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        const std::size_t n = utf8Length(text, i);
        if (n == 0) {
            out += "\\ufffd";
            ++i;
            continue;
        }
        // U+2028 and U+2029 end lines in JavaScript source; escape them too.
        if (n == 3 && c == 0xE2 && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xA8) {
            writeEscape(out, 0x2028u + (static_cast<unsigned char>(text[i + 2]) & 1u));
        } else {
            out.append(text.substr(i, n));
        }
        i += n;
    }
    out += '"';
}

void writeJson(std::string& out, const jvalue& value) {
    struct visitor {
        std::string& out;
        void operator()(std::nullptr_t) const { out += "null"; }
        void operator()(bool b) const { out += b ? "true" : "false"; }
        void operator()(std::int64_t i) const { writeNumber(out, i); }
        void operator()(std::uint64_t u) const { writeNumber(out, u); }
        void operator()(const std::string& s) const { writeJsonString(out, s); }
        void operator()(const jarray& a) const {
            out += '[';
            for (std::size_t k = 0; k < a.size(); ++k) {
                if (k) out += ',';
                writeJson(out, a[k]);
            }
            out += ']';
        }
        void operator()(const jobject& o) const {
            out += '{';
            for (std::size_t k = 0; k < o.size(); ++k) {
                if (k) out += ',';
                writeJsonString(out, o[k].first);
                out += ':';
                writeJson(out, o[k].second);
            }
            out += '}';
        }
    };
    std::visit(visitor{out}, value.v);
}

std::string messageText(jobject top) {
    std::stable_sort(top.begin(), top.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string out;
    writeJson(out, jvalue(std::move(top)));
    out += '\n';
    return out;
}

}  // namespace tandrel

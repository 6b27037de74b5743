#include "core/json_write.h"

#include <algorithm>
#include <charconv>

#include "desktop/utf.h"

namespace tandrel {
namespace {

constexpr char hexDigits[] = "0123456789abcdef";

void writeEscape(std::string& out, unsigned unit) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += hexDigits[(unit >> shift) & 0xF];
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
        const utf8Step step = utf8At(text, i);
        if (!step.valid) {
            // Each byte of a broken sequence stands for one replacement character.
            out += "\\ufffd";
            ++i;
            continue;
        }
        const std::size_t n = step.size;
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

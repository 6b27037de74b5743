// The control message decoder, on Boost.JSON (compiled here, header-only).
#include <boost/json/src.hpp>

#include <cmath>
#include <limits>
#include <string>

#include "core/ascii.h"
#include "core/msg.h"

namespace tandrel {
namespace {

namespace json = boost::json;

// The code unit of the escape \uXXXX starting at text[i], or -1 when there is none there.
long escapedUnit(std::string_view text, std::size_t i) {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
    long unit = 0;
    for (std::size_t k = i + 2; k < i + 6; ++k) {
        const char c = text[k];
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0) return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

// JSON allows a \u escape of a lone surrogate (a browser's JSON.stringify writes one for a
// string cut between the halves of an emoji), but Boost.JSON 1.81 refuses it and has no
// option to accept it. Each unpaired \uD800-\uDFFF escape, and each half of a reversed pair,
// becomes \uFFFD here, in keys and values, as other JSON readers decode them; a proper pair
// is left alone. The text keeps its length. Only strings are looked at, with their escapes
// followed exactly, so "\\ud800" (an escaped backslash) stays as it is. Returns false, and
// leaves out untouched, when there is nothing to mend.
bool mendLoneSurrogates(std::string_view text, std::string& out) {
    bool inString = false;
    bool mended = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (!inString) {
            inString = c == '"';
            continue;
        }
        if (c == '"') {
            inString = false;
            continue;
        }
        if (c != '\\') continue;
        const long unit = escapedUnit(text, i);
        if (unit < 0) {
            ++i;  // a one-character escape, \" and \\ included (or a bad one: the parser fails)
            continue;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            const long low = escapedUnit(text, i + 6);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                i += 11;  // a pair: one character
                continue;
            }
        } else if (unit < 0xDC00 || unit > 0xDFFF) {
            i += 5;
            continue;
        }
        if (!mended) {
            out.assign(text.data(), text.size());
            mended = true;
        }
        out.replace(i + 2, 4, "FFFD");
        i += 5;
    }
    return mended;
}


bool readText(const json::value& v, std::string& out) {
    if (!v.is_string()) return false;
    out.assign(v.get_string().data(), v.get_string().size());
    return true;
}

bool readBool(const json::value& v, bool& out) {
    if (!v.is_bool()) return false;
    out = v.get_bool();
    return true;
}

bool readDouble(const json::value& v, double& out) {
    switch (v.kind()) {
        case json::kind::int64: out = static_cast<double>(v.get_int64()); return true;
        case json::kind::uint64: out = static_cast<double>(v.get_uint64()); return true;
        case json::kind::double_:
            out = v.get_double();
            return std::isfinite(out);  // 1e400 is out of range, not infinity
        default: return false;
    }
}

// Integer fields take only integer literals: "1.0" and "1e2" parse as doubles and fail.
bool readInt64(const json::value& v, std::int64_t& out) {
    if (v.is_int64()) {
        out = v.get_int64();
        return true;
    }
    if (v.is_uint64() && v.get_uint64() <= std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
        out = static_cast<std::int64_t>(v.get_uint64());
        return true;
    }
    return false;
}

bool readUint64(const json::value& v, std::uint64_t& out) {
    if (v.is_uint64()) {
        out = v.get_uint64();
        return true;
    }
    if (v.is_int64() && v.get_int64() >= 0) {
        out = static_cast<std::uint64_t>(v.get_int64());
        return true;
    }
    return false;
}

bool readKeys(const json::value& v, std::vector<std::string>& out) {
    if (!v.is_array()) return false;
    std::vector<std::string> keys;
    keys.reserve(v.get_array().size());
    for (const auto& e : v.get_array()) {
        keys.emplace_back();
        if (e.is_null()) continue;  // a null element stays empty text
        if (!readText(e, keys.back())) return false;
    }
    out = std::move(keys);
    return true;
}

bool readField(msg& m, std::string_view name, const json::value& v) {
    if (v.is_null()) return true;  // null leaves the field as it is
    if (equalFoldAscii(name, "t")) return readText(v, m.T);
    if (equalFoldAscii(name, "x")) return readDouble(v, m.X);
    if (equalFoldAscii(name, "y")) return readDouble(v, m.Y);
    if (equalFoldAscii(name, "b")) return readInt64(v, m.B);
    if (equalFoldAscii(name, "dx")) return readInt64(v, m.DX);
    if (equalFoldAscii(name, "dy")) return readInt64(v, m.DY);
    if (equalFoldAscii(name, "down")) return readBool(v, m.Down);
    if (equalFoldAscii(name, "code")) return readText(v, m.Code);
    if (equalFoldAscii(name, "keys")) return readKeys(v, m.Keys);
    if (equalFoldAscii(name, "h")) return readUint64(v, m.H);
    if (equalFoldAscii(name, "s")) return readText(v, m.S);
    return true;  // unknown keys are ignored
}

}  // namespace

std::optional<msg> decodeMsg(std::string_view text) {
    json::parse_options opts;
    // Strings are taken as bytes; "text" decodes them itself, with U+FFFD for bad bytes.
    opts.allow_invalid_utf8 = true;
    opts.max_depth = 32;
    json::error_code ec;
    std::string mended;
    // Most messages hold no escape at all: only those with a backslash are scanned.
    if (text.find('\\') != std::string_view::npos && mendLoneSurrogates(text, mended))
        text = mended;
    // Control messages are small: parse into a stack buffer, spilling to the heap only
    // for large ones.
    unsigned char scratch[4096];
    json::monotonic_resource arena(scratch, sizeof scratch);
    const json::value v = json::parse(json::string_view(text.data(), text.size()), ec, &arena, opts);
    if (ec) return std::nullopt;
    msg m;
    if (v.is_null()) return m;
    if (!v.is_object()) return std::nullopt;
    for (const auto& entry : v.get_object()) {
        const std::string_view name(entry.key().data(), entry.key().size());
        if (!readField(m, name, entry.value())) return std::nullopt;
    }
    return m;
}

}  // namespace tandrel

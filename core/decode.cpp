// The control message decoder, on Boost.JSON (compiled here, header-only).
#include <boost/json/src.hpp>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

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


// One value of the message's object, as the reader met it. Only what a field can use is
// kept: a string's text, a number, and of an array its length and its first elements.
struct value {
    enum class kind { null, boolean, int64, uint64, real, string, array, object } k = kind::null;
    bool b = false;
    std::int64_t i = 0;
    std::uint64_t u = 0;
    double d = 0;
    std::string s;
    // Arrays: how many elements, the first ones as texts (null: empty), and whether every
    // element was a string or null.
    std::size_t count = 0;
    std::vector<std::string> items;
    bool itemsAreTexts = true;
};

value valueOf(value::kind k) {
    value v;
    v.k = k;
    return v;
}

struct field {
    std::string name;
    value v;
};

// More keys than this are never pressed (dispatch refuses a combo of more than
// comboLimit); one more is kept so that it still sees the combo is too long, and the rest
// are only counted. A combo of 200,000 keys then costs no more memory than one of 33.
constexpr std::size_t keysKept = comboLimit + 1;

// Reads the message as it is parsed, without building a document: the top-level object's
// members in order, each a value above, the last of repeated names winning in the first
// one's place (as a parsed object has them); everything deeper is only walked over.
struct reader {
    constexpr static std::size_t max_object_size = std::size_t(-1);
    constexpr static std::size_t max_array_size = std::size_t(-1);
    constexpr static std::size_t max_key_size = std::size_t(-1);
    constexpr static std::size_t max_string_size = std::size_t(-1);

    int depth = 0;
    bool topIsNull = false, topIsObject = false;
    std::vector<field> fields;
    field* current = nullptr;  // the member whose value comes next, or is being read
    std::string key, text;     // parts seen so far

    // An element of the member's array, or its own value.
    bool atMember() const { return depth == 1 && current; }
    bool inMembersArray() const { return depth == 2 && current && current->v.k == value::kind::array; }

    void element(bool isText, std::string_view t = {}) {
        value& a = current->v;
        ++a.count;
        if (!isText) a.itemsAreTexts = false;
        else if (a.items.size() < keysKept) a.items.emplace_back(t);
    }
    void scalar(value v) {
        if (atMember()) current->v = std::move(v);
        else if (inMembersArray()) element(v.k == value::kind::null || v.k == value::kind::string, v.s);
    }
    void open(value::kind k) {
        if (depth == 0) topIsObject = k == value::kind::object;
        else if (atMember()) current->v = valueOf(k);
        else if (inMembersArray()) element(false);
        ++depth;
    }

    bool on_document_begin(json::error_code&) { return true; }
    bool on_document_end(json::error_code&) { return true; }
    bool on_object_begin(json::error_code&) {
        open(value::kind::object);
        return true;
    }
    bool on_object_end(std::size_t, json::error_code&) {
        --depth;
        return true;
    }
    bool on_array_begin(json::error_code&) {
        open(value::kind::array);
        return true;
    }
    bool on_array_end(std::size_t, json::error_code&) {
        --depth;
        return true;
    }
    bool on_key_part(json::string_view s, std::size_t, json::error_code&) {
        if (depth == 1) key.append(s.data(), s.size());
        return true;
    }
    bool on_key(json::string_view s, std::size_t, json::error_code&) {
        if (depth != 1) return true;
        key.append(s.data(), s.size());
        current = nullptr;
        for (field& f : fields)
            if (f.name == key) current = &f;
        if (current) current->v = {};
        else current = &fields.emplace_back(field{std::move(key), {}});
        key.clear();
        return true;
    }
    // A string's text is kept only where a field may take it.
    bool keepsText() const { return atMember() || inMembersArray(); }
    bool on_string_part(json::string_view s, std::size_t, json::error_code&) {
        if (keepsText()) text.append(s.data(), s.size());
        return true;
    }
    bool on_string(json::string_view s, std::size_t, json::error_code&) {
        if (!keepsText()) return true;
        text.append(s.data(), s.size());
        value v = valueOf(value::kind::string);
        v.s = std::move(text);
        text.clear();
        scalar(std::move(v));
        return true;
    }
    bool on_number_part(json::string_view, json::error_code&) { return true; }
    bool on_int64(std::int64_t i, json::string_view, json::error_code&) {
        value v = valueOf(value::kind::int64);
        v.i = i;
        scalar(std::move(v));
        return true;
    }
    bool on_uint64(std::uint64_t u, json::string_view, json::error_code&) {
        value v = valueOf(value::kind::uint64);
        v.u = u;
        scalar(std::move(v));
        return true;
    }
    bool on_double(double d, json::string_view, json::error_code&) {
        value v = valueOf(value::kind::real);
        v.d = d;
        scalar(std::move(v));
        return true;
    }
    bool on_bool(bool b, json::error_code&) {
        value v = valueOf(value::kind::boolean);
        v.b = b;
        scalar(std::move(v));
        return true;
    }
    bool on_null(json::error_code&) {
        if (depth == 0) topIsNull = true;
        scalar({});
        return true;
    }
    bool on_comment_part(json::string_view, json::error_code&) { return true; }
    bool on_comment(json::string_view, json::error_code&) { return true; }
};

bool readText(const value& v, std::string& out) {
    if (v.k != value::kind::string) return false;
    out = v.s;
    return true;
}

bool readBool(const value& v, bool& out) {
    if (v.k != value::kind::boolean) return false;
    out = v.b;
    return true;
}

bool readDouble(const value& v, double& out) {
    switch (v.k) {
        case value::kind::int64: out = static_cast<double>(v.i); return true;
        case value::kind::uint64: out = static_cast<double>(v.u); return true;
        case value::kind::real:
            out = v.d;
            return std::isfinite(out);  // 1e400 is out of range, not infinity
        default: return false;
    }
}

// Integer fields take only integer literals: "1.0" and "1e2" parse as doubles and fail.
bool readInt64(const value& v, std::int64_t& out) {
    if (v.k == value::kind::int64) {
        out = v.i;
        return true;
    }
    if (v.k == value::kind::uint64 && v.u <= std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
        out = static_cast<std::int64_t>(v.u);
        return true;
    }
    return false;
}

bool readUint64(const value& v, std::uint64_t& out) {
    if (v.k == value::kind::uint64) {
        out = v.u;
        return true;
    }
    if (v.k == value::kind::int64 && v.i >= 0) {
        out = static_cast<std::uint64_t>(v.i);
        return true;
    }
    return false;
}

// Strings or nulls (a null element stays empty text); past keysKept only counted.
bool readKeys(const value& v, std::vector<std::string>& out) {
    if (v.k != value::kind::array || !v.itemsAreTexts) return false;
    out = v.items;
    return true;
}

bool readField(msg& m, std::string_view name, const value& v) {
    if (v.k == value::kind::null) return true;  // null leaves the field as it is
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
    std::string mended;
    // Most messages hold no escape at all: only those with a backslash are scanned.
    if (text.find('\\') != std::string_view::npos && mendLoneSurrogates(text, mended))
        text = mended;
    // Read as it is parsed: a message of any size, a combo of 200,000 keys among them,
    // costs one pass and the memory of the fields that are kept.
    json::basic_parser<reader> p(opts);
    json::error_code ec;
    const std::size_t used = p.write_some(false, text.data(), text.size(), ec);
    if (ec || used != text.size() || !p.done()) return std::nullopt;
    const reader& r = p.handler();
    msg m;
    if (r.topIsNull) return m;
    if (!r.topIsObject) return std::nullopt;
    for (const field& f : r.fields)
        if (!readField(m, f.name, f.v)) return std::nullopt;
    return m;
}

}  // namespace tandrel

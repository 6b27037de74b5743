// The writer for messages to the service page: compact JSON, the top-level keys in
// ascending byte order, nested objects in the order given, "<", ">" and "&" escaped so
// the text is safe inside HTML, invalid UTF-8 replaced by U+FFFD, and one newline at the end.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tandrel {

struct jvalue;
using jarray = std::vector<jvalue>;
using jobject = std::vector<std::pair<std::string, jvalue>>;

struct jvalue {
    std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, std::string, jarray, jobject> v;
    jvalue() : v(nullptr) {}
    jvalue(std::nullptr_t) : v(nullptr) {}
    jvalue(bool b) : v(b) {}
    jvalue(int i) : v(std::int64_t{i}) {}
    jvalue(std::int64_t i) : v(i) {}
    jvalue(std::uint64_t u) : v(u) {}
    jvalue(const char* s) : v(std::string(s)) {}
    jvalue(std::string s) : v(std::move(s)) {}
    jvalue(std::string_view s) : v(std::string(s)) {}
    jvalue(jarray a) : v(std::move(a)) {}
    jvalue(jobject o) : v(std::move(o)) {}
};

void writeJson(std::string& out, const jvalue& value);
void writeJsonString(std::string& out, std::string_view text);
// One message as sent: the object with its top-level keys sorted, then "\n".
std::string messageText(jobject top);

}  // namespace tandrel

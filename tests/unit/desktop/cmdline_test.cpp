#include "desktop/cmdline.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shellapi.h>
#endif

namespace tandrel {
namespace {

using args = std::vector<std::string>;

// Splits a command line as the Microsoft C runtime documents it, written from those rules
// and not from quoteArg, so that a round trip through both finds a quoting mistake.
args splitCommandLine(std::string_view s) {
    args out;
    std::size_t i = 0;
    std::string program;
    if (i < s.size() && s[i] == '"') {
        // The program name knows no escapes: it runs to the next quote.
        for (++i; i < s.size() && s[i] != '"'; ++i) program += s[i];
        if (i < s.size()) ++i;
    } else {
        for (; i < s.size() && s[i] != ' ' && s[i] != '\t'; ++i) program += s[i];
    }
    out.push_back(program);
    for (;;) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        if (i >= s.size()) break;
        std::string a;
        bool quoted = false;
        while (i < s.size()) {
            const char c = s[i];
            if (!quoted && (c == ' ' || c == '\t')) break;
            if (c == '\\') {
                std::size_t n = 0;
                for (; i < s.size() && s[i] == '\\'; ++i) ++n;
                if (i < s.size() && s[i] == '"') {
                    a.append(n / 2, '\\');
                    if (n % 2 == 1) {
                        a += '"';
                        ++i;
                    }
                } else {
                    a.append(n, '\\');
                }
                continue;
            }
            if (c == '"') {
                if (quoted && i + 1 < s.size() && s[i + 1] == '"') {
                    a += '"';
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            a += c;
            ++i;
        }
        out.push_back(a);
    }
    return out;
}

#ifdef _WIN32
// The system's own splitter, for the ASCII cases.
args systemSplit(std::string_view s) {
    std::wstring w(s.begin(), s.end());
    int n = 0;
    wchar_t** v = CommandLineToArgvW(w.c_str(), &n);
    args out;
    for (int k = 0; v != nullptr && k < n; ++k) {
        std::wstring one(v[k]);
        out.emplace_back(one.begin(), one.end());
    }
    LocalFree(v);
    return out;
}
#endif

TEST(QuoteArg, QuotesOnlyWhatNeedsIt) {
    struct row {
        std::string_view in;
        std::string_view want;
    };
    const row rows[] = {
        {"abc", "abc"},
        {"--app=http://127.0.0.1:47831/", "--app=http://127.0.0.1:47831/"},
        {"url.dll,FileProtocolHandler", "url.dll,FileProtocolHandler"},
        {"HKLM\\SOFTWARE\\Microsoft", "HKLM\\SOFTWARE\\Microsoft"},
        {"\\", "\\"},
        {"a\\\\b\\", "a\\\\b\\"},
        {"", "\"\""},
        {"a b", "\"a b\""},
        {"a\tb", "\"a\tb\""},
        {"a\nb", "\"a\nb\""},
        {"a\vb", "\"a\vb\""},
        {"\"", "\"\\\"\""},
        {"ab\"c", "\"ab\\\"c\""},
        {"a\\\"b", "\"a\\\\\\\"b\""},
        {"\\\\\"", "\"\\\\\\\\\\\"\""},
        {"C:\\Program Files\\", "\"C:\\Program Files\\\\\""},
        {"C:\\Program Files\\\\", "\"C:\\Program Files\\\\\\\\\""},
        {"a\\b c", "\"a\\b c\""},
        {"\xc3\xa9 \xe2\x82\xac", "\"\xc3\xa9 \xe2\x82\xac\""},
    };
    for (const row& r : rows) {
        EXPECT_EQ(quoteArg(r.in), r.want) << "argument [" << r.in << "]";
    }
}

TEST(CommandLine, ProgramIsQuotedAndArgumentsFollow) {
    EXPECT_EQ(commandLine("C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe",
                          {"--app=http://127.0.0.1:47831/", "--window-size=480,640"}),
              "\"C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe\" "
              "--app=http://127.0.0.1:47831/ --window-size=480,640");
    EXPECT_EQ(commandLine("reg", {}), "\"reg\"");
    EXPECT_EQ(commandLine("reg", {""}), "\"reg\" \"\"");
}

TEST(CommandLine, RefusesWhatCannotBePassed) {
    using namespace std::string_literals;
    struct row {
        std::string program;
        args a;
    };
    const row rows[] = {
        {"", {}},
        {"", {"x"}},
        {"C:\\a\"b.exe", {}},
        {"\"", {}},
        {"reg\0x"s, {}},
        {"reg", {"ok", "a\0b"s}},
        {"reg", {"\0"s}},
    };
    for (const row& r : rows) {
        EXPECT_EQ(commandLine(r.program, r.a), std::nullopt) << "program [" << r.program << "]";
    }
}

// Every string of up to four characters drawn from the ones that matter to the splitter,
// plus a few longer ones that mix them.
std::vector<std::string> trickyArguments() {
    const std::string alphabet = "a \t\"\\";
    std::vector<std::string> out{""};
    std::vector<std::string> level{""};
    for (int len = 1; len <= 4; ++len) {
        std::vector<std::string> next;
        for (const std::string& s : level) {
            for (char c : alphabet) next.push_back(s + c);
        }
        out.insert(out.end(), next.begin(), next.end());
        level = std::move(next);
    }
    for (const char* s : {"\\\\\\\\\"\"\\ \\", "a\"\"b\\\\\"\" c\t\\", "\"\"\"\"", "\\\\\\\\\\\\\\\\"}) {
        out.push_back(s);
    }
    return out;
}

TEST(CommandLine, EveryArgumentComesBackWhole) {
    const std::string program = "C:\\Program Files\\Tool\\tool.exe";
    for (const std::string& a : trickyArguments()) {
        // Alone, beside itself, and between neighbours: an argument must never become two,
        // swallow the next one or vanish.
        for (const args& in : {args{a}, args{a, a}, args{"x", a, "y"}, args{a, "", a}}) {
            const auto line = commandLine(program, in);
            ASSERT_TRUE(line.has_value());
            args want{program};
            want.insert(want.end(), in.begin(), in.end());
            EXPECT_EQ(splitCommandLine(*line), want) << "line [" << *line << "]";
#ifdef _WIN32
            EXPECT_EQ(systemSplit(*line), want) << "system split of [" << *line << "]";
#endif
        }
    }
}

TEST(CommandLine, Utf8BytesPassUntouched) {
    const args in{"C:\\Users\\J\xc3\xb6rg\\x y", "\xe6\x97\xa5\xe6\x9c\xac\"\\"};
    const auto line = commandLine("C:\\Windows\\system32\\rundll32.exe", in);
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(splitCommandLine(*line),
              (args{"C:\\Windows\\system32\\rundll32.exe", in[0], in[1]}));
}

}  // namespace
}  // namespace tandrel

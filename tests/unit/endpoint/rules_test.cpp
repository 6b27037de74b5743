// The endpoint's plain decisions: the command line, which requests are the agent's own
// page, which are WebSocket upgrades, and which embedded file answers a path.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "build_config.h"
#include "endpoint/cli.h"
#include "endpoint/http_rules.h"
#include "endpoint/page.h"
#include "web/web_files.h"

namespace tandrel {
namespace {

struct cliCase {
    std::vector<std::string> args;
    bool enableSAS = false;
    bool help = false;
    // Empty: no error expected. Otherwise the complaint must name this text, so the user
    // sees what was wrong.
    std::string errorNames;
    bool debug = false;
};

TEST(CommandLine, ParsesTheOptionsInTheirUsualSpellings) {
    const std::vector<cliCase> cases = {
        {{}, false, false, ""},
        {{"-enable-sas"}, true, false, ""},
        {{"--enable-sas"}, true, false, ""},
        {{"-enable-sas=true"}, true, false, ""},
        {{"--enable-sas=true"}, true, false, ""},
        {{"-enable-sas=false"}, false, false, ""},
        {{"--enable-sas=false"}, false, false, ""},
        {{"-enable-sas=1"}, true, false, ""},
        {{"-enable-sas=0"}, false, false, ""},
        // The last spelling wins.
        {{"-enable-sas", "-enable-sas=false"}, false, false, ""},
        {{"-enable-sas=false", "--enable-sas"}, true, false, ""},
        // Options end at the first argument that is not one, and at "--".
        {{"enable-sas"}, false, false, ""},
        {{"-", "-enable-sas"}, false, false, ""},
        {{"--", "-enable-sas"}, false, false, ""},
        {{"-enable-sas", "later", "-nope"}, true, false, ""},
        // Help, whatever else is given.
        {{"-h"}, false, true, ""},
        {{"-help"}, false, true, ""},
        {{"--help"}, false, true, ""},
        {{"--h"}, false, true, ""},
        {{"-enable-sas", "-h"}, true, true, ""},
        // Unknown options and bad values.
        {{"-nope"}, false, false, "nope"},
        {{"--nope=1"}, false, false, "nope"},
        {{"-enable-SAS"}, false, false, "enable-SAS"},
        {{"-enable_sas"}, false, false, "enable_sas"},
        {{"-enable-sas=yes"}, false, false, "yes"},
        {{"-enable-sas=maybe"}, false, false, "maybe"},
        {{"-enable-sas="}, false, false, "enable-sas"},
        {{"---enable-sas"}, false, false, "---enable-sas"},
        {{"-=true"}, false, false, "-=true"},
        {{"-enable-sas", "-nope"}, true, false, "nope"},
        // The second option, alone and beside the first.
        {{"-debug"}, false, false, "", true},
        {{"--debug=true", "-enable-sas"}, true, false, "", true},
        {{"-debug", "--debug=0"}, false, false, "", false},
        {{"-debug=sometimes"}, false, false, "sometimes"},
    };
    for (const cliCase& c : cases) {
        std::string shown;
        for (const auto& a : c.args) shown += "[" + a + "]";
        SCOPED_TRACE("arguments " + shown);
        const options o = parseCommandLine(c.args);
        EXPECT_EQ(o.help, c.help);
        if (c.errorNames.empty()) {
            EXPECT_EQ(o.error, "");
            if (!c.help) {
                EXPECT_EQ(o.enableSAS, c.enableSAS);
                EXPECT_EQ(o.debug, c.debug);
            }
        } else {
            EXPECT_NE(o.error.find(c.errorNames), std::string::npos) << "complaint: " << o.error;
            EXPECT_FALSE(o.help);
        }
    }
}

TEST(CommandLine, UsageNamesTheOptionsAndWhatTheyDo) {
    const std::string usage = usageText("tandrel-agent");
    EXPECT_NE(usage.find("-enable-sas"), std::string::npos) << usage;
    EXPECT_NE(usage.find("allow Ctrl+Alt+Del from helper (run as admin, then reboot)"),
              std::string::npos)
        << usage;
    EXPECT_NE(usage.find("tandrel-agent"), std::string::npos) << usage;
    EXPECT_NE(usage.find("-debug"), std::string::npos) << usage;
}

TEST(PageRule, HoldsOnlyForTheAgentsOwnHostAndOrigin) {
    struct rule {
        std::string_view host;
        std::optional<std::string_view> origin;
        bool holds;
    };
    const std::string_view service = build::serviceOrigin;
    const std::vector<rule> cases = {
        {"127.0.0.1:47831", std::nullopt, true},  // a plain navigation
        {"127.0.0.1:47831", "", true},
        {"127.0.0.1:47831", "http://127.0.0.1:47831", true},
        {"127.0.0.1:47831", "http://127.0.0.1:47831/", false},
        {"127.0.0.1:47831", "HTTP://127.0.0.1:47831", false},
        {"127.0.0.1:47831", "http://localhost:47831", false},
        {"127.0.0.1:47831", "https://127.0.0.1:47831", false},
        {"127.0.0.1:47831", "http://127.0.0.1:8787", false},
        {"127.0.0.1:47831", "null", false},
        {"127.0.0.1:47831", service, false},
        {"localhost:47831", std::nullopt, false},
        {"127.0.0.1", std::nullopt, false},
        {"127.0.0.1:80", std::nullopt, false},
        {"127.0.0.1:478310", std::nullopt, false},
        {"127.0.0.1:47831 ", std::nullopt, false},
        {" 127.0.0.1:47831", std::nullopt, false},
        {"127.0.0.1.:47831", std::nullopt, false},
        {"", std::nullopt, false},
        {"localhost:47831", "http://127.0.0.1:47831", false},
    };
    for (const rule& c : cases) {
        SCOPED_TRACE("Host [" + std::string(c.host) + "] Origin " +
                     (c.origin ? "[" + std::string(*c.origin) + "]" : std::string("absent")));
        EXPECT_EQ(sameOrigin(c.host, c.origin), c.holds);
    }
}

TEST(UpgradeRule, NeedsBothTokensInAnyCase) {
    struct upgrade {
        std::string_view connection;
        std::string_view upgradeHeader;
        bool is;
    };
    const std::vector<upgrade> cases = {
        {"Upgrade", "websocket", true},
        {"upgrade", "WebSocket", true},
        {"UPGRADE", "WEBSOCKET", true},
        {"keep-alive, Upgrade", "websocket", true},
        {"keep-alive,Upgrade", "websocket", true},
        {"Upgrade ,\tkeep-alive", "websocket", true},
        {"Upgrade", "h2c, websocket", true},
        {"keep-alive", "websocket", false},
        {"Upgrade", "h2c", false},
        {"Upgrade", "", false},
        {"", "websocket", false},
        {"", "", false},
        {"upgraded", "websocket", false},
        {"Upgrade", "websockets", false},
        {"Upgrade", "web socket", false},
        {"no-upgrade", "websocket", false},
    };
    for (const upgrade& c : cases) {
        SCOPED_TRACE("Connection [" + std::string(c.connection) + "] Upgrade [" +
                     std::string(c.upgradeHeader) + "]");
        EXPECT_EQ(isUpgrade(c.connection, c.upgradeHeader), c.is);
    }
}

TEST(RequestTarget, PathEndsAtTheQuery) {
    const std::vector<std::pair<std::string_view, std::string_view>> cases = {
        {"/", "/"},
        {"/events", "/events"},
        {"/events?since=1", "/events"},
        {"/?", "/"},
        {"/stop?x=/quit", "/stop"},
        {"/a/b", "/a/b"},
    };
    for (const auto& [target, path] : cases) {
        SCOPED_TRACE(std::string(target));
        EXPECT_EQ(targetPath(target), path);
    }
}

std::string_view embedded(std::string_view path);

// The page as served: the embedded file with the ways of taking over filled in.
std::string filledPage(std::string_view words) {
    std::string page(embedded("web/index.html"));
    const std::string_view slot = "{{TAKE_OVER}}";
    const std::size_t at = page.find(slot);
    EXPECT_NE(at, std::string::npos) << "the page has no slot for the ways of taking over";
    if (at != std::string::npos) page.replace(at, slot.size(), words);
    return page;
}

std::string_view embedded(std::string_view path) {
    for (const webFile& f : webFiles())
        if (f.path == path) return f.data;
    ADD_FAILURE() << "no embedded file " << path;
    return {};
}

TEST(PageFiles, AnswerAsAStaticFileServerRootedAtWeb) {
    struct file {
        std::string_view path;
        unsigned status;
        std::string_view contentType;  // for 200 only
        std::string_view source;       // the embedded file expected, for 200 only
        std::string_view location;     // for 301 only
    };
    const std::vector<file> cases = {
        {"/", 200, "text/html; charset=utf-8", "web/index.html", ""},
        {"/app.css", 200, "text/css; charset=utf-8", "web/app.css", ""},
        {"/logo.svg", 200, "image/svg+xml", "web/logo.svg", ""},
        {"/texts.js", 200, "text/javascript; charset=utf-8", "web/texts.js", ""},
        {"/index.html", 301, "", "", "./"},
        {"/web/index.html", 404, "", "", ""},
        {"/web/app.css", 404, "", "", ""},
        {"/APP.CSS", 404, "", "", ""},
        {"/app", 404, "", "", ""},
        {"/favicon.ico", 404, "", "", ""},
        {"/events.html", 404, "", "", ""},
    };
    for (const file& c : cases) {
        SCOPED_TRACE(std::string(c.path));
        const reply r = staticFile(c.path);
        EXPECT_EQ(r.status, c.status);
        if (c.status == 200) {
            EXPECT_EQ(r.contentType, c.contentType);
            std::string want(embedded(c.source));
            EXPECT_FALSE(want.empty());
            if (c.path == "/") want = filledPage("mouse pause");
            EXPECT_EQ(r.text(), want);
        }
        if (c.status == 301) {
            EXPECT_EQ(r.location, c.location);
        }
        if (c.status == 404) {
            EXPECT_NE(r.body, embedded("web/index.html"));
        }
    }
}

// The page promises only the ways of taking over that the desktop says work; the other
// files are served as they are built.
TEST(PageFiles, ThePageNamesTheWaysOfTakingOverThatWorkHere) {
    struct row {
        takeOver ways;
        std::string_view words;
    };
    const row rows[] = {
        {{true, true}, "mouse pause"}, {{true, false}, "mouse"}, {{false, true}, "pause"}, {{false, false}, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.words));
        EXPECT_EQ(takeOverWords(r.ways), r.words);
        const reply page = staticFile("/", r.ways);
        EXPECT_EQ(page.text(), filledPage(r.words));
        EXPECT_NE(page.text().find("data-takeover=\"" + std::string(r.words) + "\""), std::string_view::npos);
        EXPECT_EQ(page.text().find("{{"), std::string_view::npos);
        EXPECT_EQ(staticFile("/app.css", r.ways).text(), embedded("web/app.css"));
    }
}

}  // namespace
}  // namespace tandrel

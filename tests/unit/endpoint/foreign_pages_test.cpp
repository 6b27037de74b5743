// Requests a browser marks as coming from another site, or as made for a frame of another
// page, get the empty answer on every route; the agent's own window and page are served.
#include <optional>
#include <string>
#include <vector>

#include "build_config.h"
#include "tests/unit/endpoint/agent_harness.h"

namespace tandrel::inproc {
namespace {

using namespace std::chrono_literals;

struct fetchMeta {
    std::optional<std::string> site;
    std::optional<std::string> dest;
};

request withMeta(request req, const fetchMeta& m) {
    if (m.site) req.set("Sec-Fetch-Site", *m.site);
    if (m.dest) req.set("Sec-Fetch-Dest", *m.dest);
    return req;
}

class ForeignPages : public agentTest {};

TEST_F(ForeignPages, GetTheEmptyAnswerOnEveryRouteAndChangeNothing) {
    wsPtr c = connect(build::serviceOrigin);
    controlOn(c);
    const std::vector<fetchMeta> foreign = {
        {"cross-site", "iframe"},        // <iframe src=".../events"> on any web site
        {"cross-site", "image"},         // <img src=".../logo.svg">
        {"cross-site", "empty"},         // fetch(..., {mode: "no-cors"})
        {"same-site", "iframe"},         // a page on another port of 127.0.0.1
        {"same-site", "style"},
        {"cross-site", std::nullopt},
        {"same-site", std::nullopt},
        {"Same-Origin", std::nullopt},   // browsers send lower case only
        {"", std::nullopt},
        {"same-origin", "iframe"},       // no page of the agent frames anything
        {"same-origin", "frame"},
        {"same-origin", "embed"},
        {"same-origin", "object"},
        {"none", "iframe"},
    };
    const std::vector<std::pair<http::verb, std::string>> targets = {
        {http::verb::get, "/"},        {http::verb::get, "/app.css"},
        {http::verb::get, "/logo.svg"}, {http::verb::get, "/texts.js"},
        {http::verb::get, "/events"},  {http::verb::post, "/stop"},
        {http::verb::post, "/quit"},
    };
    for (const fetchMeta& m : foreign) {
        for (const auto& [method, target] : targets) {
            SCOPED_TRACE(m.site.value_or("<no site>") + " " + m.dest.value_or("<no dest>") +
                         " " + std::string(http::to_string(method)) + " " + target);
            const response res = fetch(withMeta(pageGet(target, method), m));
            EXPECT_EQ(res.result_int(), 200u);
            EXPECT_EQ(res.body(), "");
            EXPECT_EQ(res.find(http::field::content_type), res.end());
            EXPECT_TRUE(s.enabled) << "control was switched off";
            EXPECT_TRUE(s.subs.empty()) << "a status stream was opened";
        }
    }
    runFor(400ms);  // "/quit" would have ended the agent by now
    EXPECT_TRUE(exits.empty());
}

TEST_F(ForeignPages, TheAgentsWindowAndItsOwnPageAreServedAsBefore) {
    struct own {
        fetchMeta meta;
        std::string target;
    };
    const std::vector<own> cases = {
        {{"none", "document"}, "/"},           // the app window's navigation
        {{std::nullopt, std::nullopt}, "/"},   // a client that sends no metadata
        {{"same-origin", "style"}, "/app.css"},
        {{"same-origin", "image"}, "/logo.svg"},
        {{"same-origin", "script"}, "/texts.js"},
        {{"same-origin", "document"}, "/"},    // the page reloading itself
    };
    for (const own& c : cases) {
        SCOPED_TRACE(c.meta.site.value_or("<no site>") + " " + c.target);
        const response res = fetch(withMeta(pageGet(c.target), c.meta));
        EXPECT_EQ(res.result_int(), 200u);
        EXPECT_FALSE(res.body().empty());
    }
    ssePtr e = await(openEventsAsync(withMeta(pageGet("/events?since"), {"same-origin", "empty"}), 0));
    EXPECT_EQ(e->header.get()[http::field::content_type], "text/event-stream");
    EXPECT_TRUE(readEvents(e, "idle"));
    EXPECT_EQ(s.subs.size(), 1u);
}

}  // namespace
}  // namespace tandrel::inproc

#include "endpoint/handler_report.h"

#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdio>
#include <memory>

#include "core/handler_time.h"
#include "endpoint/log.h"

namespace tandrel {
namespace {

std::string milliseconds(std::chrono::nanoseconds t) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f ms", static_cast<double>(t.count()) / 1e6);
    return text;
}

constexpr std::chrono::milliseconds tooLong{5};

void watch(const std::shared_ptr<boost::asio::steady_timer>& timer, std::chrono::nanoseconds told) {
    timer->expires_after(std::chrono::seconds(1));
    timer->async_wait([timer, told](const boost::system::error_code& ec) {
        if (ec) return;
        const std::chrono::nanoseconds now = handlerTime::longest();
        if (now > told && now > tooLong) {
            logLine("One task held the agent's thread for " + milliseconds(now) + ", the longest so far");
            watch(timer, now);
        } else {
            watch(timer, told);
        }
    });
}

}  // namespace

std::string longestTaskLine() {
    return "The longest that one task held the agent's thread: " + milliseconds(handlerTime::longest());
}

void reportLongTasks(const boost::asio::any_io_executor& ex) {
    watch(std::make_shared<boost::asio::steady_timer>(ex), std::chrono::nanoseconds{0});
}

}  // namespace tandrel

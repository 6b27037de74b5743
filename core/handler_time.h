// How long one handler holds the thread that runs it: Asio calls begin and end around every
// handler it invokes (its custom handler tracking; CMakeLists.txt names this header for
// every target). The agent runs all its handlers on its one io thread, so the longest one
// is how long a command, a timer or a read could keep everything else waiting: the Pause
// key, the status page, the next page's hello.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace tandrel::handlerTime {

struct nesting {
    int depth = 0;  // a handler may run another inline (a dispatch); the outer one counts
    std::chrono::steady_clock::time_point since{};
};
inline thread_local nesting current;
inline std::atomic<std::int64_t> longestNs{0};

inline void begin() noexcept {
    if (current.depth++ == 0) current.since = std::chrono::steady_clock::now();
}

inline void end() noexcept {
    if (current.depth == 0 || --current.depth != 0) return;
    const std::int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now() - current.since)
                                .count();
    std::int64_t was = longestNs.load(std::memory_order_relaxed);
    while (ns > was && !longestNs.compare_exchange_weak(was, ns, std::memory_order_relaxed)) {
    }
}

// The longest that one handler ran, since the process started.
inline std::chrono::nanoseconds longest() noexcept {
    return std::chrono::nanoseconds(longestNs.load(std::memory_order_relaxed));
}

}  // namespace tandrel::handlerTime

// What Asio asks of a custom tracking header; only the invocations are timed.
#define BOOST_ASIO_INHERIT_TRACKED_HANDLER
#define BOOST_ASIO_ALSO_INHERIT_TRACKED_HANDLER
#define BOOST_ASIO_HANDLER_TRACKING_INIT (void)0
#define BOOST_ASIO_HANDLER_LOCATION(loc) (void)0
#define BOOST_ASIO_HANDLER_CREATION(args) (void)0
#define BOOST_ASIO_HANDLER_COMPLETION(args) (void)0
#define BOOST_ASIO_HANDLER_INVOCATION_BEGIN(args) ::tandrel::handlerTime::begin()
#define BOOST_ASIO_HANDLER_INVOCATION_END ::tandrel::handlerTime::end()
#define BOOST_ASIO_HANDLER_OPERATION(args) (void)0
#define BOOST_ASIO_HANDLER_REACTOR_REGISTRATION(args) (void)0
#define BOOST_ASIO_HANDLER_REACTOR_DEREGISTRATION(args) (void)0
#define BOOST_ASIO_HANDLER_REACTOR_READ_EVENT 0
#define BOOST_ASIO_HANDLER_REACTOR_WRITE_EVENT 0
#define BOOST_ASIO_HANDLER_REACTOR_ERROR_EVENT 0
#define BOOST_ASIO_HANDLER_REACTOR_EVENTS(args) (void)0
#define BOOST_ASIO_HANDLER_REACTOR_OPERATION(args) (void)0

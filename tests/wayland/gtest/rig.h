// What the tests of the Wayland binding share: the binding on the rig's mutter, driven by an
// io_context of the test's own, and the observer window (wl-observer), whose printed events
// show what reached a Wayland client. Run by tests/wayland/run-binding.sh on a private
// compositor.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/json.hpp>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desktop/desktop.h"
#include "desktop/input.h"
#include "desktop/wayland/binding.h"
#include "desktop/wayland/bus.h"
#include "desktop/wayland/layout.h"
#include "desktop/wayland/mutter_route.h"
#include "desktop/wayland/portal_route.h"

extern char** environ;

namespace tandrel::wltest {

using namespace std::chrono_literals;
namespace json = boost::json;

// A program of the suite, started with its standard input and output on pipes.
struct child {
    pid_t pid = -1;
    int in = -1;   // its standard input
    int out = -1;  // its standard output, non-blocking
    std::string buf;

    bool start(const std::string& path) { return start(std::vector<std::string>{path}); }
    // The program argv[0] with its arguments.
    bool start(const std::vector<std::string>& args) {
        const std::string& path = args.at(0);
        int toChild[2], fromChild[2];
        if (pipe2(toChild, O_CLOEXEC) < 0 || pipe2(fromChild, O_CLOEXEC) < 0) return false;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, toChild[0], 0);
        posix_spawn_file_actions_adddup2(&fa, fromChild[1], 1);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const int r = posix_spawn(&pid, path.c_str(), &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        ::close(toChild[0]);
        ::close(fromChild[1]);
        in = toChild[1];
        out = fromChild[0];
        fcntl(out, F_SETFL, O_NONBLOCK);
        return r == 0;
    }
    // The complete lines that have arrived.
    std::vector<std::string> lines() {
        char tmp[4096];
        for (;;) {
            const ssize_t n = ::read(out, tmp, sizeof tmp);
            if (n <= 0) break;
            buf.append(tmp, static_cast<std::size_t>(n));
        }
        std::vector<std::string> got;
        std::size_t nl;
        while ((nl = buf.find('\n')) != std::string::npos) {
            got.push_back(buf.substr(0, nl));
            buf.erase(0, nl + 1);
        }
        return got;
    }
    void say(const std::string& line) {
        const std::string l = line + "\n";
        [[maybe_unused]] const ssize_t n = ::write(in, l.data(), l.size());
    }
    void stop() {
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        int st = 0;
        for (int i = 0; i < 50 && waitpid(pid, &st, WNOHANG) == 0; ++i) usleep(20000);
        if (waitpid(pid, &st, WNOHANG) == 0) {
            ::kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
        }
        pid = -1;
        if (in >= 0) ::close(in);
        if (out >= 0) ::close(out);
        in = out = -1;
    }
    ~child() { stop(); }
};

// The route under test: mutter's own, or the desktop portal (TANDREL_WL_ROUTE=portal, as
// tests/wayland/run-kde.sh runs the same tests on KWin), each with the local user's
// stand-in of its desktop.
inline bool portalRoute() {
    const char* r = std::getenv("TANDREL_WL_ROUTE");
    return r && std::string(r) == "portal";
}

inline std::string helper(const char* name) {
    const char* dir = std::getenv("TANDREL_WL_HELPERS");
    return std::string(dir ? dir : ".") + "/" + name;
}

// The binding under test with its desktop record, on the rig's compositor.
struct rig {
    boost::asio::io_context ioc;
    std::unique_ptr<wayland::bus> bus;
    wayland::binding b;
    desktop d;
    child observer;
    // The local user's own devices: a remote-desktop session of another program, alive
    // for the whole run, as a real seat's mouse and keyboard are (a headless compositor's
    // seat has none otherwise, and a client's pointer and keyboard come and go with the
    // agent's session).
    child local;
    std::vector<json::object> events;  // everything the observer printed, in order
    std::string why;

    bool open() {
        bus = wayland::openSessionBus(why);
        if (!bus) return false;
        if (!(portalRoute() ? wayland::openPortalRoute : wayland::openMutterRoute)(b.r, *bus, why))
            return false;
        b.keys = wayland::openLayout(why);
        if (!b.keys) return false;
        wayland::bindInput(d, b);
        wayland::attach(*bus, ioc.get_executor());
        wayland::attachLayout(b.keys, ioc.get_executor(), [](const std::string&) {});
        wayland::attachBinding(b, ioc.get_executor());
        if (!local.start(helper(portalRoute() ? "wl-portal-remote" : "wl-remote"))) {
            why = "the local user's stand-in did not start";
            return false;
        }
        bool localReady = false;
        for (int i = 0; i < 500 && !localReady; ++i) {
            for (const auto& l : local.lines()) localReady |= l.rfind("ready", 0) == 0;
            if (!localReady) usleep(10000);
        }
        if (!localReady) {
            why = "the local user's session did not start";
            return false;
        }
        // mutter makes a session's keyboard and pointer at their first use.
        if (!localSays("tap 194") || !localSays("move 640 400")) {
            why = "the local user's session takes no input";
            return false;
        }
        if (!observer.start(helper("wl-observer"))) {
            why = "wl-observer did not start";
            return false;
        }
        if (!waitFor([](const json::object& e) { return e.at("ev") == "ready"; }, 5s)) {
            why = "the observer window was not mapped";
            return false;
        }
        return true;
    }

    // The events from `from` on, for a failure's message.
    std::string since(std::size_t from) const {
        std::string s;
        for (std::size_t i = from; i < events.size(); ++i)
            if (events[i].at("ev") != "frame") s += json::serialize(events[i]) + "\n";
        return s;
    }
    // Runs the io_context and reads the observer for a while.
    void pump(std::chrono::milliseconds t) {
        const auto until = std::chrono::steady_clock::now() + t;
        while (std::chrono::steady_clock::now() < until) {
            ioc.run_for(5ms);
            ioc.restart();
            read();
        }
    }
    void read() {
        for (const std::string& l : observer.lines()) {
            boost::system::error_code ec;
            json::value v = json::parse(l, ec);
            if (!ec && v.is_object()) events.push_back(v.as_object());
        }
    }
    // Waits until an event printed from `from` on satisfies pred; its index, or nothing.
    std::optional<std::size_t> waitFor(const std::function<bool(const json::object&)>& pred,
                                       std::chrono::milliseconds t = 3s, std::size_t from = 0) {
        const auto until = std::chrono::steady_clock::now() + t;
        for (;;) {
            for (std::size_t i = from; i < events.size(); ++i)
                if (pred(events[i])) return i;
            if (std::chrono::steady_clock::now() >= until) return std::nullopt;
            pump(5ms);
        }
    }
    // Control on, and the session live: a first key (which a client that meets a new
    // virtual keyboard may lose) is tapped until the observer sees one.
    // Says something as the local user and waits for the answer.
    bool localSays(const std::string& line) {
        local.say(line);
        for (int i = 0; i < 300; ++i) {
            for (const auto& l : local.lines())
                if (l == "ok") return true;
                else if (l.rfind("error", 0) == 0) return false;
            pump(10ms);
        }
        return false;
    }
    // The first motion of the session's new pointer is likewise made sure of.
    bool controlOn() {
        wayland::controlChanged(b, true);
        bool key = false, moved = false;
        for (int i = 0; i < 20 && !key; ++i) {
            const std::size_t from = events.size();
            keyTap(0x87 /* F24 */);
            key = waitFor([](const json::object& e) { return e.at("ev") == "key" && e.at("code") == 194; },
                          300ms, from).has_value();
        }
        for (int i = 0; i < 20 && key && !moved; ++i) {
            const std::size_t from = events.size();
            const std::int32_t x = 20000 + i * 100;
            moveTo(x, 20000);
            const double px = static_cast<double>(x * 1280 / 65536);
            moved = waitFor([px](const json::object& e) {
                        return (e.at("ev") == "motion" || e.at("ev") == "enter") && e.at("x").is_number() &&
                               e.at("x").to_number<double>() == px;
                    },
                    300ms, from).has_value();
        }
        return key && moved;
    }
    void controlOff() { wayland::controlChanged(b, false); }

    std::uint32_t send(const mouseInput& m) { return d.sendInput(toBytes(m)); }
    std::uint32_t send(const keyInput& k) { return d.sendInput(toBytes(k)); }
    std::uint32_t moveTo(std::int32_t dx, std::int32_t dy) {
        mouseInput m;
        m.dx = dx;
        m.dy = dy;
        m.flags = mouseFlag::move | mouseFlag::absolute;
        return send(m);
    }
    void keyTap(std::uint16_t vk, bool ext = false) {
        keyInput k;
        k.vk = vk;
        k.flags = ext ? keyFlag::extended : 0;
        send(k);
        k.flags |= keyFlag::up;
        send(k);
    }

    // A marker after what was sent: taps F24 and gives the index of its press from `from` on,
    // once its release came too. A press, since an earlier marker's release may still
    // arrive after `from`.
    std::optional<std::size_t> mark(std::size_t from, std::chrono::milliseconds t = 3s) {
        keyTap(0x87);
        const auto f24 = [](bool down) {
            return [down](const json::object& e) {
                return e.at("ev") == "key" && e.at("code") == 194 && e.at("down") == down;
            };
        };
        const auto down = waitFor(f24(true), t, from);
        if (!down || !waitFor(f24(false), t, *down + 1)) return std::nullopt;
        return down;
    }

    ~rig() {
        observer.stop();
        local.stop();
    }
};

// The one rig of the test program: the compositor is shared by every test.
rig& theRig();

}  // namespace tandrel::wltest

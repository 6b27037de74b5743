#include "desktop/wayland/bus.h"

#include <poll.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstring>

namespace tandrel::wayland {

namespace asio = boost::asio;

struct busWatch {
    bus* owner = nullptr;  // cleared when the bus goes
    sd_bus* b = nullptr;
    asio::posix::stream_descriptor sock;
    asio::steady_timer timer;
    bool reading = false;
    bool writing = false;
    bool kicked = false;

    busWatch(const asio::any_io_executor& ex, int fd) : sock(ex, fd), timer(ex) {}
};

namespace {

// Handlers per pass, so that a flood of signals cannot hold the thread.
constexpr int passLimit = 256;

void arm(const std::shared_ptr<busWatch>& w);

void lose(const std::shared_ptr<busWatch>& w, const std::string& why) {
    bus* owner = w->owner;
    if (!owner || owner->gone) return;
    owner->gone = true;
    boost::system::error_code ignored;
    w->sock.cancel(ignored);
    w->timer.cancel();
    if (owner->lost) owner->lost(why);
}

void process(const std::shared_ptr<busWatch>& w) {
    if (!w->owner || w->owner->gone) return;
    sd_bus* b = sd_bus_ref(w->b);
    bool more = false;
    for (int i = 0;; ++i) {
        const int r = sd_bus_process(b, nullptr);
        if (r < 0) {
            sd_bus_unref(b);
            lose(w, "the session bus went away (" + errnoText(r) + ")");
            return;
        }
        if (r == 0) break;
        if (i == passLimit) {
            more = true;
            break;
        }
        // A handler may have closed the bus.
        if (!w->owner || w->owner->gone) {
            sd_bus_unref(b);
            return;
        }
    }
    sd_bus_unref(b);
    if (more) {
        w->kicked = true;
        asio::post(w->sock.get_executor(), [w] {
            w->kicked = false;
            process(w);
        });
        return;
    }
    arm(w);
}

void arm(const std::shared_ptr<busWatch>& w) {
    if (!w->owner || w->owner->gone) return;
    const int ev = sd_bus_get_events(w->b);
    if (ev < 0) {
        lose(w, "the session bus went away (" + errnoText(ev) + ")");
        return;
    }
    if ((ev & POLLIN) && !w->reading) {
        w->reading = true;
        w->sock.async_wait(asio::posix::stream_descriptor::wait_read,
                           [w](const boost::system::error_code& ec) {
                               w->reading = false;
                               if (!ec) process(w);
                           });
    }
    if ((ev & POLLOUT) && !w->writing) {
        w->writing = true;
        w->sock.async_wait(asio::posix::stream_descriptor::wait_write,
                           [w](const boost::system::error_code& ec) {
                               w->writing = false;
                               if (!ec) process(w);
                           });
    }
    std::uint64_t usec = 0;
    if (sd_bus_get_timeout(w->b, &usec) >= 0 && usec != UINT64_MAX) {
        // sd-bus speaks CLOCK_MONOTONIC, which is the steady clock here.
        w->timer.expires_at(std::chrono::steady_clock::time_point(std::chrono::microseconds(usec)));
        w->timer.async_wait([w](const boost::system::error_code& ec) {
            if (!ec) process(w);
        });
    } else {
        w->timer.cancel();
    }
}

// After a call is queued: write it out and wait for what sd-bus wants next.
void kick(bus& b) {
    const std::shared_ptr<busWatch> w = b.watch;
    if (!w || w->kicked || b.gone) return;
    w->kicked = true;
    asio::post(w->sock.get_executor(), [w] {
        w->kicked = false;
        process(w);
    });
}

struct callCtx {
    replyFn done;
    std::string expect;
};

void deliver(sd_bus_message* m, const std::string& expect, const replyFn& done) {
    if (sd_bus_message_is_method_error(m, nullptr)) {
        const sd_bus_error* e = sd_bus_message_get_error(m);
        const busError err{e && e->name ? e->name : "org.freedesktop.DBus.Error.Failed",
                           e && e->message ? e->message : ""};
        if (done) done(nullptr, &err);
        return;
    }
    if (sd_bus_message_has_signature(m, expect.c_str()) <= 0) {
        const char* got = sd_bus_message_get_signature(m, 1);
        const busError err{badReplyName, "the reply has signature '" + std::string(got ? got : "") +
                                             "', not '" + expect + "'"};
        if (done) done(nullptr, &err);
        return;
    }
    if (done) done(m, nullptr);
}

int onReply(sd_bus_message* m, void* ud, sd_bus_error*) {
    auto* ctx = static_cast<callCtx*>(ud);
    deliver(m, ctx->expect, ctx->done);
    return 0;
}

void freeCall(void* ud) { delete static_cast<callCtx*>(ud); }

int onSignalMsg(sd_bus_message* m, void* ud, sd_bus_error*) {
    (*static_cast<signalFn*>(ud))(m);
    return 0;
}

void freeSignal(void* ud) { delete static_cast<signalFn*>(ud); }

sd_bus_message* newCall(bus& b, const char* dest, const char* path, const char* iface,
                        const char* member, const fillFn& fill, busError& err) {
    sd_bus_message* m = nullptr;
    int r = sd_bus_message_new_method_call(b.b, &m, dest, path, iface, member);
    if (r >= 0 && fill) r = fill(m);
    if (r < 0) {
        sd_bus_message_unref(m);
        err = {"org.tandrel.Error.Call", std::string("cannot build ") + member + ": " + errnoText(r)};
        return nullptr;
    }
    return m;
}

std::uint64_t usecOf(std::chrono::milliseconds t) {
    return static_cast<std::uint64_t>(t.count() > 0 ? t.count() : 1) * 1000u;
}

}  // namespace

std::string errnoText(int r) { return std::strerror(r < 0 ? -r : r); }

bus::~bus() {
    if (watch) {
        watch->owner = nullptr;
        boost::system::error_code ignored;
        watch->sock.close(ignored);
        watch->timer.cancel();
        watch->b = nullptr;
    }
    if (b) sd_bus_flush_close_unref(b);
}

std::unique_ptr<bus> openSessionBus(std::string& why) {
    auto out = std::make_unique<bus>();
    const int r = sd_bus_open_user(&out->b);
    if (r < 0) {
        why = "no D-Bus session bus (" + errnoText(r) + ")";
        out->b = nullptr;
        return nullptr;
    }
    return out;
}

std::unique_ptr<bus> openBusAt(const std::string& address, std::string& why) {
    auto out = std::make_unique<bus>();
    int r = sd_bus_new(&out->b);
    if (r >= 0) r = sd_bus_set_address(out->b, address.c_str());
    if (r >= 0) r = sd_bus_set_bus_client(out->b, 1);
    if (r >= 0) r = sd_bus_start(out->b);
    if (r < 0) {
        why = "the bus at " + address + " cannot be reached (" + errnoText(r) + ")";
        return nullptr;
    }
    return out;
}

void attach(bus& b, const asio::any_io_executor& ex) {
    if (b.watch || !b.b) return;
    const int fd = ::dup(sd_bus_get_fd(b.b));
    if (fd < 0) {
        b.gone = true;
        if (b.lost) b.lost("the session bus cannot be watched");
        return;
    }
    b.watch = std::make_shared<busWatch>(ex, fd);
    b.watch->owner = &b;
    b.watch->b = b.b;
    kick(b);
}

void call(bus& b, const char* dest, const char* path, const char* iface, const char* member,
          const fillFn& fill, const char* expect, replyFn done, std::chrono::milliseconds timeout) {
    busError err;
    if (b.gone || !b.b) {
        err = {"org.freedesktop.DBus.Error.Disconnected", "the session bus is gone"};
        if (done) done(nullptr, &err);
        return;
    }
    sd_bus_message* m = newCall(b, dest, path, iface, member, fill, err);
    if (!m) {
        if (done) done(nullptr, &err);
        return;
    }
    auto* ctx = new callCtx{std::move(done), expect};
    sd_bus_slot* slot = nullptr;
    const int r = sd_bus_call_async(b.b, &slot, m, onReply, ctx, usecOf(timeout));
    sd_bus_message_unref(m);
    if (r < 0) {
        err = {"org.freedesktop.DBus.Error.Disconnected", std::string(member) + ": " + errnoText(r)};
        replyFn d = std::move(ctx->done);
        delete ctx;
        if (d) d(nullptr, &err);
        return;
    }
    // The bus owns the pending call from here; its context goes with it, answered or not.
    sd_bus_slot_set_destroy_callback(slot, freeCall);
    sd_bus_slot_set_floating(slot, 1);
    sd_bus_slot_unref(slot);
    kick(b);
}

void callNow(bus& b, const char* dest, const char* path, const char* iface, const char* member,
             const fillFn& fill, const char* expect, const replyFn& done,
             std::chrono::milliseconds timeout) {
    busError err;
    if (b.gone || !b.b) {
        err = {"org.freedesktop.DBus.Error.Disconnected", "the session bus is gone"};
        done(nullptr, &err);
        return;
    }
    sd_bus_message* m = newCall(b, dest, path, iface, member, fill, err);
    if (!m) {
        done(nullptr, &err);
        return;
    }
    sd_bus_error e = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const int r = sd_bus_call(b.b, m, usecOf(timeout), &e, &reply);
    sd_bus_message_unref(m);
    if (r < 0) {
        err = {e.name ? e.name : "org.freedesktop.DBus.Error.Failed",
               e.message ? e.message : errnoText(r)};
        sd_bus_error_free(&e);
        done(nullptr, &err);
        return;
    }
    sd_bus_error_free(&e);
    deliver(reply, expect, done);
    sd_bus_message_unref(reply);
    kick(b);
}

bool nameHasOwner(bus& b, const char* name, std::chrono::milliseconds timeout) {
    bool owned = false;
    callNow(b, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
            [name](sd_bus_message* m) { return sd_bus_message_append(m, "s", name); }, "b",
            [&](sd_bus_message* m, const busError* e) {
                int v = 0;
                owned = !e && sd_bus_message_read(m, "b", &v) >= 0 && v;
            },
            timeout);
    return owned;
}

void getProperty(bus& b, const char* dest, const char* path, const char* iface, const char* name,
                 const char* type, replyFn done, bool now, std::chrono::milliseconds timeout) {
    const fillFn fill = [iface, name](sd_bus_message* m) {
        return sd_bus_message_append(m, "ss", iface, name);
    };
    std::string t = type;
    replyFn inner = [t, done = std::move(done)](sd_bus_message* m, const busError* e) {
        if (e) return done(nullptr, e);
        if (sd_bus_message_enter_container(m, 'v', t.c_str()) <= 0) {
            const busError bad{badReplyName, "the property is not of type '" + t + "'"};
            return done(nullptr, &bad);
        }
        done(m, nullptr);
    };
    if (now)
        callNow(b, dest, path, "org.freedesktop.DBus.Properties", "Get", fill, "v", inner, timeout);
    else
        call(b, dest, path, "org.freedesktop.DBus.Properties", "Get", fill, "v", std::move(inner),
             timeout);
}

subscription& subscription::operator=(subscription&& o) noexcept {
    if (this != &o) {
        if (slot) sd_bus_slot_unref(slot);
        slot = o.slot;
        o.slot = nullptr;
    }
    return *this;
}

subscription::~subscription() {
    if (slot) sd_bus_slot_unref(slot);
}

subscription onSignal(bus& b, const char* sender, const char* path, const char* iface,
                      const char* member, signalFn fn) {
    subscription s;
    if (b.gone || !b.b) return s;
    auto* ud = new signalFn(std::move(fn));
    const int r = sd_bus_match_signal_async(b.b, &s.slot, sender, path, iface, member, onSignalMsg,
                                            nullptr, ud);
    if (r < 0) {
        delete ud;
        s.slot = nullptr;
        return s;
    }
    sd_bus_slot_set_destroy_callback(s.slot, freeSignal);
    kick(b);
    return s;
}

}  // namespace tandrel::wayland

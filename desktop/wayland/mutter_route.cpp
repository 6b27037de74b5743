#include "desktop/wayland/mutter_route.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

namespace tandrel::wayland {
namespace {

constexpr const char* rdName = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* rdPath = "/org/gnome/Mutter/RemoteDesktop";
constexpr const char* rdSession = "org.gnome.Mutter.RemoteDesktop.Session";
constexpr const char* scName = "org.gnome.Mutter.ScreenCast";
constexpr const char* scPath = "/org/gnome/Mutter/ScreenCast";
constexpr const char* scSession = "org.gnome.Mutter.ScreenCast.Session";
constexpr const char* scStream = "org.gnome.Mutter.ScreenCast.Stream";
constexpr const char* dcName = "org.gnome.Mutter.DisplayConfig";
constexpr const char* dcPath = "/org/gnome/Mutter/DisplayConfig";

// The cursor is not drawn into the frames but sent beside them.
constexpr std::uint32_t cursorAsMetadata = 2;
// Device types of SupportedDeviceTypes.
constexpr std::uint32_t keyboardDevice = 1, pointerDevice = 2;
// The probe runs before the agent serves: a compositor that does not answer in this time
// is not one to drive.
constexpr std::chrono::milliseconds probeTime{2000};
// An input call's answer may come late while mutter works through a flood of them.
constexpr std::chrono::milliseconds notifyTime{60000};

enum class phase { off, starting, live };

struct state {
    bus* b = nullptr;
    route* r = nullptr;
    phase ph = phase::off;
    // Bumped by every stop, so that answers to an abandoned start are dropped.
    std::uint64_t generation = 0;
    std::string session;  // the remote-desktop session's object path
    std::string stream;   // the screen-cast stream's object path
    // The stream's PipeWire node: mutter signals it while it handles Start, so it may come
    // before Start's answer.
    std::optional<std::uint32_t> node;
    monitorInfo primary;
    std::size_t inFlight = 0;  // input calls of this generation not yet answered
    subscription closed, streamAdded, ownerChanged, monitorsChanged;
    bool closedForGood = false;
};

using statePtr = std::shared_ptr<state>;

// ---- reading DisplayConfig.GetCurrentState

int skip(sd_bus_message* m, const char* types) { return sd_bus_message_skip(m, types); }

// The primary monitor: its connector and current mode (turned as the monitor is turned).
// Nothing when the reply does not say.
std::optional<monitorInfo> readPrimary(sd_bus_message* m) {
    struct mon {
        std::string connector;
        std::int32_t w = 0, h = 0;
    };
    std::vector<mon> monitors;
    std::uint32_t serial = 0;
    if (sd_bus_message_read(m, "u", &serial) < 0) return std::nullopt;
    if (sd_bus_message_enter_container(m, 'a', "((ssss)a(siiddada{sv})a{sv})") <= 0) return std::nullopt;
    while (sd_bus_message_enter_container(m, 'r', "(ssss)a(siiddada{sv})a{sv}") > 0) {
        mon one;
        const char *connector = nullptr, *vendor = nullptr, *product = nullptr, *serialNo = nullptr;
        if (sd_bus_message_read(m, "(ssss)", &connector, &vendor, &product, &serialNo) < 0)
            return std::nullopt;
        one.connector = connector ? connector : "";
        if (sd_bus_message_enter_container(m, 'a', "(siiddada{sv})") <= 0) return std::nullopt;
        while (sd_bus_message_enter_container(m, 'r', "siiddada{sv}") > 0) {
            const char* id = nullptr;
            std::int32_t w = 0, h = 0;
            double rate = 0, preferredScale = 0;
            if (sd_bus_message_read(m, "siidd", &id, &w, &h, &rate, &preferredScale) < 0 ||
                skip(m, "ad") < 0)
                return std::nullopt;
            bool current = false;
            if (sd_bus_message_enter_container(m, 'a', "{sv}") <= 0) return std::nullopt;
            while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
                const char* key = nullptr;
                if (sd_bus_message_read(m, "s", &key) < 0) return std::nullopt;
                if (key && std::strcmp(key, "is-current") == 0 &&
                    sd_bus_message_enter_container(m, 'v', "b") > 0) {
                    int b = 0;
                    if (sd_bus_message_read(m, "b", &b) < 0) return std::nullopt;
                    current = b != 0;
                    sd_bus_message_exit_container(m);
                } else if (skip(m, "v") < 0) {
                    return std::nullopt;
                }
                sd_bus_message_exit_container(m);
            }
            sd_bus_message_exit_container(m);  // properties
            sd_bus_message_exit_container(m);  // mode
            if (current) {
                one.w = w;
                one.h = h;
            }
        }
        sd_bus_message_exit_container(m);  // modes
        if (skip(m, "a{sv}") < 0) return std::nullopt;
        sd_bus_message_exit_container(m);  // monitor
        monitors.push_back(one);
    }
    sd_bus_message_exit_container(m);
    if (sd_bus_message_enter_container(m, 'a', "(iiduba(ssss)a{sv})") <= 0) return std::nullopt;
    std::optional<monitorInfo> out;
    while (sd_bus_message_enter_container(m, 'r', "iiduba(ssss)a{sv}") > 0) {
        std::int32_t x = 0, y = 0;
        double scale = 0;
        std::uint32_t transform = 0;
        int primary = 0;
        if (sd_bus_message_read(m, "iidub", &x, &y, &scale, &transform, &primary) < 0)
            return std::nullopt;
        std::string first;
        if (sd_bus_message_enter_container(m, 'a', "(ssss)") <= 0) return std::nullopt;
        const char *connector = nullptr, *vendor = nullptr, *product = nullptr, *serialNo = nullptr;
        while (sd_bus_message_read(m, "(ssss)", &connector, &vendor, &product, &serialNo) > 0)
            if (first.empty() && connector) first = connector;
        sd_bus_message_exit_container(m);
        if (skip(m, "a{sv}") < 0) return std::nullopt;
        sd_bus_message_exit_container(m);
        if (!primary || out) continue;
        for (const mon& one : monitors) {
            if (one.connector != first || one.w <= 0) continue;
            // A quarter turn either way (1, 3 and their flipped 5, 7) swaps the sides.
            const bool turned = transform % 2 == 1;
            out = monitorInfo{turned ? one.h : one.w, turned ? one.w : one.h, one.connector};
        }
    }
    return out;
}

const char* currentStateType = "ua((ssss)a(siiddada{sv})a{sv})a(iiduba(ssss)a{sv})a{sv}";

void refreshMonitor(const statePtr& st) {
    std::weak_ptr<state> weak = st;
    call(*st->b, dcName, dcPath, dcName, "GetCurrentState", nullptr, currentStateType,
         [weak](sd_bus_message* m, const busError* e) {
             const auto st = weak.lock();
             if (!st || e) return;
             if (auto p = readPrimary(m)) {
                 const bool changed = p->w != st->primary.w || p->h != st->primary.h ||
                                      p->connector != st->primary.connector;
                 st->primary = *p;
                 if (changed && st->r->ev.monitor) st->r->ev.monitor(*p);
             }
         });
}

// ---- the session

bool sessionGoneError(const busError& e) {
    // The object or its owner no longer exists, or the session was stopped under us. A late
    // answer (NoReply) is not one: a flood of moves can keep mutter busy past any time-out.
    return e.name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
           e.name == "org.freedesktop.DBus.Error.UnknownObject" ||
           e.name == "org.freedesktop.DBus.Error.UnknownMethod" ||
           e.name == "org.freedesktop.DBus.Error.Disconnected" ||
           e.text == "Session not started";
}

void forget(state& st) {
    st.ph = phase::off;
    ++st.generation;
    st.session.clear();
    st.stream.clear();
    st.node.reset();
    st.inFlight = 0;
    st.closed = {};
    st.streamAdded = {};
}

// The session ended without stop.
void lose(const statePtr& st, const std::string& why) {
    const phase was = st->ph;
    if (was == phase::off) return;
    forget(*st);
    if (was == phase::live) {
        if (st->r->ev.lost) st->r->ev.lost(why);
    } else if (st->r->ev.failed) {
        st->r->ev.failed(why);
    }
}

void stopSession(const statePtr& st) {
    if (st->ph == phase::off) return;
    const std::string session = st->session;
    forget(*st);
    if (!session.empty())
        call(*st->b, rdName, session.c_str(), rdSession, "Stop", nullptr, "", nullptr);
}

// A step of the start failed: undo what was made, and say why.
void startFailed(const statePtr& st, const std::string& step, const busError& e) {
    const std::string why = "mutter refused the remote-desktop session (" + step + ": " +
                            (e.text.empty() ? e.name : e.text) + ")";
    const std::string session = st->session;
    forget(*st);
    if (!session.empty())
        call(*st->b, rdName, session.c_str(), rdSession, "Stop", nullptr, "", nullptr);
    if (st->r->ev.failed) st->r->ev.failed(why);
}

// Wraps a reply handler of the start sequence: it runs only while that start is current.
template <typename F>
replyFn step(const statePtr& st, std::string name, F next) {
    std::weak_ptr<state> weak = st;
    const std::uint64_t gen = st->generation;
    return [weak, gen, name = std::move(name), next](sd_bus_message* m, const busError* e) {
        const auto st = weak.lock();
        if (!st || st->generation != gen || st->ph != phase::starting) return;
        if (e) return startFailed(st, name, *e);
        next(st, m);
    };
}

void startSession(const statePtr& st);

void started(const statePtr& st) {
    st->ph = phase::live;
    const std::uint64_t gen = st->generation;
    if (st->r->ev.ready) st->r->ev.ready();
    if (st->generation == gen && st->node && st->r->ev.stream) st->r->ev.stream(*st->node, -1);
}

void onStreamAdded(const statePtr& st, sd_bus_message* m) {
    std::uint32_t node = 0;
    if (st->ph == phase::off || sd_bus_message_read(m, "u", &node) < 0) return;
    st->node = node;
    if (st->ph == phase::live && st->r->ev.stream) st->r->ev.stream(node, -1);
}

void record(const statePtr& st, const std::string& scSessionPath) {
    const std::string connector = st->primary.connector;
    call(*st->b, scName, scSessionPath.c_str(), scSession, "RecordMonitor",
         [connector](sd_bus_message* m) {
             return sd_bus_message_append(m, "sa{sv}", connector.c_str(), 1, "cursor-mode", "u",
                                          cursorAsMetadata);
         },
         "o", step(st, "RecordMonitor", [](const statePtr& st, sd_bus_message* m) {
             const char* path = nullptr;
             if (sd_bus_message_read(m, "o", &path) < 0 || !path)
                 return startFailed(st, "RecordMonitor", {badReplyName, "no stream path"});
             st->stream = path;
             std::weak_ptr<state> weak = st;
             // Subscribed before Start: the daemon adds the match before it passes Start on.
             st->streamAdded = onSignal(*st->b, rdName, path, scStream, "PipeWireStreamAdded",
                                        [weak](sd_bus_message* sig) {
                                            if (auto s = weak.lock()) onStreamAdded(s, sig);
                                        });
             call(*st->b, rdName, st->session.c_str(), rdSession, "Start", nullptr, "",
                  step(st, "Start", [](const statePtr& st, sd_bus_message*) { started(st); }));
         }));
}

void startSession(const statePtr& st) {
    if (st->ph != phase::off) return;
    if (st->closedForGood) {
        if (st->r->ev.failed) st->r->ev.failed("the session bus is gone");
        return;
    }
    // The primary monitor may have changed while no session was asked for.
    refreshMonitor(st);
    st->ph = phase::starting;
    call(*st->b, rdName, rdPath, rdName, "CreateSession", nullptr, "o",
         step(st, "CreateSession", [](const statePtr& st, sd_bus_message* m) {
             const char* path = nullptr;
             if (sd_bus_message_read(m, "o", &path) < 0 || !path)
                 return startFailed(st, "CreateSession", {badReplyName, "no session path"});
             st->session = path;
             std::weak_ptr<state> weak = st;
             st->closed = onSignal(*st->b, rdName, path, rdSession, "Closed",
                                   [weak](sd_bus_message*) {
                                       if (auto s = weak.lock())
                                           lose(s, "mutter closed the remote-desktop session");
                                   });
             getProperty(*st->b, rdName, path, rdSession, "SessionId", "s",
                         step(st, "SessionId", [](const statePtr& st, sd_bus_message* m) {
                             const char* id = nullptr;
                             if (sd_bus_message_read(m, "s", &id) < 0 || !id)
                                 return startFailed(st, "SessionId", {badReplyName, "no id"});
                             const std::string sid = id;
                             call(*st->b, scName, scPath, scName, "CreateSession",
                                  [sid](sd_bus_message* m) {
                                      return sd_bus_message_append(m, "a{sv}", 1,
                                                                   "remote-desktop-session-id",
                                                                   "s", sid.c_str());
                                  },
                                  "o",
                                  step(st, "ScreenCast.CreateSession",
                                       [](const statePtr& st, sd_bus_message* m) {
                                           const char* sc = nullptr;
                                           if (sd_bus_message_read(m, "o", &sc) < 0 || !sc)
                                               return startFailed(st, "ScreenCast.CreateSession",
                                                                  {badReplyName, "no path"});
                                           record(st, sc);
                                       }));
                         }));
         }));
}

// One input call: fire and forget, but the answer is read, and one saying the session or
// the compositor is gone ends the session.
void notify(const statePtr& st, const char* member, const fillFn& fill) {
    if (st->ph != phase::live) return;
    std::weak_ptr<state> weak = st;
    const std::uint64_t gen = st->generation;
    const std::string what = member;
    ++st->inFlight;
    call(*st->b, rdName, st->session.c_str(), rdSession, member, fill, "",
         [weak, gen, what](sd_bus_message*, const busError* e) {
             const auto st = weak.lock();
             if (!st || st->generation != gen) return;
             if (st->inFlight > 0) --st->inFlight;
             if (e && sessionGoneError(*e)) {
                 lose(st, "the remote-desktop session is gone (" + what + ": " + e->text + ")");
                 return;
             }
             if (st->r->ev.answered) st->r->ev.answered();
         },
         notifyTime);
}

bool probeVersion(bus& b, const char* name, const char* path, std::int32_t& version,
                  std::string& why) {
    bool ok = false;
    getProperty(
        b, name, path, name, "Version", "i",
        [&](sd_bus_message* m, const busError* e) {
            if (e) {
                why = std::string(name) + " is not offered (" + (e->text.empty() ? e->name : e->text) + ")";
                return;
            }
            ok = sd_bus_message_read(m, "i", &version) >= 0;
            if (!ok) why = std::string(name) + ": unreadable Version";
        },
        true, probeTime);
    return ok;
}

}  // namespace

bool openMutterRoute(route& r, bus& b, std::string& why) {
    std::int32_t rdVersion = 0, scVersion = 0;
    if (!probeVersion(b, rdName, rdPath, rdVersion, why)) return false;
    if (!probeVersion(b, scName, scPath, scVersion, why)) return false;
    // Version 1 of each is what mutter 43 offers; cursor-mode came with ScreenCast 2.
    if (rdVersion < 1 || scVersion < 2) {
        why = "mutter's remote-desktop interfaces are too old (RemoteDesktop " +
              std::to_string(rdVersion) + ", ScreenCast " + std::to_string(scVersion) + ")";
        return false;
    }
    std::uint32_t devices = 0;
    getProperty(
        b, rdName, rdPath, rdName, "SupportedDeviceTypes", "u",
        [&](sd_bus_message* m, const busError* e) {
            if (!e) sd_bus_message_read(m, "u", &devices);
        },
        true, probeTime);
    if ((devices & (keyboardDevice | pointerDevice)) != (keyboardDevice | pointerDevice)) {
        why = "mutter's remote desktop offers no virtual keyboard and pointer";
        return false;
    }

    auto st = std::make_shared<state>();
    st->b = &b;
    st->r = &r;
    callNow(b, dcName, dcPath, dcName, "GetCurrentState", nullptr, currentStateType,
            [&](sd_bus_message* m, const busError* e) {
                if (e) return;
                if (auto p = readPrimary(m)) st->primary = *p;
            },
            probeTime);
    if (st->primary.w <= 0) {
        why = "mutter does not say which monitor is the primary one";
        return false;
    }

    std::weak_ptr<state> weak = st;
    st->monitorsChanged = onSignal(b, dcName, dcPath, dcName, "MonitorsChanged",
                                   [weak](sd_bus_message*) {
                                       if (auto s = weak.lock()) refreshMonitor(s);
                                   });
    // mutter leaving the bus (it ended or crashed) ends the session it held for us.
    st->ownerChanged = onSignal(b, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                "org.freedesktop.DBus", "NameOwnerChanged",
                                [weak](sd_bus_message* m) {
                                    const auto s = weak.lock();
                                    const char *name = nullptr, *from = nullptr, *to = nullptr;
                                    if (!s || sd_bus_message_read(m, "sss", &name, &from, &to) < 0)
                                        return;
                                    if (name && std::strcmp(name, rdName) == 0 && to && !*to)
                                        lose(s, "mutter left the session bus");
                                });

    r.name = "mutter";
    r.start = [st] { startSession(st); };
    r.stop = [st] { stopSession(st); };
    r.primary = [st] { return st->primary; };
    r.inFlight = [st] { return st->inFlight; };
    r.pointerTo = [st](double x, double y) {
        const std::string stream = st->stream;
        notify(st, "NotifyPointerMotionAbsolute", [stream, x, y](sd_bus_message* m) {
            return sd_bus_message_append(m, "sdd", stream.c_str(), x, y);
        });
    };
    r.pointerBy = [st](double dx, double dy) {
        notify(st, "NotifyPointerMotionRelative",
               [dx, dy](sd_bus_message* m) { return sd_bus_message_append(m, "dd", dx, dy); });
    };
    r.button = [st](std::int32_t code, bool down) {
        notify(st, "NotifyPointerButton", [code, down](sd_bus_message* m) {
            return sd_bus_message_append(m, "ib", code, static_cast<int>(down));
        });
    };
    r.scroll = [st](std::uint32_t axis, std::int32_t steps) {
        notify(st, "NotifyPointerAxisDiscrete", [axis, steps](sd_bus_message* m) {
            return sd_bus_message_append(m, "ui", axis, steps);
        });
    };
    r.key = [st](std::uint32_t code, bool down) {
        notify(st, "NotifyKeyboardKeycode", [code, down](sd_bus_message* m) {
            return sd_bus_message_append(m, "ub", code, static_cast<int>(down));
        });
    };
    r.keysym = [st](std::uint32_t sym, bool down) {
        notify(st, "NotifyKeyboardKeysym", [sym, down](sd_bus_message* m) {
            return sd_bus_message_append(m, "ub", sym, static_cast<int>(down));
        });
    };
    r.close = [st] {
        forget(*st);
        st->closedForGood = true;
        st->monitorsChanged = {};
        st->ownerChanged = {};
    };
    return true;
}

}  // namespace tandrel::wayland

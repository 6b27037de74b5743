#include "desktop/wayland/portal_route.h"

#include "desktop/wayland/outputs.h"

#include <fcntl.h>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>

namespace tandrel::wayland {
namespace {

constexpr const char* portalName = "org.freedesktop.portal.Desktop";
constexpr const char* portalPath = "/org/freedesktop/portal/desktop";
constexpr const char* rdIface = "org.freedesktop.portal.RemoteDesktop";
constexpr const char* scIface = "org.freedesktop.portal.ScreenCast";
constexpr const char* requestIface = "org.freedesktop.portal.Request";
constexpr const char* sessionIface = "org.freedesktop.portal.Session";

// Device types and source types are bits; so are the cursor modes (unlike mutter's 0/1/2).
constexpr std::uint32_t keyboardDevice = 1, pointerDevice = 2;
constexpr std::uint32_t monitorSource = 1;
constexpr std::uint32_t cursorMetadata = 4;
// Keep the grant until it is revoked (RemoteDesktop version 2 and later).
constexpr std::uint32_t persistUntilRevoked = 2;
// A Response's code: 0 granted, 1 the person said no, 2 anything else.
constexpr std::uint32_t responseCancelled = 1;

// The probe runs before the agent serves; the first call may start the portal and its
// backend, which took 0.3 s here.
constexpr std::chrono::milliseconds probeTime{3000};
// A person may take a while to answer; the calls before Start are answered at once.
constexpr std::chrono::milliseconds stepTime{5000};
constexpr std::chrono::minutes startTime{10};

enum class phase { off, starting, live };

struct outbox;

struct state {
    bus* b = nullptr;
    route* r = nullptr;
    std::string sender;  // our unique name as request paths spell it: "1_42"
    std::uint32_t rdVersion = 0;
    std::uint32_t cursorModes = 0;
    // KDE Plasma 5's backend hands NotifyPointerAxisDiscrete on as a continuous scroll of
    // that many units (measured on 5.27: one click moved a client one unit, with no
    // discrete step); a wheel click there is 15 units, as KWin gives a real wheel's click.
    std::int32_t unitsPerClick = 0;  // 0: discrete steps are discrete

    phase ph = phase::off;
    // Bumped by every stop, so that answers to an abandoned start are dropped.
    std::uint64_t generation = 0;
    std::uint64_t tokens = 0;
    std::string session;  // the portal session's object path
    std::uint32_t node = 0;
    bool haveNode = false;
    monitorInfo primary;
    // The grant of the last session, for the next one; never written anywhere.
    std::string restoreToken;
    bool waitingForPerson = false;  // Start is out: a dialog may be asking the person

    std::shared_ptr<outbox> out;  // the live session's input calls

    subscription response, closed, ownerChanged;
    bool closedForGood = false;
};

using statePtr = std::shared_ptr<state>;

// The input calls of one session. They go out one at a time, each once the last is
// answered: the portal handles calls in a pool of threads, and calls sent together were
// seen to reach KWin out of order (typed text came out shuffled, with keys lost). A session
// that is stopped still sends what waits (the releases of held keys), then is closed.
struct outbox {
    struct input {
        std::string member;
        fillFn fill;
        bool motion = false;  // an absolute motion, which a later one replaces while waiting
    };
    bus* b = nullptr;
    std::string session;
    std::deque<input> queued;
    bool inFlight = false;
    bool closing = false;
    // The session is gone (an answer said so): the state is told, once, unless stopped.
    std::function<void(const std::string& why)> gone;
    // A call was answered: the binding may send more (route::ev.answered).
    std::function<void()> answered;
};

int openDict(sd_bus_message* m) { return sd_bus_message_open_container(m, 'a', "{sv}"); }
int closeDict(sd_bus_message* m) { return sd_bus_message_close_container(m); }

bool sessionGoneError(const busError& e) {
    return e.name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
           e.name == "org.freedesktop.DBus.Error.UnknownObject" ||
           e.name == "org.freedesktop.DBus.Error.NoReply" ||
           e.name == "org.freedesktop.DBus.Error.Disconnected" ||
           e.name == "org.freedesktop.DBus.Error.AccessDenied";
}

// Sends the next waiting call, or closes a stopped session once nothing waits.
void sendNext(const std::shared_ptr<outbox>& o) {
    if (o->inFlight) return;
    if (o->queued.empty()) {
        if (o->closing && !o->session.empty()) {
            call(*o->b, portalName, o->session.c_str(), sessionIface, "Close", nullptr, "", nullptr);
            o->session.clear();
        }
        return;
    }
    outbox::input in = std::move(o->queued.front());
    o->queued.pop_front();
    o->inFlight = true;
    const std::string what = in.member;
    call(*o->b, portalName, portalPath, rdIface, in.member.c_str(),
         [session = o->session, fill = std::move(in.fill)](sd_bus_message* m) {
             int r = sd_bus_message_append(m, "o", session.c_str());
             if (r >= 0) r = openDict(m);
             if (r >= 0) r = closeDict(m);
             if (r >= 0) r = fill(m);
             return r;
         },
         "", [o, what](sd_bus_message*, const busError* e) {
             o->inFlight = false;
             if (e && sessionGoneError(*e)) {
                 o->queued.clear();
                 if (!o->closing && o->gone)
                     o->gone("the remote-desktop session is gone (" + what + ": " +
                             (e->text.empty() ? e->name : e->text) + ")");
                 return;
             }
             sendNext(o);
             if (!o->closing && o->answered) o->answered();
         });
}


// ---- reading a{sv}

// Calls each(key, contents) with the message inside the variant of each entry; each reads
// the value or leaves it (the rest is skipped).
template <typename F>
bool readDict(sd_bus_message* m, F each) {
    if (sd_bus_message_enter_container(m, 'a', "{sv}") <= 0) return false;
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
        const char* key = nullptr;
        if (sd_bus_message_read(m, "s", &key) < 0 || !key) return false;
        char type = 0;
        const char* contents = nullptr;
        if (sd_bus_message_peek_type(m, &type, &contents) <= 0 || type != 'v' || !contents)
            return false;
        if (sd_bus_message_enter_container(m, 'v', contents) <= 0) return false;
        each(std::string(key), std::string(contents));
        // Whatever each did not read.
        while (sd_bus_message_at_end(m, 0) == 0)
            if (sd_bus_message_skip(m, nullptr) < 0) return false;
        sd_bus_message_exit_container(m);  // variant
        sd_bus_message_exit_container(m);  // entry
    }
    sd_bus_message_exit_container(m);
    return true;
}

std::optional<std::string> readText(sd_bus_message* m, const std::string& contents) {
    const char* s = nullptr;
    if (contents == "s" && sd_bus_message_read(m, "s", &s) >= 0 && s) return std::string(s);
    if (contents == "o" && sd_bus_message_read(m, "o", &s) >= 0 && s) return std::string(s);
    return std::nullopt;
}

// ---- the session

void forget(state& st) {
    st.ph = phase::off;
    ++st.generation;
    st.session.clear();
    st.haveNode = false;
    st.out.reset();
    st.response = {};
    st.closed = {};
    st.waitingForPerson = false;
}

void tellConsent(state& st, bool waiting) {
    if (st.waitingForPerson == waiting) return;
    st.waitingForPerson = waiting;
    if (st.r->ev.consent) st.r->ev.consent(waiting);
}

// Closes the session after the input calls that still wait for it (the releases of held
// keys come just before a stop). Also closes a dialog that still waits for an answer.
void closeSession(bus& b, std::shared_ptr<outbox> o, const std::string& session) {
    if (session.empty()) return;
    if (!o || o->session != session) {
        o = std::make_shared<outbox>();
        o->b = &b;
        o->session = session;
    }
    o->closing = true;
    sendNext(o);
}

// Ends what the state holds of the session: the session path and its calls, returned.
std::pair<std::string, std::shared_ptr<outbox>> takeSession(state& st) {
    std::pair<std::string, std::shared_ptr<outbox>> held{st.session, st.out};
    const bool asked = st.waitingForPerson;
    forget(st);
    if (asked && st.r->ev.consent) st.r->ev.consent(false);
    return held;
}

// The session ended without stop.
void lose(const statePtr& st, const std::string& why) {
    const phase was = st->ph;
    if (was == phase::off) return;
    takeSession(*st);
    if (was == phase::live) {
        if (st->r->ev.lost) st->r->ev.lost(why);
    } else if (st->r->ev.failed) {
        st->r->ev.failed(why);
    }
}

void stopSession(const statePtr& st) {
    if (st->ph == phase::off) return;
    auto [session, out] = takeSession(*st);
    closeSession(*st->b, std::move(out), session);
}

// A step of the start failed: undo what was made, and say why (for a person: this is what
// the helper and the log are told).
void startFailed(const statePtr& st, const std::string& why) {
    auto [session, out] = takeSession(*st);
    closeSession(*st->b, std::move(out), session);
    if (st->r->ev.failed) st->r->ev.failed(why);
}

std::string errorText(const std::string& step, const busError& e) {
    return "the desktop portal refused the remote-desktop session (" + step + ": " +
           (e.text.empty() ? e.name : e.text) + ")";
}

using responseFn = std::function<void(const statePtr& st, sd_bus_message* results)>;

// One portal request: the call, then its Response signal, which next sees with the message
// at the results dict. The Response is listened for on the request path the portal will
// use before the call goes out (the bus passes the match on before the call).
void request(const statePtr& st, const char* iface, const char* member, const std::string& step,
             const std::function<int(sd_bus_message*, const std::string& token)>& fill,
             responseFn next, std::chrono::milliseconds timeout = stepTime) {
    const std::string token = "tandrel" + std::to_string(++st->tokens);
    const std::string path = std::string(portalPath) + "/request/" + st->sender + "/" + token;
    std::weak_ptr<state> weak = st;
    const std::uint64_t gen = st->generation;
    auto answered = std::make_shared<bool>(false);
    auto onResponse = [weak, gen, step, next, answered](sd_bus_message* m) {
        const auto st = weak.lock();
        if (!st || st->generation != gen || st->ph != phase::starting || *answered) return;
        *answered = true;
        std::uint32_t code = 2;
        if (sd_bus_message_read(m, "u", &code) < 0)
            return startFailed(st, errorText(step, {badReplyName, "unreadable Response"}));
        st->response = {};
        if (code == responseCancelled)
            return startFailed(st, "the person at this computer did not allow remote control");
        if (code != 0)
            return startFailed(st, errorText(step, {"org.freedesktop.portal.Error.Failed",
                                                    "response " + std::to_string(code)}));
        next(st, m);
    };
    st->response = onSignal(*st->b, portalName, path.c_str(), requestIface, "Response", onResponse);
    call(*st->b, portalName, portalPath, iface, member,
         [fill, token](sd_bus_message* m) { return fill(m, token); }, "o",
         [weak, gen, step, path, onResponse, answered](sd_bus_message* m, const busError* e) {
             const auto st = weak.lock();
             if (!st || st->generation != gen || st->ph != phase::starting || *answered) return;
             if (e) return startFailed(st, errorText(step, *e));
             const char* handle = nullptr;
             if (sd_bus_message_read(m, "o", &handle) < 0 || !handle)
                 return startFailed(st, errorText(step, {badReplyName, "no request handle"}));
             // A portal older than the handle_token option names the request itself.
             if (path != handle)
                 st->response = onSignal(*st->b, portalName, handle, requestIface, "Response", onResponse);
         },
         timeout);
}

void started(const statePtr& st, sd_bus_message* results);

void startSession(const statePtr& st);

// Appends one {sv} entry.
template <typename T>
int entry(sd_bus_message* m, const char* key, const char* type, T value) {
    return sd_bus_message_append(m, "{sv}", key, type, value);
}

void start(const statePtr& st) {
    request(st, rdIface, "Start", "Start",
            [st](sd_bus_message* m, const std::string& token) {
                const std::string session = st->session;
                int r = sd_bus_message_append(m, "os", session.c_str(), "");
                if (r >= 0) r = openDict(m);
                if (r >= 0) r = entry(m, "handle_token", "s", token.c_str());
                if (r >= 0) r = closeDict(m);
                return r;
            },
            [](const statePtr& st, sd_bus_message* m) { started(st, m); }, startTime);
    // Where the backend shows a dialog, the answer waits for the person at the computer.
    tellConsent(*st, true);
}

void selectSources(const statePtr& st) {
    request(st, scIface, "SelectSources", "ScreenCast.SelectSources",
            [st](sd_bus_message* m, const std::string& token) {
                const std::string session = st->session;
                int r = sd_bus_message_append(m, "o", session.c_str());
                if (r >= 0) r = openDict(m);
                if (r >= 0) r = entry(m, "handle_token", "s", token.c_str());
                if (r >= 0) r = entry(m, "types", "u", monitorSource);
                if (r >= 0) r = entry(m, "multiple", "b", 0);
                if (r >= 0 && (st->cursorModes & cursorMetadata))
                    r = entry(m, "cursor_mode", "u", cursorMetadata);
                if (r >= 0) r = closeDict(m);
                return r;
            },
            [](const statePtr& st, sd_bus_message*) { start(st); });
}

void selectDevices(const statePtr& st) {
    request(st, rdIface, "SelectDevices", "SelectDevices",
            [st](sd_bus_message* m, const std::string& token) {
                const std::string session = st->session;
                const std::string restore = st->restoreToken;
                int r = sd_bus_message_append(m, "o", session.c_str());
                if (r >= 0) r = openDict(m);
                if (r >= 0) r = entry(m, "handle_token", "s", token.c_str());
                if (r >= 0) r = entry(m, "types", "u", keyboardDevice | pointerDevice);
                if (st->rdVersion >= 2) {
                    if (r >= 0) r = entry(m, "persist_mode", "u", persistUntilRevoked);
                    if (r >= 0 && !restore.empty()) r = entry(m, "restore_token", "s", restore.c_str());
                }
                if (r >= 0) r = closeDict(m);
                return r;
            },
            [](const statePtr& st, sd_bus_message*) { selectSources(st); });
}

void openRemote(const statePtr& st) {
    std::weak_ptr<state> weak = st;
    const std::uint64_t gen = st->generation;
    const std::string session = st->session;
    call(*st->b, portalName, portalPath, scIface, "OpenPipeWireRemote",
         [session](sd_bus_message* m) {
             int r = sd_bus_message_append(m, "o", session.c_str());
             if (r >= 0) r = openDict(m);
             if (r >= 0) r = closeDict(m);
             return r;
         },
         "h", [weak, gen](sd_bus_message* m, const busError* e) {
             const auto st = weak.lock();
             if (!st || st->generation != gen || st->ph != phase::live || !st->haveNode) return;
             // Without the stream the pointer cannot be seen; input still flows.
             int fd = -1;
             if (e || sd_bus_message_read(m, "h", &fd) < 0 || fd < 0) return;
             // The message owns its descriptor; the stream gets a copy of its own.
             const int own = fcntl(fd, F_DUPFD_CLOEXEC, 3);
             if (own < 0) return;
             if (st->r->ev.stream) st->r->ev.stream(st->node, own);
             else ::close(own);
         });
}

// Start's results: devices, streams a(ua{sv}), restore_token.
void started(const statePtr& st, sd_bus_message* m) {
    std::uint32_t devices = 0;
    bool streamsOk = true;
    std::string token;
    const bool ok = readDict(m, [&](const std::string& key, const std::string& contents) {
        if (key == "devices" && contents == "u") {
            sd_bus_message_read(m, "u", &devices);
        } else if (key == "restore_token") {
            if (auto t = readText(m, contents)) token = *t;
        } else if (key == "streams" && contents == "a(ua{sv})") {
            if (sd_bus_message_enter_container(m, 'a', "(ua{sv})") <= 0) {
                streamsOk = false;
                return;
            }
            // The first stream is the one monitor asked for.
            if (sd_bus_message_enter_container(m, 'r', "ua{sv}") > 0) {
                std::uint32_t node = 0;
                std::int32_t w = 0, h = 0;
                if (sd_bus_message_read(m, "u", &node) < 0 ||
                    !readDict(m, [&](const std::string& k, const std::string& c) {
                        if (k == "size" && c == "(ii)") sd_bus_message_read(m, "(ii)", &w, &h);
                    })) {
                    streamsOk = false;
                    return;
                }
                sd_bus_message_exit_container(m);
                st->node = node;
                st->haveNode = true;
                if (w > 0 && h > 0) {
                    const bool changed = w != st->primary.w || h != st->primary.h;
                    st->primary.w = w;
                    st->primary.h = h;
                    if (changed && st->r->ev.monitor) st->r->ev.monitor(st->primary);
                }
            }
            while (sd_bus_message_at_end(m, 0) == 0)
                if (sd_bus_message_skip(m, nullptr) < 0) break;
            sd_bus_message_exit_container(m);
        }
    });
    if (!ok || !streamsOk)
        return startFailed(st, errorText("Start", {badReplyName, "unreadable results"}));
    if ((devices & (keyboardDevice | pointerDevice)) != (keyboardDevice | pointerDevice))
        return startFailed(st, "the person at this computer did not allow remote interaction "
                               "(keyboard and pointer)");
    if (!st->haveNode)
        return startFailed(st, errorText("Start", {badReplyName, "no screen-cast stream"}));
    if (!token.empty()) st->restoreToken = token;
    tellConsent(*st, false);
    st->out = std::make_shared<outbox>();
    st->out->b = st->b;
    st->out->session = st->session;
    std::weak_ptr<state> weak = st;
    const std::uint64_t gen = st->generation;
    st->out->gone = [weak, gen](const std::string& why) {
        const auto s = weak.lock();
        if (s && s->generation == gen) lose(s, why);
    };
    st->out->answered = [weak, gen] {
        const auto s = weak.lock();
        if (s && s->generation == gen && s->r->ev.answered) s->r->ev.answered();
    };
    st->ph = phase::live;
    if (st->r->ev.ready) st->r->ev.ready();
    // ready may have stopped the session again.
    if (st->ph == phase::live) openRemote(st);
}

void startSession(const statePtr& st) {
    if (st->ph != phase::off) return;
    if (st->closedForGood) {
        if (st->r->ev.failed) st->r->ev.failed("the session bus is gone");
        return;
    }
    st->ph = phase::starting;
    request(st, rdIface, "CreateSession", "CreateSession",
            [st](sd_bus_message* m, const std::string& token) {
                const std::string sessionToken = "tandrel_s" + std::to_string(st->tokens);
                int r = openDict(m);
                if (r >= 0) r = entry(m, "handle_token", "s", token.c_str());
                if (r >= 0) r = entry(m, "session_handle_token", "s", sessionToken.c_str());
                if (r >= 0) r = closeDict(m);
                return r;
            },
            [](const statePtr& st, sd_bus_message* m) {
                std::string session;
                const bool ok = readDict(m, [&](const std::string& key, const std::string& contents) {
                    if (key == "session_handle")
                        if (auto s = readText(m, contents)) session = *s;
                });
                if (!ok || session.empty())
                    return startFailed(st, errorText("CreateSession", {badReplyName, "no session handle"}));
                st->session = session;
                std::weak_ptr<state> weak = st;
                st->closed = onSignal(*st->b, portalName, session.c_str(), sessionIface, "Closed",
                                      [weak](sd_bus_message*) {
                                          if (auto s = weak.lock())
                                              lose(s, "the desktop portal closed the remote-desktop session");
                                      });
                selectDevices(st);
            });
}

// One input call of the live session.
void notify(const statePtr& st, const char* member, fillFn fill, bool motion = false) {
    if (st->ph != phase::live || !st->out) return;
    auto& q = st->out->queued;
    // Only the newest of motions that wait together matters: the pointer goes there.
    if (motion && !q.empty() && q.back().motion) q.pop_back();
    q.push_back({member, std::move(fill), motion});
    sendNext(st->out);
}

std::optional<std::uint32_t> probeUint(bus& b, const char* iface, const char* name, std::string& why) {
    std::optional<std::uint32_t> out;
    getProperty(
        b, portalName, portalPath, iface, name, "u",
        [&](sd_bus_message* m, const busError* e) {
            std::uint32_t v = 0;
            if (e) why = std::string(iface) + " is not offered (" + (e->text.empty() ? e->name : e->text) + ")";
            else if (sd_bus_message_read(m, "u", &v) >= 0) out = v;
            else why = std::string(iface) + ": unreadable " + name;
        },
        true, probeTime);
    return out;
}

// KWin of Plasma 5 behind KDE's portal backend: its wheel is measured in units.
bool isKWin5(bus& b) {
    bool five = false;
    callNow(b, "org.kde.KWin", "/KWin", "org.kde.KWin", "supportInformation", nullptr, "s",
            [&](sd_bus_message* m, const busError* e) {
                const char* text = nullptr;
                if (e || sd_bus_message_read(m, "s", &text) < 0 || !text) return;
                five = std::strstr(text, "KWin version: 5.") != nullptr;
            },
            std::chrono::milliseconds(1000));
    return five;
}

}  // namespace

bool openPortalRoute(route& r, bus& b, std::string& why) {
    const auto devices = probeUint(b, rdIface, "AvailableDeviceTypes", why);
    if (!devices) return false;
    if ((*devices & (keyboardDevice | pointerDevice)) != (keyboardDevice | pointerDevice)) {
        why = "the desktop portal's remote desktop offers no keyboard and pointer";
        return false;
    }
    const auto sources = probeUint(b, scIface, "AvailableSourceTypes", why);
    if (!sources) return false;
    if (!(*sources & monitorSource)) {
        why = "the desktop portal cannot share a monitor";
        return false;
    }
    std::string ignored;
    const auto modes = probeUint(b, scIface, "AvailableCursorModes", ignored);
    const auto version = probeUint(b, rdIface, "version", ignored);
    const char* unique = nullptr;
    if (sd_bus_get_unique_name(b.b, &unique) < 0 || !unique || *unique != ':') {
        why = "the session bus gave this agent no name";
        return false;
    }

    auto st = std::make_shared<state>();
    st->b = &b;
    st->r = &r;
    st->rdVersion = version.value_or(1);
    st->cursorModes = modes.value_or(0);
    // ":1.42" is spelled "1_42" in request paths.
    for (const char* p = unique + 1; *p; ++p) st->sender += *p == '.' ? '_' : *p;
    if (isKWin5(b)) st->unitsPerClick = 15;
    // The stream's size comes with Start; until then the monitor as Wayland clients see it,
    // so that the first commands already land where they should.
    if (auto m = readPrimaryOutput(std::chrono::milliseconds(1000))) st->primary = *m;

    std::weak_ptr<state> weak = st;
    // The portal leaving the bus (it ended or crashed) ends the session it held for us.
    st->ownerChanged = onSignal(b, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                "org.freedesktop.DBus", "NameOwnerChanged",
                                [weak](sd_bus_message* m) {
                                    const auto s = weak.lock();
                                    const char *name = nullptr, *from = nullptr, *to = nullptr;
                                    if (!s || sd_bus_message_read(m, "sss", &name, &from, &to) < 0)
                                        return;
                                    if (name && std::strcmp(name, portalName) == 0 && to && !*to)
                                        lose(s, "the desktop portal left the session bus");
                                });

    r.name = "portal";
    r.start = [st] { startSession(st); };
    r.stop = [st] { stopSession(st); };
    r.primary = [st] { return st->primary; };
    // Sent and waiting to be sent: the binding holds back more while the portal is behind.
    r.inFlight = [st]() -> std::size_t {
        return st->out ? st->out->queued.size() + (st->out->inFlight ? 1 : 0) : 0;
    };
    r.pointerTo = [st](double x, double y) {
        const std::uint32_t node = st->node;
        notify(
            st, "NotifyPointerMotionAbsolute",
            [node, x, y](sd_bus_message* m) { return sd_bus_message_append(m, "udd", node, x, y); },
            true);
    };
    r.pointerBy = [st](double dx, double dy) {
        notify(st, "NotifyPointerMotion",
               [dx, dy](sd_bus_message* m) { return sd_bus_message_append(m, "dd", dx, dy); });
    };
    r.button = [st](std::int32_t code, bool down) {
        notify(st, "NotifyPointerButton", [code, down](sd_bus_message* m) {
            return sd_bus_message_append(m, "iu", code, static_cast<std::uint32_t>(down));
        });
    };
    r.scroll = [st](std::uint32_t axis, std::int32_t steps) {
        // steps is at most 100 clicks (binding.cpp), so the product fits.
        const std::int32_t amount = st->unitsPerClick ? steps * st->unitsPerClick : steps;
        notify(st, "NotifyPointerAxisDiscrete", [axis, amount](sd_bus_message* m) {
            return sd_bus_message_append(m, "ui", axis, amount);
        });
    };
    r.key = [st](std::uint32_t code, bool down) {
        notify(st, "NotifyKeyboardKeycode", [code, down](sd_bus_message* m) {
            return sd_bus_message_append(m, "iu", static_cast<std::int32_t>(code),
                                         static_cast<std::uint32_t>(down));
        });
    };
    r.keysym = [st](std::uint32_t sym, bool down) {
        notify(st, "NotifyKeyboardKeysym", [sym, down](sd_bus_message* m) {
            return sd_bus_message_append(m, "iu", static_cast<std::int32_t>(sym),
                                         static_cast<std::uint32_t>(down));
        });
    };
    r.close = [st] {
        forget(*st);
        st->closedForGood = true;
        st->ownerChanged = {};
    };
    return true;
}

}  // namespace tandrel::wayland

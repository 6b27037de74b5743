#include "desktop/wayland/kwin_windows.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <boost/json.hpp>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <vector>

#include "desktop/utf.h"

namespace tandrel::wayland {

namespace json = boost::json;

namespace {

constexpr const char* kwinName = "org.kde.KWin";
constexpr const char* scriptingPath = "/Scripting";
constexpr const char* scriptingIface = "org.kde.kwin.Scripting";
constexpr const char* scriptIface = "org.kde.kwin.Script";
constexpr const char* objectPath = "/org/tandrel/agent/windows";
constexpr const char* objectIface = "org.tandrel.agent.Windows";
// The reporting script's name in KWin: fixed, so that the next agent can unload one that an
// agent which ended left running.
constexpr const char* watcherName = "tandrel-agent-windows";

constexpr std::chrono::milliseconds probeTime{2000};
// A command script whose end was not reported in this time is unloaded all the same.
constexpr std::chrono::seconds commandLife{2};
// A report with more windows than this is not believed.
constexpr std::size_t maxWindows = 4096;
// What GetWindowTextW copies into 256 units.
constexpr std::size_t titleUnits = 255;

constexpr std::int32_t gwlExStyle = -20;
constexpr std::int32_t wsExToolWindow = 0x80;
constexpr std::uint32_t dwmCloakedShell = 2;  // what Windows reports for another virtual desktop
constexpr std::int32_t swShowNormal = 1, swRestore = 9;
constexpr std::uint32_t swpNoSize = 0x1, swpNoMove = 0x2;
// GetWindowRect of a minimised window on Windows.
constexpr rect minimisedRect{-32000, -32000, -31840, -31976};

// The reporting script. Windows are reported as a whole, at most once per 10 ms, whenever
// one of them or the current virtual desktop changes. KWin 5.27's script API: clientList,
// stackingOrder of each window (higher is nearer the front), QTimer.
constexpr const char* watcherScript = R"JS(
var timer = new QTimer();
timer.singleShot = true;
timer.interval = 10;
function report() {
    var list = [];
    var all = workspace.clientList();
    for (var i = 0; i < all.length; ++i) {
        var c = all[i];
        var g = c.frameGeometry;
        list.push({id: c.internalId.toString(), t: c.caption, m: c.minimized,
                   tool: !(c.normalWindow || c.dialog) || c.skipTaskbar,
                   d: c.onAllDesktops ? 0 : c.desktop, x: g.x, y: g.y, w: g.width, h: g.height,
                   s: c.stackingOrder});
    }
    callDBus(agent, path, iface, "Windows", JSON.stringify({desk: workspace.currentDesktop, list: list}));
}
timer.timeout.connect(report);
function soon() { if (!timer.active) timer.start(); }
var perWindow = ["captionChanged", "minimizedChanged", "frameGeometryChanged", "desktopChanged",
                 "stackingOrderChanged", "skipTaskbarChanged"];
function watch(c) {
    for (var i = 0; i < perWindow.length; ++i)
        if (c[perWindow[i]]) c[perWindow[i]].connect(soon);
}
var all = workspace.clientList();
for (var i = 0; i < all.length; ++i) watch(all[i]);
workspace.clientAdded.connect(function (c) { watch(c); soon(); });
workspace.clientRemoved.connect(soon);
workspace.clientActivated.connect(soon);
workspace.currentDesktopChanged.connect(soon);
report();
)JS";

// A command script: ops is filled in. The end is reported so that the script is unloaded.
constexpr const char* commandScript = R"JS(
var all = workspace.clientList();
function find(id) {
    for (var i = 0; i < all.length; ++i)
        if (all[i].internalId.toString() == id) return all[i];
    return null;
}
for (var i = 0; i < ops.length; ++i) {
    var op = ops[i];
    var c = find(op.id);
    if (!c) continue;
    if (op.op == "restore") {
        c.minimized = false;
    } else if (op.op == "raise") {
        c.minimized = false;
        workspace.activeClient = c;
    } else if (op.op == "move") {
        c.frameGeometry = {x: op.x, y: op.y, width: op.w, height: op.h};
    }
}
callDBus(agent, path, iface, "Done", token);
)JS";

struct window {
    std::string id;
    std::u16string title;
    bool min = false;
    bool tool = false;
    std::int64_t desk = 0;  // 0: on every desktop
    rect r;
    std::int64_t stacking = 0;
};

// A script handed to KWin: its memory file stays open until KWin has read it (the end of a
// command script is reported; the watcher reports at once).
struct script {
    std::string name;
    int fd = -1;
    std::chrono::steady_clock::time_point at{};
};

}  // namespace

struct kwinWindows {
    bus* b = nullptr;
    std::string agent;  // our unique name, where the scripts report
    std::string kwin;   // KWin's unique name: the only sender a report is taken from
    sd_bus_slot* object = nullptr;
    subscription ownerChanged;
    bool wanted = false;
    bool watcherLoaded = false;
    bool known = false;
    std::int64_t desk = 0;
    std::vector<window> list;  // front to back
    // Handles for the page: one per window for the life of the process.
    std::map<std::string, hwnd> handles;
    hwnd next = 1;
    std::vector<script> scripts;
    std::uint64_t count = 0;  // command scripts so far

    ~kwinWindows() {
        if (watcherLoaded && b && !b->gone)
            call(*b, "org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "unloadScript",
                 [](sd_bus_message* m) { return sd_bus_message_append(m, "s", "tandrel-agent-windows"); }, "b",
                 nullptr);
        for (const script& s : scripts)
            if (s.fd >= 0) ::close(s.fd);
        if (object) sd_bus_slot_unref(object);
    }
};

namespace {

std::string jsString(const std::string& s) { return json::serialize(json::value(s)); }

// Hands a script to KWin from a memory file: load, then run. name is the script's in KWin.
void runScript(kwinWindows& w, const std::string& name, const std::string& text) {
    const int fd = ::memfd_create("tandrel-kwin-script", MFD_CLOEXEC);
    if (fd < 0) return;
    const std::string all = "var agent = " + jsString(w.agent) + ", path = " + jsString(objectPath) +
                            ", iface = " + jsString(objectIface) + ";\n" + text;
    std::size_t off = 0;
    while (off < all.size()) {
        const ssize_t n = ::write(fd, all.data() + off, all.size() - off);
        if (n <= 0) {
            ::close(fd);
            return;
        }
        off += static_cast<std::size_t>(n);
    }
    w.scripts.push_back({name, fd, std::chrono::steady_clock::now()});
    const std::string file = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd);
    bus* b = w.b;
    call(*b, kwinName, scriptingPath, scriptingIface, "loadScript",
         [file, name](sd_bus_message* m) { return sd_bus_message_append(m, "ss", file.c_str(), name.c_str()); },
         "i", [b](sd_bus_message* m, const busError* e) {
             std::int32_t id = -1;
             if (e || sd_bus_message_read(m, "i", &id) < 0 || id < 0) return;
             // KWin names the loaded script's object by its number.
             const std::string obj = "/" + std::to_string(id);
             call(*b, kwinName, obj.c_str(), scriptIface, "run", nullptr, "", nullptr);
         });
}

void unloadScript(kwinWindows& w, const std::string& name) {
    call(*w.b, kwinName, scriptingPath, scriptingIface, "unloadScript",
         [name](sd_bus_message* m) { return sd_bus_message_append(m, "s", name.c_str()); }, "b", nullptr);
    for (auto it = w.scripts.begin(); it != w.scripts.end();) {
        if (it->name == name) {
            if (it->fd >= 0) ::close(it->fd);
            it = w.scripts.erase(it);
        } else {
            ++it;
        }
    }
}

// Command scripts whose end never came.
void unloadStale(kwinWindows& w) {
    const auto now = std::chrono::steady_clock::now();
    std::vector<std::string> stale;
    for (const script& s : w.scripts)
        if (s.name != watcherName && now - s.at > commandLife) stale.push_back(s.name);
    for (const std::string& n : stale) unloadScript(w, n);
}

std::optional<std::int32_t> int32Of(const json::value& v) {
    double d = 0;
    if (v.is_int64()) d = static_cast<double>(v.as_int64());
    else if (v.is_uint64()) d = static_cast<double>(v.as_uint64());
    else if (v.is_double()) d = v.as_double();
    else return std::nullopt;
    if (!(d >= -2147483648.0 && d <= 2147483647.0)) return std::nullopt;
    return static_cast<std::int32_t>(d);
}

// A report: {"desk": n, "list": [{id, t, m, tool, d, x, y, w, h, s}]}. Nothing of it is
// taken unless all of it reads.
bool takeReport(kwinWindows& w, const char* text) {
    boost::system::error_code ec;
    json::value v = json::parse(text, ec);
    if (ec || !v.is_object()) return false;
    const json::object& o = v.as_object();
    const json::value* desk = o.if_contains("desk");
    const json::value* list = o.if_contains("list");
    if (!desk || !list || !list->is_array() || list->as_array().size() > maxWindows) return false;
    const auto current = int32Of(*desk);
    if (!current) return false;
    std::vector<window> got;
    for (const json::value& e : list->as_array()) {
        if (!e.is_object()) return false;
        const json::object& c = e.as_object();
        const json::value *id = c.if_contains("id"), *t = c.if_contains("t"), *m = c.if_contains("m"),
                          *tool = c.if_contains("tool");
        if (!id || !id->is_string() || !t || !t->is_string() || !m || !m->is_bool() || !tool ||
            !tool->is_bool())
            return false;
        std::optional<std::int32_t> n[6];
        const char* keys[6] = {"d", "x", "y", "w", "h", "s"};
        for (int i = 0; i < 6; ++i) {
            const json::value* x = c.if_contains(keys[i]);
            if (!x || !(n[i] = int32Of(*x))) return false;
        }
        window one;
        one.id = std::string(id->as_string());
        std::u16string title = utf8ToUtf16(std::string(t->as_string()));
        if (title.size() > titleUnits) title.resize(titleUnits);
        one.title = std::move(title);
        one.min = m->as_bool();
        one.tool = tool->as_bool();
        one.desk = *n[0];
        const std::int64_t x = *n[1], y = *n[2], width = std::max(0, *n[3]), height = std::max(0, *n[4]);
        one.r = rect{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y),
                     static_cast<std::int32_t>(std::clamp<std::int64_t>(x + width, INT32_MIN, INT32_MAX)),
                     static_cast<std::int32_t>(std::clamp<std::int64_t>(y + height, INT32_MIN, INT32_MAX))};
        one.stacking = *n[5];
        got.push_back(std::move(one));
    }
    // Front to back, as EnumWindows goes.
    std::stable_sort(got.begin(), got.end(),
                     [](const window& a, const window& b) { return a.stacking > b.stacking; });
    for (const window& one : got)
        if (!w.handles.count(one.id)) w.handles.emplace(one.id, w.next++);
    w.desk = *current;
    w.list = std::move(got);
    return true;
}

// org.tandrel.agent.Windows, called by the scripts in KWin.
int onWindows(sd_bus_message* m, void* data, sd_bus_error*) {
    auto& w = *static_cast<kwinWindows*>(data);
    const char* sender = sd_bus_message_get_sender(m);
    const char* text = nullptr;
    if (sender && sender == w.kwin && sd_bus_message_read(m, "s", &text) >= 0 && text &&
        takeReport(w, text)) {
        w.known = true;
        // KWin has read the watcher's file.
        for (script& s : w.scripts)
            if (s.name == watcherName && s.fd >= 0) {
                ::close(s.fd);
                s.fd = -1;
            }
    }
    return sd_bus_reply_method_return(m, "");
}

int onDone(sd_bus_message* m, void* data, sd_bus_error*) {
    auto& w = *static_cast<kwinWindows*>(data);
    const char* sender = sd_bus_message_get_sender(m);
    const char* name = nullptr;
    if (sender && sender == w.kwin && sd_bus_message_read(m, "s", &name) >= 0 && name &&
        std::strncmp(name, "tandrel-agent-do-", 17) == 0)
        unloadScript(w, name);
    return sd_bus_reply_method_return(m, "");
}

const sd_bus_vtable objectVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Windows", "s", "", onWindows, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Done", "s", "", onDone, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

const window* find(const kwinWindows& w, hwnd h) {
    for (const window& one : w.list) {
        const auto it = w.handles.find(one.id);
        if (it != w.handles.end() && it->second == h) return &one;
    }
    return nullptr;
}

window* find(kwinWindows& w, hwnd h) {
    return const_cast<window*>(find(static_cast<const kwinWindows&>(w), h));
}

// Ids go into a script: only what KWin's ids are made of.
bool plainId(const std::string& id) {
    return !id.empty() && id.size() <= 64 &&
           std::all_of(id.begin(), id.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
                      c == '-' || c == '{' || c == '}';
           });
}

// One command, in a script of its own (KWin runs them in the order they are loaded).
void command(kwinWindows& w, const window& one, const std::string& op, const std::string& more = "") {
    if (!w.wanted || !plainId(one.id)) return;
    unloadStale(w);
    const std::string name = "tandrel-agent-do-" + std::to_string(::getpid()) + "-" + std::to_string(++w.count);
    const std::string ops = "{\"op\":\"" + op + "\",\"id\":" + jsString(one.id) + more + "}";
    runScript(w, name, "var token = " + jsString(name) + ", ops = [" + ops + "];\n" + commandScript);
}

}  // namespace

std::shared_ptr<kwinWindows> openKWinWindows(bus& session, std::string& why) {
    // GetNameOwner does not start a service: only a running KWin answers.
    std::string owner;
    callNow(session, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
            [](sd_bus_message* m) { return sd_bus_message_append(m, "s", kwinName); }, "s",
            [&](sd_bus_message* m, const busError* e) {
                const char* o = nullptr;
                if (!e && sd_bus_message_read(m, "s", &o) >= 0 && o) owner = o;
            },
            probeTime);
    if (owner.empty()) {
        why = "this is no KWin";
        return nullptr;
    }
    bool scripting = false;
    // Also unloads what an earlier agent left running ("false" when there was none).
    callNow(session, kwinName, scriptingPath, scriptingIface, "unloadScript",
            [](sd_bus_message* m) { return sd_bus_message_append(m, "s", watcherName); }, "b",
            [&](sd_bus_message*, const busError* e) {
                scripting = !e;
                if (e) why = "KWin runs no scripts (" + (e->text.empty() ? e->name : e->text) + ")";
            },
            probeTime);
    if (!scripting) return nullptr;
    // KWin frees an unloaded script a moment later; until then the name is taken.
    for (int i = 0; i < 20; ++i) {
        bool loaded = false;
        callNow(session, kwinName, scriptingPath, scriptingIface, "isScriptLoaded",
                [](sd_bus_message* m) { return sd_bus_message_append(m, "s", watcherName); }, "b",
                [&](sd_bus_message* m, const busError* e) {
                    int b = 0;
                    loaded = !e && sd_bus_message_read(m, "b", &b) >= 0 && b;
                },
                probeTime);
        if (!loaded) break;
        ::usleep(50000);
    }
    const char* unique = nullptr;
    if (sd_bus_get_unique_name(session.b, &unique) < 0 || !unique) {
        why = "the session bus gave this agent no name";
        return nullptr;
    }
    auto w = std::make_shared<kwinWindows>();
    w->b = &session;
    w->agent = unique;
    w->kwin = owner;
    if (sd_bus_add_object_vtable(session.b, &w->object, objectPath, objectIface, objectVtable, w.get()) < 0) {
        why = "the agent cannot offer its object on the session bus";
        return nullptr;
    }
    std::weak_ptr<kwinWindows> weak = w;
    // A KWin that restarts has a new name: reports are taken from it.
    w->ownerChanged = onSignal(session, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "NameOwnerChanged", [weak](sd_bus_message* m) {
                                   const auto w = weak.lock();
                                   const char *name = nullptr, *from = nullptr, *to = nullptr;
                                   if (!w || sd_bus_message_read(m, "sss", &name, &from, &to) < 0) return;
                                   if (!name || std::strcmp(name, kwinName) != 0 || !to) return;
                                   w->kwin = to;
                                   w->known = false;
                                   w->list.clear();
                                   w->watcherLoaded = false;
                                   if (*to && w->wanted) {
                                       w->watcherLoaded = true;
                                       runScript(*w, watcherName, watcherScript);
                                   }
                               });
    return w;
}

void kwinWindowsWanted(const std::shared_ptr<kwinWindows>& w, bool on) {
    if (!w || w->wanted == on) return;
    w->wanted = on;
    if (!on) {
        unloadStale(*w);
        return;
    }
    // Loaded when first needed and kept, reporting on: KWin frees an unloaded script a
    // moment later, and a script of the same name loaded meanwhile is refused (control off
    // and on again would have lost the list).
    if (!w->watcherLoaded) {
        w->watcherLoaded = true;
        runScript(*w, watcherName, watcherScript);
    }
}

bool kwinWindowsKnown(const kwinWindows& w) { return w.known; }

void bindKWinWindows(desktop& d, const std::shared_ptr<kwinWindows>& w) {
    d.enumWindows = [w](const std::function<bool(hwnd)>& each) {
        // A copy: the callback may ask for more (and a report cannot come in between, on
        // this one thread, but the list is not walked while it is changed either way).
        std::vector<hwnd> order;
        for (const window& one : w->list) order.push_back(w->handles.at(one.id));
        for (hwnd h : order)
            if (!each(h)) break;
    };
    d.isWindowVisible = [w](hwnd h) { return find(*w, h) != nullptr; };
    d.getWindowLong = [w](hwnd h, std::int32_t index) -> std::int32_t {
        const window* one = find(*w, h);
        return one && index == gwlExStyle && one->tool ? wsExToolWindow : 0;
    };
    d.dwmCloaked = [w](hwnd h) -> std::uint32_t {
        const window* one = find(*w, h);
        return one && one->desk != 0 && one->desk != w->desk ? dwmCloakedShell : 0;
    };
    d.getWindowText = [w](hwnd h) {
        const window* one = find(*w, h);
        return one ? one->title : std::u16string();
    };
    d.isIconic = [w](hwnd h) {
        const window* one = find(*w, h);
        return one && one->min;
    };
    d.showWindow = [w](hwnd h, std::int32_t cmd) {
        window* one = find(*w, h);
        if (!one || (cmd != swRestore && cmd != swShowNormal) || !one->min) return;
        command(*w, *one, "restore");
        // What the next report will say; gather reads the rectangle right after.
        one->min = false;
    };
    d.getWindowRect = [w](hwnd h) -> rect {
        const window* one = find(*w, h);
        if (!one) return rect{};
        return one->min ? minimisedRect : one->r;
    };
    d.setWindowPos = [w](hwnd h, std::int32_t x, std::int32_t y, std::int32_t cx, std::int32_t cy,
                         std::uint32_t flags) {
        window* one = find(*w, h);
        if (!one) return;
        const std::int32_t width = one->r.right - one->r.left, height = one->r.bottom - one->r.top;
        if (flags & swpNoMove) {
            x = one->r.left;
            y = one->r.top;
        }
        if (flags & swpNoSize) {
            cx = width;
            cy = height;
        }
        command(*w, *one, "move",
                ",\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) + ",\"w\":" +
                    std::to_string(std::max(cx, 1)) + ",\"h\":" + std::to_string(std::max(cy, 1)));
        one->r = rect{x, y, static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t{x} + cx, INT32_MAX)),
                      static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t{y} + cy, INT32_MAX))};
    };
    d.setForegroundWindow = [w](hwnd h) {
        if (const window* one = find(*w, h)) command(*w, *one, "raise");
    };
}

}  // namespace tandrel::wayland

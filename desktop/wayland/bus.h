// The agent's connection to the D-Bus session bus, through sd-bus, driven by the agent's
// one io_context: its socket is watched for the events sd-bus asks for and its time-outs
// are a timer, so no second event loop (and no thread) runs for it.
//
// Only the start-up probe waits for an answer (callNow, bounded); everything after the
// agent serves goes through call, whose answer arrives on the io_context.
#pragma once

#include <systemd/sd-bus.h>

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tandrel::wayland {

// A D-Bus error, or a reply that is not what the call must answer.
struct busError {
    std::string name;  // "org.freedesktop.DBus.Error.ServiceUnknown", or ours for a bad reply
    std::string text;
};

// The error name given to a reply whose signature is not the one expected.
inline constexpr const char* badReplyName = "org.tandrel.Error.BadReply";

// The answer to one call: the reply, already checked against the expected signature, or the
// error. The reply is only valid during the callback.
using replyFn = std::function<void(sd_bus_message* reply, const busError* error)>;
// Fills the arguments of a method call (sd_bus_message_append and friends); a negative
// result abandons the call.
using fillFn = std::function<int(sd_bus_message* m)>;
// A signal arrived.
using signalFn = std::function<void(sd_bus_message* m)>;

struct busWatch;

struct bus {
    sd_bus* b = nullptr;
    std::shared_ptr<busWatch> watch;  // set by attach
    // Called once when the connection is lost (the bus daemon went away); the bus is of no
    // further use then.
    std::function<void(const std::string& why)> lost;
    bool gone = false;

    bus() = default;
    bus(const bus&) = delete;
    bus& operator=(const bus&) = delete;
    ~bus();
};

// Connects to the session bus (DBUS_SESSION_BUS_ADDRESS). Nothing, with the reason in why,
// when there is none.
std::unique_ptr<bus> openSessionBus(std::string& why);

// Connects to the bus at a D-Bus address (the accessibility bus has one of its own).
std::unique_ptr<bus> openBusAt(const std::string& address, std::string& why);

// From now on the connection is driven by ex; answers and signals arrive there.
void attach(bus& b, const boost::asio::any_io_executor& ex);

// One method call, answered on the io_context. expect is the reply's signature ("" for a
// method returning nothing); an error reply or one of another signature reaches done as an
// error. done may be empty (the reply is then only checked, and dropped).
void call(bus& b, const char* dest, const char* path, const char* iface, const char* member,
          const fillFn& fill, const char* expect, replyFn done,
          std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

// The same call, waited for (only before the agent serves, bounded by timeout). done runs
// before this returns.
void callNow(bus& b, const char* dest, const char* path, const char* iface, const char* member,
             const fillFn& fill, const char* expect, const replyFn& done,
             std::chrono::milliseconds timeout);

// Whether a well-known name has an owner now (waited for, bounded: only before the agent
// serves). Asking a service itself would start it where it is only activatable (KDE's
// kglobalaccel5 on a GNOME desktop).
bool nameHasOwner(bus& b, const char* name, std::chrono::milliseconds timeout);

// A property's value (org.freedesktop.DBus.Properties.Get); done sees the reply with the
// variant entered, its contents of type `type` ready to read.
void getProperty(bus& b, const char* dest, const char* path, const char* iface, const char* name,
                 const char* type, replyFn done, bool now = false,
                 std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

// A subscription to a signal, ended when the returned handle is dropped (or the bus closes).
struct subscription {
    sd_bus_slot* slot = nullptr;
    subscription() = default;
    subscription(const subscription&) = delete;
    subscription& operator=(const subscription&) = delete;
    subscription(subscription&& o) noexcept : slot(o.slot) { o.slot = nullptr; }
    subscription& operator=(subscription&& o) noexcept;
    ~subscription();
};

// Listens for a signal; any of sender, path, iface may be null for "any". The match rule is
// added to the bus without waiting for the daemon's answer.
subscription onSignal(bus& b, const char* sender, const char* path, const char* iface,
                      const char* member, signalFn fn);

// The text of an sd-bus error number.
std::string errnoText(int r);

}  // namespace tandrel::wayland

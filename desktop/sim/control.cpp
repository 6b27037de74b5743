// The simulated agent's controls: lines on standard input play the local user.
#include "desktop/sim/control.h"

#include <boost/asio/post.hpp>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <thread>

#include "desktop/sim/sim_desktop.h"
#include "endpoint/agent.h"
#include "endpoint/beast.h"

namespace tandrel {

std::string describeInput(const inputBytes& record) {
    if (recordType(record) == 0) {
        const mouseInput m = mouseFrom(record);
        return "input mouse " + std::to_string(m.dx) + " " + std::to_string(m.dy) + " " +
               std::to_string(m.data) + " " + std::to_string(m.flags);
    }
    const keyInput k = keyFrom(record);
    return "input key " + std::to_string(k.vk) + " " + std::to_string(k.scan) + " " +
           std::to_string(k.flags);
}

namespace {

void apply(agent& a, const std::string& line) {
    simDesktop& sim = systemSim();
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    if (verb == "cursor") {
        std::int32_t x = 0, y = 0;
        if (in >> x >> y) sim.cursor = {x, y};
    } else if (verb == "pause") {
        int down = 0;
        if (in >> down) sim.pauseDown = down != 0;
    } else if (verb == "screen") {
        std::int32_t w = 0, h = 0;
        if (in >> w >> h && w > 0 && h > 0) {
            sim.width = w;
            sim.height = h;
        }
    } else if (verb == "desktop") {
        // "-" stands for an input desktop that cannot be opened.
        std::string name;
        if (in >> name) {
            if (name == "-") sim.inputDesktop.reset();
            else sim.inputDesktop = std::u16string(name.begin(), name.end());
        }
    } else if (verb == "higher") {
        int on = 0;
        if (in >> on) sim.putHigherInFront(on != 0);
    } else if (verb == "nocursor" || verb == "refuse") {
        int on = 0;
        if (in >> on) (verb == "nocursor" ? sim.cursorFails : sim.refuseInput) = on != 0;
    } else if (verb == "takeover") {
        // Which ways of taking over the page may promise: the mouse, then the Pause key.
        int mouse = 1, pauseKey = 1;
        if (in >> mouse >> pauseKey) sim.ways = {mouse != 0, pauseKey != 0};
    } else if (verb == "mark") {
        // Every line before it has been applied: a test that waits for this line knows that
        // what it sends next reaches a desktop already in that state.
        std::string token;
        in >> token;
        const std::string text = "mark " + token + "\n";
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    } else if (verb == "echo") {
        std::string mode;
        in >> mode;
        desktop& d = a.s.d;
        static const auto plain = d.sendInput;
        if (mode == "on") {
            d.sendInput = [](const inputBytes& r) {
                const std::uint32_t entered = plain(r);
                const std::string text = describeInput(r) + "\n";
                std::fwrite(text.data(), 1, text.size(), stdout);
                std::fflush(stdout);
                return entered;
            };
        } else {
            d.sendInput = plain;
        }
    }
}

}  // namespace

void startSimControl(agent& a) {
    // A plain thread reads the lines; each change runs on the agent's own thread.
    std::thread([&a] {
        std::string line;
        while (std::getline(std::cin, line)) net::post(a.ex, [&a, line] { apply(a, line); });
    }).detach();
}

}  // namespace tandrel

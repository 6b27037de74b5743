// A server on a simulated desktop with a hand clock and a recording channel.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/server.h"
#include "core/session.h"
#include "desktop/input.h"
#include "desktop/sim/sim_desktop.h"

namespace tandrel::testing {

struct recordingChannel {
    std::vector<std::string> written;
    int closes = 0;
    std::shared_ptr<channel> bind() {
        return std::make_shared<channel>(channel{
            [this](std::string text) { written.push_back(std::move(text)); },
            [this] { ++closes; }});
    }
};

struct coreFixture : ::testing::Test {
    simDesktop sim;
    desktop d = sim.bind();
    handClock hc;
    server s{d, hc.bind()};
    recordingChannel page;
    std::shared_ptr<channel> conn = page.bind();

    void connect() { sessionBegin(s, conn); page.written.clear(); }
    // Handles a message and carries its command to its end, as the agent's timer would
    // (the hand clock does not move meanwhile).
    void run(const char* text) {
        const handled h = sessionMessage(s, text);
        ASSERT_TRUE(h) << text;
        for (commandWait w = h.wait; w; w = resumeCommand(s)) {}
    }
    // Messages the page received since the last call.
    std::vector<std::string> received() {
        auto out = std::move(page.written);
        page.written.clear();
        return out;
    }
    // Key records sent since index from, as (vk, flags) pairs.
    std::vector<std::pair<int, unsigned>> keysSent(std::size_t from = 0) const {
        std::vector<std::pair<int, unsigned>> out;
        for (std::size_t i = from; i < sim.sent.size(); ++i)
            if (recordType(sim.sent[i]) == 1) {
                const keyInput k = keyFrom(sim.sent[i]);
                out.emplace_back(k.vk, k.flags);
            }
        return out;
    }
};

}  // namespace tandrel::testing

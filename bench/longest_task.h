// The longest that one task held the agent's one thread, per kind of command: a fresh agent
// with -debug for each, the commands sent with control on, then /quit, and the line the
// agent logs as it ends. Every other command, the Pause key and the status page wait while
// one task runs, so each kind is held to 5 ms.
#pragma once

#include <string>
#include <vector>

namespace bench {

struct taskFigure {
    std::string command;  // what was sent, and how many
    double ms = 0;        // the longest task of that agent's life, start-up included
};

std::vector<taskFigure> longestTasks(const std::string& agent, bool realDesktop);

}  // namespace bench

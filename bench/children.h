// The benchmark's child processes (agents, baseline servers): started with pipes, stopped
// by their pid, all of them killed when the benchmark fails or runs past its time.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common.h"

namespace bench {

struct child {
    pid_t pid = -1;
    int in = -1;   // its standard input (closing it ends the echo servers)
    int out = -1;  // its standard output, when captured
    std::string name;
};

// The file that lists the live children's pids, for run.sh to clean up; none when empty.
extern std::string pidFile;

void stopChild(child& c);
void killAll();
// The handler of the run's alarm.
void onAlarm(int);
// Starts argv with a pipe on its standard input; standard output goes to a pipe when
// captured, else to /dev/null; standard error stays ours unless quiet, or goes to errFile
// when one is named. env entries ("NAME=value") replace those of this process's environment.
child spawnChild(const std::string& name, std::vector<std::string> argv, bool captureOut, bool quiet,
                 const std::vector<std::string>& env = {}, const std::string& errFile = "");
// Reads "port N" from a child's output within the time limit.
std::uint16_t readPort(child& c);
// The same for a line of another form, e.g. "PORT=%u".
std::uint16_t readPort(child& c, const char* format);

}  // namespace bench

#include "children.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string_view>

extern char** environ;

namespace bench {

std::string pidFile;

namespace {

std::vector<pid_t> livePids;

void savePids() {
    if (pidFile.empty()) return;
    std::ofstream f(pidFile, std::ios::trunc);
    for (pid_t p : livePids) f << p << "\n";
}

}  // namespace

void stopChild(child& c) {
    if (c.pid <= 0) return;
    if (c.in >= 0) ::close(c.in);
    c.in = -1;
    ::kill(c.pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 200; ++i) {  // 2 s, then SIGKILL
        if (::waitpid(c.pid, &status, WNOHANG) == c.pid) break;
        if (i == 199) {
            ::kill(c.pid, SIGKILL);
            ::waitpid(c.pid, &status, 0);
        }
        ::usleep(10'000);
    }
    if (c.out >= 0) ::close(c.out);
    c.out = -1;
    std::erase(livePids, c.pid);
    savePids();
    c.pid = -1;
}

void killAll() {
    for (pid_t p : livePids) ::kill(p, SIGKILL);
}

void onAlarm(int) {
    static const char text[] = "bench: time limit reached, stopping\n";
    [[maybe_unused]] auto n = ::write(2, text, sizeof text - 1);
    killAll();
    ::_exit(3);
}

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "bench: %s\n", why.c_str());
    killAll();
    std::exit(1);
}

child spawnChild(const std::string& name, std::vector<std::string> argv, bool captureOut, bool quiet,
                 const std::vector<std::string>& env, const std::string& errFile) {
    int inPipe[2], outPipe[2] = {-1, -1};
    if (::pipe2(inPipe, O_CLOEXEC) != 0) fail("pipe");
    if (captureOut && ::pipe2(outPipe, O_CLOEXEC) != 0) fail("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, inPipe[0], 0);
    if (captureOut) posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
    else posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    if (!errFile.empty()) posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    else if (quiet) posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    for (char** e = environ; *e; ++e) {
        const std::string_view v(*e);
        bool replaced = false;
        for (const auto& mine : env)
            if (v.substr(0, v.find('=') + 1) == std::string_view(mine).substr(0, mine.find('=') + 1)) replaced = true;
        if (!replaced) envp.push_back(*e);
    }
    envp.push_back(nullptr);
    child c;
    c.name = name;
    if (::posix_spawnp(&c.pid, args[0], &fa, nullptr, args.data(), envp.data()) != 0) fail("cannot start " + argv[0]);
    posix_spawn_file_actions_destroy(&fa);
    ::close(inPipe[0]);
    c.in = inPipe[1];
    if (captureOut) {
        ::close(outPipe[1]);
        c.out = outPipe[0];
    }
    livePids.push_back(c.pid);
    savePids();
    return c;
}

std::uint16_t readPort(child& c) { return readPort(c, "port %u"); }

std::uint16_t readPort(child& c, const char* format) {
    std::string line;
    const auto end = clk::now() + std::chrono::seconds(15);
    while (clk::now() < end) {
        pollfd p{c.out, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char ch;
        if (::read(c.out, &ch, 1) != 1) break;
        if (ch == '\n') {
            unsigned port = 0;
            if (std::sscanf(line.c_str(), format, &port) == 1 && port > 0 && port < 65536)
                return static_cast<std::uint16_t>(port);
            line.clear();
        } else {
            line += ch;
        }
    }
    fail(c.name + " did not report its port");
}

}  // namespace bench

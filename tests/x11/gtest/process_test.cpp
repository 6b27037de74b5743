// The Linux process operations for real: the launcher starts a fake browser from a PATH of
// the test's own, and the browser shows what it got (its arguments, its descriptors, its
// session); runCapture, fileExists and getEnv against real files and programs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "desktop/launcher.h"
#include "desktop/posix/processes.h"

namespace tandrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using strings = std::vector<std::string>;

std::string readAll(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

strings lines(const std::string& s) {
    strings out;
    std::stringstream ss(s);
    for (std::string l; std::getline(ss, l);) out.push_back(l);
    return out;
}

void writeFile(const fs::path& p, const std::string& text, fs::perms perms) {
    std::ofstream(p) << text;
    fs::permissions(p, perms);
}

// Fields of /proc/PID/stat after the command name: state, ppid, pgrp, session.
struct procStat {
    char state = '?';
    long ppid = 0, pgrp = 0, session = 0;
};
std::optional<procStat> statOf(long pid) {
    const std::string s = readAll("/proc/" + std::to_string(pid) + "/stat");
    const auto close = s.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    procStat p;
    std::istringstream in(s.substr(close + 2));
    in >> p.state >> p.ppid >> p.pgrp >> p.session;
    return in ? std::optional(p) : std::nullopt;
}

// What /proc says the process holds open, as readlink gives it.
strings descriptorsOf(long pid) {
    strings out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code ec2;
        out.push_back(e.path().filename().string() + " " + fs::read_symlink(e.path(), ec2).string());
    }
    return out;
}

struct Processes : ::testing::Test {
    desktop d;
    fs::path dir;
    std::optional<std::string> oldPath;
    std::vector<long> started;  // fake browsers to stop, by their process id

    void SetUp() override {
        d.kind = desktopKind::x11;
        bindProcesses(d);
        char tmpl[] = "/tmp/tandrel-proc-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        if (const char* p = getenv("PATH")) oldPath = p;
    }
    void TearDown() override {
        for (long pid : started) kill(static_cast<pid_t>(pid), SIGKILL);
        if (oldPath) setenv("PATH", oldPath->c_str(), 1);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // A fake browser: records its arguments, its descriptors and its process id, then
    // stays alive until the test ends it.
    void fakeBrowser(const fs::path& at, const std::string& tag) {
        const fs::path rec = dir / ("rec-" + tag);
        writeFile(at,
                  "#!/bin/sh\n"
                  "PATH=/usr/bin:/bin\n"  // the test's PATH holds only fake programs
                  "printf '%s\\n' \"$@\" > '" + rec.string() + ".args'\n"
                  "for f in /proc/$$/fd/*; do echo \"${f##*/} $(readlink \"$f\")\"; done > '" +
                      rec.string() + ".fds'\n"
                  "echo $$ > '" + rec.string() + ".tmp' && mv '" + rec.string() + ".tmp' '" +
                      rec.string() + ".pid'\n"
                  "exec sleep 30\n",
                  fs::perms::owner_all);
    }

    std::optional<long> recordedPid(const std::string& tag, std::chrono::milliseconds limit = 5000ms) {
        const fs::path p = dir / ("rec-" + tag + ".pid");
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            if (fs::exists(p)) {
                const long pid = std::stol(readAll(p));
                started.push_back(pid);
                return pid;
            }
            std::this_thread::sleep_for(10ms);
        }
        return std::nullopt;
    }
};

TEST_F(Processes, TheLauncherStartsTheBrowserDetachedAndHoldingNothingOfOurs) {
    // PATH: an empty entry and "." (the current folder holds a chromium that must never run),
    // then a folder where microsoft-edge is not executable and google-chrome is a folder,
    // then the folder of the real one.
    const fs::path first = dir / "first", second = dir / "second";
    fs::create_directories(first / "google-chrome");
    fs::create_directories(second);
    writeFile(first / "microsoft-edge", "#!/bin/sh\nexit 0\n", fs::perms::owner_read | fs::perms::owner_write);
    fakeBrowser(second / "chromium", "chromium");
    fakeBrowser(dir / "chromium", "cwd");
    const fs::path oldCwd = fs::current_path();
    fs::current_path(dir);
    setenv("PATH", (":.:" + first.string() + ":" + second.string()).c_str(), 1);

    // Descriptors a careless child would inherit: a listening socket and a file, neither
    // close-on-exec.
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    const int file = open((dir / "secret").c_str(), O_CREAT | O_RDWR, 0600);
    ASSERT_GE(file, 0);
    ASSERT_EQ(fcntl(listener, F_GETFD) & FD_CLOEXEC, 0);

    openWindow(d, "http://127.0.0.1:47831/");
    fs::current_path(oldCwd);
    const auto pid = recordedPid("chromium");
    close(listener);
    close(file);
    ASSERT_TRUE(pid) << "the fake browser did not run";
    // Read the descriptors once the shell has become sleep (the shell's own script handle
    // is not the agent's).
    const fs::path comm = "/proc/" + std::to_string(*pid) + "/comm";
    for (int i = 0; i < 500 && readAll(comm) != "sleep\n"; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(readAll(comm), "sleep\n");

    EXPECT_EQ(lines(readAll(dir / "rec-chromium.args")),
              (strings{"--app=http://127.0.0.1:47831/", "--window-size=480,640"}));
    EXPECT_FALSE(fs::exists(dir / "rec-cwd.pid")) << "a browser in the current folder ran";

    // What the browser's shell saw, and what /proc says the browser (now sleep) holds.
    strings seen = lines(readAll(dir / "rec-chromium.fds"));
    for (const std::string& fd : descriptorsOf(*pid)) seen.push_back(fd);
    for (const std::string& fd : seen) {
        SCOPED_TRACE(fd);
        EXPECT_EQ(fd.find("socket:"), std::string::npos);
        EXPECT_EQ(fd.find("secret"), std::string::npos);
    }
    // sleep opens files of its own while it starts (the locale tables): an inherited
    // descriptor stays, those go. On a machine busy compiling, sleep may not get the
    // processor for seconds.
    auto onlyStandard = [&] {
        for (const std::string& fd : descriptorsOf(*pid))
            if (fd.size() < 2 || fd[0] < '0' || fd[0] > '2' || fd[1] != ' ') return false;
        return true;
    };
    for (int i = 0; i < 1000 && !onlyStandard(); ++i) std::this_thread::sleep_for(10ms);
    for (const std::string& fd : descriptorsOf(*pid)) {
        const std::string n = fd.substr(0, fd.find(' '));
        if (n == "0" || n == "1" || n == "2") EXPECT_EQ(fd.substr(fd.find(' ') + 1), "/dev/null") << fd;
        else ADD_FAILURE() << "the browser holds " << fd;
    }

    // Its own session, not ours, and no child of ours: nothing left to reap.
    const auto st = statOf(*pid);
    ASSERT_TRUE(st);
    EXPECT_NE(st->session, static_cast<long>(getsid(0)));
    EXPECT_NE(st->ppid, static_cast<long>(getpid()));
    int status = 0;
    errno = 0;
    EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST_F(Processes, StartHiddenReportsWhetherTheProgramRan) {
    const fs::path notExec = dir / "plain", folder = dir / "folder", script = dir / "ok";
    writeFile(notExec, "#!/bin/sh\n", fs::perms::owner_read | fs::perms::owner_write);
    fs::create_directories(folder);
    writeFile(script, "#!/bin/sh\necho $$ > '" + (dir / "ok.pid").string() + "'\n", fs::perms::owner_all);
    writeFile(dir / "badshebang", "#!/nonexistent/interpreter\n", fs::perms::owner_all);
    const struct {
        std::string program;
        bool starts;
    } cases[] = {
        {script.string(), true},
        {notExec.string(), false},
        {folder.string(), false},
        {(dir / "missing").string(), false},
        {(dir / "badshebang").string(), false},
        {"", false},
        {std::string("/bin/true\0x", 11), false},
        {"true", false},  // a bare name is not searched for
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        EXPECT_EQ(d.startHidden(c.program, {}), c.starts);
    }
    EXPECT_FALSE(d.startHidden("/bin/true", {std::string("a\0b", 3)}));
    // Even the programs that failed left no child behind.
    int status = 0;
    errno = 0;
    EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST_F(Processes, RunCaptureCollectsBothStreamsAndTheExitStatus) {
    const struct {
        strings args;
        bool started;
        std::uint32_t exitCode;
        std::string output;
    } cases[] = {
        {{"-c", "echo out; echo err >&2; exit 3"}, true, 3, "out\nerr\n"},
        {{"-c", "exit 0"}, true, 0, ""},
        {{"-c", "read x; echo \"[$x]\""}, true, 0, "[]\n"},  // standard input is empty
        {{"-c", "kill -9 $$"}, true, 137, ""},
        {{"-c", "ls /proc/$$/fd"}, true, 0, "0\n1\n2\n"},  // besides ls's own directory handle
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        const runResult r = d.runCapture("/bin/sh", c.args);
        EXPECT_EQ(r.started, c.started);
        EXPECT_EQ(r.exitCode, c.exitCode);
        if (c.args.back().starts_with("ls")) {
            EXPECT_EQ(r.output.substr(0, 6), c.output);
            EXPECT_LE(lines(r.output).size(), 4u) << r.output;
        } else {
            EXPECT_EQ(r.output, c.output);
        }
    }
    const runResult missing = d.runCapture((dir / "missing").string(), {});
    EXPECT_FALSE(missing.started);
    EXPECT_TRUE(missing.output.empty());
    // Output beyond the bound is read and dropped: the call returns with the first MiB.
    const runResult big = d.runCapture("/bin/sh", {"-c", "head -c 3000000 /dev/zero; echo done >&2"});
    EXPECT_TRUE(big.started);
    EXPECT_EQ(big.exitCode, 0u);
    EXPECT_EQ(big.output.size(), std::size_t{1} << 20);
}

TEST_F(Processes, FilesAndEnvironment) {
    writeFile(dir / "regular", "x", fs::perms::owner_read);
    fs::create_directories(dir / "folder");
    fs::create_symlink(dir / "regular", dir / "link");
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    const struct {
        std::string path;
        bool exists;
    } files[] = {
        {(dir / "regular").string(), true},  {(dir / "link").string(), true},
        {(dir / "folder").string(), false},  {(dir / "dangling").string(), false},
        {(dir / "missing").string(), false}, {"/dev/null", false},
        {"", false},                         {(dir / "regular").string() + std::string(1, '\0'), false},
    };
    for (const auto& f : files) EXPECT_EQ(d.fileExists(f.path), f.exists) << f.path;

    setenv("TANDREL_TEST_SET", "v=1", 1);
    setenv("TANDREL_TEST_EMPTY", "", 1);
    unsetenv("TANDREL_TEST_UNSET");
    EXPECT_EQ(d.getEnv("TANDREL_TEST_SET"), "v=1");
    EXPECT_EQ(d.getEnv("TANDREL_TEST_EMPTY"), "");
    EXPECT_EQ(d.getEnv("TANDREL_TEST_UNSET"), std::nullopt);
    EXPECT_EQ(d.getEnv("tandrel_test_set"), std::nullopt);  // names are exact on Linux
    EXPECT_EQ(d.getEnv("TANDREL_TEST_SET=v"), std::nullopt);
    EXPECT_EQ(d.getEnv(std::string_view("TANDREL_TEST_SET\0x", 18)), std::nullopt);
    EXPECT_EQ(d.getEnv(""), std::nullopt);
    unsetenv("TANDREL_TEST_SET");
    unsetenv("TANDREL_TEST_EMPTY");
    EXPECT_EQ(d.systemFolder(), "");
}

}  // namespace
}  // namespace tandrel

// The process operations of the desktop seam on Linux. A started program (the browser) lives
// on its own: it runs in a session of its own, is never the agent's child for longer than an
// instant (no zombie), has its standard streams on /dev/null and inherits no descriptor of
// the agent, so a browser that outlives the agent never keeps the agent's port open.
//
// Between fork and exec only async-signal-safe calls are made: the agent has more than one
// thread (the launcher runs on its own).
#include "desktop/posix/processes.h"

#include "desktop/posix/socket_owner.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace tandrel {
namespace {

// runCapture keeps at most this much of a child's output and discards the rest, still
// reading so that the child never blocks on a full pipe.
constexpr std::size_t captureLimit = 1 << 20;

bool hasNul(const std::string& s) { return s.find('\0') != std::string::npos; }

// The argument vector, built before fork: the child must not allocate.
struct argVector {
    std::vector<std::string> strings;
    std::vector<char*> ptrs;

    argVector(const std::string& program, const std::vector<std::string>& args) {
        strings.reserve(args.size() + 1);
        strings.push_back(program);
        for (const std::string& a : args) strings.push_back(a);
        for (std::string& s : strings) ptrs.push_back(s.data());
        ptrs.push_back(nullptr);
    }
};

bool passable(const std::string& program, const std::vector<std::string>& args) {
    if (program.empty() || hasNul(program)) return false;
    for (const std::string& a : args)
        if (hasNul(a)) return false;
    return true;
}

// The highest descriptor number that may be open, for the slow way of closing them.
int descriptorLimit() {
    rlimit rl{};
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY || rl.rlim_cur > (1u << 20))
        return 1 << 20;
    return static_cast<int>(rl.rlim_cur);
}

// In the child: close every descriptor above 2 except keep (the exec report pipe, which is
// close-on-exec itself).
void closeFrom3(int keep, int limit) {
    bool done = false;
    if (keep > 3) done = syscall(SYS_close_range, 3u, static_cast<unsigned>(keep - 1), 0u) == 0;
    else done = true;
    if (done) done = syscall(SYS_close_range, static_cast<unsigned>(keep + 1), ~0u, 0u) == 0;
    if (done) return;
    for (int fd = 3; fd < limit; ++fd)
        if (fd != keep) close(fd);
}

// In the child: signal dispositions and the mask the agent set must not reach the program
// (an ignored SIGPIPE would survive exec).
void resetSignals() {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int s = 1; s < NSIG; ++s)
        if (s != SIGKILL && s != SIGSTOP) sigaction(s, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

// In the child: standard input from /dev/null, and output to out (or /dev/null when -1).
bool standardStreams(int out) {
    const int null = open("/dev/null", O_RDWR);
    if (null < 0) return false;
    const int o = out >= 0 ? out : null;
    const bool ok = dup2(null, 0) == 0 && dup2(o, 1) == 1 && dup2(o, 2) == 2;
    return ok;
}

[[noreturn]] void failExec(int report) {
    const int e = errno;
    ssize_t ignored = write(report, &e, sizeof e);
    (void)ignored;
    _exit(127);
}

// In the child: set up and exec; on failure report errno through the pipe and end.
[[noreturn]] void execChild(argVector& av, int report, int out, int limit) {
    resetSignals();
    if (!standardStreams(out)) failExec(report);
    closeFrom3(report, limit);
    execv(av.ptrs[0], av.ptrs.data());
    failExec(report);
}

// Reads the exec report: true when the program was executed (the pipe closed unwritten).
bool execSucceeded(int reportRead) {
    int e = 0;
    for (;;) {
        const ssize_t n = read(reportRead, &e, sizeof e);
        if (n < 0 && errno == EINTR) continue;
        return n == 0;
    }
}

void waitFor(pid_t pid, int* status) {
    while (waitpid(pid, status, 0) < 0 && errno == EINTR) {
    }
}

bool startDetached(const std::string& program, const std::vector<std::string>& args) {
    if (!passable(program, args)) return false;
    argVector av(program, args);
    const int limit = descriptorLimit();
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return false;
    const pid_t pid = fork();
    if (pid < 0) {
        close(report[0]);
        close(report[1]);
        return false;
    }
    if (pid == 0) {
        // A new session, then a second fork: the program is no session leader (it can never
        // take a terminal), and its parent ends at once, so it is adopted and reaped by init
        // instead of becoming the agent's zombie.
        close(report[0]);
        if (setsid() < 0) failExec(report[1]);
        const pid_t grandchild = fork();
        if (grandchild < 0) failExec(report[1]);
        if (grandchild > 0) _exit(0);
        execChild(av, report[1], -1, limit);
    }
    close(report[1]);
    int status = 0;
    waitFor(pid, &status);
    const bool ok = execSucceeded(report[0]);
    close(report[0]);
    return ok;
}

runResult runAndCapture(const std::string& program, const std::vector<std::string>& args) {
    runResult r;
    if (!passable(program, args)) return r;
    argVector av(program, args);
    const int limit = descriptorLimit();
    int report[2], out[2];
    if (pipe2(report, O_CLOEXEC) != 0) return r;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(report[0]);
        close(report[1]);
        return r;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        for (int fd : {report[0], report[1], out[0], out[1]}) close(fd);
        return r;
    }
    if (pid == 0) {
        close(report[0]);
        close(out[0]);
        execChild(av, report[1], out[1], limit);
    }
    close(report[1]);
    close(out[1]);
    char buf[4096];
    for (;;) {
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        const std::size_t room = captureLimit - std::min(captureLimit, r.output.size());
        r.output.append(buf, std::min(room, static_cast<std::size_t>(n)));
    }
    close(out[0]);
    r.started = execSucceeded(report[0]);
    close(report[0]);
    int status = 0;
    waitFor(pid, &status);
    if (!r.started) {
        r.output.clear();
        return r;
    }
    if (WIFEXITED(status)) r.exitCode = static_cast<std::uint32_t>(WEXITSTATUS(status));
    else if (WIFSIGNALED(status)) r.exitCode = 128u + static_cast<std::uint32_t>(WTERMSIG(status));
    return r;
}

}  // namespace

void bindProcesses(desktop& d) {
    bindSocketOwner(d);
    d.getEnv = [](std::string_view name) -> std::optional<std::string> {
        const std::string n(name);
        if (n.empty() || hasNul(n) || n.find('=') != std::string::npos) return std::nullopt;
        const char* v = std::getenv(n.c_str());
        if (v == nullptr) return std::nullopt;
        return std::string(v);
    };
    d.fileExists = [](const std::string& path) {
        struct stat st {};
        return !path.empty() && !hasNul(path) && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    };
    d.startHidden = startDetached;
    d.runCapture = runAndCapture;
    // No Windows system folder here: the callers that need one exist only on Windows.
    d.systemFolder = [] { return std::string(); };
}

}  // namespace tandrel

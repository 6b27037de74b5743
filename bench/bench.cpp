// The agent's benchmark client, and the native TCP echo server it uses as the floor.
//
//   tandrel-bench tcp-echo                 echo server on 127.0.0.1, prints "port N"
//   tandrel-bench run --agent PATH --ws-echo PATH.mjs --out FILE [--rounds N]
//                     [--cpu-seconds S] [--pid-file FILE] [--commit TEXT]
//   tandrel-bench load [--trips N] [--messages N]    drives an agent already running,
//                     e.g. one under valgrind --tool=callgrind
//
// One client, raw blocking sockets, drives the Linux agent over its real WebSocket and, in
// the same run, the two baselines with the same bytes: a raw TCP ping-pong against the
// native echo server and an npm "ws" echo server. Every loop is bounded in count, every
// socket read in time, and the whole run by an alarm; children are stopped by their pid.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using clk = std::chrono::steady_clock;
using std::chrono::duration;

constexpr std::uint16_t agentPort = 47831;
constexpr const char* agentHost = "127.0.0.1:47831";
constexpr const char* mvCommand = R"({"t":"mv","x":0.5,"y":0.5})";

double usSince(clk::time_point a, clk::time_point b) { return duration<double, std::micro>(b - a).count(); }
double msSince(clk::time_point a, clk::time_point b) { return duration<double, std::milli>(b - a).count(); }

[[noreturn]] void fail(const std::string& why);

// ---- children -------------------------------------------------------------------------

struct child {
    pid_t pid = -1;
    int in = -1;   // its standard input (closing it ends the echo servers)
    int out = -1;  // its standard output, when captured
    std::string name;
};

std::vector<pid_t> livePids;
std::string pidFile;

void savePids() {
    if (pidFile.empty()) return;
    std::ofstream f(pidFile, std::ios::trunc);
    for (pid_t p : livePids) f << p << "\n";
}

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

// Starts argv with a pipe on its standard input; standard output goes to a pipe when
// captured, else to /dev/null; standard error stays ours unless quiet.
child spawnChild(const std::string& name, std::vector<std::string> argv, bool captureOut, bool quiet) {
    int inPipe[2], outPipe[2] = {-1, -1};
    if (::pipe2(inPipe, O_CLOEXEC) != 0) fail("pipe");
    if (captureOut && ::pipe2(outPipe, O_CLOEXEC) != 0) fail("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, inPipe[0], 0);
    if (captureOut) posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
    else posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    if (quiet) posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    child c;
    c.name = name;
    if (::posix_spawnp(&c.pid, args[0], &fa, nullptr, args.data(), environ) != 0) fail("cannot start " + argv[0]);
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

// Reads "port N" from a child's output within the time limit.
std::uint16_t readPort(child& c) {
    std::string line;
    const auto end = clk::now() + std::chrono::seconds(15);
    while (clk::now() < end) {
        pollfd p{c.out, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char ch;
        if (::read(c.out, &ch, 1) != 1) break;
        if (ch == '\n') {
            unsigned port = 0;
            if (std::sscanf(line.c_str(), "port %u", &port) == 1 && port > 0 && port < 65536)
                return static_cast<std::uint16_t>(port);
            line.clear();
        } else {
            line += ch;
        }
    }
    fail(c.name + " did not report its port");
}

// ---- sockets --------------------------------------------------------------------------

void setTimeouts(int fd, int seconds) {
    timeval tv{seconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// A loopback connection; -1 when refused.
int dialLoopback(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) fail("socket");
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    setTimeouts(fd, 10);
    return fd;
}

void writeAll(int fd, const std::string& bytes) {
    std::size_t off = 0;
    while (off < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0) fail("write failed: " + std::string(std::strerror(errno)));
        off += static_cast<std::size_t>(n);
    }
}

// Appends what one read returns; false on end of stream or time-out.
bool readMore(int fd, std::string& buf) {
    char tmp[65536];
    const ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buf.append(tmp, static_cast<std::size_t>(n));
    return true;
}

// ---- WebSocket client framing ----------------------------------------------------------

enum : std::uint8_t { opText = 1, opBinary = 2, opClose = 8, opPing = 9, opPong = 10 };

// One masked client frame. The mask is fixed so every target receives identical bytes.
std::string clientFrame(std::uint8_t opcode, std::string_view payload) {
    static constexpr std::uint8_t mask[4] = {0x37, 0xfa, 0x21, 0x3d};
    std::string f;
    f += static_cast<char>(0x80 | opcode);
    const std::size_t n = payload.size();
    if (n < 126) {
        f += static_cast<char>(0x80 | n);
    } else if (n < 65536) {
        f += static_cast<char>(0x80 | 126);
        f += static_cast<char>(n >> 8);
        f += static_cast<char>(n & 0xff);
    } else {
        f += static_cast<char>(0x80 | 127);
        for (int i = 7; i >= 0; --i) f += static_cast<char>((static_cast<std::uint64_t>(n) >> (8 * i)) & 0xff);
    }
    for (auto m : mask) f += static_cast<char>(m);
    for (std::size_t i = 0; i < n; ++i) f += static_cast<char>(payload[i] ^ static_cast<char>(mask[i % 4]));
    return f;
}

struct frame {
    std::uint8_t opcode = 0;
    std::string payload;
};

// Takes one whole frame off the front of buf, if it holds one.
bool takeFrame(std::string& buf, frame& out) {
    if (buf.size() < 2) return false;
    const auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(buf[i]); };
    std::size_t pos = 2;
    std::uint64_t len = b(1) & 0x7f;
    if (len == 126) {
        if (buf.size() < 4) return false;
        len = (std::uint64_t{b(2)} << 8) | b(3);
        pos = 4;
    } else if (len == 127) {
        if (buf.size() < 10) return false;
        len = 0;
        for (int i = 0; i < 8; ++i) len = (len << 8) | b(2 + static_cast<std::size_t>(i));
        pos = 10;
    }
    const bool masked = b(1) & 0x80;
    if (masked) pos += 4;
    if (buf.size() < pos + len) return false;
    out.opcode = b(0) & 0x0f;
    out.payload.assign(buf, pos, len);
    if (masked)
        for (std::size_t i = 0; i < len; ++i) out.payload[i] ^= buf[pos - 4 + (i % 4)];
    buf.erase(0, pos + len);
    return true;
}

struct wsClient {
    int fd = -1;
    std::string rbuf;

    // Reads the next frame; false on end of stream or time-out.
    bool next(frame& f) {
        while (!takeFrame(rbuf, f))
            if (!readMore(fd, rbuf)) return false;
        return true;
    }
    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

std::optional<wsClient> wsConnect(std::uint16_t port, const std::string& host) {
    wsClient c;
    c.fd = dialLoopback(port);
    if (c.fd < 0) return std::nullopt;
    writeAll(c.fd, "GET / HTTP/1.1\r\nHost: " + host +
                       "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                       "Origin: http://127.0.0.1:8787\r\n\r\n");
    std::size_t end;
    while ((end = c.rbuf.find("\r\n\r\n")) == std::string::npos)
        if (!readMore(c.fd, c.rbuf)) fail("handshake: no answer");
    if (c.rbuf.compare(0, 12, "HTTP/1.1 101") != 0) fail("handshake refused: " + c.rbuf.substr(0, end));
    c.rbuf.erase(0, end + 4);
    return c;
}

// ---- status streams --------------------------------------------------------------------

struct sseClient {
    int fd = -1;
    std::string buf;  // everything received so far
    std::size_t seen = 0;

    // Opens GET /events as the agent's own page does (its Host, no Origin) and waits for
    // the answer's header.
    bool open() {
        fd = dialLoopback(agentPort);
        if (fd < 0) return false;
        writeAll(fd, std::string("GET /events HTTP/1.1\r\nHost: ") + agentHost + "\r\n\r\n");
        while (buf.find("\r\n\r\n") == std::string::npos)
            if (!readMore(fd, buf)) return false;
        if (buf.compare(0, 15, "HTTP/1.1 200 OK") != 0) return false;
        seen = buf.find("\r\n\r\n") + 4;
        return true;
    }
    // Finds "data: NAME\n\n" after what was consumed; consumes through it.
    bool take(const std::string& name) {
        const std::string ev = "data: " + name + "\n\n";
        const auto at = buf.find(ev, seen);
        if (at == std::string::npos) return false;
        seen = at + ev.size();
        return true;
    }
    bool waitFor(const std::string& name, int timeoutMs) {
        const auto end = clk::now() + std::chrono::milliseconds(timeoutMs);
        while (!take(name)) {
            if (clk::now() >= end) return false;
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0 && !readMore(fd, buf)) return false;
        }
        return true;
    }
    void drain() {
        pollfd p{fd, POLLIN, 0};
        while (::poll(&p, 1, 0) > 0 && readMore(fd, buf)) {}
    }
    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

// ---- statistics ------------------------------------------------------------------------

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

struct spread {
    double median = 0, min = 0, max = 0;
};

spread spreadOf(const std::vector<double>& v) {
    if (v.empty()) return {};
    return {percentile(v, 0.5), *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end())};
}

std::string fmt(double v, int decimals = 1) {
    char b[64];
    std::snprintf(b, sizeof b, "%.*f", decimals, v);
    return b;
}

std::string fmtSpread(const spread& s, int decimals = 1) {
    return fmt(s.median, decimals) + " (" + fmt(s.min, decimals) + " – " + fmt(s.max, decimals) + ")";
}

// ---- the agent process -----------------------------------------------------------------

struct procStat {
    long ticks = 0;           // utime + stime, clock ticks
    long long runNs = 0;      // sum of the threads' run time from schedstat
};

procStat readProcStat(pid_t pid) {
    procStat r;
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // Fields after the command name, which is in parentheses and may hold spaces.
    const auto close = all.rfind(')');
    if (close == std::string::npos) fail("cannot read /proc stat");
    std::istringstream in(all.substr(close + 2));
    std::vector<std::string> fields;
    for (std::string w; in >> w;) fields.push_back(w);
    // fields[0] is field 3 (state); utime is field 14, stime field 15.
    r.ticks = std::stol(fields.at(11)) + std::stol(fields.at(12));
    const std::string taskDir = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* d = ::opendir(taskDir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            if (e->d_name[0] == '.') continue;
            std::ifstream s(taskDir + "/" + e->d_name + "/schedstat");
            long long ns = 0;
            if (s >> ns) r.runNs += ns;
        }
        ::closedir(d);
    }
    return r;
}

long statusKb(pid_t pid, const std::string& key) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(f, line);)
        if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
    return -1;
}

struct agentProc {
    child c;
    sseClient keepAlive;  // an open status stream keeps the agent from its idle exit
    double startMs = 0;   // process start to the listener answering
};

agentProc startAgent(const std::string& path) {
    if (int fd = dialLoopback(agentPort); fd >= 0) {
        ::close(fd);
        fail("127.0.0.1:47831 is already taken: another agent is running");
    }
    agentProc a;
    const auto t0 = clk::now();
    a.c = spawnChild("agent", {path}, false, true);
    const auto end = t0 + std::chrono::seconds(10);
    for (;;) {
        if (a.keepAlive.open()) break;
        a.keepAlive.close();
        a.keepAlive.buf.clear();
        if (clk::now() > end) fail("agent did not answer within 10 s");
        int status;
        if (::waitpid(a.c.pid, &status, WNOHANG) == a.c.pid) fail("agent exited at start");
        ::usleep(100);
    }
    a.startMs = msSince(t0, clk::now());
    if (!a.keepAlive.waitFor("idle", 2000)) fail("first status event is not idle");
    return a;
}

// ---- measurements ----------------------------------------------------------------------

enum class kind { agent, wsEcho, tcpFloor, beastEcho };

struct target {
    kind k;
    std::string name;
    std::uint16_t port;
};

// The bytes of one round trip: a move command and a ping behind it.
const std::string& tripBytes() {
    static const std::string b = clientFrame(opText, mvCommand) + clientFrame(opPing, "");
    return b;
}

struct connection {
    wsClient ws;  // for the tcp floor only fd and rbuf are used
};

connection connectTarget(const target& t, sseClient* agentStream) {
    connection c;
    if (t.k == kind::tcpFloor) {
        c.ws.fd = dialLoopback(t.port);
        if (c.ws.fd < 0) fail("tcp echo refused");
        return c;
    }
    auto ws = wsConnect(t.port, t.k == kind::agent ? agentHost : "127.0.0.1:" + std::to_string(t.port));
    if (!ws) fail(t.name + " refused the connection");
    c.ws = std::move(*ws);
    if (t.k == kind::agent) {
        frame f;
        if (!c.ws.next(f) || f.opcode != opText || f.payload != "{\"t\":\"hello\"}\n") fail("agent: no hello");
        writeAll(c.ws.fd, clientFrame(opText, R"({"t":"enable"})"));
        // Commands count only once control is on: wait for the state to say so.
        if (!agentStream->waitFor("control", 2000)) fail("agent: control did not come on");
        // More than 400 ms since the last command, so the first one here is answered with
        // an activity notice: the proof that commands are carried out, not dropped.
        ::usleep(450'000);
    }
    return c;
}

// Messages that mean the agent stopped carrying out commands.
void checkAgentText(const frame& f) {
    if (f.payload.find("paused") != std::string::npos || f.payload.find("kill") != std::string::npos)
        fail("agent took control back during the run: " + f.payload);
}

// One round trip: write the bytes, wait for the reply that proves they were handled.
double roundTrip(connection& c, const target& t, long& acts) {
    const std::string& bytes = tripBytes();
    const auto t0 = clk::now();
    writeAll(c.ws.fd, bytes);
    if (t.k == kind::tcpFloor) {
        while (c.ws.rbuf.size() < bytes.size())
            if (!readMore(c.ws.fd, c.ws.rbuf)) fail("tcp echo: no answer");
        const auto t1 = clk::now();
        if (c.ws.rbuf.compare(0, bytes.size(), bytes) != 0) fail("tcp echo: wrong bytes");
        c.ws.rbuf.erase(0, bytes.size());
        return usSince(t0, t1);
    }
    frame f;
    bool echoed = t.k == kind::agent;
    for (;;) {
        if (!c.ws.next(f)) fail(t.name + ": connection lost");
        if (f.opcode == opPong) break;
        if (f.opcode != opText) fail(t.name + ": unexpected frame");
        if (t.k == kind::agent) {
            checkAgentText(f);
            ++acts;
        } else if (f.payload == mvCommand) {
            echoed = true;
        }
    }
    const auto t1 = clk::now();
    if (!echoed) fail(t.name + ": pong before the echo");
    return usSince(t0, t1);
}

struct latencyRound {
    double p50 = 0, p99 = 0;
};

latencyRound latency(const target& t, sseClient* agentStream, int trips, int warmup, long& totalActs) {
    long acts = 0;
    connection c = connectTarget(t, agentStream);
    std::vector<double> us;
    us.reserve(static_cast<std::size_t>(trips));
    for (int i = 0; i < warmup; ++i) roundTrip(c, t, acts);
    for (int i = 0; i < trips; ++i) us.push_back(roundTrip(c, t, acts));
    c.ws.close();
    if (t.k == kind::agent && acts == 0) fail("agent sent no activity notice: commands were not carried out");
    totalActs += acts;
    return {percentile(us, 0.5), percentile(us, 0.99)};
}

// Sustained one-way rate: n commands written as fast as the socket takes them while a
// reader thread consumes the replies; the clock stops at the reply that proves the last
// command was handled (the agent's pong, the echo server's n-th echo).
double throughput(const target& t, sseClient* agentStream, int n, long& acts) {
    connection c = connectTarget(t, agentStream);
    const std::string one = clientFrame(opText, mvCommand);
    std::string batch;
    constexpr int perWrite = 64;
    for (int i = 0; i < perWrite; ++i) batch += one;

    std::atomic<bool> ok{false};
    clk::time_point done{};
    long texts = 0;
    std::string why;
    std::thread reader([&] {
        frame f;
        long echoes = 0;
        while (c.ws.next(f)) {
            if (f.opcode == opText) {
                ++texts;
                if (t.k == kind::agent) {
                    if (f.payload.find("paused") != std::string::npos || f.payload.find("kill") != std::string::npos) {
                        why = "agent took control back: " + f.payload;
                        return;
                    }
                } else if (++echoes == n) {
                    done = clk::now();
                    ok = true;
                    return;
                }
            } else if (f.opcode == opPong && t.k == kind::agent) {
                done = clk::now();
                ok = true;
                return;
            }
        }
        why = "connection lost or timed out";
    });
    const auto t0 = clk::now();
    int sent = 0;
    while (sent + perWrite <= n) {
        writeAll(c.ws.fd, batch);
        sent += perWrite;
    }
    for (; sent < n; ++sent) writeAll(c.ws.fd, one);
    if (t.k == kind::agent) writeAll(c.ws.fd, clientFrame(opPing, ""));
    reader.join();
    c.ws.close();
    if (!ok) fail(t.name + " throughput: " + why);
    if (t.k == kind::agent) {
        // At least one activity notice per 400 ms proves the commands were carried out,
        // not dropped.
        if (texts == 0) fail("agent sent no activity notice: commands were not carried out");
        acts += texts;
    }
    return n / duration<double>(done - t0).count();
}

// Opens count status streams and a control session; returns the time from "enable" (or
// "disable") to the last stream receiving the new state, for each round.
std::vector<double> broadcastRounds(sseClient& keepAlive, std::vector<sseClient>& streams, wsClient& ws, int rounds) {
    std::vector<double> ms;
    for (int r = 0; r < rounds; ++r) {
        const bool on = r % 2 == 0;
        const std::string name = on ? "control" : "linked";
        for (auto& s : streams) s.drain();
        // Start at a different point of the watcher's period each round.
        ::usleep(static_cast<useconds_t>(7'000 + (r * 11'000) % 30'000));
        const auto t0 = clk::now();
        writeAll(ws.fd, clientFrame(opText, on ? R"({"t":"enable"})" : R"({"t":"disable"})"));
        std::vector<bool> got(streams.size(), false);
        std::size_t left = streams.size();
        clk::time_point last = t0;
        const auto end = t0 + std::chrono::seconds(2);
        std::vector<pollfd> fds(streams.size());
        while (left > 0 && clk::now() < end) {
            for (std::size_t i = 0; i < streams.size(); ++i) fds[i] = {streams[i].fd, POLLIN, 0};
            if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
            const auto now = clk::now();
            for (std::size_t i = 0; i < streams.size(); ++i) {
                if (!(fds[i].revents & POLLIN) || got[i]) continue;
                if (!readMore(streams[i].fd, streams[i].buf)) fail("status stream closed");
                if (streams[i].take(name)) {
                    got[i] = true;
                    --left;
                    last = now;
                }
            }
        }
        if (left > 0) fail(std::to_string(left) + " status streams missed \"" + name + "\"");
        ms.push_back(msSince(t0, last));
        if (!keepAlive.waitFor(name, 1000)) fail("keep-alive stream missed " + name);
    }
    return ms;
}

// ---- the report ------------------------------------------------------------------------

std::string firstLine(const std::string& path, const std::string& key) {
    std::ifstream f(path);
    for (std::string line; std::getline(f, line);)
        if (line.rfind(key, 0) == 0) {
            const auto colon = line.find(':');
            auto v = line.substr(colon + 1);
            v.erase(0, v.find_first_not_of(" \t"));
            return v;
        }
    return "unknown";
}

struct options {
    std::string agent, wsEcho, beastEcho, out, commit = "unknown";
    int rounds = 5;
    int cpuSeconds = 60;
    int trips = 20'000;
    int messages = 100'000;
};

options parse(int argc, char** argv) {
    options o;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        auto val = [&]() -> std::string {
            if (i + 1 >= argc) fail("missing value for " + a);
            return argv[++i];
        };
        if (a == "--agent") o.agent = val();
        else if (a == "--ws-echo") o.wsEcho = val();
        else if (a == "--beast-echo") o.beastEcho = val();
        else if (a == "--out") o.out = val();
        else if (a == "--rounds") o.rounds = std::stoi(val());
        else if (a == "--cpu-seconds") o.cpuSeconds = std::stoi(val());
        else if (a == "--trips") o.trips = std::stoi(val());
        else if (a == "--messages") o.messages = std::stoi(val());
        else if (a == "--pid-file") pidFile = val();
        else if (a == "--commit") o.commit = val();
        else fail("unknown option " + a);
    }
    if (o.agent.empty() || o.wsEcho.empty() || o.out.empty()) fail("--agent, --ws-echo and --out are required");
    if (o.rounds < 1 || o.rounds > 50 || o.cpuSeconds < 1 || o.cpuSeconds > 600 || o.trips < 100 ||
        o.trips > 1'000'000 || o.messages < 1000 || o.messages > 5'000'000)
        fail("option out of range");
    return o;
}

const char* verdict(bool met) { return met ? "met" : "**missed**"; }

std::string loadAverage() {
    std::ifstream f("/proc/loadavg");
    std::string a, b, c;
    f >> a >> b >> c;
    return a + " " + b + " " + c;
}

int runBench(const options& o) {
    const std::string loadBefore = loadAverage();
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGALRM, onAlarm);
    ::alarm(static_cast<unsigned>(1200 + 2 * o.cpuSeconds));

    std::printf("start-up: %d fresh agents\n", o.rounds);
    std::fflush(stdout);
    std::vector<double> startMs;
    for (int r = 0; r < o.rounds; ++r) {
        agentProc a = startAgent(o.agent);
        startMs.push_back(a.startMs);
        a.keepAlive.close();
        stopChild(a.c);
    }

    // One agent for the rest: memory and broadcast first, then the idle windows, then the
    // latency and throughput rounds (those grow the simulated desktop's record of inputs).
    agentProc a = startAgent(o.agent);
    const pid_t pid = a.c.pid;
    const long rssStartKb = statusKb(pid, "VmRSS");

    std::printf("64 status streams and one control session\n");
    std::fflush(stdout);
    auto wsOpt = wsConnect(agentPort, agentHost);
    if (!wsOpt) fail("agent refused the control channel");
    wsClient ws = std::move(*wsOpt);
    {
        frame f;
        if (!ws.next(f) || f.payload != "{\"t\":\"hello\"}\n") fail("agent: no hello");
    }
    if (!a.keepAlive.waitFor("linked", 1000)) fail("state did not become linked");
    std::vector<sseClient> streams(64);
    for (auto& s : streams) {
        if (!s.open()) fail("status stream refused");
        if (!s.waitFor("linked", 1000)) fail("status stream: first event is not linked");
    }
    const int broadcastCount = std::max(20, 4 * o.rounds);
    const std::vector<double> bcast = broadcastRounds(a.keepAlive, streams, ws, broadcastCount);
    const long hwm64Kb = statusKb(pid, "VmHWM");
    const long rss64Kb = statusKb(pid, "VmRSS");
    for (auto& s : streams) s.close();

    // Control is off now (the rounds end with "disable"); the session stays linked.
    const long tck = ::sysconf(_SC_CLK_TCK);
    std::printf("CPU: %d s with control off, %d s with control on\n", o.cpuSeconds, o.cpuSeconds);
    std::fflush(stdout);
    ::usleep(500'000);
    auto cpuWindow = [&](int seconds) {
        const procStat s0 = readProcStat(pid);
        const auto t0 = clk::now();
        for (int i = 0; i < seconds * 10; ++i) {
            ::usleep(100'000);
            a.keepAlive.drain();
        }
        const procStat s1 = readProcStat(pid);
        const double wall = duration<double>(clk::now() - t0).count();
        const double tickPct = 100.0 * static_cast<double>(s1.ticks - s0.ticks) / static_cast<double>(tck) / wall;
        const double nsPct = 100.0 * static_cast<double>(s1.runNs - s0.runNs) / 1e9 / wall;
        return std::pair{tickPct, nsPct};
    };
    const auto cpuOff = cpuWindow(o.cpuSeconds);
    writeAll(ws.fd, clientFrame(opText, R"({"t":"enable"})"));
    if (!a.keepAlive.waitFor("control", 1000)) fail("control did not come on");
    const auto cpuOn = cpuWindow(o.cpuSeconds);
    writeAll(ws.fd, clientFrame(opText, R"({"t":"disable"})"));
    if (!a.keepAlive.waitFor("linked", 1000)) fail("control did not go off");
    ws.close();
    if (!a.keepAlive.waitFor("idle", 1000)) fail("state did not return to idle");

    // The baselines.
    child tcpEcho = spawnChild("tcp echo", {"/proc/self/exe", "tcp-echo"}, true, false);
    // /proc/self/exe resolves in the child to the child itself: this program.
    const std::uint16_t tcpPort = readPort(tcpEcho);
    child wsEcho = spawnChild("ws echo", {"node", o.wsEcho}, true, false);
    const std::uint16_t wsPort = readPort(wsEcho);

    std::vector<target> targets = {
        {kind::agent, "agent", agentPort}, {kind::wsEcho, "ws echo", wsPort}, {kind::tcpFloor, "tcp floor", tcpPort}};
    child beastEcho;
    if (!o.beastEcho.empty()) {
        beastEcho = spawnChild("beast echo", {o.beastEcho}, true, false);
        targets.push_back({kind::beastEcho, "beast echo", readPort(beastEcho)});
    }
    std::vector<std::vector<double>> p50(targets.size()), p99(targets.size()), rate(targets.size());
    long acts = 0;
    for (int r = 0; r < o.rounds; ++r) {
        std::printf("latency round %d/%d\n", r + 1, o.rounds);
        std::fflush(stdout);
        for (std::size_t i = 0; i < targets.size(); ++i) {
            const latencyRound lr = latency(targets[i], &a.keepAlive, o.trips, o.trips / 20, acts);
            p50[i].push_back(lr.p50);
            p99[i].push_back(lr.p99);
            if (targets[i].k == kind::agent && !a.keepAlive.waitFor("idle", 1000)) fail("agent not idle after a round");
        }
    }
    for (int r = 0; r < o.rounds; ++r) {
        std::printf("throughput round %d/%d\n", r + 1, o.rounds);
        std::fflush(stdout);
        for (std::size_t i = 0; i < targets.size(); ++i) {
            if (targets[i].k == kind::tcpFloor) continue;
            rate[i].push_back(throughput(targets[i], &a.keepAlive, o.messages, acts));
            if (targets[i].k == kind::agent && !a.keepAlive.waitFor("idle", 1000)) fail("agent not idle after a round");
        }
    }
    const long hwmEndKb = statusKb(pid, "VmHWM");
    const long rssEndKb = statusKb(pid, "VmRSS");
    {
        int status;
        if (::waitpid(pid, &status, WNOHANG) == pid) fail("agent exited during the run");
    }
    stopChild(wsEcho);
    stopChild(tcpEcho);
    if (beastEcho.pid > 0) stopChild(beastEcho);
    a.keepAlive.close();
    stopChild(a.c);

    // Ratios of medians, each against the baseline measured in the same run.
    const spread aP50 = spreadOf(p50[0]), aP99 = spreadOf(p99[0]);
    const spread wP50 = spreadOf(p50[1]), wP99 = spreadOf(p99[1]);
    const spread tP50 = spreadOf(p50[2]), tP99 = spreadOf(p99[2]);
    const spread aRate = spreadOf(rate[0]), wRate = spreadOf(rate[1]);
    const spread st = spreadOf(startMs), bc = spreadOf(bcast);
    const double bcastMax = bc.max;
    const double p50VsFloor = aP50.median / tP50.median;
    const double p99VsWs = aP99.median / wP99.median;
    const double rateVsWs = aRate.median / wRate.median;

    utsname u{};
    ::uname(&u);
    char date[64];
    const std::time_t now = std::time(nullptr);
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S %Z", std::localtime(&now));

    std::ostringstream md;
    md << "# Benchmark results\n\n"
       << "Written by `bash bench/run.sh` (bench/bench.cpp); figures are medians of " << o.rounds
       << " rounds with (min – max).\n\n"
       << "## Machine\n\n"
       << "- nproc: " << std::thread::hardware_concurrency() << "\n"
       << "- CPU: " << firstLine("/proc/cpuinfo", "model name") << "\n"
       << "- kernel: " << u.sysname << " " << u.release << " " << u.machine << "\n"
       << "- date: " << date << "\n"
       << "- load average (1, 5, 15 min) at the start: " << loadBefore << "; at the end: " << loadAverage()
       << " (other work on the machine shows here: figures taken under load are noisier)\n"
       << "- agent: " << o.agent << " (commit " << o.commit << ")\n\n"
       << "## Round trip (µs): one mv command and a ping behind it, until the pong\n\n"
       << "Baselines get the same bytes: the TCP floor echoes them, the ws echo server echoes "
          "the text message and answers the ping. " << o.trips << " round trips per round after "
       << o.trips / 20 << " warm-up trips, one connection per round.\n\n"
       << "| target | p50 | p99 |\n|---|---|---|\n"
       << "| agent | " << fmtSpread(aP50) << " | " << fmtSpread(aP99) << " |\n"
       << "| ws echo (npm ws) | " << fmtSpread(wP50) << " | " << fmtSpread(wP99) << " |\n"
       << "| TCP floor (native echo) | " << fmtSpread(tP50) << " | " << fmtSpread(tP99) << " |\n";
    if (targets.size() > 3)
        md << "| Beast echo (bench/beast_echo.cpp, for reference) | " << fmtSpread(spreadOf(p50[3])) << " | "
           << fmtSpread(spreadOf(p99[3])) << " |\n";
    md << "\n"
       << "## Throughput (messages/s): " << o.messages
       << " mv commands back to back, until the reply that proves the last was handled\n\n"
       << "| target | rate |\n|---|---|\n"
       << "| agent (until the pong after the last command) | " << fmtSpread(aRate, 0) << " |\n"
       << "| ws echo (until the last echo) | " << fmtSpread(wRate, 0) << " |\n";
    if (targets.size() > 3)
        md << "| Beast echo (until the last echo, for reference) | " << fmtSpread(spreadOf(rate[3]), 0) << " |\n";
    md << "\n"
       << "## Agent\n\n"
       << "| figure | value |\n|---|---|\n"
       << "| process start to the listener answering GET /events (ms) | " << fmtSpread(st, 2) << " |\n"
       << "| enable/disable to all 64 status streams notified (ms), " << bcast.size() << " rounds | "
       << fmtSpread(bc, 1) << " |\n"
       << "| CPU over " << o.cpuSeconds << " s, control off (session linked, one status stream): utime+stime | "
       << fmt(cpuOff.first, 3) << " % (schedstat " << fmt(cpuOff.second, 4) << " %) |\n"
       << "| CPU over " << o.cpuSeconds << " s, control on, no commands: utime+stime | " << fmt(cpuOn.first, 3)
       << " % (schedstat " << fmt(cpuOn.second, 4) << " %) |\n"
       << "| VmRSS at start (KiB) | " << rssStartKb << " |\n"
       << "| VmHWM with one control session and 64 status streams (KiB) | " << hwm64Kb << " (VmRSS " << rss64Kb
       << ") |\n"
       << "| VmHWM / VmRSS after the latency and throughput rounds (KiB) | " << hwmEndKb << " / " << rssEndKb
       << " |\n\n"
       << "CPU percentages are of one core; utime+stime has a resolution of 1/" << tck
       << " s, the schedstat figure sums the threads' run time in ns.\n\n"
       << "## Targets (ratios of medians from this run)\n\n"
       << "| target | measured | verdict |\n|---|---|---|\n"
       << "| round-trip p50 ≤ 1.25 × TCP floor p50 | " << fmt(p50VsFloor, 2) << " × | "
       << verdict(p50VsFloor <= 1.25) << " |\n"
       << "| round-trip p99 ≤ 0.7 × ws echo p99 | " << fmt(p99VsWs, 2) << " × | " << verdict(p99VsWs <= 0.7)
       << " |\n"
       << "| throughput ≥ 3 × ws echo | " << fmt(rateVsWs, 2) << " × | " << verdict(rateVsWs >= 3.0) << " |\n"
       << "| idle CPU with control off < 0.1 % | " << fmt(cpuOff.first, 3) << " % | "
       << verdict(cpuOff.first < 0.1) << " |\n"
       << "| all 64 streams notified within 30 ms + 10 ms (worst round) | " << fmt(bcastMax, 1) << " ms | "
       << verdict(bcastMax <= 40.0) << " |\n\n"
       << "Other ratios: agent p50 / ws echo p50 = " << fmt(aP50.median / wP50.median, 2)
       << " ×; agent p99 / TCP floor p99 = " << fmt(aP99.median / tP99.median, 2) << " ×";
    if (targets.size() > 3)
        md << "; Beast echo p50 / TCP floor p50 = " << fmt(spreadOf(p50[3]).median / tP50.median, 2)
           << " ×; agent p50 / Beast echo p50 = " << fmt(aP50.median / spreadOf(p50[3]).median, 2) << " ×";
    md << ".\n";

    std::ofstream out(o.out, std::ios::trunc);
    out << md.str();
    out.close();
    std::fputs(md.str().c_str(), stdout);
    return 0;
}

// Drives an agent that is already running (under a profiler, say): round trips, then
// back-to-back commands, on one session.
int loadAgent(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    int trips = 2000, messages = 20000;
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--trips") trips = std::stoi(argv[i + 1]);
        else if (a == "--messages") messages = std::stoi(argv[i + 1]);
        else fail("unknown option " + a);
    }
    sseClient keepAlive;
    for (int i = 0; !keepAlive.open(); ++i) {
        if (i > 600) fail("no agent answers on 127.0.0.1:47831");
        keepAlive.close();
        keepAlive.buf.clear();
        ::usleep(100'000);
    }
    const target agentTarget{kind::agent, "agent", agentPort};
    long acts = 0;
    const latencyRound lr = latency(agentTarget, &keepAlive, trips, 0, acts);
    std::printf("round trip p50 %.1f us p99 %.1f us\n", lr.p50, lr.p99);
    if (!keepAlive.waitFor("idle", 5000)) fail("agent not idle");
    std::printf("throughput %.0f messages/s\n", throughput(agentTarget, &keepAlive, messages, acts));
    return 0;
}

// ---- the native echo server -----------------------------------------------------------

int tcpEchoServer() {
    std::signal(SIGPIPE, SIG_IGN);
    int lfd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (lfd < 0 || ::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(lfd, 16) != 0 ||
        ::getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return 1;
    std::printf("port %u\n", ntohs(a.sin_port));
    std::fflush(stdout);
    // Ends with the benchmark: when its standard input closes.
    std::thread([] {
        char c;
        while (::read(0, &c, 1) > 0) {}
        ::_exit(0);
    }).detach();
    for (;;) {
        const int fd = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::thread([fd] {
            char buf[65536];
            for (;;) {
                const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0) break;
                ssize_t off = 0;
                while (off < n) {
                    const ssize_t w = ::send(fd, buf + off, static_cast<std::size_t>(n - off), MSG_NOSIGNAL);
                    if (w <= 0) break;
                    off += w;
                }
                if (off < n) break;
            }
            ::close(fd);
        }).detach();
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "tcp-echo") return tcpEchoServer();
    if (mode == "run") return runBench(parse(argc, argv));
    if (mode == "load") return loadAgent(argc, argv);
    std::fprintf(stderr,
                 "usage: %s tcp-echo\n       %s run --agent PATH --ws-echo PATH.mjs --out FILE [--rounds N] "
                 "[--cpu-seconds S] [--trips N] [--messages N] [--pid-file FILE] [--commit TEXT]\n"
                 "       %s load [--trips N] [--messages N]   (against an agent already running)\n",
                 argv[0], argv[0], argv[0]);
    return 2;
}

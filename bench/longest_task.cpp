#include "longest_task.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "client.h"
#include "common.h"
#include "measure.h"

namespace bench {
namespace {

struct taskCase {
    std::string name;
    std::vector<std::string> messages;  // sent in one write, in this order
    bool endsSession = false;           // the last message is malformed: the agent drops the page
};

std::vector<std::string> times(int n, const std::vector<std::string>& each) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.insert(out.end(), each.begin(), each.end());
    return out;
}

std::string comboOf(int keys) {
    static const char* const names[] = {"ShiftLeft", "KeyA", "KeyB", "KeyC", "Digit1", "F5", "ArrowUp", "Space"};
    std::string m = R"({"t":"combo","keys":[)";
    for (int i = 0; i < keys; ++i) m += std::string(i ? "," : "") + "\"" + names[i % 8] + "\"";
    return m + "]}";
}

std::vector<taskCase> cases() {
    std::vector<std::string> moves;
    for (int i = 0; i < 5000; ++i) {
        char m[64];
        std::snprintf(m, sizeof m, R"({"t":"mv","x":%.4f,"y":%.4f})", (i % 97) / 97.0, (i % 89) / 89.0);
        moves.push_back(m);
    }
    std::string text;
    while (text.size() < 2000) text += "h\\u00e9llo \\u03a9 \\u4e00 \\ud83d\\ude00 <&> ";
    const std::string pad(1 << 20, 'x');
    return {
        {"nothing (start-up, hello, enable)", {}},
        {"mv x5000", moves},
        {"btn down and up x1000", times(1000, {R"({"t":"btn","x":0.5,"y":0.5,"b":0,"down":true})",
                                               R"({"t":"btn","x":0.5,"y":0.5,"b":0,"down":false})"})},
        {"wheel x1000", times(1000, {R"({"t":"wheel","dx":-120,"dy":240})"})},
        {"key down and up x1000", times(1000, {R"({"t":"key","code":"KeyA","down":true})",
                                               R"({"t":"key","code":"KeyA","down":false})"})},
        {"combo of 3 keys x300", times(300, {comboOf(3)})},
        {"combo of 32 keys x50", times(50, {comboOf(32)})},
        {"combo of 30,000 keys (refused) x3", times(3, {comboOf(30000)})},
        {"combo of ControlLeft and 200,000 keys (refused) x1", {comboOf(200000).insert(21, "\"ControlLeft\",")}},
        {"text of 600 characters, five scripts x5", times(5, {R"({"t":"text","s":")" + text + "\"}"})},
        {"wins x200", times(200, {R"({"t":"wins"})"})},
        {"focus x200", times(200, {R"({"t":"focus","h":66})"})},
        {"gather x20", times(20, {R"({"t":"gather"})"})},
        // What the fuzzers' corpora hold beyond the commands above.
        {"edge values and sas x100",
         times(100, {R"({"t":"wheel","dx":9223372036854775807,"dy":-9223372036854775808})",
                     R"({"t":"focus","h":18446744073709551615})", R"({"t":"combo","keys":[null,"KeyB","Pause"]})",
                     R"({"t":"sas"})"})},
        {"one message of 1 MiB x3", times(3, {R"({"t":"mv","pad":")" + pad + "\"}"})},
        {"a message that is not a command", {"null"}, true},
        {"a command without its fields", {R"({"t":"mv","b":1.5})"}, true},
        {"JSON nested 100,000 deep", {std::string(100000, '[')}, true},
        {"a text frame that is not UTF-8", {"{\"t\":\"text\",\"s\":\"\xff\xfe\"}"}, true},
        {"a message of 16 MiB", {R"({"t":"mv","pad":")" + std::string((16 << 20) - 32, 'x') + "\"}"}, true},
    };
}

const std::string quitRequest = "POST /quit HTTP/1.1\r\nHost: 127.0.0.1:47831\r\nOrigin: http://127.0.0.1:47831\r\n"
                                "Sec-Fetch-Site: same-origin\r\nContent-Length: 0\r\n\r\n";

// The agent's last words: "... The longest that one task held the agent's thread: 1.234 ms".
double longestFrom(const std::string& log) {
    std::ifstream f(log);
    std::string line;
    double ms = -1;
    static const std::string key = "The longest that one task held the agent's thread: ";
    while (std::getline(f, line))
        if (const auto at = line.find(key); at != std::string::npos) ms = std::stod(line.substr(at + key.size()));
    return ms;
}

double oneCase(const std::string& agent, bool realDesktop, const taskCase& c, const std::string& log) {
    agentProc a = startAgent(agent, realDesktop, {"-debug"}, log);
    auto ws = wsConnect(agentPort, agentHost);
    if (!ws) fail("agent refused the control channel");
    frame f;
    if (!ws->next(f) || f.payload != "{\"t\":\"hello\"}\n") fail("agent: no hello");
    writeAll(ws->fd, clientFrame(opText, R"({"t":"enable"})"));
    if (!a.keepAlive.waitFor("control", 2000)) fail("control did not come on");
    std::string bytes;
    for (const std::string& m : c.messages) bytes += clientFrame(opText, m);
    // The pong comes once the desktop has carried out what came before it.
    if (!c.endsSession) bytes += clientFrame(opPing, "");
    writeAll(ws->fd, bytes);
    bool closed = true;
    while (ws->next(f))
        if (f.opcode == opPong || f.opcode == opClose) {
            closed = f.opcode == opClose;
            break;
        }
    if (closed != c.endsSession) fail(c.name + (c.endsSession ? ": the session went on" : ": no pong"));
    const int q = dialLoopback(agentPort);
    if (q < 0) fail("agent gone before /quit");
    writeAll(q, quitRequest);
    // Its end is awaited, not taken: stopChild reaps it.
    siginfo_t ended{};
    for (int i = 0; i < 500; ++i) {
        ended.si_pid = 0;
        if (::waitid(P_PID, static_cast<id_t>(a.c.pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid != 0)
            break;
        ::usleep(10'000);
    }
    ::close(q);
    ws->close();
    a.keepAlive.close();
    stopChild(a.c);
    const double ms = longestFrom(log);
    if (ms < 0) fail(c.name + ": the agent logged no longest task");
    return ms;
}

}  // namespace

std::vector<taskFigure> longestTasks(const std::string& agent, bool realDesktop) {
    const std::string log = "/tmp/tandrel-bench-agent-" + std::to_string(::getpid()) + ".log";
    std::vector<taskFigure> out;
    for (const taskCase& c : cases()) {
        std::printf("longest task: %s\n", c.name.c_str());
        std::fflush(stdout);
        out.push_back({c.name, oneCase(agent, realDesktop, c, log)});
    }
    ::unlink(log.c_str());
    return out;
}

}  // namespace bench

// The entry point: the policy mode, or the agent on 127.0.0.1:47831.
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

#include "core/server.h"
#include "desktop/launcher.h"
#include "endpoint/agent.h"
#include "endpoint/cli.h"
#include "endpoint/handler_report.h"
#include "endpoint/http_rules.h"
#include "endpoint/listener.h"
#include "endpoint/log.h"
#include "endpoint/peer_check.h"
#include "endpoint/program.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

#include "desktop/utf.h"
#include "desktop/win32/guardian.h"
#endif

namespace tandrel {
namespace {

bool debugOn = false;

[[noreturn]] void endProcess(int status) {
    if (debugOn) logLine(longestTaskLine());
    std::fflush(stderr);
    // No orderly shutdown: connections and tasks simply stop, as the page expects.
    std::_Exit(status);
}

int run(const std::string& program, const std::vector<std::string>& args) {
    const options opts = parseCommandLine(args);
    if (opts.help) {
        std::fputs(usageText(program).c_str(), stderr);
        return 0;
    }
    if (!opts.error.empty()) {
        std::fputs((opts.error + "\n" + usageText(program)).c_str(), stderr);
        return 2;
    }
    if (opts.enableSAS) return runPolicyMode();
    debugOn = opts.debug;

    // Before the port is bound: an agent without a desktop must not look like a running one.
    desktop* opened = openDesktop();
    if (!opened) return 1;
    desktop& d = *opened;

    boost::asio::io_context ioc(1);
    std::string err;
    auto listener = openListener(ioc.get_executor(),
                                 {boost::asio::ip::make_address_v4("127.0.0.1"), 47831}, err);
    if (!listener) {
        // Another agent of this user owns the port: show its page and leave it alone. A
        // program of another user there would get the helper's keystrokes through its page.
        if (!portHeldByAgentUser(d, ioc, {boost::asio::ip::make_address_v4("127.0.0.1"), 47831})) {
            logLine("127.0.0.1:47831 is taken by a program of another user; not opening it");
            return 1;
        }
        openWindow(d, pageAddress);
        return 0;
    }

    static server s(d);
    static agent a{s, ioc.get_executor(), [](int status) { endProcess(status); }};
    startAgent(a, std::move(*listener));
    startBeside(a);
    if (debugOn) reportLongTasks(ioc.get_executor());
#ifndef _WIN32
    // A logout (SIGHUP, SIGTERM) or Ctrl+C ends the agent as /quit does, releases first.
    boost::asio::signal_set ends(ioc, SIGTERM, SIGHUP, SIGINT);
    ends.async_wait([](const boost::system::error_code& ec, int) {
        if (!ec) exitAgent(a, 0);
    });
#endif
    // The launcher only starts a process; it touches no agent state.
    std::thread([&d] { openWindow(d, pageAddress); }).detach();
    logLine(std::string("Tandrel agent running at ") + std::string(pageAddress));
    ioc.run();
    return 0;
}

}  // namespace
}  // namespace tandrel

#ifdef _WIN32
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    // The agent's own guardian, started by it: no command line of its own.
    if (const auto status = tandrel::win32::guardianMode()) return *status;
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::vector<std::string> args;
    std::string program = "tandrel-agent.exe";
    for (int i = 0; argv && i < argc; ++i) {
        const std::u16string unit(argv[i], argv[i] + std::wcslen(argv[i]));
        if (i == 0) program = tandrel::utf16ToUtf8(unit);
        else args.push_back(tandrel::utf16ToUtf8(unit));
    }
    if (argv) LocalFree(argv);
    return tandrel::run(program, args);
}
#else
int main(int argc, char** argv) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return tandrel::run(argc > 0 ? argv[0] : "tandrel-agent", args);
}
#endif

// The Windows agent: the Win32 desktop, made DPI-aware before anything else runs, and its
// guardian watched on the agent's io_context.
#include <boost/asio/windows/object_handle.hpp>
#include <memory>

#include "desktop/sas.h"
#include "desktop/win32/guardian.h"
#include "endpoint/agent.h"
#include "endpoint/log.h"
#include "endpoint/program.h"

namespace tandrel {
namespace {

// During static initialisation, so every size and position the agent sees is in physical
// pixels.
[[maybe_unused]] const bool dpiAware = [] {
    systemDesktop().setProcessDPIAware();
    return true;
}();

}  // namespace

desktop* openDesktop() { return &systemDesktop(); }

int runPolicyMode() { return policyMode(systemDesktop()); }

// Before the launcher's thread and any child process: only the guardian inherits its pipe.
void startBeside(agent& a) {
    win32::startGuardian();
    win32::superviseGuardian({
        // The system's own wait thread watches the handle and posts its end to the
        // io_context: the io thread never blocks on it.
        [ex = a.ex](HANDLE process, std::function<void()> ended) {
            auto handle = std::make_shared<boost::asio::windows::object_handle>(ex);
            boost::system::error_code taken;
            handle->assign(process, taken);
            if (taken) {
                CloseHandle(process);
                return;
            }
            handle->async_wait([handle, ended = std::move(ended)](const boost::system::error_code& ec) {
                if (!ec) ended();
            });
        },
        [](const char* line) { logLine(line); },
    });
}

}  // namespace tandrel

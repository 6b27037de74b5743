// desktopprobe: asks the agent's own Win32 binding of the desktop seam (linked from the
// windows build) about the paths given, one answer a line.
//
//   desktopprobe fileExists PATH...      prints "1" or "0" for each PATH
// Exit status 2 for a usage error.
#include <cstdio>
#include <string>

#include "desktop/desktop.h"
#include "desktop/utf.h"

int wmain(int argc, wchar_t** argv) {
    if (argc < 2 || std::wstring(argv[1]) != L"fileExists") {
        std::fprintf(stderr, "usage: desktopprobe fileExists PATH...\n");
        return 2;
    }
    tandrel::desktop& d = tandrel::systemDesktop();
    for (int i = 2; i < argc; ++i) {
        const std::wstring w(argv[i]);
        const std::string path = tandrel::utf16ToUtf8(std::u16string(w.begin(), w.end()));
        std::printf("%d\n", d.fileExists(path) ? 1 : 0);
    }
    return 0;
}

/* fakebrowser: stands in for a browser. It appends one JSON line describing how it was
 * started to a file named after itself (its own path + ".log") and exits at once:
 *   {"exe":"...","cmd":"...","args":[...],"flags":STARTUPINFO.dwFlags,"show":wShowWindow}
 * Copies of it are placed where the agent looks for Edge and Chrome. */
#include "common.c"

#include <shellapi.h>

int WINAPI wWinMain(HINSTANCE inst, HINSTANCE prev, LPWSTR cmdLine, int show) {
    (void)inst, (void)prev, (void)cmdLine, (void)show;
    WCHAR self[MAX_PATH], logPath[MAX_PATH + 8];
    DWORD n = GetModuleFileNameW(NULL, self, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return 3;
    swprintf(logPath, MAX_PATH + 8, L"%ls.log", self);

    STARTUPINFOW si;
    ZeroMemory(&si, sizeof si);
    si.cb = sizeof si;
    GetStartupInfoW(&si);

    int argc = 0;
    WCHAR** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    sbuf b = {0};
    sbStr(&b, "{\"exe\":");
    sbJsonZ(&b, self);
    sbStr(&b, ",\"cmd\":");
    sbJsonZ(&b, GetCommandLineW());
    sbStr(&b, ",\"args\":[");
    for (int i = 1; argv && i < argc; i++) {
        if (i > 1) sbStr(&b, ",");
        sbJsonZ(&b, argv[i]);
    }
    sbf(&b, "],\"flags\":%lu,\"show\":%u}\n", si.dwFlags, (unsigned)si.wShowWindow);

    HANDLE f = CreateFileW(logPath, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, NULL);
    if (f == INVALID_HANDLE_VALUE) return 4;
    DWORD done = 0;
    WriteFile(f, b.p, (DWORD)b.n, &done, NULL);
    CloseHandle(f);
    return 0;
}

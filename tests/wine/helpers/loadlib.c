/* loadlib: tries to load a library the way the agent does and reports the outcome with
 * the system's own description of a failure, trailing white space removed:
 *   loadlib NAME  ->  {"ok":false,"code":126,"text":"..."}  or  {"ok":true}
 * Run it with the agent's environment (WINEDLLOVERRIDES included) to know what the agent
 * should have said. */
#include "common.c"

int wmain(int argc, WCHAR** argv) {
    outInit();
    if (argc < 2) {
        outLine("{\"error\":\"usage: loadlib NAME\"}");
        return 2;
    }
    HMODULE m = LoadLibraryW(argv[1]);
    if (m) {
        outLine("{\"ok\":true}");
        return 0;
    }
    DWORD code = GetLastError();
    WCHAR text[1024];
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, code, 0, text, 1024, NULL);
    while (n > 0 && (text[n - 1] == L'\r' || text[n - 1] == L'\n' || text[n - 1] == L' ' || text[n - 1] == L'\t')) n--;
    sbuf b = {0};
    sbf(&b, "{\"ok\":false,\"code\":%lu,\"text\":", code);
    sbJsonW(&b, text, (int)n);
    sbStr(&b, "}");
    outLine("%s", b.p);
    return 1;
}

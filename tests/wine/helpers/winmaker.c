/* winmaker: opens top-level windows on request and reports on them, so a test can set
 * a scene of windows and check what the agent lists, moves and raises.
 *
 * Standard input commands, each answered by one JSON line:
 *   new STYLE EXSTYLE X Y W H SHOW [TITLEHEX]
 *         creates a window (styles in hex or decimal, SHOW a ShowWindow code; the title is
 *         UTF-16 units as four hex digits each, so lone surrogates can be made)
 *         -> {"h":HANDLE}
 *   rect H      -> {"h":H,"l":..,"t":..,"r":..,"b":..,"iconic":bool,"visible":bool}
 *   title H     -> {"h":H,"title":"..."}                (GetWindowTextW, as the helper reads it)
 *   fg          -> {"fg":HANDLE}                     (GetForegroundWindow)
 *   order       -> {"order":[H,...]}                  (this helper's windows, EnumWindows order)
 *   destroy H   -> {"destroyed":H}
 * "ready" is printed at start. The windows live on this helper's main thread, which also
 * carries out the commands. */
#include "common.c"

#define MAXWIN 256
static HWND made[MAXWIN];
static int madeCount;

static int isMine(HWND h) {
    for (int i = 0; i < madeCount; i++)
        if (made[i] == h) return 1;
    return 0;
}

static BOOL CALLBACK collect(HWND h, LPARAM lp) {
    sbuf* b = (sbuf*)lp;
    if (isMine(h)) sbf(b, "%s%llu", b->p[b->n - 1] == '[' ? "" : ",", (unsigned long long)(ULONG_PTR)h);
    return TRUE;
}

static HWND handleArg(const char** p) { return (HWND)(ULONG_PTR)(unsigned long long)numArg(p); }

static void command(const char* line) {
    const char* p = line;
    if (strncmp(p, "new ", 4) == 0) {
        p += 4;
        DWORD style = (DWORD)numArg(&p);
        DWORD ex = (DWORD)numArg(&p);
        int x = (int)numArg(&p), y = (int)numArg(&p), w = (int)numArg(&p), h = (int)numArg(&p);
        int show = (int)numArg(&p);
        WCHAR title[1024];
        hexUnits(p, title, 1024);
        HWND win = CreateWindowExW(ex, L"TandrelTestWindow", title, style, x, y, w, h, NULL, NULL,
                                   GetModuleHandleW(NULL), NULL);
        if (!win) {
            outLine("{\"error\":\"CreateWindowEx failed\",\"code\":%lu}", GetLastError());
            return;
        }
        if (madeCount < MAXWIN) made[madeCount++] = win;
        ShowWindow(win, show);
        outLine("{\"h\":%llu}", (unsigned long long)(ULONG_PTR)win);
    } else if (strncmp(p, "rect ", 5) == 0) {
        p += 5;
        HWND h = handleArg(&p);
        RECT r = {0, 0, 0, 0};
        BOOL ok = GetWindowRect(h, &r);
        outLine("{\"h\":%llu,\"ok\":%s,\"l\":%ld,\"t\":%ld,\"r\":%ld,\"b\":%ld,\"iconic\":%s,\"visible\":%s}",
                (unsigned long long)(ULONG_PTR)h, ok ? "true" : "false", r.left, r.top, r.right, r.bottom,
                IsIconic(h) ? "true" : "false", IsWindowVisible(h) ? "true" : "false");
    } else if (strncmp(p, "title ", 6) == 0) {
        p += 6;
        HWND h = handleArg(&p);
        WCHAR t[1024];
        int n = GetWindowTextW(h, t, 1024);
        sbuf b = {0};
        sbf(&b, "{\"h\":%llu,\"title\":", (unsigned long long)(ULONG_PTR)h);
        sbJsonW(&b, t, n);
        sbStr(&b, "}");
        outLine("%s", b.p);
        free(b.p);
    } else if (strcmp(p, "fg") == 0) {
        outLine("{\"fg\":%llu}", (unsigned long long)(ULONG_PTR)GetForegroundWindow());
    } else if (strcmp(p, "order") == 0) {
        sbuf b = {0};
        sbStr(&b, "{\"order\":[");
        EnumWindows(collect, (LPARAM)&b);
        sbStr(&b, "]}");
        outLine("%s", b.p);
        free(b.p);
    } else if (strncmp(p, "destroy ", 8) == 0) {
        p += 8;
        HWND h = handleArg(&p);
        DestroyWindow(h);
        outLine("{\"destroyed\":%llu}", (unsigned long long)(ULONG_PTR)h);
    } else {
        outLine("{\"error\":\"unknown command\"}");
    }
}

int wmain(void) {
    SetProcessDPIAware();
    outInit();
    WNDCLASSW wc = {0};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(NULL);
    wc.hCursor = LoadCursorW(NULL, (LPCWSTR)IDC_ARROW);
    wc.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
    wc.lpszClassName = L"TandrelTestWindow";
    RegisterClassW(&wc);
    startStdinPump();
    outLine("{\"ready\":true}");

    return runCommandLoop(command);
}

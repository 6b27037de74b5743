/* hooklog: observes what reaches the Windows input stream.
 *
 * Installs low-level keyboard and mouse hooks and writes one JSON line per event:
 *   {"k":"key","msg":256,"vk":65,"scan":30,"flags":16,"inj":true,"ext":false,"up":false}
 *   {"k":"mouse","msg":512,"x":959,"y":539,"wheel":0,"flags":1,"inj":true}
 * "wheel" is the signed high word of mouseData (wheel amount, or the X button number).
 *
 * It also opens a borderless, untitled window over the whole primary screen. Wine learns
 * of X pointer motion only while the pointer is over one of its windows, so without it a
 * local `xdotool mousemove` would not reach GetCursorPos in other Wine processes.
 *
 * While a low-level mouse hook is installed, Wine does not warp the X pointer for injected
 * moves and soon reports the old position again; so for every injected move the hook puts
 * the cursor where the event says, which is what Windows itself would do.
 *
 * Standard input commands (answers are one line each):
 *   map VK      -> {"map":VK,"scan":MapVirtualKeyW(VK,0)}
 *   cursor      -> {"cursor":[x,y]}
 *   keystate VK -> {"keystate":VK,"down":bool}   (GetAsyncKeyState bit 15)
 *   mark TEXT   -> {"mark":"TEXT"}               (a separator in the event stream)
 * "ready" is printed once the hooks and the window are in place. */
#include "common.c"

static LRESULT CALLBACK keyHook(int code, WPARAM wp, LPARAM lp) {
    if (code == HC_ACTION) {
        const KBDLLHOOKSTRUCT* k = (const KBDLLHOOKSTRUCT*)lp;
        outLine("{\"k\":\"key\",\"msg\":%u,\"vk\":%lu,\"scan\":%lu,\"flags\":%lu,\"inj\":%s,\"ext\":%s,\"up\":%s}",
                (unsigned)wp, k->vkCode, k->scanCode, k->flags, (k->flags & LLKHF_INJECTED) ? "true" : "false",
                (k->flags & LLKHF_EXTENDED) ? "true" : "false", (k->flags & LLKHF_UP) ? "true" : "false");
    }
    return CallNextHookEx(NULL, code, wp, lp);
}

static LRESULT CALLBACK mouseHook(int code, WPARAM wp, LPARAM lp) {
    if (code == HC_ACTION) {
        const MSLLHOOKSTRUCT* m = (const MSLLHOOKSTRUCT*)lp;
        int injected = (m->flags & LLMHF_INJECTED) != 0;
        outLine("{\"k\":\"mouse\",\"msg\":%u,\"x\":%ld,\"y\":%ld,\"wheel\":%d,\"flags\":%lu,\"inj\":%s}", (unsigned)wp,
                m->pt.x, m->pt.y, (int)(short)HIWORD(m->mouseData), m->flags, injected ? "true" : "false");
        if (injected && wp == WM_MOUSEMOVE) SetCursorPos(m->pt.x, m->pt.y);
    }
    return CallNextHookEx(NULL, code, wp, lp);
}

static void command(const char* line) {
    const char* p = line;
    if (strncmp(p, "map ", 4) == 0) {
        p += 4;
        unsigned vk = (unsigned)numArg(&p);
        outLine("{\"map\":%u,\"scan\":%u}", vk, MapVirtualKeyW(vk, 0) & 0xFFFF);
    } else if (strcmp(p, "cursor") == 0) {
        POINT pt = {0, 0};
        GetCursorPos(&pt);
        outLine("{\"cursor\":[%ld,%ld]}", pt.x, pt.y);
    } else if (strncmp(p, "keystate ", 9) == 0) {
        p += 9;
        int vk = (int)numArg(&p);
        outLine("{\"keystate\":%d,\"down\":%s}", vk, (GetAsyncKeyState(vk) & 0x8000) ? "true" : "false");
    } else if (strncmp(p, "mark ", 5) == 0) {
        sbuf b = {0};
        sbStr(&b, "{\"mark\":\"");
        for (p += 5; *p; p++)
            if (*p != '"' && *p != '\\' && (unsigned char)*p >= 0x20) sbPut(&b, p, 1);
        sbStr(&b, "\"}");
        outLine("%s", b.p);
        free(b.p);
    } else {
        outLine("{\"error\":\"unknown command\"}");
    }
}

int wmain(void) {
    SetProcessDPIAware();
    outInit();
    HINSTANCE inst = GetModuleHandleW(NULL);

    WNDCLASSW wc = {0};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = inst;
    wc.hCursor = LoadCursorW(NULL, (LPCWSTR)IDC_ARROW);
    wc.hbrBackground = (HBRUSH)GetStockObject(BLACK_BRUSH);
    wc.lpszClassName = L"TandrelTestBackdrop";
    RegisterClassW(&wc);
    /* Untitled on purpose: the agent's window list leaves it out. */
    HWND backdrop = CreateWindowExW(WS_EX_NOACTIVATE, wc.lpszClassName, L"", WS_POPUP, 0, 0,
                                    GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), NULL, NULL,
                                    inst, NULL);
    ShowWindow(backdrop, SW_SHOWNOACTIVATE);
    UpdateWindow(backdrop);

    HHOOK kh = SetWindowsHookExW(WH_KEYBOARD_LL, keyHook, inst, 0);
    HHOOK mh = SetWindowsHookExW(WH_MOUSE_LL, mouseHook, inst, 0);
    if (!kh || !mh) {
        outLine("{\"error\":\"SetWindowsHookEx failed\",\"code\":%lu}", GetLastError());
        return 1;
    }
    startStdinPump();
    outLine("{\"ready\":true,\"backdrop\":%llu}", (unsigned long long)(ULONG_PTR)backdrop);

    return runCommandLoop(command);
}

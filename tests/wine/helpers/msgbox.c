/* msgbox: waits for a message box (window class "#32770"), reports its caption and text,
 * and presses its OK button.
 *
 *   msgbox TIMEOUT_MS [CAPTION]
 * Prints {"caption":"...","text":"..."} then {"clicked":true} and exits 0, or
 * {"error":"timeout"} and exits 1 when no box appears in time. */
#include "common.c"

int wmain(int argc, WCHAR** argv) {
    outInit();
    DWORD timeout = argc > 1 ? wcstoul(argv[1], NULL, 0) : 10000;
    const WCHAR* caption = argc > 2 ? argv[2] : NULL;
    DWORD start = GetTickCount();
    HWND box = NULL, text = NULL;
    while (GetTickCount() - start < timeout) {
        box = FindWindowW(L"#32770", caption);
        /* The box is created before its controls: wait for the text and the button. */
        if (box && IsWindowVisible(box) && (text = GetDlgItem(box, 0xFFFF)) && GetDlgItem(box, IDOK)) break;
        box = NULL;
        Sleep(50);
    }
    if (!box) {
        outLine("{\"error\":\"timeout\"}");
        return 1;
    }
    WCHAR cap[512], body[4096];
    int capLen = GetWindowTextW(box, cap, 512);
    int bodyLen = GetWindowTextW(text, body, 4096);
    sbuf b = {0};
    sbStr(&b, "{\"caption\":");
    sbJsonW(&b, cap, capLen);
    sbStr(&b, ",\"text\":");
    sbJsonW(&b, body, bodyLen);
    sbStr(&b, "}");
    outLine("%s", b.p);
    free(b.p);
    SendMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
    outLine("{\"clicked\":true}");
    return 0;
}

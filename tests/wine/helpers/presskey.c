/* presskey: presses one key "locally": a key-down record, a pause, a key-up record, sent
 * with SendInput from this process. Wine shares the key state between processes, so the
 * agent's GetAsyncKeyState sees the key down for the pause.
 *
 *   presskey VK [HOLD_MS]      (HOLD_MS defaults to 200)
 * Prints {"down":VK} once the key is down, and {"pressed":VK,"held":MS} when it is up
 * again. */
#include "common.c"

static void keyRecord(WORD vk, DWORD flags) {
    INPUT in;
    ZeroMemory(&in, sizeof in);
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = vk;
    in.ki.wScan = (WORD)MapVirtualKeyW(vk, 0);
    in.ki.dwFlags = flags;
    SendInput(1, &in, sizeof in);
}

int wmain(int argc, WCHAR** argv) {
    outInit();
    if (argc < 2) {
        outLine("{\"error\":\"usage: presskey VK [HOLD_MS]\"}");
        return 2;
    }
    WORD vk = (WORD)wcstoul(argv[1], NULL, 0);
    DWORD hold = argc > 2 ? wcstoul(argv[2], NULL, 0) : 200;
    keyRecord(vk, 0);
    outLine("{\"down\":%u}", vk);
    Sleep(hold);
    keyRecord(vk, KEYEVENTF_KEYUP);
    outLine("{\"pressed\":%u,\"held\":%lu}", vk, hold);
    return 0;
}

/* Shared pieces of the Wine test helpers, included by each helper's source (one
 * translation unit per helper keeps the build a single compiler call each).
 *
 * Helpers speak line-based JSON on standard output and take line commands on standard
 * input. Every line goes out in one WriteFile call, so a reader never sees half a line,
 * and a helper ends itself when its standard input closes: a test runner that dies
 * cannot leave one behind. */
/* Not every helper uses every piece. */
#pragma GCC diagnostic ignored "-Wunused-function"

#define WIN32_LEAN_AND_MEAN
#ifndef UNICODE
#define UNICODE
#endif
#ifndef _UNICODE
#define _UNICODE
#endif
#include <windows.h>

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

static CRITICAL_SECTION outLock;
static HANDLE outHandle;

static void outInit(void) {
    InitializeCriticalSection(&outLock);
    outHandle = GetStdHandle(STD_OUTPUT_HANDLE);
}

/* Writes one line (a newline is added). */
static void outLine(const char* fmt, ...) {
    char buf[16384];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, sizeof buf - 1, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    if (n > (int)sizeof buf - 2) n = (int)sizeof buf - 2;
    buf[n++] = '\n';
    EnterCriticalSection(&outLock);
    DWORD done = 0;
    WriteFile(outHandle, buf, (DWORD)n, &done, NULL);
    LeaveCriticalSection(&outLock);
}

/* A growable byte string for building JSON text. */
typedef struct {
    char* p;
    size_t n, cap;
} sbuf;

static void sbPut(sbuf* b, const char* s, size_t n) {
    if (b->n + n + 1 > b->cap) {
        size_t cap = b->cap ? b->cap : 256;
        while (cap < b->n + n + 1) cap *= 2;
        b->p = realloc(b->p, cap);
        b->cap = cap;
    }
    memcpy(b->p + b->n, s, n);
    b->n += n;
    b->p[b->n] = 0;
}

static void sbStr(sbuf* b, const char* s) { sbPut(b, s, strlen(s)); }

static void sbf(sbuf* b, const char* fmt, ...) {
    char tmp[512];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(tmp, sizeof tmp, fmt, ap);
    va_end(ap);
    if (n > 0) sbPut(b, tmp, (size_t)n < sizeof tmp ? (size_t)n : sizeof tmp - 1);
}

/* Appends UTF-16 text as a JSON string. Lone surrogates are written as \uXXXX escapes
 * so the reader sees exactly the units that were there. */
static void sbJsonW(sbuf* b, const WCHAR* s, int len) {
    sbPut(b, "\"", 1);
    for (int i = 0; i < len; i++) {
        unsigned c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < len && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            unsigned cp = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            char u[4] = {(char)(0xF0 | (cp >> 18)), (char)(0x80 | ((cp >> 12) & 0x3F)),
                         (char)(0x80 | ((cp >> 6) & 0x3F)), (char)(0x80 | (cp & 0x3F))};
            sbPut(b, u, 4);
            i++;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            sbf(b, "\\u%04x", c);
        } else if (c == '"' || c == '\\') {
            char e[2] = {'\\', (char)c};
            sbPut(b, e, 2);
        } else if (c < 0x20) {
            sbf(b, "\\u%04x", c);
        } else if (c < 0x80) {
            char a = (char)c;
            sbPut(b, &a, 1);
        } else if (c < 0x800) {
            char u[2] = {(char)(0xC0 | (c >> 6)), (char)(0x80 | (c & 0x3F))};
            sbPut(b, u, 2);
        } else {
            char u[3] = {(char)(0xE0 | (c >> 12)), (char)(0x80 | ((c >> 6) & 0x3F)), (char)(0x80 | (c & 0x3F))};
            sbPut(b, u, 3);
        }
    }
    sbPut(b, "\"", 1);
}

static void sbJsonZ(sbuf* b, const WCHAR* s) { sbJsonW(b, s, s ? (int)wcslen(s) : 0); }

/* Lines from standard input are handed to the thread that created the helper's windows
 * as WM_APP messages carrying a malloc'd copy; that thread frees it. End of input ends
 * the process: WM_APP + 1 is posted behind the last command. */
static DWORD stdinTarget;

static DWORD WINAPI stdinPump(LPVOID unused) {
    (void)unused;
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    char line[8192];
    size_t n = 0;
    for (;;) {
        char c;
        DWORD got = 0;
        if (!ReadFile(in, &c, 1, &got, NULL) || got == 0) break;
        if (c == '\r') continue;
        if (c == '\n') {
            line[n] = 0;
            char* copy = _strdup(line);
            /* The target may not have its queue yet right at start: retry briefly. */
            for (int i = 0; i < 200 && !PostThreadMessageA(stdinTarget, WM_APP, 0, (LPARAM)copy); i++) Sleep(10);
            n = 0;
        } else if (n + 1 < sizeof line) {
            line[n++] = c;
        }
    }
    /* Let the commands already queued finish first; exit regardless soon after. */
    PostThreadMessageA(stdinTarget, WM_APP + 1, 0, 0);
    Sleep(2000);
    ExitProcess(0);
    return 0;
}

static void startStdinPump(void) {
    MSG m;
    PeekMessageW(&m, NULL, 0, 0, PM_NOREMOVE); /* make sure this thread has a queue */
    stdinTarget = GetCurrentThreadId();
    CreateThread(NULL, 0, stdinPump, NULL, 0, NULL);
}

/* The helper's main loop: window messages, and each stdin line handed to command on this
 * thread, until input ends. */
static int runCommandLoop(void (*command)(const char* line)) {
    MSG m;
    while (GetMessageW(&m, NULL, 0, 0) > 0) {
        if (m.hwnd == NULL && m.message == WM_APP) {
            command((const char*)m.lParam);
            free((void*)m.lParam);
            continue;
        }
        if (m.hwnd == NULL && m.message == WM_APP + 1) ExitProcess(0);
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    return 0;
}

/* Parses an unsigned or signed decimal number; tolerant, like the tests that call it. */
static long long numArg(const char** s) {
    while (**s == ' ') (*s)++;
    char* end;
    long long v = strtoll(*s, &end, 0);
    *s = end;
    return v;
}

/* Decodes a run of hex digits, four per UTF-16 unit, into a NUL-terminated buffer. */
static int hexUnits(const char* s, WCHAR* out, int cap) {
    while (*s == ' ') s++;
    int n = 0;
    while (n + 1 < cap && s[0] && s[1] && s[2] && s[3]) {
        char tmp[5] = {s[0], s[1], s[2], s[3], 0};
        out[n++] = (WCHAR)strtoul(tmp, NULL, 16);
        s += 4;
        if (*s == ' ') break;
    }
    out[n] = 0;
    return n;
}

// A focused window that reads typed text as an ordinary X client does (an input context
// with the built-in input method, Xutf8LookupString), one line per key press:
//   ready                          the window is mapped and has the focus
//   press KEYSYM TEXT              TEXT: the characters as U+XXXX joined by ',', or '-'
//   focus lost
// typist [--slow MS]: sleeps MS after each key event, as a busy client would, so that the
// events queue up unread behind later ones.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static void printText(const char* s, int n) {
    if (n <= 0) {
        printf("-");
        return;
    }
    const unsigned char* p = (const unsigned char*)s;
    int i = 0, first = 1;
    while (i < n) {
        unsigned cp = p[i];
        int len = 1;
        if (cp >= 0xF0) { cp &= 0x07; len = 4; }
        else if (cp >= 0xE0) { cp &= 0x0F; len = 3; }
        else if (cp >= 0xC0) { cp &= 0x1F; len = 2; }
        for (int k = 1; k < len && i + k < n; ++k) cp = (cp << 6) | (p[i + k] & 0x3F);
        printf("%sU+%04X", first ? "" : ",", cp);
        first = 0;
        i += len;
    }
}

int main(int argc, char** argv) {
    setvbuf(stdout, NULL, _IOLBF, 0);
    long slowMs = 0;
    if (argc == 3 && strcmp(argv[1], "--slow") == 0) slowMs = atol(argv[2]);
    if (!setlocale(LC_ALL, "C.UTF-8")) setlocale(LC_ALL, "");
    Display* dpy = XOpenDisplay(NULL);
    if (!dpy) {
        fprintf(stderr, "typist: cannot open the display\n");
        return 1;
    }
    XSetLocaleModifiers("@im=none");
    XIM im = XOpenIM(dpy, NULL, NULL, NULL);
    if (!im) {
        fprintf(stderr, "typist: no input method\n");
        return 1;
    }
    Window root = DefaultRootWindow(dpy);
    Window win = XCreateSimpleWindow(dpy, root, 50, 50, 400, 200, 1, 0, 0xFFFFFF);
    XStoreName(dpy, win, "typist");
    XSelectInput(dpy, win, KeyPressMask | KeyReleaseMask | FocusChangeMask | StructureNotifyMask);
    XIC ic = XCreateIC(im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, win,
                       XNFocusWindow, win, NULL);
    if (!ic) {
        fprintf(stderr, "typist: no input context\n");
        return 1;
    }
    XMapRaised(dpy, win);
    int focused = 0, mapped = 0;
    for (;;) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        if (XFilterEvent(&ev, None)) continue;
        switch (ev.type) {
            case MapNotify:
                mapped = 1;
                XSetInputFocus(dpy, win, RevertToParent, CurrentTime);
                break;
            case FocusIn:
                if (mapped && !focused) {
                    focused = 1;
                    XSetICFocus(ic);
                    printf("ready\n");
                }
                break;
            case FocusOut:
                if (focused && ev.xfocus.mode == NotifyNormal) {
                    printf("focus lost\n");
                    focused = 0;
                }
                break;
            case MappingNotify:
                XRefreshKeyboardMapping(&ev.xmapping);
                break;
            case KeyPress: {
                char buf[64];
                KeySym sym = NoSymbol;
                Status status = 0;
                int n = Xutf8LookupString(ic, &ev.xkey, buf, sizeof buf, &sym, &status);
                if (status != XLookupChars && status != XLookupBoth) n = 0;
                const char* name = sym == NoSymbol ? "NoSymbol" : XKeysymToString(sym);
                printf("press %s ", name ? name : "?");
                printText(buf, n);
                printf("\n");
                break;
            }
            default:
                break;
        }
        if (slowMs > 0 && (ev.type == KeyPress || ev.type == KeyRelease)) {
            struct timespec t = {slowMs / 1000, (slowMs % 1000) * 1000000L};
            nanosleep(&t, NULL);
        }
    }
}

// One top-level window of another program, as the window manager sees it:
//   window [--title UTF8] [--at X,Y,W,H] [--type NAME] [--workspace N] [--iconic]
//     --title      _NET_WM_NAME (UTF-8); without it the window has no title at all
//     --type       a _NET_WM_WINDOW_TYPE suffix, e.g. UTILITY
//     --workspace  _NET_WM_DESKTOP before mapping (the window manager does not map it
//                  while another workspace is shown)
//     --iconic     starts minimised
// Prints "window 0xID" and then "ready" once the window manager manages the window (it is in
// _NET_CLIENT_LIST and, unless on another workspace, has WM_STATE), then waits to be killed.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static Atom atom(Display* dpy, const char* name) { return XInternAtom(dpy, name, False); }

static int managed(Display* dpy, Window w) {
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = NULL;
    int found = 0;
    if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), atom(dpy, "_NET_CLIENT_LIST"), 0, 1L << 16,
                           False, XA_WINDOW, &type, &format, &n, &after, &data) == Success &&
        type == XA_WINDOW && format == 32 && data != NULL) {
        const unsigned long* v = (const unsigned long*)data;
        for (unsigned long i = 0; i < n; ++i)
            if (v[i] == w) found = 1;
    }
    if (data != NULL) XFree(data);
    return found;
}

static int hasWmState(Display* dpy, Window w) {
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = NULL;
    const Atom state = atom(dpy, "WM_STATE");
    int ok = XGetWindowProperty(dpy, w, state, 0, 2, False, state, &type, &format, &n, &after, &data) ==
                 Success &&
             type == state && n > 0;
    if (data != NULL) XFree(data);
    return ok;
}

int main(int argc, char** argv) {
    setvbuf(stdout, NULL, _IOLBF, 0);
    const char* title = NULL;
    const char* type = NULL;
    long workspace = -1;
    int iconic = 0, x = 100, y = 100, width = 300, height = 200;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--title") == 0 && i + 1 < argc) {
            title = argv[++i];
        } else if (strcmp(argv[i], "--at") == 0 && i + 1 < argc) {
            if (sscanf(argv[++i], "%d,%d,%d,%d", &x, &y, &width, &height) != 4 || width < 1 || height < 1) {
                fprintf(stderr, "window: --at X,Y,W,H\n");
                return 2;
            }
        } else if (strcmp(argv[i], "--type") == 0 && i + 1 < argc) {
            type = argv[++i];
        } else if (strcmp(argv[i], "--workspace") == 0 && i + 1 < argc) {
            workspace = atol(argv[++i]);
        } else if (strcmp(argv[i], "--iconic") == 0) {
            iconic = 1;
        } else {
            fprintf(stderr, "window: unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    Display* dpy = XOpenDisplay(NULL);
    if (!dpy) {
        fprintf(stderr, "window: cannot open the display\n");
        return 1;
    }
    const Window root = DefaultRootWindow(dpy);
    const Window w = XCreateSimpleWindow(dpy, root, x, y, (unsigned)width, (unsigned)height, 0, 0, 0xFFFFFF);
    if (title != NULL)
        XChangeProperty(dpy, w, atom(dpy, "_NET_WM_NAME"), atom(dpy, "UTF8_STRING"), 8, PropModeReplace,
                        (const unsigned char*)title, (int)strlen(title));
    if (type != NULL) {
        char name[128];
        snprintf(name, sizeof name, "_NET_WM_WINDOW_TYPE_%s", type);
        const long t = (long)atom(dpy, name);
        XChangeProperty(dpy, w, atom(dpy, "_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                        (const unsigned char*)&t, 1);
    }
    if (workspace >= 0)
        XChangeProperty(dpy, w, atom(dpy, "_NET_WM_DESKTOP"), XA_CARDINAL, 32, PropModeReplace,
                        (const unsigned char*)&workspace, 1);
    XWMHints hints;
    memset(&hints, 0, sizeof hints);
    hints.flags = StateHint | InputHint;
    hints.input = True;
    hints.initial_state = iconic ? IconicState : NormalState;
    XSetWMHints(dpy, w, &hints);
    // A position the user asked for: the window manager places the window there.
    XSizeHints size;
    memset(&size, 0, sizeof size);
    size.flags = USPosition | USSize;
    size.x = x;
    size.y = y;
    size.width = width;
    size.height = height;
    XSetWMNormalHints(dpy, w, &size);
    XMapWindow(dpy, w);
    XSync(dpy, False);
    for (int i = 0;; ++i) {
        if (managed(dpy, w) && (workspace >= 0 || hasWmState(dpy, w))) break;
        if (i >= 500) {
            fprintf(stderr, "window: not managed after 5 s\n");
            return 1;
        }
        const struct timespec step = {0, 10 * 1000 * 1000};
        nanosleep(&step, NULL);
    }
    printf("window 0x%lx\nready\n", (unsigned long)w);
    for (;;) {
        XEvent ev;
        XNextEvent(dpy, &ev);
    }
}

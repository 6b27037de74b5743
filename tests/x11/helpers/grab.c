// Holds the keyboard as a screen locker or a menu does: on each line "grab MS [SHOWS...]" on
// standard input it first shows what SHOWS asks for, then grabs the keyboard on the root
// window, prints "grabbed" (or "refused N"), keeps it for MS milliseconds, ungrabs, takes
// down what it showed, and prints "released". SHOWS, each word in its order:
//   full    an override-redirect window over the whole screen, mapped on top (a locker's)
//   popup   a small override-redirect window of 200x150 at 100,100, mapped on top (a menu's)
//   saver   the server's own screen saver, switched on (MIT-SCREEN-SAVER)
// Prints "ready" first; ends when its standard input closes.
#include <X11/Xlib.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

enum { most = 8 };

static Window show(Display* dpy, int x, int y, unsigned w, unsigned h) {
    XSetWindowAttributes a;
    memset(&a, 0, sizeof a);
    a.override_redirect = True;
    a.background_pixel = BlackPixel(dpy, DefaultScreen(dpy));
    const Window win = XCreateWindow(dpy, DefaultRootWindow(dpy), x, y, w, h, 0, CopyFromParent,
                                     InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
    XMapRaised(dpy, win);
    return win;
}

int main(void) {
    setvbuf(stdout, NULL, _IOLBF, 0);
    Display* dpy = XOpenDisplay(NULL);
    if (!dpy) {
        fprintf(stderr, "grab: cannot open the display\n");
        return 1;
    }
    const int screen = DefaultScreen(dpy);
    printf("ready\n");
    char line[256];
    while (fgets(line, sizeof line, stdin)) {
        long ms = 0;
        int used = 0;
        if (sscanf(line, "grab %ld%n", &ms, &used) != 1) continue;
        Window shown[most];
        int n = 0, saver = 0;
        for (char* word = strtok(line + used, " \t\n"); word; word = strtok(NULL, " \t\n")) {
            if (strcmp(word, "full") == 0 && n < most)
                shown[n++] = show(dpy, 0, 0, (unsigned)DisplayWidth(dpy, screen),
                                  (unsigned)DisplayHeight(dpy, screen));
            else if (strcmp(word, "popup") == 0 && n < most)
                shown[n++] = show(dpy, 100, 100, 200, 150);
            else if (strcmp(word, "saver") == 0)
                saver = 1;
            else
                fprintf(stderr, "grab: nothing to show as \"%s\"\n", word);
        }
        if (saver) XForceScreenSaver(dpy, ScreenSaverActive);
        XSync(dpy, False);
        const int r = XGrabKeyboard(dpy, DefaultRootWindow(dpy), False, GrabModeAsync,
                                    GrabModeAsync, CurrentTime);
        XSync(dpy, False);
        if (r == GrabSuccess) {
            printf("grabbed\n");
            struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
            nanosleep(&t, NULL);
            XUngrabKeyboard(dpy, CurrentTime);
        }
        if (saver) XForceScreenSaver(dpy, ScreenSaverReset);
        for (int i = 0; i < n; ++i) XDestroyWindow(dpy, shown[i]);
        XSync(dpy, False);
        if (r == GrabSuccess)
            printf("released\n");
        else
            printf("refused %d\n", r);
    }
    XCloseDisplay(dpy);
    return 0;
}

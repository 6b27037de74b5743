// Holds the keyboard as a screen locker does: on each line "grab MS" on standard input it
// grabs the keyboard on the root window, prints "grabbed" (or "refused N"), keeps it for MS
// milliseconds, ungrabs, and prints "released". Prints "ready" first; ends when its
// standard input closes.
#include <X11/Xlib.h>
#include <stdio.h>
#include <time.h>

int main(void) {
    setvbuf(stdout, NULL, _IOLBF, 0);
    Display* dpy = XOpenDisplay(NULL);
    if (!dpy) {
        fprintf(stderr, "grab: cannot open the display\n");
        return 1;
    }
    printf("ready\n");
    char line[64];
    while (fgets(line, sizeof line, stdin)) {
        long ms = 0;
        if (sscanf(line, "grab %ld", &ms) != 1) continue;
        const int r = XGrabKeyboard(dpy, DefaultRootWindow(dpy), False, GrabModeAsync,
                                    GrabModeAsync, CurrentTime);
        XSync(dpy, False);
        if (r != GrabSuccess) {
            printf("refused %d\n", r);
            continue;
        }
        printf("grabbed\n");
        struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
        nanosleep(&t, NULL);
        XUngrabKeyboard(dpy, CurrentTime);
        XSync(dpy, False);
        printf("released\n");
    }
    XCloseDisplay(dpy);
    return 0;
}

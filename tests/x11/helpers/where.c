// Answers each line on standard input with where the X server has the pointer now, "X Y"
// (one round trip: the server answers after what it has already read from other clients).
// Prints "ready" first; ends when its standard input closes.
#include <X11/Xlib.h>
#include <stdio.h>

int main(void) {
    setvbuf(stdout, NULL, _IOLBF, 0);
    Display* dpy = XOpenDisplay(NULL);
    if (!dpy) {
        fprintf(stderr, "where: cannot open the display\n");
        return 1;
    }
    printf("ready\n");
    char line[64];
    while (fgets(line, sizeof line, stdin)) {
        Window root, child;
        int x = 0, y = 0, wx, wy;
        unsigned mask;
        XQueryPointer(dpy, DefaultRootWindow(dpy), &root, &child, &x, &y, &wx, &wy, &mask);
        printf("%d %d\n", x, y);
    }
    XCloseDisplay(dpy);
    return 0;
}

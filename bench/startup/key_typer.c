/* Presses one key again and again into a program's window, from outside and with XTest (as a
 * keyboard does), until it is ended. The start-up benchmark runs it beside paint_watch: the
 * presses the page cannot take yet are lost, and the first one it takes shows in its text box.
 *
 *   key_typer WxH INTERVAL_MS KEYSYM
 *
 * It waits for the viewable top-level window of size WxH, gives it the keyboard focus (what a
 * window manager does for a new window; without one the focus follows the pointer) and then
 * presses and releases KEYSYM (an X key name such as "m") every INTERVAL_MS, until SIGTERM or
 * SIGINT. It prints "focused-us <wall-clock microseconds>" once the window has the focus and
 * "pressed-us <microseconds>" after each press. */
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "top_window.h"

static volatile sig_atomic_t stop = 0;

static void on_signal(int signal_number) {
    (void)signal_number;
    stop = 1;
}

static void sleep_ms(int ms) {
    struct timespec ts = {.tv_sec = ms / 1000, .tv_nsec = (long)(ms % 1000) * 1000000};
    nanosleep(&ts, NULL);
}

int main(int argc, char **argv) {
    int w = 0, h = 0;
    if (argc != 4 || sscanf(argv[1], "%dx%d", &w, &h) != 2 || atoi(argv[2]) <= 0) {
        fprintf(stderr, "usage: key_typer WxH INTERVAL_MS KEYSYM\n");
        return 2;
    }
    const int interval_ms = atoi(argv[2]);
    Display *dpy = XOpenDisplay(NULL);
    if (!dpy) {
        fprintf(stderr, "key_typer: no display\n");
        return 1;
    }
    int event_base, error_base, major, minor;
    if (!XTestQueryExtension(dpy, &event_base, &error_base, &major, &minor)) {
        fprintf(stderr, "key_typer: the X server has no XTEST extension\n");
        return 1;
    }
    const KeySym keysym = XStringToKeysym(argv[3]);
    const KeyCode keycode = keysym == NoSymbol ? 0 : XKeysymToKeycode(dpy, keysym);
    if (keycode == 0) {
        fprintf(stderr, "key_typer: no key for %s\n", argv[3]);
        return 2;
    }
    XSetErrorHandler(ignore_errors);
    signal(SIGTERM, on_signal);
    signal(SIGINT, on_signal);

    const Window root = DefaultRootWindow(dpy);
    Window window = None;
    while (!stop && window == None) {
        window = find_window(dpy, root, w, h);
        if (window == None) sleep_ms(5);
    }
    if (window != None) {
        XSetInputFocus(dpy, window, RevertToParent, CurrentTime);
        XSync(dpy, False);
        printf("focused-us %lld\n", now_us());
        fflush(stdout);
    }
    while (!stop && window != None) {
        XTestFakeKeyEvent(dpy, keycode, True, CurrentTime);
        XTestFakeKeyEvent(dpy, keycode, False, CurrentTime);
        XFlush(dpy);
        printf("pressed-us %lld\n", now_us());
        fflush(stdout);
        sleep_ms(interval_ms);
    }
    XCloseDisplay(dpy);
    return 0;
}

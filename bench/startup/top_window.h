/* What the start-up benchmark's X helpers share: the program's window found by its size, and
 * the wall clock they print. Header only; each helper is one file built with cc. */
#ifndef QUORVANTA_BENCH_TOP_WINDOW_H
#define QUORVANTA_BENCH_TOP_WINDOW_H

#include <X11/Xlib.h>
#include <time.h>

static long long now_us(void) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (long long)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

/* The viewable child of the root of the given size, topmost first; None if there is none. */
static Window find_window(Display *dpy, Window root, int w, int h) {
    Window parent, *kids = NULL, found = None;
    unsigned int count = 0;
    if (!XQueryTree(dpy, root, &root, &parent, &kids, &count)) return None;
    for (unsigned int i = count; i-- > 0 && found == None;) {
        XWindowAttributes attrs;
        if (XGetWindowAttributes(dpy, kids[i], &attrs) && attrs.map_state == IsViewable &&
            attrs.width == w && attrs.height == h) {
            found = kids[i];
        }
    }
    if (kids) XFree(kids);
    return found;
}

/* Errors are not fatal: a window may go away between its lookup and its use. */
static int ignore_errors(Display *dpy, XErrorEvent *event) {
    (void)dpy;
    (void)event;
    return 0;
}

#endif

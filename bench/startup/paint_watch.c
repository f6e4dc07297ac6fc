/* Watches the X screen for the first frame of a program's window that shows a given picture,
 * and prints "shown-us <wall-clock microseconds>" when it sees it. The same watcher marks both
 * programs of the start-up benchmark, from outside and without code of its own in either.
 *
 *   paint_watch WxH [--dump DIR] CHECK... [--then CHECK...]...
 *
 * It tracks damage on the root window (every drawing on the screen, with no compositor), and
 * after each drawing looks at the viewable top-level window of size WxH, if there is one. The
 * frame counts once every CHECK holds:
 *   painted:WxH+X+Y           the rectangle holds more than one flat colour
 *   colour:RRGGBB:WxH+X+Y     every pixel of the rectangle is that colour (within 8 a channel)
 *   ink:LEVEL:N:WxH+X+Y       at least N pixels of the rectangle are darker than the grey LEVEL
 *                             (0 to 255): dark text, where a lighter placeholder has none
 * Each "--then" starts a further picture, looked for from the frame that showed the one before
 * (that frame included); a "shown-us" line is printed for each in turn, and the watcher ends
 * after the last. It prints "ready" once it watches, so the caller spawns the program after that
 * line. --dump writes every frame it looked at as DIR/<microseconds>.ppm, to see what was
 * shown. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "top_window.h"

enum { kMaxChecks = 16, kTolerance = 8 };

struct rect {
    int w, h, x, y;
};

enum kind { kPainted, kColour, kInk };

struct check {
    enum kind kind;
    unsigned long rgb; /* kColour */
    int level, pixels; /* kInk */
    int stage;         /* which picture of the sequence it belongs to, from 0 */
    struct rect area;
};

static int parse_rect(const char *text, struct rect *out) {
    return sscanf(text, "%dx%d+%d+%d", &out->w, &out->h, &out->x, &out->y) == 4;
}

static int parse_check(const char *text, struct check *out) {
    int used = 0;
    if (strncmp(text, "painted:", 8) == 0) {
        out->kind = kPainted;
        return parse_rect(text + 8, &out->area);
    }
    if (strncmp(text, "colour:", 7) == 0 && strlen(text) > 14 && text[13] == ':') {
        out->kind = kColour;
        out->rgb = strtoul(text + 7, NULL, 16);
        return parse_rect(text + 14, &out->area);
    }
    if (sscanf(text, "ink:%d:%d:%n", &out->level, &out->pixels, &used) == 2 && used > 0) {
        out->kind = kInk;
        return parse_rect(text + used, &out->area);
    }
    return 0;
}

static void split(unsigned long pixel, const XImage *image, int rgb[3]) {
    rgb[0] = (int)((pixel & image->red_mask) >> 16);
    rgb[1] = (int)((pixel & image->green_mask) >> 8);
    rgb[2] = (int)(pixel & image->blue_mask);
}

/* Standard deviation of the grey level (0 to 1) over the image: above 0.05 is "painted", as the
 * window tests judge a screenshot. */
static double grey_deviation(XImage *image) {
    double sum = 0, squares = 0;
    const double n = (double)image->width * image->height;
    for (int y = 0; y < image->height; ++y) {
        for (int x = 0; x < image->width; ++x) {
            int c[3];
            split(XGetPixel(image, x, y), image, c);
            const double grey = (c[0] + c[1] + c[2]) / (3.0 * 255.0);
            sum += grey;
            squares += grey * grey;
        }
    }
    const double mean = sum / n;
    const double variance = squares / n - mean * mean;
    return variance > 0 ? sqrt(variance) : 0;
}

static int all_of_colour(XImage *image, unsigned long rgb) {
    const int want[3] = {(int)(rgb >> 16) & 0xff, (int)(rgb >> 8) & 0xff, (int)rgb & 0xff};
    for (int y = 0; y < image->height; ++y) {
        for (int x = 0; x < image->width; ++x) {
            int c[3];
            split(XGetPixel(image, x, y), image, c);
            for (int i = 0; i < 3; ++i) {
                if (abs(c[i] - want[i]) > kTolerance) return 0;
            }
        }
    }
    return 1;
}

static int dark_pixels(XImage *image, int level) {
    int count = 0;
    for (int y = 0; y < image->height; ++y) {
        for (int x = 0; x < image->width; ++x) {
            int c[3];
            split(XGetPixel(image, x, y), image, c);
            if (c[0] + c[1] + c[2] < 3 * level) ++count;
        }
    }
    return count;
}

static int holds(Display *dpy, Window window, const struct check *check) {
    const struct rect *r = &check->area;
    XImage *image =
        XGetImage(dpy, window, r->x, r->y, (unsigned)r->w, (unsigned)r->h, AllPlanes, ZPixmap);
    if (!image) return 0;
    int ok = 0;
    switch (check->kind) {
        case kPainted:
            ok = grey_deviation(image) > 0.05;
            break;
        case kColour:
            ok = all_of_colour(image, check->rgb);
            break;
        case kInk:
            ok = dark_pixels(image, check->level) >= check->pixels;
            break;
    }
    XDestroyImage(image);
    return ok;
}

static void dump(Display *dpy, Window window, int w, int h, const char *dir, long long stamp) {
    XImage *image = XGetImage(dpy, window, 0, 0, (unsigned)w, (unsigned)h, AllPlanes, ZPixmap);
    if (!image) return;
    char path[4096];
    snprintf(path, sizeof path, "%s/%lld.ppm", dir, stamp);
    FILE *out = fopen(path, "wb");
    if (out) {
        fprintf(out, "P6\n%d %d\n255\n", w, h);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                int c[3];
                split(XGetPixel(image, x, y), image, c);
                const unsigned char bytes[3] = {(unsigned char)c[0], (unsigned char)c[1],
                                                (unsigned char)c[2]};
                fwrite(bytes, 1, 3, out);
            }
        }
        fclose(out);
    }
    XDestroyImage(image);
}

int main(int argc, char **argv) {
    int w = 0, h = 0, count = 0, stages = 1;
    const char *dump_dir = NULL;
    struct check checks[kMaxChecks];
    if (argc < 3 || sscanf(argv[1], "%dx%d", &w, &h) != 2) {
        fprintf(stderr, "usage: paint_watch WxH [--dump DIR] CHECK... [--then CHECK...]...\n");
        return 2;
    }
    for (int i = 2; i < argc; ++i) {
        if (strcmp(argv[i], "--dump") == 0 && i + 1 < argc) {
            dump_dir = argv[++i];
        } else if (strcmp(argv[i], "--then") == 0) {
            ++stages;
        } else if (count == kMaxChecks || !parse_check(argv[i], &checks[count])) {
            fprintf(stderr, "paint_watch: bad check %s\n", argv[i]);
            return 2;
        } else {
            checks[count++].stage = stages - 1;
        }
    }
    Display *dpy = XOpenDisplay(NULL);
    for (int tries = 0; !dpy && tries < 20; ++tries) { /* a display that is busy a moment */
        nanosleep(&(struct timespec){.tv_nsec = 100000000}, NULL);
        dpy = XOpenDisplay(NULL);
    }
    if (!dpy) {
        fprintf(stderr, "paint_watch: no display\n");
        return 1;
    }
    XSetErrorHandler(ignore_errors);
    int event_base = 0, error_base = 0;
    if (!XDamageQueryExtension(dpy, &event_base, &error_base)) {
        fprintf(stderr, "paint_watch: the X server has no DAMAGE extension\n");
        return 1;
    }
    const Window root = DefaultRootWindow(dpy);
    const Damage damage = XDamageCreate(dpy, root, XDamageReportNonEmpty);
    XSync(dpy, False);
    printf("ready\n");
    fflush(stdout);
    int stage = 0;
    for (;;) {
        XEvent event;
        XNextEvent(dpy, &event);
        if (event.type != event_base + XDamageNotify) continue;
        XDamageSubtract(dpy, damage, None, None);
        const Window window = find_window(dpy, root, w, h);
        if (window == None) continue;
        const long long seen = now_us();
        if (dump_dir) dump(dpy, window, w, h, dump_dir, seen);
        /* One frame may show several pictures of the sequence at once. */
        while (stage < stages) {
            int ok = 1;
            for (int i = 0; i < count && ok; ++i) {
                if (checks[i].stage == stage) ok = holds(dpy, window, &checks[i]);
            }
            if (!ok) break;
            printf("shown-us %lld\n", seen);
            fflush(stdout);
            ++stage;
        }
        if (stage == stages && !dump_dir) return 0;
    }
}

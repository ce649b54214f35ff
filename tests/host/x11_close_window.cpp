// Test helper: finds the top-level window with a given UTF-8 title, checks
// its size and minimum size, then asks it to close the way a window
// manager's close button does (WM_DELETE_WINDOW).
//
//   velune_close_window <title> <width> <height> <min-width> <min-height> [<class>]
// Exit status 0 when found, sized as expected, of the given window class
// (both parts of WM_CLASS) and asked to close.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "x11_window.h"

int main(int argc, char** argv) {
    if (argc != 6 && argc != 7) {
        std::fprintf(stderr, "usage: %s <title> <w> <h> <min-w> <min-h> [<class>]\n", argv[0]);
        return 2;
    }
    const std::string title = argv[1];
    const int want[4] = {std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5])};
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    const Window w = velune::testing::waitForWindow(d, title, 30);
    if (w == 0) {
        std::fprintf(stderr, "no window titled %s\n", title.c_str());
        return 1;
    }
    XWindowAttributes attrs{};
    XGetWindowAttributes(d, w, &attrs);
    XSizeHints hints{};
    long supplied = 0;
    XGetWMNormalHints(d, w, &hints, &supplied);
    int failures = 0;
    if (attrs.width != want[0] || attrs.height != want[1]) {
        std::fprintf(stderr, "size %dx%d, expected %dx%d\n", attrs.width, attrs.height, want[0], want[1]);
        ++failures;
    }
    if (!(hints.flags & PMinSize) || hints.min_width != want[2] || hints.min_height != want[3]) {
        std::fprintf(stderr, "minimum size %dx%d, expected %dx%d\n", hints.min_width, hints.min_height,
                     want[2], want[3]);
        ++failures;
    }
    if (argc == 7) {
        XClassHint hint{};
        if (XGetClassHint(d, w, &hint) == 0) {
            std::fprintf(stderr, "no WM_CLASS\n");
            ++failures;
        } else {
            if (std::string(hint.res_name) != argv[6] || std::string(hint.res_class) != argv[6]) {
                std::fprintf(stderr, "class %s, %s; expected %s\n", hint.res_name, hint.res_class, argv[6]);
                ++failures;
            }
            XFree(hint.res_name);
            XFree(hint.res_class);
        }
    }
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &ev);
    XFlush(d);
    XCloseDisplay(d);
    return failures == 0 ? 0 : 1;
}

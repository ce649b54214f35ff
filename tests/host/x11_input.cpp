// Test helper: real X input into a window, through GTK as a user's own
// mouse and keyboard would go (WebDriver's input bypasses GTK).
//
//   velune_x11_input <title> <action>...
// Actions: wheel-down, wheel-up, ctrl-wheel-up, ctrl-wheel-down, ctrl-plus,
// ctrl-minus, ctrl-0, ctrl-equal, key-a, and snap:X,Y,W,H, which prints a
// hash of that rectangle of the window's pixels on a line of its own. Every
// action but "tooltips" first puts the pointer in the middle of the window;
// "tooltips" prints, without moving anything, one line per tooltip of the
// program on the screen ("WxH+X+Y"), then "end".

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "x11_window.h"

namespace {

// A short pause after input, so the window's process has time to handle one event before the next
// is sent.
void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }

// XTest takes keycodes, not symbols, so the symbol is looked up in the current keyboard mapping.
// The mapping's Shift level is not applied: only the key itself is pressed.
void key(Display* d, KeySym sym, bool down) {
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, sym), down ? True : False, CurrentTime);
    XFlush(d);
    settle();
}

// Control goes down before the key and comes up after it, so both the press and the release carry
// the modifier and no key stays held.
void tap(Display* d, KeySym sym, bool ctrl) {
    if (ctrl) key(d, XK_Control_L, true);
    key(d, sym, true);
    key(d, sym, false);
    if (ctrl) key(d, XK_Control_L, false);
}

void wheel(Display* d, unsigned int button, bool ctrl) {
    if (ctrl) key(d, XK_Control_L, true);
    // X reports the wheel as buttons, 4 for up and 5 for down, and one press with its release is
    // one notch. Each call therefore scrolls five notches.
    for (int i = 0; i < 5; ++i) {
        XTestFakeButtonEvent(d, button, True, CurrentTime);
        XTestFakeButtonEvent(d, button, False, CurrentTime);
        XFlush(d);
        settle();
    }
    if (ctrl) key(d, XK_Control_L, false);
}

void snap(Display* d, Window w, const std::string& action) {
    int x0 = 0, y0 = 0, width = 0, height = 0;
    if (std::sscanf(action.c_str(), "snap:%d,%d,%d,%d", &x0, &y0, &width, &height) != 4) {
        // The problem is printed where the hash would be, and the remaining actions still run.
        std::printf("bad-region\n");
        return;
    }
    XImage* image = XGetImage(d, w, x0, y0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                              AllPlanes, ZPixmap);
    if (image == nullptr) {
        std::printf("no-image\n");
        return;
    }
    unsigned long long h = 1469598103934665603ULL;
    // Pixels go in row by row, and each step depends on the value so far, so moved pixels change
    // the hash as well as recoloured ones.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Keeps the low 24 bits, so that whatever sits above the colour in a 32-bit pixel does
            // not affect the hash.
            h ^= XGetPixel(image, x, y) & 0xffffffUL;
            h *= 1099511628211ULL;
        }
    XDestroyImage(image);
    std::printf("%016llx\n", h);
    // Without the flush a reader on a pipe would see the line only when the buffer fills or the
    // program ends.
    std::fflush(stdout);
}

// The tooltips shown for the window: top-level windows that are viewable,
// typed as tooltips and transient for it.
void tooltips(Display* d, Window w) {
    const Atom type = XInternAtom(d, "_NET_WM_WINDOW_TYPE", False);
    const Atom tooltip = XInternAtom(d, "_NET_WM_WINDOW_TYPE_TOOLTIP", False);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) {
        for (unsigned int i = 0; i < n; ++i) {
            Window owner = 0;
            XWindowAttributes attrs{};
            if (!XGetTransientForHint(d, children[i], &owner) || owner != w) continue;
            if (XGetWindowAttributes(d, children[i], &attrs) == 0 || attrs.map_state != IsViewable) continue;
            Atom actual = 0;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            bool isTooltip = false;
            if (XGetWindowProperty(d, children[i], type, 0, 16, False, XA_ATOM, &actual, &format, &count, &after, &data) ==
                    Success && data != nullptr) {
                const auto* atoms = reinterpret_cast<const Atom*>(data);
                for (unsigned long k = 0; k < count; ++k) isTooltip = isTooltip || atoms[k] == tooltip;
                XFree(data);
            }
            if (isTooltip) std::printf("%dx%d+%d+%d\n", attrs.width, attrs.height, attrs.x, attrs.y);
        }
        if (children) XFree(children);
    }
    std::printf("end\n");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <title> <action>...\n", argv[0]);
        return 2;
    }
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) return 1;
    const Window w = velune::testing::waitForWindow(d, argv[1], 30);
    if (w == 0) {
        std::fprintf(stderr, "no window titled %s\n", argv[1]);
        return 1;
    }
    // Pointer to the middle of the window, keyboard focus to it; a look at
    // the tooltips alone leaves both where they are.
    bool looksOnly = true;
    for (int i = 2; i < argc; ++i) looksOnly = looksOnly && std::strcmp(argv[i], "tooltips") == 0;
    if (!looksOnly) {
        XWindowAttributes attrs{};
        XGetWindowAttributes(d, w, &attrs);
        int x = 0, y = 0;
        Window child;
        XTranslateCoordinates(d, w, DefaultRootWindow(d), attrs.width / 2, attrs.height / 2, &x, &y, &child);
        XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
        XSetInputFocus(d, w, RevertToParent, CurrentTime);
        XFlush(d);
        settle();
    }
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "tooltips") tooltips(d, w);
        else if (a == "wheel-down") wheel(d, 5, false);
        else if (a == "wheel-up") wheel(d, 4, false);
        else if (a == "ctrl-wheel-up") wheel(d, 4, true);
        else if (a == "ctrl-wheel-down") wheel(d, 5, true);
        else if (a == "ctrl-plus") tap(d, XK_KP_Add, true);
        else if (a == "ctrl-minus") tap(d, XK_minus, true);
        else if (a == "ctrl-equal") tap(d, XK_equal, true);
        else if (a == "ctrl-0") tap(d, XK_0, true);
        else if (a == "key-a") tap(d, XK_a, false);
        else if (a.rfind("snap:", 0) == 0) snap(d, w, a);
        else {
            std::fprintf(stderr, "unknown action %s\n", a.c_str());
            return 2;
        }
    }
    XCloseDisplay(d);
    return 0;
}

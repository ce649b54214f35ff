// Watches the first frames of a process's top-level window, as the X server
// shows them, from the moment it is mapped:
//   velune_x11_frames PID MILLISECONDS
// Prints one line per frame read: milliseconds since the window was seen,
// the share of near-white pixels and the share of dark pixels (both 0–1).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

long windowPid(Display* d, Window w) {
    Atom prop = XInternAtom(d, "_NET_WM_PID", True);
    if (prop == None) return -1;
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(d, w, prop, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
        data != nullptr && count == 1)
        pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    if (data) XFree(data);
    return pid;
}

Window findByPid(Display* d, Window root, long pid) {
    Window parent, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, root, &root, &parent, &children, &n)) return 0;
    Window found = 0;
    for (unsigned int i = 0; i < n && found == 0; ++i) {
        XWindowAttributes attrs{};
        XGetWindowAttributes(d, children[i], &attrs);
        if (attrs.map_state == IsViewable && windowPid(d, children[i]) == pid && attrs.width > 300) found = children[i];
        else found = findByPid(d, children[i], pid);
    }
    if (children) XFree(children);
    return found;
}

int ignoreErrors(Display*, XErrorEvent*) { return 0; }  // the window may go while being read

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PID MILLISECONDS\n", argv[0]);
        return 2;
    }
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 3;
    XSetErrorHandler(ignoreErrors);
    const long pid = std::strtol(argv[1], nullptr, 10);
    const auto span = std::chrono::milliseconds(std::strtol(argv[2], nullptr, 10));
    using Clock = std::chrono::steady_clock;
    const auto giveUp = Clock::now() + std::chrono::seconds(30);
    Window w = 0;
    while (!(w = findByPid(d, DefaultRootWindow(d), pid))) {
        if (Clock::now() > giveUp) {
            std::fprintf(stderr, "no window of process %ld\n", pid);
            return 4;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const auto seen = Clock::now();
    while (Clock::now() - seen < span) {
        XWindowAttributes attrs{};
        if (!XGetWindowAttributes(d, w, &attrs)) return 5;
        XImage* image = XGetImage(d, w, 0, 0, static_cast<unsigned>(attrs.width), static_cast<unsigned>(attrs.height),
                                  AllPlanes, ZPixmap);
        if (!image) continue;
        // Every fourth pixel each way is plenty to tell a white frame from a dark one.
        long white = 0, dark = 0, all = 0;
        for (int y = 0; y < attrs.height; y += 4) {
            for (int x = 0; x < attrs.width; x += 4) {
                const unsigned long p = XGetPixel(image, x, y);
                const int r = static_cast<int>((p & image->red_mask) >> 16);
                const int g = static_cast<int>((p & image->green_mask) >> 8);
                const int b = static_cast<int>(p & image->blue_mask);
                const int luma = (r * 299 + g * 587 + b * 114) / 1000;
                white += luma >= 245;
                dark += luma < 80;
                ++all;
            }
        }
        XDestroyImage(image);
        const auto at = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - seen).count();
        std::printf("%lld %.3f %.3f\n", static_cast<long long>(at), static_cast<double>(white) / static_cast<double>(all),
                    static_cast<double>(dark) / static_cast<double>(all));
    }
    XCloseDisplay(d);
    return 0;
}

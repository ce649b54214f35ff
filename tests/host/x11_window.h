#pragma once
// Test helpers: find a top-level window by its UTF-8 title.

#include <X11/Xlib.h>

#include <chrono>
#include <string>
#include <thread>

namespace velune::testing {

inline std::string windowTitle(Display* d, Window w) {
    Atom netName = XInternAtom(d, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::string name;
    if (XGetWindowProperty(d, w, netName, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
            Success &&
        data != nullptr) {
        name.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
    }
    return name;
}

inline Window findWindow(Display* d, Window root, const std::string& title) {
    Window parent, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, root, &root, &parent, &children, &n)) return 0;
    Window found = 0;
    for (unsigned int i = 0; i < n && found == 0; ++i) {
        if (windowTitle(d, children[i]) == title) found = children[i];
        else found = findWindow(d, children[i], title);
    }
    if (children) XFree(children);
    return found;
}

// Windows come and go while the tree is walked (short-lived ones of the
// program as it starts): one gone between the listing and the question
// about it is skipped. Xlib's own handler would end the helper there, and
// the program it was to close would wait for it forever.
inline XErrorHandler& errorHandlerBefore() {
    static XErrorHandler handler = nullptr;
    return handler;
}

inline int skipGoneWindows(Display* d, XErrorEvent* e) {
    if (e->error_code == BadWindow) return 0;
    return errorHandlerBefore() != nullptr ? errorHandlerBefore()(d, e) : 0;
}

/// Waits up to |seconds| for the window to exist and be mapped.
inline Window waitForWindow(Display* d, const std::string& title, int seconds) {
    errorHandlerBefore() = XSetErrorHandler(skipGoneWindows);
    Window found = 0;
    for (int i = 0; i < seconds * 10 && found == 0; ++i) {
        Window w = findWindow(d, DefaultRootWindow(d), title);
        if (w != 0) {
            XWindowAttributes attrs{};
            if (XGetWindowAttributes(d, w, &attrs) != 0 && attrs.map_state == IsViewable) found = w;
        }
        if (found == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    XSync(d, False);
    XSetErrorHandler(errorHandlerBefore());
    return found;
}

}  // namespace velune::testing

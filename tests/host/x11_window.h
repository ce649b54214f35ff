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

/// Waits up to |seconds| for the window to exist and be mapped.
inline Window waitForWindow(Display* d, const std::string& title, int seconds) {
    for (int i = 0; i < seconds * 10; ++i) {
        Window w = findWindow(d, DefaultRootWindow(d), title);
        if (w != 0) {
            XWindowAttributes attrs{};
            XGetWindowAttributes(d, w, &attrs);
            if (attrs.map_state == IsViewable) return w;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return 0;
}

}  // namespace velune::testing

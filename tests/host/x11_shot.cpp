// Saves what the X server shows of a process's top-level window as a PNG:
// the real window as a person sees it.
//   velune_x11_shot PID OUT.png
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Returns the process id a window announces, or -1 when it has none.
long windowPid(Display* d, Window w) {
    // True means look up only: if the atom does not exist, no window can carry the property.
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

// Searches depth first, because a window manager may put the application's window inside a frame
// of its own. The first match is viewable, belongs to the process and is wider than 300 pixels; 0
// means none.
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

}  // namespace

int main(int argc, char** argv) {
    // Each failure has its own exit status: 2 usage, 3 display, 4 window, 5 image, 6 saving.
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PID OUT.png\n", argv[0]);
        return 2;
    }
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 3;
    const Window w = findByPid(d, DefaultRootWindow(d), std::strtol(argv[1], nullptr, 10));
    if (!w) {
        std::fprintf(stderr, "no window of process %s\n", argv[1]);
        return 4;
    }
    XWindowAttributes attrs{};
    XGetWindowAttributes(d, w, &attrs);
    XImage* image = XGetImage(d, w, 0, 0, static_cast<unsigned>(attrs.width), static_cast<unsigned>(attrs.height),
                              AllPlanes, ZPixmap);
    if (!image) return 5;
    // Three bytes per pixel without row padding: 800x600 takes 1,440,000 bytes.
    std::vector<guchar> rgb(static_cast<size_t>(attrs.width) * static_cast<size_t>(attrs.height) * 3);
    size_t at = 0;
    for (int y = 0; y < attrs.height; ++y) {
        for (int x = 0; x < attrs.width; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            // The shifts expect red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7:
            // 0x123456 gives 0x12, 0x34, 0x56.
            rgb[at++] = static_cast<guchar>((p & image->red_mask) >> 16);
            rgb[at++] = static_cast<guchar>((p & image->green_mask) >> 8);
            rgb[at++] = static_cast<guchar>(p & image->blue_mask);
        }
    }
    XDestroyImage(image);
    XCloseDisplay(d);
    // The pixbuf borrows the buffer without copying or freeing it, so the vector must live until
    // the unref below.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, attrs.width, attrs.height,
                                                 attrs.width * 3, nullptr, nullptr);
    GError* error = nullptr;
    const bool ok = gdk_pixbuf_save(pixbuf, argv[2], "png", &error, nullptr);
    if (!ok) {
        std::fprintf(stderr, "%s\n", error->message);
        g_error_free(error);
    }
    g_object_unref(pixbuf);
    return ok ? 0 : 6;
}

#pragma once
// Owning pointers for GLib and GObject values, so no early return leaks one.

#include <glib-object.h>

#include <memory>

namespace velune {

struct GObjectUnref {
    void operator()(gpointer p) const noexcept {
        if (p) g_object_unref(p);
    }
};
struct GFreeDeleter {
    void operator()(gpointer p) const noexcept { g_free(p); }
};
struct GErrorDeleter {
    void operator()(GError* e) const noexcept {
        if (e) g_error_free(e);
    }
};
struct GBytesUnref {
    void operator()(GBytes* b) const noexcept {
        if (b) g_bytes_unref(b);
    }
};

template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

}  // namespace velune

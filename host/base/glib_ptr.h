#pragma once
// Owning pointers for GLib values and GObjects, so no early return leaks
// one. Each type names the one function that frees it; a value handed on
// to an owner that frees it itself leaves with release().

#include <glib-object.h>

#include <memory>
#include <utility>

namespace velune {

/// How a GLib value of type T is freed; one specialisation per type.
template <typename T>
struct GFreeFor;

template <>
struct GFreeFor<gchar> {
    void operator()(gchar* p) const noexcept { g_free(p); }
};
template <>
struct GFreeFor<GError> {
    void operator()(GError* p) const noexcept { g_error_free(p); }
};
template <>
struct GFreeFor<GBytes> {
    void operator()(GBytes* p) const noexcept { g_bytes_unref(p); }
};
template <>
struct GFreeFor<GDir> {
    void operator()(GDir* p) const noexcept { g_dir_close(p); }
};
template <>
struct GFreeFor<GMainContext> {
    void operator()(GMainContext* p) const noexcept { g_main_context_unref(p); }
};
template <>
struct GFreeFor<GUri> {
    void operator()(GUri* p) const noexcept { g_uri_unref(p); }
};
/// The list's links only: what they point at belongs to someone else.
template <>
struct GFreeFor<GList> {
    void operator()(GList* p) const noexcept { g_list_free(p); }
};

template <typename T>
using GUniquePtr = std::unique_ptr<T, GFreeFor<T>>;
using GCharPtr = GUniquePtr<gchar>;
using GErrorPtr = GUniquePtr<GError>;
using GBytesPtr = GUniquePtr<GBytes>;

struct GObjectUnref {
    void operator()(gpointer p) const noexcept { g_object_unref(p); }
};
/// One full reference to a GObject.
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

/// Takes ownership of a new object that may be floating (a GInitiallyUnowned
/// such as a GtkFileFilter): its floating reference becomes ours, so an
/// owner it is later given to takes a reference of its own.
template <typename T>
GObjectPtr<T> adoptSunk(T* object) {
    return GObjectPtr<T>(static_cast<T*>(g_object_ref_sink(object)));
}

/// For the T** argument through which a GLib function hands back a value
/// of its own (a GError, a string): pass out(), read with get() once the
/// call has returned, freed at the end of the scope.
///     GUniqueOutPtr<GError> error;
///     if (!g_file_get_contents(path, text.out(), &length, error.out())) ...
template <typename T>
class GUniqueOutPtr {
public:
    GUniqueOutPtr() = default;
    ~GUniqueOutPtr() { reset(); }
    GUniqueOutPtr(const GUniqueOutPtr&) = delete;
    GUniqueOutPtr& operator=(const GUniqueOutPtr&) = delete;

    /// Frees what an earlier call left, then lends the slot to the next one.
    T** out() noexcept {
        reset();
        return &ptr_;
    }
    T* get() const noexcept { return ptr_; }
    T* operator->() const noexcept { return ptr_; }
    explicit operator bool() const noexcept { return ptr_ != nullptr; }
    GUniquePtr<T> take() noexcept { return GUniquePtr<T>(std::exchange(ptr_, nullptr)); }
    void reset() noexcept {
        if (ptr_ != nullptr) GFreeFor<T>{}(std::exchange(ptr_, nullptr));
    }

private:
    T* ptr_ = nullptr;
};

}  // namespace velune

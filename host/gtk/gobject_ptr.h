#pragma once
// The owning pointers of base/glib_ptr.h, and how the GTK and WebKit values
// that are not GObjects are freed.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "base/glib_ptr.h"

namespace velune {

template <>
struct GFreeFor<GtkPaperSize> {
    void operator()(GtkPaperSize* p) const noexcept { gtk_paper_size_free(p); }
};
template <>
struct GFreeFor<SoupMessageHeaders> {
    void operator()(SoupMessageHeaders* p) const noexcept { soup_message_headers_unref(p); }
};
template <>
struct GFreeFor<WebKitUserScript> {
    void operator()(WebKitUserScript* p) const noexcept { webkit_user_script_unref(p); }
};
template <>
struct GFreeFor<WebKitApplicationInfo> {
    void operator()(WebKitApplicationInfo* p) const noexcept { webkit_application_info_unref(p); }
};
template <>
struct GFreeFor<WebKitScriptMessageReply> {
    void operator()(WebKitScriptMessageReply* p) const noexcept { webkit_script_message_reply_unref(p); }
};

}  // namespace velune

// Owning pointers for GLib and GObject handles.
#pragma once

#include <glib-object.h>

#include <memory>

namespace tarnoveli::shell::platform {

// Drops one reference, which frees the object only if it was the last one.
struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// g_free ignores null, so no check is needed here.
struct GFreeDeleter {
  void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;

struct GBytesUnref {
  void operator()(GBytes* b) const {
    if (b) g_bytes_unref(b);
  }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

struct GUriUnref {
  void operator()(GUri* uri) const {
    if (uri) g_uri_unref(uri);
  }
};
using GUriPtr = std::unique_ptr<GUri, GUriUnref>;

struct GMainContextUnref {
  void operator()(GMainContext* context) const {
    if (context) g_main_context_unref(context);
  }
};
using GMainContextPtr = std::unique_ptr<GMainContext, GMainContextUnref>;

struct GMainLoopUnref {
  void operator()(GMainLoop* loop) const {
    if (loop) g_main_loop_unref(loop);
  }
};
using GMainLoopPtr = std::unique_ptr<GMainLoop, GMainLoopUnref>;

// A source this code made: destroyed (taken off its context) and released together.
struct GSourceDestroy {
  // Destroying first takes the source off its context, so its callback cannot run again. The unref
  // then drops this code's own reference.
  void operator()(GSource* source) const {
    g_source_destroy(source);
    g_source_unref(source);
  }
};
using GSourcePtr = std::unique_ptr<GSource, GSourceDestroy>;

struct GErrorFree {
  void operator()(GError* error) const {
    if (error) g_error_free(error);
  }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

// For the GError** out-parameters of GLib calls: `call(..., ErrorSlot(error))`.
class ErrorSlot {
 public:
  explicit ErrorSlot(GErrorPtr& owner) : owner_(owner) {}
  // The temporary dies at the end of the full expression, so in if (!call(..., ErrorSlot(error)))
  // the owner already holds any error in the branch.
  ~ErrorSlot() { owner_.reset(raw_); }
  ErrorSlot(const ErrorSlot&) = delete;
  ErrorSlot& operator=(const ErrorSlot&) = delete;
  // GLib gets the address of raw_, which starts null as GError out-parameters require.
  operator GError**() { return &raw_; }

 private:
  // A reference: the slot must not outlive the GErrorPtr it fills.
  GErrorPtr& owner_;
  GError* raw_ = nullptr;
};

}  // namespace tarnoveli::shell::platform

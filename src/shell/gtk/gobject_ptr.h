#pragma once

#include <memory>
#include <utility>

#include <glib-object.h>
#include <unistd.h>

namespace quorvanta::shell::gtk {

// Owns one reference to a GObject.
template <class T>
class GObjectPtr {
  public:
    GObjectPtr() = default;
    explicit GObjectPtr(T* adopted) : ptr_(adopted) {}
    static GObjectPtr ref(T* borrowed) {
        if (borrowed != nullptr) g_object_ref(borrowed);
        return GObjectPtr(borrowed);
    }
    GObjectPtr(const GObjectPtr& other) : ptr_(other.ptr_) {
        if (ptr_ != nullptr) g_object_ref(ptr_);
    }
    GObjectPtr(GObjectPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    GObjectPtr& operator=(GObjectPtr other) noexcept {
        std::swap(ptr_, other.ptr_);
        return *this;
    }
    ~GObjectPtr() {
        if (ptr_ != nullptr) g_object_unref(ptr_);
    }
    T* get() const { return ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }

  private:
    T* ptr_ = nullptr;
};

// True on the process's first thread, the one that runs GTK's main loop.
inline bool is_main_thread() { return gettid() == getpid(); }

// Runs `fn` on the GTK main thread: at once when already there, else from the main loop. A
// worker never runs it itself, not even when the main loop is between two iterations (which
// g_main_context_invoke would allow): WebKit's and JSC's objects are touched on one thread only.
template <class F>
void on_main_thread(F fn) {
    if (is_main_thread()) {
        try {
            fn();
        } catch (...) {
        }
        return;
    }
    auto* boxed = new F(std::move(fn));  // freed by the destroy notify below, on the main thread
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            try {
                (*static_cast<F*>(data))();
            } catch (...) {
            }
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<F*>(data); });
    g_source_attach(source, nullptr);
    g_source_unref(source);
}

// Shares `value` between threads and destroys it on the main thread, whichever thread lets go of
// it last: a worker's copy of a callback must not drop the last reference to a WebKit object.
template <class T>
std::shared_ptr<T> shared_on_main_thread(T value) {
    return std::shared_ptr<T>(new T(std::move(value)),
                              [](T* held) { on_main_thread([held] { delete held; }); });
}

}  // namespace quorvanta::shell::gtk

#pragma once

#include <utility>

#include <glib-object.h>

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

// Runs `fn` on the GTK main thread (at once when already there).
template <class F>
void on_main_thread(F fn) {
    auto* boxed = new F(std::move(fn));  // freed by the destroy notify below
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            try {
                (*static_cast<F*>(data))();
            } catch (...) {
            }
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<F*>(data); });
}

}  // namespace quorvanta::shell::gtk

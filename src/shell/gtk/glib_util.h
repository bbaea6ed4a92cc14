// Small GLib helpers shared by the GTK backend: one owner for GObject
// references, signal connections that end with their owner, GError text,
// the guard no exception crosses, and pixel conversions.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <exception>
#include <iostream>
#include <list>
#include <span>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "shell/shell.h"

namespace quorlan::shell::gtk {

// Owns one reference to a GObject (or a type with its own unref function).
// `adopt` takes a reference the caller already holds (a *_new result); `ref`
// adds one.
template <typename T>
class GRef {
 public:
  GRef() = default;
  static GRef adopt(T* object) { return GRef(object); }
  static GRef ref(T* object) {
    if (object != nullptr) g_object_ref(object);
    return GRef(object);
  }
  ~GRef() { reset(); }
  GRef(const GRef&) = delete;
  GRef& operator=(const GRef&) = delete;
  GRef(GRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GRef& operator=(GRef&& other) noexcept {
    if (this != &other) {
      reset();
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }

  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  void reset() {
    if (object_ != nullptr) g_object_unref(std::exchange(object_, nullptr));
  }

 private:
  explicit GRef(T* object) : object_(object) {}
  T* object_ = nullptr;
};

// Signal handlers connected on behalf of one owner (with the owner as their
// data), all disconnected when the owner calls disconnect_all() or dies. An
// object finalised earlier is skipped: a weak pointer notices it.
class SignalConnections {
 public:
  SignalConnections() = default;
  ~SignalConnections() { disconnect_all(); }
  SignalConnections(const SignalConnections&) = delete;
  SignalConnections& operator=(const SignalConnections&) = delete;

  // G_CONNECT_AFTER in `flags` runs the handler after the object's own.
  void connect(gpointer instance, const char* signal, GCallback handler, gpointer data,
               GConnectFlags flags = GConnectFlags{});
  void disconnect_all();

 private:
  struct Connection {
    GObject* object = nullptr;  // cleared by GLib when the object is finalised
    gulong id = 0;
  };
  void track(gpointer instance, gulong id);
  std::list<Connection> connections_;  // a list: weak pointers need stable addresses
};

// The message of a GError, which it frees; "unknown error" without one.
std::string take_error(GError* error);

// No exception may cross a GLib callback.
template <typename F>
void guarded(const char* where, F&& fn) noexcept {
  try {
    fn();
  } catch (const std::exception& e) {
    std::cerr << "quorlan: " << where << " failed: " << e.what() << std::endl;
  } catch (...) {
    std::cerr << "quorlan: " << where << " failed" << std::endl;
  }
}

// A timing mark on standard error, in benchmark builds only.
void mark(const char* name);

// Null when the image is empty or inconsistent.
GRef<GdkPixbuf> pixbuf_from_rgba(const RgbaImage& image);
// PNG and the other formats GdkPixbuf reads, as 8-bit RGBA.
Result<RgbaImage> decode_png_like(std::span<const std::uint8_t> bytes);

// JSON text safe to paste into a script.
std::string json_for_script(const nlohmann::json& value);

}  // namespace quorlan::shell::gtk

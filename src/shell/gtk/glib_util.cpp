/*
 * Bridges GLib's C conventions and the backend's C++ types: signal handlers tied to an owner,
 * errors turned into strings, and pixels copied between GdkPixbuf and RgbaImage. SignalConnections
 * records its handlers through track(), and disconnect_all() later works through that record. The
 * image functions return a null reference or an error on input they cannot use, and decoding takes
 * its error text from take_error().
 */
#include "shell/gtk/glib_util.h"

#include <cstring>
#include <ctime>

namespace quorlan::shell::gtk {

void SignalConnections::connect(gpointer instance, const char* signal, GCallback handler,
                                gpointer data) {
  track(instance, g_signal_connect(instance, signal, handler, data));
}

void SignalConnections::connect_after(gpointer instance, const char* signal, GCallback handler,
                                      gpointer data) {
  track(instance, g_signal_connect_after(instance, signal, handler, data));
}

// The weak pointer is registered on the list element's own field, so GLib writes null into
// c.object when the instance is finalised. The element must not move or be freed while it is
// registered.
void SignalConnections::track(gpointer instance, gulong id) {
  Connection& c = connections_.emplace_back();
  c.object = G_OBJECT(instance);
  c.id = id;
  g_object_add_weak_pointer(c.object, reinterpret_cast<gpointer*>(&c.object));
}

void SignalConnections::disconnect_all() {
  for (Connection& c : connections_) {
    if (c.object == nullptr) continue;  // finalised already
    g_signal_handler_disconnect(c.object, c.id);
    // Without this, GLib would later write null into an element that clear() has freed.
    g_object_remove_weak_pointer(c.object, reinterpret_cast<gpointer*>(&c.object));
  }
  connections_.clear();
}

std::string take_error(GError* error) {
  // The text is copied before the error that owns it is freed.
  std::string message = error != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return message;
}

#ifdef QUORLAN_BENCH_MARKS
void mark(const char* name) {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  std::cerr << "quorlan-mark " << name << ' '
            << (static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec) << std::endl;
}
#else
void mark(const char*) {}
#endif

GRef<GdkPixbuf> pixbuf_from_rgba(const RgbaImage& image) {
  if (!is_consistent(image)) return {};
  auto pixbuf = GRef<GdkPixbuf>::adopt(gdk_pixbuf_new(
      GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width), static_cast<int>(image.height)));
  if (!pixbuf) return {};
  const int stride = gdk_pixbuf_get_rowstride(pixbuf.get());
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf.get());
  // The image's rows are packed while the pixbuf picks its own stride, so rows are copied one at a
  // time: at width 16, row 2 starts at byte 128 of the image and at 2 * stride of the pixbuf.
  for (std::uint32_t row = 0; row < image.height; ++row) {
    std::memcpy(pixels + static_cast<std::size_t>(row) * stride,
                image.rgba.data() + static_cast<std::size_t>(row) * image.width * 4,
                static_cast<std::size_t>(image.width) * 4);
  }
  return pixbuf;
}

Result<RgbaImage> decode_png_like(std::span<const std::uint8_t> bytes) {
  auto loader = GRef<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new());
  GError* error = nullptr;
  if (!gdk_pixbuf_loader_write(loader.get(), bytes.data(), bytes.size(), &error) ||
      !gdk_pixbuf_loader_close(loader.get(), &error)) {
    // A loader that failed to write must still be closed.
    gdk_pixbuf_loader_close(loader.get(), nullptr);
    return make_error("cannot decode the image: " + take_error(error));
  }
  GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (decoded == nullptr) return make_error("cannot decode the image: no picture in the data");
  // The loader keeps ownership of `decoded`. This makes a separate copy with an alpha channel, so
  // four bytes per pixel hold below even for a picture without one; FALSE means no colour is
  // turned transparent.
  auto rgba = GRef<GdkPixbuf>::adopt(gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0));
  if (!rgba || gdk_pixbuf_get_bits_per_sample(rgba.get()) != 8) {
    return make_error("cannot decode the image: unsupported pixel format");
  }
  RgbaImage image;
  image.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(rgba.get()));
  image.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(rgba.get()));
  image.rgba.resize(static_cast<std::size_t>(image.width) * image.height * 4);
  const int stride = gdk_pixbuf_get_rowstride(rgba.get());
  const guchar* pixels = gdk_pixbuf_get_pixels(rgba.get());
  for (std::uint32_t row = 0; row < image.height; ++row) {
    std::memcpy(image.rgba.data() + static_cast<std::size_t>(row) * image.width * 4,
                pixels + static_cast<std::size_t>(row) * stride,
                static_cast<std::size_t>(image.width) * 4);
  }
  return image;
}

std::string json_for_script(const nlohmann::json& value) {
  // ASCII only, so line separators and the like cannot end the script early.
  return value.dump(-1, ' ', /*ensure_ascii=*/true, nlohmann::json::error_handler_t::replace);
}

}  // namespace quorlan::shell::gtk

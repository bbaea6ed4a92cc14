/*
 * Exports a tray icon and its menu as two D-Bus objects and announces them to the watcher each
 * time one appears on the bus. The factory yields a tray only while a watcher is running; create
 * then prepares the pictures, exports both objects and starts watching the name, in that order.
 * From there status bars drive the code: they read properties, which are answered from the options
 * and pictures, and call methods, which become tray events or open the menu. The D-Bus callbacks
 * hold a bare pointer to the tray, so its destructor withdraws them.
 */
#include "shell/gtk/sni_tray.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <exception>
#include <iostream>
#include <string>

#include "shell/tray_image.h"

namespace quorlan::shell::gtk {

namespace {

// GDBus checks incoming calls against this description before it runs the handlers, so
// on_item_call can unpack arguments without testing their types. A property added here also needs
// a branch in on_item_property, or reading it ends in the unknown-property error.
constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

GDBusNodeInfo* node_info(const char* xml) {
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
  g_assert(info != nullptr);  // the texts above are fixed and valid
  return info;
}

// The theme's text colour: status bars have no template images, so the mask
// takes the colour GTK would draw text in on this desktop.
Tint theme_tint() {
  Tint tint{0.2, 0.2, 0.2, 1.0};
  // The window is never shown. It exists only to give a style context that carries the theme, and
  // goes once the colour is read.
  GtkWidget* probe = gtk_window_new(GTK_WINDOW_POPUP);
  GdkRGBA fg{};
  gtk_style_context_get_color(gtk_widget_get_style_context(probe), GTK_STATE_FLAG_NORMAL, &fg);
  gtk_widget_destroy(probe);
  tint = Tint{fg.red, fg.green, fg.blue, fg.alpha};
  return tint;
}

}  // namespace

// The caller owns the returned reference and must release it, as make_status_notifier_tray does
// once the tray has taken its own.
GDBusConnection* session_bus_with_watcher() {
  // Only a running session bus: without one GLib would start a bus of its own
  // (autolaunch), which outlives the app and has no status bar anyway.
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  const bool has_bus = g_getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr ||
                       (runtime != nullptr &&
                        g_file_test((std::string(runtime) + "/bus").c_str(), G_FILE_TEST_EXISTS));
  if (!has_bus) return nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return nullptr;
  // This call blocks, for 2000 ms at most. A failure or timeout gives a null reply, which leaves
  // `owned` FALSE and counts as no watcher.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000,
      nullptr, nullptr);
  gboolean owned = FALSE;
  if (reply != nullptr) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  if (!owned) {
    g_object_unref(bus);
    return nullptr;
  }
  return bus;
}

// The options are moved from only after a watcher is found. When this returns null they are
// untouched, so the caller can still use them for another kind of tray.
std::unique_ptr<Tray> make_status_notifier_tray(Shell& shell, TrayIconOptions& options) {
  GDBusConnection* bus = session_bus_with_watcher();
  if (bus == nullptr) return nullptr;
  auto tray = std::make_unique<SniTray>(shell, bus, std::move(options));
  g_object_unref(bus);
  return tray;
}

// menu_ is built from options_.menu, not from the moved-from parameter, so options_ must stay
// declared before menu_. Nothing is exported until create runs.
SniTray::SniTray(Shell& shell, GDBusConnection* bus, TrayIconOptions options)
    : shell_(shell),
      bus_(GRef<GDBusConnection>::ref(bus)),
      options_(std::move(options)),
      menu_(shell, options_.menu),
      cancellable_(GRef<GCancellable>::adopt(g_cancellable_new())) {}

// An id of 0 means that step was never reached, so this also cleans up after a create that failed
// halfway, for example with the item exported but not the menu.
SniTray::~SniTray() {
  g_cancellable_cancel(cancellable_.get());
  if (watch_ != 0) g_bus_unwatch_name(watch_);
  if (item_registration_ != 0) g_dbus_connection_unregister_object(bus_.get(), item_registration_);
  if (menu_registration_ != 0) g_dbus_connection_unregister_object(bus_.get(), menu_registration_);
}

Status SniTray::create() {
  RgbaImage image = options_.image;
  // The conversion serves here as a check: an empty result means the pixels cannot be used. It
  // runs before tinting and scaling, which need a sound picture.
  if (argb32_network_order(image).empty() || image.width == 0 || image.height == 0) {
    return make_error("the tray icon image is empty or inconsistent");
  }
  if (options_.is_template) image = tint_template(std::move(image), theme_tint());
  // The full picture for high-density panels and smaller ones down to 16 px,
  // so a status bar scales as little as possible.
  images_.push_back(image);
  // Both sides must be at least 32 for another halving. A 64x64 picture gives 64, 32 and 16; a
  // 48x48 one gives 48 and 24 and stops there.
  while (images_.back().width >= 32 && images_.back().height >= 32) {
    images_.push_back(half_size(images_.back()));
  }

  // The setter slot is null because kItemXml declares its properties as read-only. The
  // descriptions below are static too, so they are parsed once and shared by later trays.
  static const GDBusInterfaceVTable item_vtable{on_item_call, on_item_property, nullptr, {}};
  static const GDBusInterfaceVTable menu_vtable{on_menu_call, on_menu_property, nullptr, {}};
  static GDBusNodeInfo* item_info = node_info(kItemXml);
  static GDBusNodeInfo* menu_info = menu_node_info();

  GError* error = nullptr;
  // Both objects are exported before the watcher's name is watched, so a status bar that reacts to
  // the registration at once finds them in place.
  item_registration_ = g_dbus_connection_register_object(
      bus_.get(), kItemPath, item_info->interfaces[0], &item_vtable, this, nullptr, &error);
  if (item_registration_ == 0) {
    return make_error("cannot export the status-bar item: " + take_error(error));
  }
  menu_registration_ = g_dbus_connection_register_object(
      bus_.get(), kMenuPath, menu_info->interfaces[0], &menu_vtable, this, nullptr, &error);
  if (menu_registration_ == 0) {
    return make_error("cannot export the status-bar menu: " + take_error(error));
  }
  // Appearing calls register_with_watcher; a restarted watcher appears again.
  watch_ = g_bus_watch_name_on_connection(bus_.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                          on_watcher_appeared, on_watcher_vanished, this, nullptr);
  return {};
}

// Only the connection's unique name is sent, so the item must stay at the conventional path in
// kItemPath for status bars to find it. The answer's callback gets no pointer to the tray and so
// can run after the tray is gone; a cancelled call ends without a message.
void SniTray::register_with_watcher() {
  const char* name = g_dbus_connection_get_unique_name(bus_.get());
  g_dbus_connection_call(
      bus_.get(), kWatcherName, "/StatusNotifierWatcher", kWatcherName,
      "RegisterStatusNotifierItem", g_variant_new("(s)", name), nullptr, G_DBUS_CALL_FLAGS_NONE,
      5000, cancellable_.get(),
      [](GObject* source, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply != nullptr) g_variant_unref(reply);
        if (error != nullptr && !g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
          std::cerr << "quorlan: the status bar refused the tray icon: " << error->message
                    << std::endl;
        }
        g_clear_error(&error);
      },
      nullptr);
}

void SniTray::on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
  static_cast<SniTray*>(self)->register_with_watcher();
}

void SniTray::on_watcher_vanished(GDBusConnection*, const gchar*, gpointer) {
  // Nothing to undo: the next watcher to appear is registered with afresh.
}

Result<std::optional<Rect>> SniTray::rect() {
  // Status bars do not tell where the icon is; the point of the last
  // activation is its bottom-left corner.
  if (!activated_at_) return std::optional<Rect>{};
  // After Activate(1200, 30) this is a rectangle at (1200, 30) of size 0x0. The point stays until
  // the next activation replaces it.
  return std::optional<Rect>{Rect{*activated_at_, PhysicalSize{0, 0}}};
}

void SniTray::deliver(const TrayEvent& event) {
  if (options_.on_event) guarded("tray event", [&] { options_.on_event(shell_, event); });
}

// Packs each picture as width, height and pixel bytes, largest first. A 16x16 picture carries 16 *
// 16 * 4 = 1024 bytes. The result is a floating value that GDBus takes over when it is returned as
// a property.
GVariant* SniTray::pixmaps() const {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  for (const auto& image : images_) {
    const std::vector<std::uint8_t> argb = argb32_network_order(image);
    // The bytes are copied into the variant, so `argb` may end with each pass of the loop.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&builder, "(ii@ay)", static_cast<gint32>(image.width),
                          static_cast<gint32>(image.height), bytes);
  }
  return g_variant_builder_end(&builder);
}

void SniTray::on_item_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                           const gchar* method, GVariant* params, GDBusMethodInvocation* invocation,
                           gpointer self) {
  auto* tray = static_cast<SniTray*>(self);
  const std::string_view name(method);
  // Scroll carries an integer and a string, so it has to leave before the two integers are
  // unpacked below.
  if (name == "Scroll") {
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  gint32 x = 0, y = 0;
  g_variant_get(params, "(ii)", &x, &y);
  // The reply goes out before the event or the menu runs, so the status bar does not wait for the
  // app's handler.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (name == "Activate") {
    // Stored before the event is delivered, so a handler that asks for rect() gets the point of
    // this very click.
    tray->activated_at_ = PhysicalPosition{x, y};
    tray->deliver(tray_event::Click{MouseButton::Left, ButtonState::Up});
  } else if (name == "ContextMenu") {
    tray->menu_.popup_at(x, y);
  }
  // SecondaryActivate (a middle click) does nothing.
}

GVariant* SniTray::on_item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                    const gchar* property, GError** error, gpointer self) {
  auto* tray = static_cast<SniTray*>(self);
  const std::string_view name(property);
  if (name == "Category") return g_variant_new_string("ApplicationStatus");
  if (name == "Id") return g_variant_new_string(tray->options_.id.c_str());
  if (name == "Title") return g_variant_new_string(tray->options_.tooltip.c_str());
  if (name == "Status") return g_variant_new_string("Active");
  if (name == "WindowId") return g_variant_new_int32(0);
  // A named symbolic icon is drawn by the status bar in its own foreground colour;
  // bars that cannot find it take the pixmaps.
  if (name == "IconName") return g_variant_new_string(tray->options_.icon_name.c_str());
  if (name == "IconThemePath") {
    return g_variant_new_string(tray->options_.icon_theme_path.c_str());
  }
  if (name == "AttentionIconName" || name == "OverlayIconName") return g_variant_new_string("");
  if (name == "IconPixmap") return tray->pixmaps();
  if (name == "AttentionIconPixmap" || name == "OverlayIconPixmap") {
    // An empty array has no children to infer a type from, so the element type is given
    // explicitly.
    return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
  }
  if (name == "ToolTip") {
    return g_variant_new("(s@a(iiay)ss)", "",
                         g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                         tray->options_.tooltip.c_str(), "");
  }
  // FALSE tells status bars that the item has an action of its own, so a left click should call
  // Activate instead of opening the menu.
  if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (name == "Menu") return g_variant_new_object_path(kMenuPath);
  // GDBus expects an error to be set whenever a getter returns null.
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
  return nullptr;
}

}  // namespace quorlan::shell::gtk

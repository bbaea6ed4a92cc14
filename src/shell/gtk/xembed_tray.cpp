/*
 * Puts an icon in the system tray through GtkStatusIcon, tints template images to suit the panel
 * and reports mouse buttons to the owner's callback. create() builds the icon and claims the
 * tray's plug window, then apply_image() tints, shows and, on scaled displays, redraws the picture
 * at device resolution. For templates this becomes a loop: a drawing of the plug schedules a look
 * at the pixels behind the icon, which may choose another tint and so cause another drawing. The
 * loop ends when the tint stays the same. The callbacks hold a raw pointer to the tray, so the
 * destructor has to detach them.
 */
#include "shell/gtk/xembed_tray.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "shell/gtk/tray_background.h"

namespace quorlan::shell::gtk {

// Only constructs the object: no icon exists until create() has run.
std::unique_ptr<Tray> make_xembed_tray(Shell& shell, TrayIconOptions options) {
  return std::make_unique<XEmbedTray>(shell, std::move(options));
}

XEmbedTray::~XEmbedTray() {
  // A pending idle call holds a raw pointer to this tray and would run on a destroyed object if it
  // stayed queued.
  if (sample_source_ != 0) g_source_remove(sample_source_);
  signals_.disconnect_all();
  if (plug_ != nullptr && g_object_get_data(G_OBJECT(plug_), "quorlan-tray") == this) {
    g_object_set_data(G_OBJECT(plug_), "quorlan-tray", nullptr);
  }
}

Status XEmbedTray::create() {
  // With an empty menu menu_ stays null, which on_button() tests before it pops anything up.
  if (!options_.menu.empty()) menu_ = std::make_unique<TrayMenu>(shell_, options_.menu);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  icon_ = GRef<GtkStatusIcon>::adopt(gtk_status_icon_new());
  if (!icon_) return make_error("cannot create the status-bar icon");
  gtk_status_icon_set_name(icon_.get(), options_.id.c_str());
  gtk_status_icon_set_title(icon_.get(), options_.tooltip.c_str());
  gtk_status_icon_set_tooltip_text(icon_.get(), options_.tooltip.c_str());
  signals_.connect(icon_.get(), "button-press-event", G_CALLBACK(on_button), this);
  signals_.connect(icon_.get(), "button-release-event", G_CALLBACK(on_button), this);
  signals_.connect(icon_.get(), "size-changed", G_CALLBACK(on_size_changed), this);
  G_GNUC_END_IGNORE_DEPRECATIONS

  // The tray's plug window is a toplevel of ours; its style carries the panel's
  // foreground colour (the tray host may announce it), which tints a template.
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l != nullptr; l = l->next) {
    // GTK offers no accessor for the plug, so it is found by its type name. The "quorlan-tray"
    // mark keeps a tray from taking a plug that another one has already claimed.
    if (std::strcmp(G_OBJECT_TYPE_NAME(l->data), "GtkTrayIcon") == 0 &&
        g_object_get_data(G_OBJECT(l->data), "quorlan-tray") == nullptr) {
      plug_ = GTK_WIDGET(l->data);
      g_object_set_data(G_OBJECT(plug_), "quorlan-tray", this);
    }
  }
  // Frees the list alone; the windows in it belong to GTK.
  g_list_free(toplevels);
  if (plug_ != nullptr && options_.is_template) {
    // A new style may carry a new tray hint; each drawing of the icon shows the
    // tray's background under it, which is looked at once the drawing is done.
    signals_.connect(plug_, "style-updated", G_CALLBACK(on_style_updated), this);
    signals_.connect(plug_, "draw", G_CALLBACK(on_plug_drawn), this, G_CONNECT_AFTER);
  }

  // The picture is set before the icon is made visible, so it does not first appear empty.
  apply_image();
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_status_icon_set_visible(icon_.get(), TRUE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  return {};
}

Tint XEmbedTray::choose_tint() const {
  GdkScreen* screen = plug_ != nullptr ? gtk_widget_get_screen(plug_) : gdk_screen_get_default();
  // An announced colour is final: neither the theme nor the sampled background is then consulted.
  if (auto announced = tray_hint_colour(screen)) return *announced;
  GdkRGBA fg{0.2, 0.2, 0.2, 1.0};
  if (plug_ != nullptr) {
    gtk_style_context_get_color(gtk_widget_get_style_context(plug_), GTK_STATE_FLAG_NORMAL, &fg);
  }
  const Tint theme{fg.red, fg.green, fg.blue, fg.alpha};
  // Until the first sample succeeds background_ is empty and the theme's colour is used as it is.
  return background_ ? tint_on_background(theme, *background_) : theme;
}

void XEmbedTray::apply_image() {
  // Works on a copy, so each new tint starts from the untinted original and not from an earlier
  // result.
  RgbaImage image = options_.image;
  if (options_.is_template) {
    tint_ = choose_tint();
    image = tint_template(std::move(image), *tint_);
  }
  auto pixbuf = pixbuf_from_rgba(image);
  if (!pixbuf) return;
  shown_ = std::move(image);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_status_icon_set_from_pixbuf(icon_.get(), pixbuf.get());
  G_GNUC_END_IGNORE_DEPRECATIONS
  draw_scaled(shown_);
}

bool XEmbedTray::draw_scaled(const RgbaImage& image) {
  if (plug_ == nullptr) return false;
  const int scale = gtk_widget_get_scale_factor(plug_);
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(plug_));
  if (scale <= 1 || child == nullptr || !GTK_IS_IMAGE(child)) return false;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  const int size = gtk_status_icon_get_size(icon_.get());  // logical pixels
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (size <= 0 || image.width == 0 || image.height == 0) return false;
  auto pixbuf = pixbuf_from_rgba(image);
  if (!pixbuf) return false;
  // The picture fits a square of the slot's size in device pixels.
  const int side = size * scale;
  // The smaller ratio keeps the proportions and fits both sides. With size 24 at scale 2, side is
  // 48; a 64x32 image gives min(0.75, 1.5) = 0.75 and so 48x24.
  const double fit =
      std::min(static_cast<double>(side) / image.width, static_cast<double>(side) / image.height);
  // Adding 0.5 rounds to the nearest pixel, and the lower bound of 1 keeps a thin image valid:
  // 1x200 in a side of 48 has fit 0.24, and its width would otherwise become 0.
  const int w = std::max(1, static_cast<int>(image.width * fit + 0.5));
  const int h = std::max(1, static_cast<int>(image.height * fit + 0.5));
  if (w != static_cast<int>(image.width) || h != static_cast<int>(image.height)) {
    pixbuf = GRef<GdkPixbuf>::adopt(gdk_pixbuf_scale_simple(pixbuf.get(), w, h, GDK_INTERP_HYPER));
    if (!pixbuf) return false;
  }
  // The surface carries the scale, so 48 device pixels at scale 2 take up 24 logical ones and the
  // icon does not grow.
  cairo_surface_t* surface =
      gdk_cairo_surface_create_from_pixbuf(pixbuf.get(), scale, gtk_widget_get_window(plug_));
  if (surface == nullptr) return false;
  gtk_image_set_from_surface(GTK_IMAGE(child), surface);
  // GtkImage holds its own reference to the surface, so ours is dropped here.
  cairo_surface_destroy(surface);
  return true;
}

gboolean XEmbedTray::on_size_changed(GtkStatusIcon*, gint, gpointer self) {
  // Handled (TRUE): GTK then keeps the picture drawn here instead of its own.
  bool drawn = false;
  guarded("tray size", [&] {
    auto* tray = static_cast<XEmbedTray*>(self);
    drawn = tray->draw_scaled(tray->shown_);
  });
  return drawn ? TRUE : FALSE;
}

gboolean XEmbedTray::on_plug_drawn(GtkWidget*, cairo_t*, gpointer self) {
  auto* tray = static_cast<XEmbedTray*>(self);
  // Several drawings before the idle call runs share one sample. The low priority lets pending
  // redraws go first.
  if (tray->sample_source_ == 0) {
    tray->sample_source_ = g_idle_add_full(G_PRIORITY_LOW, on_sample_background, tray, nullptr);
  }
  return FALSE;
}

gboolean XEmbedTray::on_sample_background(gpointer self) {
  guarded("tray background", [&] {
    auto* tray = static_cast<XEmbedTray*>(self);
    // Cleared first, because this source ends on return: the destructor must not remove a finished
    // id, and a drawing caused below must be able to schedule a new look.
    tray->sample_source_ = 0;
    GdkScreen* screen = nullptr;
    GdkRectangle area{};
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    const bool known = gtk_status_icon_get_geometry(tray->icon_.get(), &screen, &area, nullptr);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (!known) return;
    const auto pixels = screen_pixels(screen, area);
    if (!pixels) return;
    tray->background_ = dominant_colour(*pixels);
    // Redrawn only when the tint changes, so the drawing this causes settles.
    const Tint tint = tray->choose_tint();
    // Colour channels run from 0 to 1, so a difference of two 8-bit steps (about 0.008) counts as
    // the same tint and three steps (about 0.012) as a new one.
    const auto same = [](const Tint& a, const Tint& b) {
      return std::abs(a.red - b.red) < 0.01 && std::abs(a.green - b.green) < 0.01 &&
             std::abs(a.blue - b.blue) < 0.01 && std::abs(a.alpha - b.alpha) < 0.01;
    };
    if (!tray->tint_ || !same(*tray->tint_, tint)) tray->apply_image();
  });
  return G_SOURCE_REMOVE;
}

void XEmbedTray::on_style_updated(GtkWidget*, gpointer self) {
  guarded("tray style", [&] { static_cast<XEmbedTray*>(self)->apply_image(); });
}

// Serves both the press and the release signal and tells them apart by the event type. Buttons
// other than the first three, and triple presses, return FALSE and are left to GTK.
gboolean XEmbedTray::on_button(GtkStatusIcon*, GdkEventButton* event, gpointer self) {
  auto* tray = static_cast<XEmbedTray*>(self);
  std::optional<MouseButton> button;
  switch (event->button) {
    case 1:
      button = MouseButton::Left;
      break;
    case 2:
      button = MouseButton::Middle;
      break;
    case 3:
      button = MouseButton::Right;
      break;
    default:
      break;
  }
  if (!button) return FALSE;
  // The menu opens on the press, not the release, and the owner's callback still receives the
  // click afterwards.
  if (*button == MouseButton::Right && event->type == GDK_BUTTON_PRESS && tray->menu_) {
    tray->menu_->popup_at_pointer(reinterpret_cast<GdkEvent*>(event));
  }
  TrayEvent tray_event;
  if (event->type == GDK_BUTTON_PRESS) {
    tray_event = tray_event::Click{*button, ButtonState::Down};
  } else if (event->type == GDK_BUTTON_RELEASE) {
    if (*button == MouseButton::Left) mark("tray-release");
    tray_event = tray_event::Click{*button, ButtonState::Up};
  } else if (event->type == GDK_2BUTTON_PRESS) {
    // GDK sends the second click's ordinary press before this event, so a double click comes in
    // addition to the single clicks.
    tray_event = tray_event::DoubleClick{*button};
  } else {
    return FALSE;
  }
  if (tray->options_.on_event) {
    guarded("tray event", [&] { tray->options_.on_event(tray->shell_, tray_event); });
  }
  return TRUE;
}

Result<std::optional<Rect>> XEmbedTray::rect() {
  GdkScreen* screen = nullptr;
  GdkRectangle area{};
  GtkOrientation orientation{};
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  const bool known =
      gtk_status_icon_get_geometry(icon_.get(), &screen, &area, &orientation) != FALSE;
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (!known) return std::optional<Rect>{};
  int scale = 1;
  if (GdkDisplay* display = gdk_display_get_default()) {
    if (GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, area.x, area.y)) {
      scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    }
  }
  // GTK reports logical pixels, and the monitor's scale turns them into physical ones: 24x24 at
  // (1900, 0) on a scale 2 monitor becomes 48x48 at (3800, 0). Negative sizes are raised to 0
  // before the cast, which would otherwise wrap them to huge values.
  Rect rect{PhysicalPosition{area.x * scale, area.y * scale},
            PhysicalSize{static_cast<std::uint32_t>(std::max(0, area.width * scale)),
                         static_cast<std::uint32_t>(std::max(0, area.height * scale))}};
  return std::optional<Rect>{rect};
}

}  // namespace quorlan::shell::gtk

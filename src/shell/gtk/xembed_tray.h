// The XEmbed system-tray icon: a GtkStatusIcon showing a template image tinted
// for the tray: in the foreground colour the tray announces
// (_NET_SYSTEM_TRAY_COLORS) when it does, else in the theme's text colour when
// that stands out on the tray's background as drawn, else in a light or dark
// grey that does.
#pragma once

#include <gtk/gtk.h>

#include "shell/gtk/glib_util.h"
#include "shell/gtk/tray.h"
#include "shell/gtk/tray_menu.h"
#include "shell/tray_image.h"

namespace quorlan::shell::gtk {

class XEmbedTray final : public Tray {
 public:
  XEmbedTray(Shell& shell, TrayIconOptions options) : shell_(shell), options_(std::move(options)) {}
  ~XEmbedTray() override;

  Status create() override;
  std::string_view id() const override { return options_.id; }
  Result<std::optional<Rect>> rect() override;

 private:
  static gboolean on_button(GtkStatusIcon*, GdkEventButton* event, gpointer self);
  static void on_style_updated(GtkWidget*, gpointer self);
  static gboolean on_size_changed(GtkStatusIcon*, gint size, gpointer self);
  static gboolean on_plug_drawn(GtkWidget*, cairo_t*, gpointer self);
  static gboolean on_sample_background(gpointer self);
  Tint choose_tint() const;
  void apply_image();
  // Above scale 1, draws `image` into the tray's GtkImage at full device
  // resolution (GtkStatusIcon renders at scale 1 and lets it be upscaled);
  // false at scale 1 or without the tray's widgets, where GTK draws it.
  bool draw_scaled(const RgbaImage& image);

  Shell& shell_;
  TrayIconOptions options_;
  std::unique_ptr<TrayMenu> menu_;  // shown on a right click
  GRef<GtkStatusIcon> icon_;
  RgbaImage shown_;                 // the image as last tinted
  std::optional<Tint> tint_;        // the tint of shown_ (templates only)
  std::optional<Tint> background_;  // the tray's background as last seen under the icon
  guint sample_source_ = 0;         // a pending look at the background
  GtkWidget* plug_ = nullptr;  // the tray's own widget (GTK owns it), whose style tints a template
  SignalConnections signals_;  // declared last: disconnected first
};

}  // namespace quorlan::shell::gtk

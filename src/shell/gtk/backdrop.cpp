/*
 * Chooses the webview's background from the state of the screen and the theme. keep_readable
 * applies the choice once and then connects to the screen and the GTK settings; each later change
 * comes back through on_change, which works the choice out afresh. No state is kept between calls.
 */
#include "shell/gtk/backdrop.h"

#include <string_view>

namespace quorlan::shell::gtk {

namespace {

// Null has to be tested first: g_getenv returns it for an unset variable, and a string_view must
// not be built from it.
bool ends_with(const char* text, std::string_view suffix) {
  return text != nullptr && std::string_view(text).ends_with(suffix);
}

void apply(GtkWidget* window, WebKitWebView* view) {
  GdkScreen* screen = gtk_widget_get_screen(window);
  if (screen != nullptr && gdk_screen_is_composited(screen)) {
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  } else {
    const GdkRGBA& colour = appearance_is_dark(window) ? kDarkBackground : kLightBackground;
    webkit_web_view_set_background_color(view, &colour);
  }
}

// Only the view is passed as data, so its window is looked up at each change. For a view outside a
// window, gtk_widget_get_toplevel returns some other widget, which the check leaves alone.
void on_change(GObject*, GParamSpec*, gpointer view) {
  GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view));
  if (GTK_IS_WINDOW(window)) apply(window, WEBKIT_WEB_VIEW(view));
}

void on_composited_changed(GdkScreen*, gpointer view) { on_change(nullptr, nullptr, view); }

}  // namespace

bool appearance_is_dark(GtkWidget* widget) {
  GtkSettings* settings = gtk_widget_get_settings(widget);
  gboolean prefer_dark = FALSE;
  gchar* theme = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
               &theme, nullptr);
  // Either source is enough: a theme named "Adwaita-dark" or GTK_THEME set to "Adwaita:dark".
  // g_object_get handed out a copy of the name, so it is freed, but only after this test has read
  // it.
  const bool dark = prefer_dark != FALSE || ends_with(theme, "-dark") ||
                    ends_with(g_getenv("GTK_THEME"), ":dark");
  g_free(theme);
  return dark;
}

void keep_readable(GtkWidget* window, WebKitWebView* view) {
  // The signals report only later changes, so the present state is applied here.
  apply(window, view);
  // The handlers are tied to the view, so they end with it.
  g_signal_connect_object(gtk_widget_get_screen(window), "composited-changed",
                          G_CALLBACK(on_composited_changed), view, static_cast<GConnectFlags>(0));
  GtkSettings* settings = gtk_widget_get_settings(window);
  g_signal_connect_object(settings, "notify::gtk-application-prefer-dark-theme",
                          G_CALLBACK(on_change), view, static_cast<GConnectFlags>(0));
  g_signal_connect_object(settings, "notify::gtk-theme-name", G_CALLBACK(on_change), view,
                          static_cast<GConnectFlags>(0));
}

}  // namespace quorlan::shell::gtk

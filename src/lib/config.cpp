/*
 * Supplies the fixed description the shell starts from and refuses to hand it over when its parts
 * do not fit together. Identity, window and permission table come from constants; build_context
 * joins them with the page, icons, origins and certificate in ContextInputs. It checks labels,
 * then permission tables against those labels, then page and icon, and returns the first error it
 * meets. An empty dev_url selects the embedded page; a non-empty one skips the page checks and the
 * content security policy.
 */
#include "lib/config.h"
#include "shell/page_policy.h"

#include <algorithm>
#include <set>

namespace quorlan::app {

// The local static is formed at the first call, and C++ guarantees that this happens once even
// when threads race; the reference stays valid until static objects are destroyed at exit.
const std::string& release_name() {
  static const std::string name = std::string(kPackageName) + "@" + kVersion;
  return name;
}

shell::AppIdentity identity() { return {kProductName, kVersion, kIdentifier}; }

shell::WindowConfig main_window() {
  shell::WindowConfig w;
  // This label ties three places together: main_permissions names it, build_context matches the
  // two, and the hooks look the window up by kMainWindow, which holds the same text.
  w.label = "main";
  w.title = "Quorlan";
  // No leading slash here, because build_context puts one in front: "index.html" is looked up in
  // the asset table as "/index.html".
  w.url = "index.html";
  w.width = 360;
  w.height = 480;
  w.resizable = false;
  w.decorations = false;
  w.transparent = true;
  w.always_on_top = true;
  w.skip_taskbar = true;
  w.focus = false;
  w.visible = true;  // the setup hook hides it at once
  return w;
}

shell::PermissionTable main_permissions() {
  std::vector<std::string> ops = {
      // application information
      "app.name",
      "app.version",
      "app.identifier",
      "app.bundle_type",
      "app.shell_version",
      "app.register_listener",
      "app.remove_listener",
      // events
      "event.emit",
      "event.emit_to",
      "event.listen",
      "event.unlisten",
      // images
      "image.from_bytes",
      "image.from_path",
      "image.from_rgba",
      "image.rgba",
      "image.size",
      // menus
      "menu.new",
      "menu.append",
      "menu.prepend",
      "menu.insert",
      "menu.remove",
      "menu.remove_at",
      "menu.items",
      "menu.get",
      "menu.popup",
      "menu.create_default",
      "menu.set_as_app_menu",
      "menu.set_as_window_menu",
      "menu.text",
      "menu.set_text",
      "menu.is_enabled",
      "menu.set_enabled",
      "menu.set_accelerator",
      "menu.is_checked",
      "menu.set_checked",
      "menu.set_icon",
      // paths
      "path.basename",
      "path.dirname",
      "path.extname",
      "path.is_absolute",
      "path.join",
      "path.normalize",
      "path.resolve",
      "path.resolve_directory",
      // resources
      "resources.close",
      // tray
      "tray.new",
      "tray.get_by_id",
      "tray.remove_by_id",
      "tray.set_icon",
      "tray.set_menu",
      "tray.set_tooltip",
      "tray.set_title",
      "tray.set_visible",
      "tray.set_icon_as_template",
      "tray.set_show_menu_on_left_click",
      // webviews
      "webview.list",
      "webview.position",
      "webview.size",
      "webview.toggle_devtools",
      // windows: the read-only set
      "window.list",
      "window.scale_factor",
      "window.inner_position",
      "window.outer_position",
      "window.inner_size",
      "window.outer_size",
      "window.current_monitor",
      "window.primary_monitor",
      "window.monitor_from_point",
      "window.available_monitors",
      "window.cursor_position",
      "window.title",
      "window.theme",
      "window.is_fullscreen",
      "window.is_minimized",
      "window.is_maximized",
      "window.is_focused",
      "window.is_decorated",
      "window.is_resizable",
      "window.is_maximizable",
      "window.is_minimizable",
      "window.is_closable",
      "window.is_visible",
      "window.is_enabled",
      "window.is_always_on_top",
      "window.toggle_maximize",
      // windows: the four extras
      "window.show",
      "window.hide",
      "window.set_focus",
      "window.center",
      // URL opener
      "opener.open_url",
      "opener.reveal_item_in_dir",
      // process control
      "process.exit",
      "process.restart",
      // updater
      "updater.check",
      "updater.download",
      "updater.install",
      "updater.download_and_install",
      // the command channel and the native commands it may run
      "command.invoke",
      "command.get_platform",
      "command.get_hostname",
      "command.get_timezone",
      "command.get_network",
      "command.get_start_at_login",
      "command.set_start_at_login",
      "command.copy_text",
  };
  return shell::PermissionTable("main", std::move(ops));
}

Result<shell::Context> build_context(const ContextInputs& inputs) {
  shell::Context context;
  context.identity = identity();
  context.windows = {main_window()};
  context.permissions = {main_permissions()};
  context.assets = inputs.page;
  context.dev_url = inputs.dev_url;

  // insert(...).second is false for a label already in the set, so one pass finds duplicates and
  // also fills the set that the permission check below needs.
  std::set<std::string> labels;
  for (const auto& w : context.windows) {
    if (w.label.empty() || !labels.insert(w.label).second) {
      return make_error("window labels must be unique and not empty");
    }
  }
  for (const auto& table : context.permissions) {
    // A table for a window that is not in the list would grant its operations to nobody, so a
    // label mistyped in either place becomes an error.
    if (labels.count(table.window()) == 0) {
      return make_error("permissions given to an unknown window \"" + table.window() + "\"");
    }
  }

  if (context.dev_url.empty()) {
    // The page table may be null only when dev_url is set, since nothing after this block reads
    // it.
    if (inputs.page == nullptr) return make_error("no page is embedded");
    for (const auto& w : context.windows) {
      const auto* entry = inputs.page->find("/" + w.url);
      if (entry == nullptr) {
        return make_error("the embedded page has no /" + w.url +
                          " (build the page before the host)");
      }
      // The bytes are thrown away: this is a trial run, so that a damaged entry page fails here
      // and not when the window loads it.
      if (auto bytes = shell::decompress(*entry); !bytes) return bytes.error();
    }
  }

  // The icon is required with a dev_url too. A null table and a table without the entry both end
  // as a null pointer, hence one error for both.
  const auto* icon = inputs.icons != nullptr ? inputs.icons->find("/app-icon.png") : nullptr;
  if (icon == nullptr) return make_error("the built-in application icon is missing");
  auto icon_png = shell::decompress(*icon);
  if (!icon_png) return icon_png.error();
  context.default_icon_png = std::move(icon_png.value());

  // The embedded page may run only its own scripts and fetch only from the
  // service and the error sink (the development server serves its own pages).
  if (context.dev_url.empty()) {
    std::vector<std::string> origins = {inputs.api_origin};
    origins.insert(origins.end(), inputs.connect_origins.begin(), inputs.connect_origins.end());
    context.content_security_policy = shell::page_content_security_policy(origins);
  }

  // An empty certificate leaves the three trusted_ fields at their defaults. Otherwise the
  // certificate is tied to the API origin's host, so an origin that yields no host is an error.
  if (!inputs.trusted_cert_pem.empty()) {
    context.trusted_host = shell::origin_host(inputs.api_origin);
    if (context.trusted_host.empty()) {
      return make_error("the API origin \"" + inputs.api_origin + "\" names no host to trust");
    }
    context.trusted_cert_pem = inputs.trusted_cert_pem;
    // The service's certificates are checked wherever on its host the page fetches.
    std::vector<std::string> origins = {inputs.api_origin};
    origins.insert(origins.end(), inputs.connect_origins.begin(), inputs.connect_origins.end());
    for (const auto& origin : origins) {
      const std::uint16_t port = shell::origin_port(origin);
      // Origins on other hosts add no port, and a repeated port is kept once. With the API on host
      // a, port 8443, and further origins a:9000, a:8443 and b:443, trusted_ports ends as 8443,
      // 9000.
      if (port == 0 || shell::origin_host(origin) != context.trusted_host) continue;
      if (std::find(context.trusted_ports.begin(), context.trusted_ports.end(), port) ==
          context.trusted_ports.end()) {
        context.trusted_ports.push_back(port);
      }
    }
  }
  return context;
}

}  // namespace quorlan::app

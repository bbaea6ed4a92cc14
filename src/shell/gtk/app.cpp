#include "shell/gtk/app.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <span>
#include <utility>

#include "shell/gtk/app_scheme.h"
#include "shell/gtk/clipboard.h"
#include "shell/gtk/engine_environment.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/xembed_tray.h"
#include "shell/navigation.h"
#include "shell/process.h"

namespace quorlan::shell::gtk {

App::~App() {
  // The machine's watches go first: no event may be posted for windows that are gone.
  zone_watch_.reset();
  page_memory_.reset();
  zone_follower_.reset();
  network_watch_.reset();
  sleep_watch_.reset();
  {
    std::lock_guard lock(post_target_->mu);
    post_target_->app = nullptr;
  }
  for (auto& p : builder_.plugins()) p->detach();
  for (guint id : signal_sources_) g_source_remove(id);
  trays_.clear();
  windows_.clear();
}

Result<std::filesystem::path> App::resolve_resource_impl(const std::filesystem::path& relative) {
  const auto& self = startup_command();
  if (!self) return self.error();
  return self->executable.parent_path() / relative;
}

Result<std::vector<std::uint8_t>> App::read_file_impl(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return make_error("cannot read " + path.string() + ": " + std::strerror(errno));
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  if (in.bad()) return make_error("cannot read " + path.string());
  return bytes;
}

RgbaImage App::default_window_icon_impl() {
  if (!default_icon_) {
    auto decoded = decode_png_like(context_.default_icon_png);
    if (decoded) {
      default_icon_ = std::move(decoded.value());
    } else {
      // A plain dark square keeps the tray usable should the built-in picture be damaged.
      RgbaImage square{32, 32, std::vector<std::uint8_t>(32 * 32 * 4, 0x30)};
      for (std::size_t i = 3; i < square.rgba.size(); i += 4) square.rgba[i] = 0xff;
      default_icon_ = std::move(square);
    }
  }
  return *default_icon_;
}

Status App::create_tray_icon_impl(TrayIconOptions options) {
  // A status bar that watches for StatusNotifierItems gets one; otherwise the
  // icon docks into an XEmbed tray.
  std::unique_ptr<Tray> tray = make_status_notifier_tray(*this, options);
  if (!tray) tray = make_xembed_tray(*this, std::move(options));
  if (auto created = tray->create(); !created) return created;
  trays_.push_back(std::move(tray));
  return {};
}

void App::window_visibility_changed() {
  const bool shown = std::any_of(windows_.begin(), windows_.end(), [](const auto& entry) {
    return entry.second->alive() && gtk_widget_get_visible(entry.second->widget());
  });
  if (zone_watch_) zone_watch_->set_shown(shown);
  if (page_memory_) page_memory_->set_shown(shown);
}

Status App::open_url(const std::string& url) { return launch_default_for_uri(url); }

Status App::set_clipboard_text_impl(std::string_view text) { return copy_to_clipboard(text); }

void App::post(std::function<void()> task) {
  auto* heap = new std::function<void()>(std::move(task));
  // An idle source on the default context: the task always runs on the main
  // loop, never on the calling thread (which g_main_context_invoke may do).
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        guarded("main-loop task", [&] { (*static_cast<std::function<void()>*>(data))(); });
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

std::function<void(std::function<void()>)> App::guarded_poster() const {
  return [target = post_target_](std::function<void()> task) {
    std::lock_guard lock(target->mu);
    if (target->app != nullptr) target->app->post(std::move(task));
  };
}

void App::emit(std::string name, nlohmann::json payload) {
  post([this, name = std::move(name), payload = std::move(payload)] {
    for (auto& [label, window] : windows_) window->emit(name, payload);
  });
}

void App::quit(RunOutcome outcome) {
  post([this, outcome] {
    if (quit_requested_) return;
    quit_requested_ = true;
    outcome_ = outcome;
    if (running_) gtk_main_quit();
  });
}

void App::exit(int code) { quit(RunOutcome{code, false}); }
void App::restart() { quit(RunOutcome{0, true}); }

gboolean App::on_quit_signal(gpointer self) {
  static_cast<App*>(self)->exit(0);
  return G_SOURCE_CONTINUE;
}

namespace {

// The longest the page's load waits for the first check of the service's
// certificate, and the longest a wake's announcement waits for the next.
constexpr std::chrono::seconds kFirstTrustWait{5};
constexpr std::chrono::seconds kResumeTrustWait{5};

// The window manager reads a window's icon each time it maps the window, while it
// holds the X server; the popover is mapped at every click on the tray icon. The
// built-in picture is 1024 pixels wide: too large for _NET_WM_ICON, so GDK hands it
// over as a pixmap that the manager copies and scales on every map, and the popover
// waits for that (a quarter of a second on a loaded machine). The manager reads the
// whole list twice per map; the popover is left out of task lists and pagers, so the
// sizes a window manager draws (title bars, window switchers) are enough.
void set_window_icons(std::span<const std::uint8_t> png) {
  auto icon = decode_png_like(png);
  if (!icon) return;
  auto full = pixbuf_from_rgba(icon.value());
  if (!full) return;
  const int width = gdk_pixbuf_get_width(full.get());
  const int height = gdk_pixbuf_get_height(full.get());
  std::vector<GRef<GdkPixbuf>> sizes;
  for (int side : {16, 32, 48}) {
    const int longest = std::max(width, height);
    if (side > longest) break;
    const int w = std::max(1, width * side / longest);
    const int h = std::max(1, height * side / longest);
    auto scaled =
        GRef<GdkPixbuf>::adopt(gdk_pixbuf_scale_simple(full.get(), w, h, GDK_INTERP_BILINEAR));
    if (scaled) sizes.push_back(std::move(scaled));
  }
  if (sizes.empty()) sizes.push_back(std::move(full));  // a small picture as it is
  GList* list = nullptr;
  for (auto& pixbuf : sizes) list = g_list_append(list, pixbuf.get());
  gtk_window_set_default_icon_list(list);  // takes its own references
  g_list_free(list);
}

}  // namespace

Status App::create_web_context() {
  const std::string data_dir =
      std::string(g_get_user_data_dir()) + "/" + context_.identity.identifier;
  const std::string cache_dir =
      std::string(g_get_user_cache_dir()) + "/" + context_.identity.identifier;
  limit_network_process_memory();  // for the network process this data manager starts
  auto data = GRef<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
  web_context_ =
      GRef<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(data.get()));
  webkit_web_context_set_cache_model(web_context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // The web process's part of the app lives beside the executable (web_extension.cpp).
  if (const auto extensions = resolve_resource("web-extensions"))
    webkit_web_context_set_web_extensions_directory(web_context_.get(),
                                                    extensions->string().c_str());
  page_memory_ = std::make_unique<PageMemory>([this] {
    for (auto& [label, window] : windows_)
      if (window->alive()) trim_page_memory(window->view());
  });

  webkit_web_context_register_uri_scheme(
      web_context_.get(), kAppScheme,
      [](WebKitURISchemeRequest* request, gpointer self) {
        const Context& context = static_cast<App*>(self)->context_;
        serve_app_asset(request, context.assets, context.content_security_policy);
      },
      this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);

  if (!context_.trusted_cert_pem.empty() && !context_.trusted_host.empty()) {
    auto trust = ServiceTrust::create(web_context_.get(), context_.trusted_cert_pem,
                                      context_.trusted_host, context_.trusted_ports);
    if (!trust) return trust.error();
    service_trust_ = std::move(trust.value());
  }
  return {};
}

// Core plugins first, then the application's in registration order; collects
// the scripts each page runs before its own.
Status App::attach_plugins(std::vector<std::string>& scripts) {
  window_plugin_ = std::make_unique<WindowPlugin>();
  command_plugin_ = std::make_unique<CommandPlugin>(builder_.command_handler());
  std::vector<Plugin*> plugins{window_plugin_.get(), command_plugin_.get()};
  for (auto& p : builder_.plugins()) plugins.push_back(p.get());
  for (Plugin* p : plugins) {
    if (auto added = bridge_.add_plugin(*p); !added) return added;
    p->attach(*this);
    for (auto& s : p->page_scripts()) scripts.push_back(std::move(s));
  }
  bridge_.set_permissions(context_.permissions);
  trusted_origins_ = trusted_page_origins(context_.dev_url);
  bridge_.set_trusted_origins(trusted_origins_);
  return {};
}

Status App::create_windows(const std::vector<std::string>& scripts) {
  for (const auto& config : context_.windows) {
    auto window = std::make_unique<WebWindow>(*this, config);
    if (auto created = window->create(config, web_context_.get(), scripts); !created)
      return created;
    if (config.visible) window->mark_initially_visible();
    windows_.emplace(config.label, std::move(window));
  }
  return {};
}

void App::load_pages() {
  for (const auto& config : context_.windows) {
    const auto it = windows_.find(config.label);
    if (it == windows_.end() || !it->second->alive()) continue;
    const std::string url = context_.dev_url.empty() ? std::string(kAppOrigin) + "/" + config.url
                                                     : context_.dev_url + "/" + config.url;
    it->second->load(url);
  }
}

// Runs `tell` once the service's certificate has been checked again (at once without
// a trusted certificate): the page is about to load what the event makes it load.
void App::after_trust_check(std::function<void()> tell) {
  if (!service_trust_) {
    tell();
    return;
  }
  service_trust_->check(std::move(tell), kResumeTrustWait);
}

void App::machine_resumed() {
  // The page reloads its data after a wake; the certificate may have been renewed
  // while the machine slept.
  after_trust_check([this] { emit(kResumedEvent, nullptr); });
}

void App::network_changed(bool online) {
  // Back online, the page loads what it could not; a check that failed while the
  // network was away is made again first. Told as it is then: the network may have
  // gone again meanwhile.
  if (!online) {
    emit(kNetworkEvent, {{"online", false}});
    return;
  }
  after_trust_check([this] { emit(kNetworkEvent, {{"online", network_available_impl()}}); });
}

Result<RunOutcome> App::run() {
  // On Wayland a window cannot place itself, so the popover could not drop
  // below the icon: run on X11 through XWayland unless GDK_BACKEND says otherwise.
  if (g_getenv("WAYLAND_DISPLAY") != nullptr && g_getenv("GDK_BACKEND") == nullptr) {
    gdk_set_allowed_backends("x11,*");
  }
  prepare_engine_environment();
  if (!gtk_init_check(nullptr, nullptr)) return make_error("cannot open the display");
  g_set_application_name(context_.identity.product_name.c_str());

  if (auto created = create_web_context(); !created) return created.error();

  set_window_icons(context_.default_icon_png);

  std::vector<std::string> scripts;
  if (auto attached = attach_plugins(scripts); !attached) return attached.error();
  if (auto created = create_windows(scripts); !created) return created.error();
  // The page's first requests go to the service: its certificate is checked
  // before the page loads (milliseconds on a reachable service, and never longer
  // than kFirstTrustWait). The tray icon does not wait for it.
  if (service_trust_) {
    service_trust_->check([this] { load_pages(); }, kFirstTrustWait);
  } else {
    load_pages();
  }

  if (builder_.setup()) {
    Status setup = make_error("the setup hook failed");
    guarded("setup", [&] { setup = builder_.setup()(*this); });
    if (!setup) return setup.error();
  }

  for (auto& [label, window] : windows_) window->finish_initial_show();
  sleep_watch_ = std::make_unique<SleepWatch>([this] { machine_resumed(); });
  network_watch_ = std::make_unique<NetworkWatch>([this](bool online) { network_changed(online); });
  if (builder_.machine_zone()) {
    zone_follower_ = std::make_unique<ZoneFollower>(*this, builder_.machine_zone());
    guarded("zone", [&] { zone_follower_->start(); });
    zone_watch_ = std::make_unique<ZoneWatch>([this] { zone_follower_->maybe_changed(); });
    window_visibility_changed();
  }

  for (int sig : {SIGTERM, SIGINT, SIGHUP})
    signal_sources_.push_back(g_unix_signal_add(sig, on_quit_signal, this));

  if (!quit_requested_) {
    running_ = true;
    gtk_main();
    running_ = false;
  }

  // Close the pages so WebKit writes their storage before the process ends.
  for (auto& [label, window] : windows_) window->destroy();
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  return outcome_;
}

Result<RunOutcome> run(Builder& builder, const Context& context) {
  App app(builder, context);
  return app.run();
}

Status launch_default_for_uri(const std::string& url) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    return make_error("cannot open " + url + ": " + take_error(error));
  }
  return {};
}

}  // namespace quorlan::shell::gtk

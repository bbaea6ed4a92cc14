// The GTK backend's application: the shell the hooks see and the host the
// plugins talk to. It owns the web context, the windows and the tray icons,
// and runs GTK's main loop.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/gtk/glib_util.h"
#include "shell/gtk/network_watch.h"
#include "shell/gtk/page_memory.h"
#include "shell/gtk/service_trust.h"
#include "shell/gtk/sleep_watch.h"
#include "shell/gtk/tray.h"
#include "shell/gtk/web_window.h"
#include "shell/gtk/zone_watch.h"
#include "shell/zone_follower.h"

namespace quorlan::shell::gtk {

class App final : public Shell, public PluginHost {
 public:
  App(Builder& builder, const Context& context)
      : builder_(builder), context_(context), post_target_(std::make_shared<PostTarget>(this)) {}
  ~App() override;

  Result<RunOutcome> run();

  // PluginHost
  Shell& shell() override { return *this; }
  void post(std::function<void()> task) override;
  // Posts like post() while this App lives, and drops the task afterwards: for
  // answers that may come after the App is gone (a Reply kept by a worker).
  std::function<void(std::function<void()>)> guarded_poster() const;
  void emit(std::string name, nlohmann::json payload) override;
  void exit(int code) override;
  void restart() override;

  // For the windows.
  void dispatch(WebWindow& from, const char* message_json, Reply reply) {
    const std::string page = from.page_url();
    bridge_.dispatch(Sender{from.label(), page}, std::string_view(message_json), std::move(reply));
  }
  void window_event(WebWindow& window, const WindowEvent& event) {
    const auto* focus = std::get_if<window_event::Focused>(&event);
    if (focus != nullptr && focus->focused && service_trust_) {
      service_trust_->check_if_stale(kTrustRecheckAge);
    }
    if (builder_.window_event()) {
      guarded("window event", [&] { builder_.window_event()(*this, window, event); });
    }
  }
  // A window was shown or hidden: the zone is looked at while any window is shown.
  void window_visibility_changed();
  Status open_url(const std::string& url);
  // The origins whose pages the windows may show and that may call the bridge.
  const std::vector<std::string>& trusted_origins() const { return trusted_origins_; }

 protected:
  // Shell
  Window* window_impl(std::string_view label) override {
    const auto it = windows_.find(label);
    return it != windows_.end() && it->second->alive() ? it->second.get() : nullptr;
  }
  Result<std::filesystem::path> resolve_resource_impl(
      const std::filesystem::path& relative) override;
  bool file_exists_impl(const std::filesystem::path& path) override {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec) && !ec;
  }
  Result<std::vector<std::uint8_t>> read_file_impl(const std::filesystem::path& path) override;
  Result<RgbaImage> decode_image_impl(std::span<const std::uint8_t> bytes) override {
    return decode_png_like(bytes);
  }
  RgbaImage default_window_icon_impl() override;
  Status create_tray_icon_impl(TrayIconOptions options) override;
  TrayIcon* tray_icon_impl(std::string_view id) override {
    for (auto& tray : trays_) {
      if (tray->id() == id) return tray.get();
    }
    return nullptr;
  }
  Status set_clipboard_text_impl(std::string_view text) override;
  void emit_impl(std::string name, nlohmann::json payload) override {
    emit(std::move(name), std::move(payload));
  }
  void exit_impl(int code) override { exit(code); }
  bool network_available_impl() override { return !network_watch_ || network_watch_->online(); }

 private:
  static gboolean on_quit_signal(gpointer self);
  Status create_web_context();
  Status attach_plugins(std::vector<std::string>& scripts);
  Status create_windows(const std::vector<std::string>& scripts);
  void load_pages();
  void after_trust_check(std::function<void()> tell);
  void machine_resumed();
  void network_changed(bool online);
  void quit(RunOutcome outcome);

  Builder& builder_;
  const Context& context_;
  // The liveness token behind guarded_poster(): cleared when the App goes.
  struct PostTarget {
    explicit PostTarget(App* a) : app(a) {}
    std::mutex mu;
    App* app;
  };
  std::shared_ptr<PostTarget> post_target_;
  Bridge bridge_;
  std::unique_ptr<WindowPlugin> window_plugin_;
  std::unique_ptr<CommandPlugin> command_plugin_;
  GRef<WebKitWebContext> web_context_;
  // When a shown window takes the focus, the service's certificate is checked
  // again if the last check is older than this (or failed): a certificate renewed
  // while the app runs is trusted from then on.
  static constexpr std::chrono::seconds kTrustRecheckAge = std::chrono::hours(1);
  std::unique_ptr<ServiceTrust> service_trust_;  // with a trusted certificate only
  std::map<std::string, std::unique_ptr<WebWindow>, std::less<>> windows_;
  std::vector<std::unique_ptr<Tray>> trays_;
  std::unique_ptr<SleepWatch> sleep_watch_;      // tells the pages when the machine wakes
  std::unique_ptr<NetworkWatch> network_watch_;  // and when it gains or loses its network
  std::unique_ptr<ZoneFollower> zone_follower_;  // and when its time zone changes,
  std::unique_ptr<ZoneWatch> zone_watch_;        // whenever this watch says it may have
  std::unique_ptr<PageMemory> page_memory_;      // trims the page's heap at rest
  std::optional<RgbaImage> default_icon_;
  std::vector<std::string> trusted_origins_;
  RunOutcome outcome_;
  bool running_ = false;
  bool quit_requested_ = false;
  std::vector<guint> signal_sources_;
};

}  // namespace quorlan::shell::gtk

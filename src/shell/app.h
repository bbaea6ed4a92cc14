// Assembling an application: its fixed configuration (the context) and the
// builder that collects plugins and hooks before the event loop runs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/assets.h"
#include "shell/bridge.h"
#include "common/result.h"
#include "shell/shell.h"

namespace quorlan::shell {

struct AppIdentity {
  std::string product_name;
  std::string version;
  std::string identifier;  // names the data directory
};

struct WindowConfig {
  std::string label;
  std::string title;
  std::string url;                // entry page, relative to the page origin ("index.html")
  int width = 800, height = 600;  // inner size, logical pixels
  bool resizable = true;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool focus = true;    // takes focus when created
  bool visible = true;  // visible when created
};

// Everything fixed at build time that the shell needs to start.
struct Context {
  AppIdentity identity;
  std::vector<WindowConfig> windows;
  std::vector<PermissionTable> permissions;
  const AssetTable* assets = nullptr;          // served under quorlan://app/
  std::string dev_url;                         // non-empty: pages come from this origin instead
  std::vector<std::uint8_t> default_icon_png;  // the built-in window icon
  // Trusted for `trusted_host` only, in addition to the system's authorities: a
  // PEM bundle of the authorities that sign the service's certificates, or the
  // service's certificate itself. The ports of that host the page fetches from
  // are where the certificates the service presents are checked.
  std::string trusted_cert_pem;
  std::string trusted_host;
  std::vector<std::uint16_t> trusted_ports;
  // Sent as Content-Security-Policy with every file under quorlan://app/ ("" sends none).
  std::string content_security_policy;
};

using SetupHook = std::function<Status(Shell&)>;
using WindowEventHook = std::function<void(Shell&, Window& sender, const WindowEvent&)>;
// The machine's time zone as an IANA name, "" when it cannot tell (see shell/zone_follower.h).
using MachineZoneHook = std::function<std::string()>;

class Builder {
 public:
  // Registration order is kept; an invalid or repeated name is refused.
  Status plugin(std::unique_ptr<Plugin> plugin);
  void command_handler(CommandHandler handler) { command_handler_ = std::move(handler); }
  void setup(SetupHook hook) { setup_ = std::move(hook); }
  void on_window_event(WindowEventHook hook) { window_event_ = std::move(hook); }
  // Without one, the pages hear of no zone change.
  void machine_zone(MachineZoneHook hook) { machine_zone_ = std::move(hook); }

  std::vector<std::unique_ptr<Plugin>>& plugins() { return plugins_; }
  const CommandHandler& command_handler() const { return command_handler_; }
  const SetupHook& setup() const { return setup_; }
  const WindowEventHook& window_event() const { return window_event_; }
  const MachineZoneHook& machine_zone() const { return machine_zone_; }

 private:
  std::vector<std::unique_ptr<Plugin>> plugins_;
  CommandHandler command_handler_;
  SetupHook setup_;
  WindowEventHook window_event_;
  MachineZoneHook machine_zone_;
};

// How the event loop ended.
struct RunOutcome {
  int exit_code = 0;
  bool restart = false;
};

// The scheme and host the embedded page is served from.
inline constexpr const char* kAppScheme = "quorlan";
inline constexpr const char* kAppOrigin = "quorlan://app";

// The event every page receives when the machine wakes from sleep (no payload).
inline constexpr const char* kResumedEvent = "machine.resumed";
// The event every page receives when the machine gains or loses its network: {"online": bool}.
inline constexpr const char* kNetworkEvent = "machine.network";
// The event every page receives when the machine's time zone changes: {"zone": IANA name}.
inline constexpr const char* kZoneEvent = "machine.timezone";

// "https://host:port" -> "host" (brackets of an IPv6 literal removed); "" when
// the text is not an origin.
std::string origin_host(std::string_view origin);
// "https://host:port" -> port, "https://host" -> 443; 0 when the text is not an
// https origin or names no valid port.
std::uint16_t origin_port(std::string_view origin);

}  // namespace quorlan::shell

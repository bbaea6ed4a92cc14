// The platform-neutral shell as the application's hooks see it: windows found
// by label, status-bar icons found by identifier, resources, image decoding.
// A platform backend (src/shell/gtk/) implements these interfaces; tests use a
// fake. Nothing here includes a toolkit header.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/geometry.h"
#include "shell/result.h"

namespace quorlan::shell {

// 8-bit RGBA pixels, row by row without padding.
struct RgbaImage {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Down, Up };

namespace tray_event {
struct Click {
  MouseButton button = MouseButton::Left;
  ButtonState state = ButtonState::Up;
};
struct DoubleClick {
  MouseButton button = MouseButton::Left;
};
struct Enter {};
struct Move {};
struct Leave {};
}  // namespace tray_event
using TrayEvent = std::variant<tray_event::Click, tray_event::DoubleClick, tray_event::Enter,
                               tray_event::Move, tray_event::Leave>;

namespace window_event {
struct Focused {
  bool focused = false;
};
struct Resized {};
struct Moved {};
struct CloseRequested {};
struct Destroyed {};
struct ScaleFactorChanged {};
struct DragDrop {};
struct ThemeChanged {};
}  // namespace window_event
using WindowEvent = std::variant<window_event::Focused, window_event::Resized, window_event::Moved,
                                 window_event::CloseRequested, window_event::Destroyed,
                                 window_event::ScaleFactorChanged, window_event::DragDrop,
                                 window_event::ThemeChanged>;

class Window {
 public:
  virtual ~Window() = default;
  virtual std::string_view label() const = 0;
  virtual Result<bool> is_visible() = 0;
  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status set_focus() = 0;
  virtual Status center() = 0;
  // Moves the outer window's top-left corner, in physical pixels.
  virtual Status set_position(PhysicalPosition position) = 0;
};

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual std::string_view id() const = 0;
  // The icon's rectangle on screen; nullopt when the system does not know it.
  virtual Result<std::optional<Rect>> rect() = 0;
};

class Shell;
using TrayHandler = std::function<void(Shell&, const TrayEvent&)>;

// An entry of the icon's menu, shown on a right click or by the status bar.
struct TrayMenuItem {
  std::string label;
  std::function<void(Shell&)> activate;  // runs on the main loop
};

struct TrayIconOptions {
  std::string id;
  RgbaImage image;
  bool is_template = false;  // a monochrome mask the status bar tints
  std::string tooltip;
  TrayHandler on_event;
  std::vector<TrayMenuItem> menu;  // empty: the icon has no menu
};

class Shell {
 public:
  virtual ~Shell() = default;
  // The window with this label, or nullptr.
  virtual Window* window(std::string_view label) = 0;
  // A path relative to the application's resource directory, made absolute.
  virtual Result<std::filesystem::path> resolve_resource(std::string_view relative) = 0;
  // False when the file is missing or the check itself fails.
  virtual bool file_exists(const std::filesystem::path& path) = 0;
  virtual Result<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path) = 0;
  virtual Result<RgbaImage> decode_image(std::span<const std::uint8_t> bytes) = 0;
  virtual RgbaImage default_window_icon() = 0;
  // Registers the icon with the application; it lives as long as the process.
  virtual Status create_tray_icon(TrayIconOptions options) = 0;
  virtual TrayIcon* tray_icon(std::string_view id) = 0;
  // Sends an event to every page (window.__quorlanDispatch?.(name, payload)).
  virtual void emit(std::string name, nlohmann::json payload) = 0;
  // Ends the event loop; the process then flushes its reports and exits with `code`.
  virtual void exit(int code) = 0;
};

}  // namespace quorlan::shell

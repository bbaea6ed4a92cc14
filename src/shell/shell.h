// The platform-neutral shell as the application's hooks see it: windows found
// by label, status-bar icons found by identifier, resources, image decoding.
// A platform backend (src/shell/gtk/) implements these interfaces; tests use a
// fake. Shell's public methods apply the rules every backend shares and then
// call the backend's protected *_impl. Nothing here includes a toolkit header.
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
#include "common/result.h"

namespace quorlan::shell {

// 8-bit RGBA pixels, row by row without padding.
struct RgbaImage {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

// Not empty, and exactly width * height * 4 bytes of pixels.
bool is_consistent(const RgbaImage& image);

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
  // A symbolic icon of that name in the icon theme under `icon_theme_path` (a
  // folder in the hicolor layout), which status bars that look icons up by
  // name draw in their own foreground colour; `image` stays the fallback.
  // Empty: the image alone.
  std::string icon_name;
  std::filesystem::path icon_theme_path;
  std::string tooltip;
  TrayHandler on_event;
  std::vector<TrayMenuItem> menu;  // empty: the icon has no menu
};

class Shell {
 public:
  virtual ~Shell() = default;
  // The window with this label, or nullptr.
  Window* window(std::string_view label) { return window_impl(label); }
  // A path relative to the application's resource directory, made absolute.
  // An empty or absolute path, or one with a ".." part, is refused.
  Result<std::filesystem::path> resolve_resource(std::string_view relative);
  // False when the file is missing or the check itself fails.
  bool file_exists(const std::filesystem::path& path) { return file_exists_impl(path); }
  Result<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path) {
    return read_file_impl(path);
  }
  Result<RgbaImage> decode_image(std::span<const std::uint8_t> bytes) {
    return decode_image_impl(bytes);
  }
  RgbaImage default_window_icon() { return default_window_icon_impl(); }
  // Registers the icon with the application; it lives as long as the process.
  // An identifier already registered and an inconsistent image are refused;
  // a failed creation registers nothing.
  Status create_tray_icon(TrayIconOptions options);
  TrayIcon* tray_icon(std::string_view id) { return tray_icon_impl(id); }
  // Sends an event to every page (window.__quorlanDispatch?.(name, payload)).
  void emit(std::string name, nlohmann::json payload) {
    emit_impl(std::move(name), std::move(payload));
  }
  // Ends the event loop; the process then flushes its reports and exits with `code`.
  void exit(int code) { exit_impl(code); }
  // Puts UTF-8 text on the system clipboard (the one "copy" and "paste" use). Text longer
  // than kMaxClipboardBytes is refused.
  Status set_clipboard_text(std::string_view text);
  static constexpr std::size_t kMaxClipboardBytes = 1 << 20;
  // Whether the machine has a network, as the system sees it; changes reach the pages as the
  // event kNetworkEvent (shell/app.h).
  bool network_available() { return network_available_impl(); }

 protected:
  virtual Window* window_impl(std::string_view label) = 0;
  // `relative` is not empty, not absolute and has no ".." part.
  virtual Result<std::filesystem::path> resolve_resource_impl(
      const std::filesystem::path& relative) = 0;
  virtual bool file_exists_impl(const std::filesystem::path& path) = 0;
  virtual Result<std::vector<std::uint8_t>> read_file_impl(const std::filesystem::path& path) = 0;
  virtual Result<RgbaImage> decode_image_impl(std::span<const std::uint8_t> bytes) = 0;
  virtual RgbaImage default_window_icon_impl() = 0;
  // The identifier is new and the image consistent.
  virtual Status create_tray_icon_impl(TrayIconOptions options) = 0;
  virtual TrayIcon* tray_icon_impl(std::string_view id) = 0;
  virtual void emit_impl(std::string name, nlohmann::json payload) = 0;
  virtual void exit_impl(int code) = 0;
  // At most kMaxClipboardBytes.
  virtual Status set_clipboard_text_impl(std::string_view text) = 0;
  virtual bool network_available_impl() = 0;

 private:
  std::vector<std::string> tray_ids_;  // of the icons created so far
};

}  // namespace quorlan::shell

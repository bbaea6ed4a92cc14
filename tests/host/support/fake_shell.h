// A scripted shell for driving the hooks: every window operation is logged,
// and each operation can be made to fail.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace quorlan::testing {

using namespace quorlan::shell;

// Answers shell calls from public fields that a test sets beforehand, and keeps what it was asked
// for so the test can check it afterwards. Window operations, emitted events and exits go into one
// shared list of strings, so their order relative to each other can be compared. Resource lookups,
// tray creation and clipboard text are kept in fields of their own. An error field that is set
// makes its call fail, and emptying the window or tray optional makes its lookup return null.
class FakeWindow final : public Window {
 public:
  explicit FakeWindow(std::vector<std::string>& log) : log_(log) {}
  bool visible = false;
  std::optional<std::string> visibility_error;
  bool operations_fail = false;

  std::string_view label() const override { return "main"; }
  Result<bool> is_visible() override {
    // Asking for visibility is not logged and ignores `operations_fail`; only this field makes it
    // fail.
    if (visibility_error) return make_error(*visibility_error);
    return visible;
  }
  Status show() override {
    return record("show", [this] { visible = true; });
  }
  Status hide() override {
    return record("hide", [this] { visible = false; });
  }
  Status set_focus() override {
    return record("set_focus", [] {});
  }
  Status center() override {
    return record("center", [] {});
  }
  Status set_position(PhysicalPosition p) override {
    return record("set_position " + std::to_string(p.x) + "," + std::to_string(p.y), [] {});
  }

 private:
  template <typename F>
  Status record(std::string what, F apply) {
    // Logged before the failure check, so a refused operation still appears in the log while
    // `visible` keeps its old value.
    log_.push_back(std::move(what));
    if (operations_fail) return make_error("refused by the window system");
    apply();
    return {};
  }
  std::vector<std::string>& log_;
};

class FakeTray final : public TrayIcon {
 public:
  // By default a success holding no rectangle, which is a different answer from an error.
  Result<std::optional<Rect>> rect_result = std::optional<Rect>{};
  std::string_view id() const override { return "main-tray"; }
  Result<std::optional<Rect>> rect() override { return rect_result; }
};

class FakeShell final : public Shell {
 public:
  // Declared before `main`, which keeps a reference to it: the log is built first and destroyed
  // last.
  std::vector<std::string> log;
  std::optional<FakeWindow> main{std::in_place, log};
  std::optional<FakeTray> tray{std::in_place};
  Result<std::filesystem::path> resource_dir = std::filesystem::path("/app");
  std::map<std::string, std::string> files;  // path -> contents
  std::optional<std::string> read_error;
  std::optional<std::string> create_error;
  std::optional<TrayIconOptions> created;  // what create_tray_icon received
  std::vector<std::string> resolved;       // what resolve_resource_impl received
  std::optional<std::string> clipboard;    // what set_clipboard_text_impl received last
  std::optional<std::string> clipboard_error;
  bool network = true;  // what network_available_impl answers

 protected:
  Window* window_impl(std::string_view label) override {
    return label == "main" && main ? &*main : nullptr;
  }
  Result<std::filesystem::path> resolve_resource_impl(
      const std::filesystem::path& relative) override {
    resolved.push_back(relative.string());
    if (!resource_dir) return resource_dir.error();
    // "icons/a.png" gives "/app/icons/a.png"; an absolute path would replace the folder
    // altogether.
    return *resource_dir / relative;
  }
  bool file_exists_impl(const std::filesystem::path& path) override {
    return files.count(path.string()) > 0;
  }
  Result<std::vector<std::uint8_t>> read_file_impl(const std::filesystem::path& path) override {
    if (read_error) return make_error(*read_error);
    // `at` throws for a path that is not in `files`, so a test must add the file or set
    // `read_error` first.
    const std::string& text = files.at(path.string());
    return std::vector<std::uint8_t>(text.begin(), text.end());
  }
  // "PNG WxH" decodes to a W x H picture; anything else fails.
  Result<RgbaImage> decode_image_impl(std::span<const std::uint8_t> bytes) override {
    // Copied into a string because sscanf needs a terminating null. "PNG 32x16" yields 32 * 16 * 4
    // = 2048 zero bytes; "PNG 32" fills only one number and fails.
    const std::string text(bytes.begin(), bytes.end());
    unsigned w = 0, h = 0;
    if (std::sscanf(text.c_str(), "PNG %ux%u", &w, &h) != 2) return make_error("not a picture");
    return RgbaImage{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4, 0)};
  }
  RgbaImage default_window_icon_impl() override {
    return RgbaImage{1024, 1024, std::vector<std::uint8_t>(1024 * 1024 * 4, 0)};
  }
  Status create_tray_icon_impl(TrayIconOptions options) override {
    // A failure leaves `created` as it was. Success does not touch `tray`, which the test controls
    // separately.
    if (create_error) return make_error(*create_error);
    created = std::move(options);
    return {};
  }
  TrayIcon* tray_icon_impl(std::string_view id) override {
    return id == "main-tray" && tray ? &*tray : nullptr;
  }
  void emit_impl(std::string name, nlohmann::json payload) override {
    log.push_back("emit " + name + " " + payload.dump());
  }
  void exit_impl(int code) override { log.push_back("exit " + std::to_string(code)); }
  Status set_clipboard_text_impl(std::string_view text) override {
    if (clipboard_error) return make_error(*clipboard_error);
    clipboard = std::string(text);
    return {};
  }
  bool network_available_impl() override { return network; }
};

}  // namespace quorlan::testing

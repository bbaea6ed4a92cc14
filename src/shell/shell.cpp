/*
 * Checks the arguments by rules that hold for all backends, then passes the work to the matching
 * *_impl method; a refused argument never reaches the backend. The tray identifiers are the one
 * piece of state used here, and the list grows only after the backend reports success.
 */
#include "shell/shell.h"

#include <algorithm>

namespace quorlan::shell {

bool is_consistent(const RgbaImage& image) {
  // Widened before multiplying, so where size_t has 64 bits a 65536 x 65536 image does not wrap to
  // 0.
  return image.width != 0 && image.height != 0 &&
         image.rgba.size() == static_cast<std::size_t>(image.width) * image.height * 4;
}

Result<std::filesystem::path> Shell::resolve_resource(std::string_view relative) {
  const std::filesystem::path rel(relative);
  if (rel.empty() || rel.is_absolute()) {
    return make_error("not a relative resource path: " + std::string(relative));
  }
  // Whole components are compared: "a..b/x.png" passes, while "a/../x.png" is refused although it
  // would stay inside.
  for (const auto& part : rel) {
    if (part == "..")
      return make_error("resource path leaves the resource directory: " + std::string(relative));
  }
  return resolve_resource_impl(rel);
}

Status Shell::create_tray_icon(TrayIconOptions options) {
  if (std::find(tray_ids_.begin(), tray_ids_.end(), options.id) != tray_ids_.end()) {
    return make_error("a tray icon \"" + options.id + "\" already exists");
  }
  if (!is_consistent(options.image))
    return make_error("the tray icon image is empty or inconsistent");
  // Copied first because `options` is moved into the backend call.
  std::string id = options.id;
  if (auto created = create_tray_icon_impl(std::move(options)); !created) return created;
  tray_ids_.push_back(std::move(id));
  return {};
}

Status Shell::set_clipboard_text(std::string_view text) {
  if (text.size() > kMaxClipboardBytes) {
    return make_error(ErrorCode::invalid_argument,
                      "text for the clipboard is too long (" + std::to_string(text.size()) +
                          " bytes, at most " + std::to_string(kMaxClipboardBytes) + ")");
  }
  return set_clipboard_text_impl(text);
}

}  // namespace quorlan::shell

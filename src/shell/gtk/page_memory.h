// Asks the page's web process to give its free heap pages back (see web_extension.cpp)
// at moments nobody waits for a frame: a while after the app's windows hide, and a while
// after they show (by then the page has loaded what it reloads on showing).
#pragma once

#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>

namespace quorlan::shell::gtk {

struct PageMemoryDelays {
  std::chrono::milliseconds after_hide{std::chrono::seconds(10)};
  std::chrono::milliseconds after_show{std::chrono::seconds(60)};
};

class PageMemory {
 public:
  using Delays = PageMemoryDelays;

  // `trim` runs on the main loop once a wait has passed without another change.
  explicit PageMemory(std::function<void()> trim, Delays delays = {});
  ~PageMemory();
  PageMemory(const PageMemory&) = delete;
  PageMemory& operator=(const PageMemory&) = delete;

  // Whether any window is shown now; a change starts the wait again, the same state
  // again changes nothing.
  void set_shown(bool shown);

 private:
  static gboolean on_timeout(gpointer self);

  std::function<void()> trim_;
  Delays delays_;
  bool shown_ = false;
  bool known_ = false;
  guint source_ = 0;
};

// Sends the page of `view` the request to trim its process's heap; the reply (what the
// process held before and after) becomes a timing mark in benchmark builds.
void trim_page_memory(WebKitWebView* view);

}  // namespace quorlan::shell::gtk

/*
 * Connects to three signals of a web view and answers them with rules kept elsewhere. A navigation
 * or new-window signal has its URL read from the WebKit action, a verdict made from it, and the
 * URL then loaded, handed to the system launcher or dropped with a log line. A terminated page
 * process takes another path: a one-shot timer is started and reloads the view when it fires. The
 * static handlers get the guard back through their user-data pointer, so the guard must stay at
 * one address while the signals and the timer exist.
 */
#include "shell/gtk/page_guard.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <utility>

#include "shell/navigation.h"

namespace quorlan::shell::gtk {
namespace {

// URLs in log lines, cut to a readable length.
std::string shown(const std::string& url) {
  // The limit counts bytes: a URL of 200 bytes is printed whole, one of 201 becomes its first 200
  // plus three dots.
  return url.size() <= 200 ? url : url.substr(0, 200) + "...";
}

// Gives an empty string when the action, its request or the URI is null, because building a
// std::string from a null pointer is undefined.
std::string request_uri(WebKitNavigationAction* action) {
  WebKitURIRequest* request =
      action != nullptr ? webkit_navigation_action_get_request(action) : nullptr;
  const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  return uri != nullptr ? uri : "";
}

}  // namespace

PageGuard::PageGuard(WebKitWebView* view, std::vector<std::string> trusted_origins,
                     UrlLauncher open)
    : view_(GRef<WebKitWebView>::ref(view)),
      trusted_(std::move(trusted_origins)),
      open_(std::move(open)) {
  // The shell handles drops by ignoring them: the view takes none.
  gtk_drag_dest_unset(GTK_WIDGET(view));
  // Each handler receives this as a raw pointer, which is why the class forbids copying.
  signals_.connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  signals_.connect(view, "create", G_CALLBACK(on_create), this);
  signals_.connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
}

PageGuard::~PageGuard() {
  // A pending timer holds a raw pointer to the guard, so it has to go before the members do. Zero
  // means no timer is pending, and g_source_remove must not be given that.
  if (reload_source_ != 0) g_source_remove(reload_source_);
}

void PageGuard::open_externally(const std::string& url, const char* why) {
  // Both callers pass URLs chosen by the page, so the check comes before the launcher is touched.
  // A rejected URL ends here with its reason logged.
  if (auto allowed = check_openable_url(url); !allowed) {
    std::cerr << "quorlan: not opening " << shown(url) << " (" << why
              << "): " << allowed.error().message << std::endl;
    return;
  }
  std::cerr << "quorlan: opening " << shown(url) << " with the system (" << why << ")" << std::endl;
  if (auto opened = open_(url); !opened) {
    std::cerr << "quorlan: cannot open " << shown(url) << ": " << opened.error().message
              << std::endl;
  }
}

gboolean PageGuard::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self) {
  // Responses, and new-window requests (decided by on_create), keep WebKit's handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* guard = static_cast<PageGuard*>(self);
  // Starts as a refusal, so if the block below ends before it reaches a verdict, the navigation is
  // ignored rather than loaded.
  NavigationVerdict verdict = NavigationVerdict::refuse;
  std::string url;
  guarded("navigation policy", [&] {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    url = request_uri(action);
    NavigationRequest request;
    request.url = url;
    // WebKitGTK does not say which frame navigates, so every frame is held to
    // the top-level rule; a foreign frame can then never be in the page.
    request.main_frame = true;
    request.link_click = action != nullptr && webkit_navigation_action_get_navigation_type(
                                                  action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    request.user_gesture = action != nullptr && webkit_navigation_action_is_user_gesture(action);
    verdict = decide_navigation(request, guard->trusted_);
  });
  if (verdict == NavigationVerdict::allow) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // The view stays on its current page for both remaining verdicts. Returning TRUE afterwards
  // tells WebKit that the decision has been made here.
  webkit_policy_decision_ignore(decision);
  if (verdict == NavigationVerdict::open_in_opener) {
    guarded("opening a link", [&] { guard->open_externally(url, "a link clicked in the page"); });
  } else {
    std::cerr << "quorlan: refused navigation to " << shown(url)
              << ": the window shows only the app's own page" << std::endl;
  }
  return TRUE;
}

GtkWidget* PageGuard::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
  auto* guard = static_cast<PageGuard*>(self);
  guarded("new window", [&] {
    const std::string url = request_uri(action);
    const bool gesture = action != nullptr && webkit_navigation_action_is_user_gesture(action);
    if (decide_new_window(gesture) == NavigationVerdict::open_in_opener) {
      guard->open_externally(url, "a new window the user asked for");
    } else {
      std::cerr << "quorlan: refused a new window for " << shown(url)
                << ": no user action started it" << std::endl;
    }
  });
  return nullptr;  // the page never gets a second window
}

void PageGuard::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                          gpointer self) {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  auto* guard = static_cast<PageGuard*>(self);
  // Keeps at most one timer per guard; a second would overwrite the id and leave the first beyond
  // the destructor's reach.
  if (guard->reload_source_ != 0) return;  // a reload is already on its way
  const auto now = ReloadLimiter::Clock::now();
  const auto delay =
      std::chrono::duration_cast<std::chrono::milliseconds>(guard->reloads_.schedule(now) - now);
  std::cerr << "quorlan: the page's process ended unexpectedly; reloading in " << delay.count()
            << " ms" << std::endl;
  // The cast to milliseconds drops fractions, and the clamp keeps a time already past from
  // wrapping to a huge unsigned delay: -3 ms becomes 0, which fires on the next turn of the main
  // loop.
  guard->reload_source_ = g_timeout_add(
      static_cast<guint>(std::max<std::int64_t>(0, delay.count())), on_reload_due, guard);
}

gboolean PageGuard::on_reload_due(gpointer self) {
  auto* guard = static_cast<PageGuard*>(self);
  // Cleared before the reload, so a later crash can start a new timer and the destructor does not
  // remove a source that has already ended.
  guard->reload_source_ = 0;
  webkit_web_view_reload(guard->view_.get());
  return G_SOURCE_REMOVE;
}

}  // namespace quorlan::shell::gtk

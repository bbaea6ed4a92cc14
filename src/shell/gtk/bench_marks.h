// Timing marks for benchmark builds (QUORLAN_BENCH_MARKS): what happens between
// a tray click and the popover's pixels, printed on standard error by mark().
// In other builds attach_bench_marks does nothing.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace quorlan::shell::gtk {

// Marks the window's show, map and paints, the web view's draws, and, through a
// message handler of its own ("quorlanBench"), the page's first bridge call,
// its visibility changes and its first frame after becoming visible.
// `allow_list` limits the page script to the given origins (null: every page).
void attach_bench_marks(GtkWidget* window, WebKitWebView* view, WebKitUserContentManager* content,
                        const gchar* const* allow_list);

}  // namespace quorlan::shell::gtk

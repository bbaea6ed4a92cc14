// When the page's heap is trimmed: once after each change between shown and hidden, never
// twice for one change, never postponed by the same state reported again.
#include "shell/gtk/page_memory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

#include "main_loop.h"

namespace {

using quorlan::shell::gtk::PageMemory;
using namespace std::chrono_literals;

using quorlan::testing::run_main_loop_until;

// Runs the main context for `span`: long enough for any wait of these tests to end, so a
// trim that should not come would have come.
void run_for(std::chrono::milliseconds span) {
  bool over = false;
  g_timeout_add(
      static_cast<guint>(span.count()),
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &over);
  ASSERT_TRUE(run_main_loop_until([&] { return over; }));
}

class PageMemoryTrims : public ::testing::Test {
 protected:
  std::unique_ptr<PageMemory> make(PageMemory::Delays delays) {
    return std::make_unique<PageMemory>([this] { ++trims_; }, delays);
  }
  int trims_ = 0;
};

TEST_F(PageMemoryTrims, OnceAfterEachChange) {
  auto memory = make({.after_hide = 5ms, .after_show = 5ms});
  memory->set_shown(false);
  ASSERT_TRUE(run_main_loop_until([&] { return trims_ == 1; }));
  memory->set_shown(true);
  ASSERT_TRUE(run_main_loop_until([&] { return trims_ == 2; }));
  run_for(100ms);
  EXPECT_EQ(trims_, 2);
}

TEST_F(PageMemoryTrims, AChangeBeforeTheWaitEndsReplacesIt) {
  // Hidden and shown again at once (a double click): one trim, the shown state's.
  auto memory = make({.after_hide = 5ms, .after_show = 5ms});
  memory->set_shown(false);
  memory->set_shown(true);
  ASSERT_TRUE(run_main_loop_until([&] { return trims_ == 1; }));
  run_for(100ms);
  EXPECT_EQ(trims_, 1);
}

TEST_F(PageMemoryTrims, TheSameStateAgainDoesNotPostponeIt) {
  // Every window's show or hide reports the app's state, often unchanged.
  auto memory = make({.after_hide = 50ms, .after_show = 50ms});
  memory->set_shown(false);
  ASSERT_TRUE(run_main_loop_until([&] {
    memory->set_shown(false);
    return trims_ == 1;
  }));
}

TEST_F(PageMemoryTrims, NoneOnceGone) {
  auto memory = make({.after_hide = 5ms, .after_show = 5ms});
  memory->set_shown(false);
  memory.reset();
  run_for(100ms);
  EXPECT_EQ(trims_, 0);
}

}  // namespace

// The zone watch says "maybe changed" for what a desktop's date settings do to the zone files
// and for timedated's announcement, here on files and a bus of the test's own.
#include "shell/gtk/zone_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "main_loop.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using quorlan::shell::gtk::GRef;
using quorlan::shell::gtk::ZoneWatch;
using quorlan::testing::TempDir;

bool run_until(const std::function<bool()>& done) {
  return quorlan::testing::run_main_loop_until(done);
}

class ZoneFileChanges : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "zoneinfo/Europe");
    fs::create_directories(dir_ / "zoneinfo/America");
    std::ofstream(dir_ / "zoneinfo/Europe/London") << "london";
    std::ofstream(dir_ / "zoneinfo/America/New_York") << "nyc";
    fs::create_symlink(dir_ / "zoneinfo/Europe/London", localtime());
    std::ofstream(timezone()) << "Europe/London\n";
    watch_ = std::make_unique<ZoneWatch>(
        [this] { ++calls_; },
        quorlan::shell::gtk::ZoneFiles{localtime().string(), timezone().string()});
  }
  fs::path localtime() const { return dir_ / "localtime"; }
  fs::path timezone() const { return dir_ / "timezone"; }
  bool called() const { return calls_ > 0; }

  TempDir dir_;
  int calls_ = 0;
  std::unique_ptr<ZoneWatch> watch_;
};

TEST_F(ZoneFileChanges, ALinkRenamedOverTheOldOneIsSeen) {
  fs::create_symlink(dir_ / "zoneinfo/America/New_York", dir_ / "localtime.new");
  fs::rename(dir_ / "localtime.new", localtime());
  EXPECT_TRUE(run_until([&] { return called(); }));
}

TEST_F(ZoneFileChanges, ALinkRemovedAndMadeAgainIsSeen) {
  fs::remove(localtime());
  fs::create_symlink(dir_ / "zoneinfo/America/New_York", localtime());
  EXPECT_TRUE(run_until([&] { return called(); }));
}

TEST_F(ZoneFileChanges, ARewrittenTimezoneFileIsSeen) {
  std::ofstream(timezone(), std::ios::trunc) << "America/New_York\n";
  EXPECT_TRUE(run_until([&] { return called(); }));
}

TEST_F(ZoneFileChanges, BeingShownLooksAtOnceAndThenEverySecond) {
  EXPECT_FALSE(watch_->shown());
  watch_->set_shown(true);
  EXPECT_EQ(calls_, 1);
  watch_->set_shown(true);
  EXPECT_EQ(calls_, 1) << "saying shown again looked again";
  EXPECT_TRUE(run_until([&] { return calls_ >= 3; }));
  watch_->set_shown(false);
  EXPECT_FALSE(watch_->shown());
}

// Until every signal `sender` sent so far has reached the handlers of `receiver`'s
// subscriptions on the default main context: a round trip through the bus from each side (the
// bus routes one connection's messages in order, and delivers them to another in order).
void drain(GDBusConnection* sender, GDBusConnection* receiver) {
  for (GDBusConnection* connection : {sender, receiver}) {
    GVariant* id = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetId", nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, nullptr);
    if (id != nullptr) g_variant_unref(id);
  }
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// timedated's PropertiesChanged, sent on a bus of the test's own that the watch takes as the
// system bus.
TEST(ZoneBus, TimedatedAnnouncingItsTimezoneIsSeen) {
  auto bus = GRef<GTestDBus>::adopt(g_test_dbus_new(G_TEST_DBUS_NONE));
  g_test_dbus_up(bus.get());
  g_setenv("DBUS_SYSTEM_BUS_ADDRESS", g_test_dbus_get_bus_address(bus.get()), TRUE);
  int calls = 0;
  {
    ZoneWatch watch([&] { ++calls; },
                    quorlan::shell::gtk::ZoneFiles{"/nonexistent/localtime", "/nonexistent/tz"});
    GError* error = nullptr;
    auto timedated = GRef<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
        g_test_dbus_get_bus_address(bus.get()),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error));
    ASSERT_TRUE(timedated) << error->message;
    const guint owner = g_bus_own_name_on_connection(timedated.get(), "org.freedesktop.timedate1",
                                                     G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr,
                                                     nullptr, nullptr);
    // Announces a property that is not the zone, then the zone, until the watch hears one:
    // the watch may still be joining the bus when the first is sent.
    const auto announce = [&](const char* property) {
      GVariantBuilder changed;
      g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
      g_variant_builder_add(&changed, "{sv}", property, g_variant_new_string("America/New_York"));
      g_dbus_connection_emit_signal(
          timedated.get(), nullptr, "/org/freedesktop/timedate1", "org.freedesktop.DBus.Properties",
          "PropertiesChanged",
          g_variant_new("(sa{sv}as)", "org.freedesktop.timedate1", &changed, nullptr), nullptr);
    };
    int sent = 0;
    EXPECT_TRUE(run_until([&] {
      if (calls > 0) return true;
      if (++sent % 100 == 1) {
        announce("LocalRTC");
        announce("Timezone");
      }
      return false;
    }));
    // A change of another property says nothing: of the two sent in order, one is heard.
    auto system_bus =
        GRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr));
    ASSERT_TRUE(system_bus);
    drain(timedated.get(), system_bus.get());
    calls = 0;
    announce("NTP");
    announce("Timezone");
    EXPECT_TRUE(run_until([&] { return calls > 0; }));
    drain(timedated.get(), system_bus.get());
    EXPECT_EQ(calls, 1);
    g_bus_unown_name(owner);
  }
  g_test_dbus_down(bus.get());
}

}  // namespace

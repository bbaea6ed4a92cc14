#include "lib/timezone.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "temp_dir.h"

namespace quorlan::testing {
namespace {

namespace fs = std::filesystem;

// A small zoneinfo tree: each zone's "data" is just its own text, so equal bytes mean
// the same zone. Europe/London and its alias GB share their data, as in the real tree.
class ZoneTree : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& [name, data] : {std::pair{"Europe/London", "london"},
                                     {"GB", "london"},
                                     {"America/New_York", "nyc"},
                                     {"US/Eastern", "nyc"},
                                     {"Etc/UTC", "utc"},
                                     {"Asia/Tokyo", "tokyo"}}) {
      write(zoneinfo_ / name, data);
    }
    // The zone's name is the third tab-separated column. US/Eastern shares its data with
    // America/New_York but is not listed, so a search by content gives the latter.
    write(zoneinfo_ / "zone1970.tab",
          "# comment\nGB\t+513030-0000731\tEurope/London\n"
          "US\t+404251-0740023\tAmerica/New_York\tEastern (most areas)\n");
    // Asia/Tokyo is listed here and not in zone1970.tab, so finding it proves that the second
    // table is read as well.
    write(zoneinfo_ / "zone.tab", "JP\t+353916+1394441\tAsia/Tokyo\n");
    sources_ = {dir_ / "etc/localtime", zoneinfo_, dir_ / "etc/timezone"};
    fs::create_directories(dir_ / "etc");
  }
  static void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    // The stream is a temporary that closes at the end of the statement, so the text is on disk
    // before the tested code reads it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }
  void link_to(const std::string& name) {
    // create_symlink fails if the path exists. remove deletes the link and not its target, and a
    // path that is absent is no error.
    fs::remove(sources_.localtime);
    fs::create_symlink(zoneinfo_ / name, sources_.localtime);
  }

  TempDir dir_;
  // Initialised from dir_, so it must stay declared after it.
  fs::path zoneinfo_ = dir_ / "zoneinfo";
  app::ZoneSources sources_;
};

TEST_F(ZoneTree, TheZoneIsNamedByWhatTheFileHolds) {
  struct Case {
    const char* what;
    const char* link;           // localtime's link target, or none for a plain file
    const char* data;           // localtime's bytes when it is a plain file
    const char* timezone_file;  // /etc/timezone's text, or none
    std::optional<std::string> zone;
  };
  // The rows follow the order of the sources: the link's target, then /etc/timezone, then the two
  // tables searched by content. "utc" is in neither table and is answered as "UTC", not "Etc/UTC".
  // In the last row the name would lead from zoneinfo to the timezone file itself; it is dropped
  // and the search by content still finds "nyc".
  for (const auto& c : {
           Case{"a link names its zone", "America/New_York", nullptr, nullptr, "America/New_York"},
           Case{"an alias link keeps its name", "US/Eastern", nullptr, nullptr, "US/Eastern"},
           Case{"a stale /etc/timezone loses to the link", "Asia/Tokyo", nullptr, "Europe/London\n",
                "Asia/Tokyo"},
           Case{"/etc/timezone names a copied file", nullptr, "nyc", "US/Eastern\n", "US/Eastern"},
           Case{"a copied file is found in zone1970.tab", nullptr, "nyc", nullptr,
                "America/New_York"},
           Case{"then in zone.tab", nullptr, "tokyo", nullptr, "Asia/Tokyo"},
           Case{"UTC data is UTC", nullptr, "utc", nullptr, "UTC"},
           Case{"data of no zone", nullptr, "mars", nullptr, std::nullopt},
           Case{"a name climbing out of zoneinfo is ignored", nullptr, "nyc", "../etc/timezone",
                "America/New_York"},
       }) {
    // Rows share one folder, so the files of the row before must go. With a link left in place,
    // write() would follow it and overwrite that zone's data in the tree.
    fs::remove(sources_.localtime);
    fs::remove(sources_.timezone_file);
    if (c.link) link_to(c.link);
    if (c.data) write(sources_.localtime, c.data);
    if (c.timezone_file) write(sources_.timezone_file, c.timezone_file);
    EXPECT_EQ(app::machine_time_zone(sources_), c.zone) << c.what;
  }
}

TEST_F(ZoneTree, AMissingZoneFileIsUnknownAndAnsweredAsUtc) {
  // The optional keeps "unknown" apart from a machine that is really set to UTC; the next call no
  // longer shows the difference.
  EXPECT_EQ(app::machine_time_zone(sources_), std::nullopt);
  EXPECT_EQ(app::get_timezone(sources_), "UTC");
}

// What a desktop's date settings do while the app runs: the answer follows each change.
TEST_F(ZoneTree, TheAnswerFollowsTheFileAsItChanges) {
  link_to("Europe/London");
  EXPECT_EQ(app::get_timezone(sources_), "Europe/London");
  link_to("America/New_York");
  EXPECT_EQ(app::get_timezone(sources_), "America/New_York");
  // The link is removed first, since writing through it would put "tokyo" into the New York zone
  // file and leave localtime still pointing there.
  fs::remove(sources_.localtime);
  write(sources_.localtime, "tokyo");
  // The same sources_ gives a third answer, so an earlier result must not be kept between calls.
  EXPECT_EQ(app::get_timezone(sources_), "Asia/Tokyo");
}

// Changes that leave the zone data's own file as it was: a link replaced by one to an alias
// whose data is the same file (a hard link, as tzdata installs aliases), and a new name in
// /etc/timezone over a copied file.
TEST_F(ZoneTree, TheAnswerFollowsChangesThatKeepTheDataFile) {
  fs::remove(zoneinfo_ / "GB");
  fs::create_hard_link(zoneinfo_ / "Europe/London", zoneinfo_ / "GB");
  link_to("Europe/London");
  EXPECT_EQ(app::get_timezone(sources_), "Europe/London");
  link_to("GB");
  EXPECT_EQ(app::get_timezone(sources_), "GB");

  fs::remove(sources_.localtime);
  write(sources_.localtime, "nyc");
  write(sources_.timezone_file, "US/Eastern\n");
  EXPECT_EQ(app::get_timezone(sources_), "US/Eastern");
  fs::remove(sources_.timezone_file);
  write(sources_.timezone_file, "America/New_York\n");
  EXPECT_EQ(app::get_timezone(sources_), "America/New_York");
}

TEST(MachineZone, TheRealMachineAnswersAZoneName) {
  const std::string zone = app::get_timezone();
  EXPECT_FALSE(zone.empty());
  // Zone names use underscores where a place name has spaces, as in America/New_York.
  EXPECT_EQ(zone.find(' '), std::string::npos);
}

}  // namespace
}  // namespace quorlan::testing

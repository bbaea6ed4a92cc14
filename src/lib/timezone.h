// The machine's time zone as an IANA name, read from the zone file the C library uses.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quorlan::app {

struct ZoneSources {
  std::filesystem::path localtime = "/etc/localtime";
  std::filesystem::path zoneinfo = "/usr/share/zoneinfo";
  std::filesystem::path timezone_file = "/etc/timezone";
};

// The zone whose data `localtime` holds: the name /etc/timezone holds or its link points at
// when that zone's file has the same bytes, else the first zone of zoneinfo's zone1970.tab
// (then zone.tab) with the same bytes; none when no zone matches or the file cannot be read.
std::optional<std::string> machine_time_zone(const ZoneSources& sources = {});

// Answers get_timezone with machine_time_zone(), "UTC" when it is unknown. The files are read
// again only when the identity (device, inode, size, change time) of localtime, of the link
// it may be and of timezone_file differs from the last call's: while nothing changed a call
// costs three stats, since the host asks at every look of its zone watch.
std::string get_timezone(const ZoneSources& sources = {});

}  // namespace quorlan::app

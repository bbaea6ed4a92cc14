/*
 * Turns event data into the text that is posted to the reporting service. An event starts from the
 * process-wide base fields, gets its id and timestamp from the helpers here, and is then wrapped
 * with two JSON header lines into an envelope. The functions keep no shared state apart from a
 * random generator per thread, so they need no lock.
 */
#include "reporting/envelope.h"

#include <sys/utsname.h>

#include <cstdio>
#include <ctime>
#include <random>

namespace quorlan::reporting {

using nlohmann::json;

std::string new_event_id() {
  // One generator per thread, seeded with eight random words on the thread's first call.
  static thread_local std::mt19937_64 rng{[] {
    std::random_device rd;
    std::seed_seq seq{rd(), rd(), rd(), rd(), rd(), rd(), rd(), rd()};
    return std::mt19937_64(seq);
  }()};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id(32, '0');
  for (int half = 0; half < 2; ++half) {
    std::uint64_t bits = rng();
    // Each 64-bit draw supplies 16 digits, four bits at a time, so two draws fill all 32.
    for (int i = 0; i < 16; ++i, bits >>= 4) id[half * 16 + i] = kHex[bits & 0xF];
  }
  // Shaped as a version-4 UUID without hyphens.
  id[12] = '4';
  // Two random bits added to 8 give 8, 9, a or b, the variant digits of such a UUID.
  id[16] = kHex[8 + (rng() & 3)];
  return id;
}

std::string rfc3339(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  int frac = static_cast<int>(ms % 1000);
  // Division truncates towards zero, so times before 1970 leave a negative remainder. At -1 ms,
  // seconds 0 and fraction -1 become -1 and 999, which prints as 1969-12-31T23:59:59.999Z.
  if (frac < 0) {
    frac += 1000;
    --secs;
  }
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, frac);
  return buf;
}

json base_event(const Options& options) {
  json os = json::object();
  struct utsname u {};
  // If uname fails, the event still carries an empty "os" object.
  if (uname(&u) == 0) {
    os["name"] = u.sysname;
    os["version"] = u.release;
    os["kernel_version"] = std::string(u.sysname) + " " + u.release + " " + u.version;
  }
  json event = {
      {"platform", "native"},
      {"contexts", {{"os", os}}},
      {"sdk", {{"name", kClientName}, {"version", kClientVersion}}},
  };
  if (!options.release.empty()) event["release"] = options.release;
  if (!options.environment.empty()) event["environment"] = options.environment;
  return event;
}

std::string make_envelope(const Dsn& dsn, std::string_view event_id, std::string_view event_json,
                          std::chrono::system_clock::time_point sent_at) {
  const json header = {
      {"event_id", event_id}, {"dsn", dsn.to_string()}, {"sent_at", rfc3339(sent_at)}};
  // The length counts the payload's bytes without the newline that follows it: "{}" has length 2.
  const json item = {{"type", "event"}, {"length", event_json.size()}};
  std::string out = header.dump();
  out += '\n';
  out += item.dump();
  out += '\n';
  out += event_json;
  out += '\n';
  return out;
}

std::string auth_header(const Dsn& dsn) {
  return std::string("Sentry sentry_version=7, sentry_key=") + dsn.public_key +
         ", sentry_client=" + kClientName + "/" + kClientVersion;
}

}  // namespace quorlan::reporting

/*
 * Turns the command line and an optional config file into one Options value, or into an error that
 * names the flag or the file's line at fault. Both sources go through the same two tables, one of
 * setters for flags with a value and one of plain switches, so a setting is checked alike wherever
 * it comes from. The file is applied first and the command line second, and rules between options
 * are checked once both are in. The remaining functions give the help text, defaults that depend
 * on the machine or on other options, and warnings that do not stop the start.
 */
#include "options.h"

#include <cctype>
#include <charconv>
#include <filesystem>
#include <functional>
#include <map>

#include <sys/stat.h>

#include "client_address.h"
#include "config_file.h"

namespace quorlan::service {
namespace {

// The flag's value as a number within min and max, both included. The error repeats the flag, the
// range and the text given.
Result<long long> to_number(const std::string& flag, const std::string& v, long long min,
                            long long max) {
  long long n = 0;
  // from_chars skips no spaces and takes no "+", and stops at the first character that does not
  // fit. For "12x" it reads 12 but ends before the x, so comparing end with the end of the text
  // refuses it. A number too large for long long comes back as an error in ec.
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (v.empty() || ec != std::errc() || end != v.data() + v.size() || n < min || n > max)
    return make_error(flag + " needs a whole number from " + std::to_string(min) + " to " +
                      std::to_string(max) + ", got \"" + v + "\"");
  return n;
}

// Whether the text can stand as one part of a URL path without escaping: not empty, and made of
// letters, digits, "-", "_" and "." alone.
bool valid_path_segment(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.'))
      return false;
  // These two pass the character check, but in a path they mean the current and the parent folder.
  return s != "." && s != "..";
}

}  // namespace

// Finds the holiday data from where the running program lies, not from the working folder. A
// program inside its build folder gets the build's file, another one the installed file; an empty
// result means there is no default.
std::string default_holiday_file() {
  namespace fs = std::filesystem;
  std::error_code ec;
  // The kernel's link to the running program, so a call through PATH or a symbolic link still
  // leads to the real place.
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return "";
#if defined(QUORLAN_BUILD_DIR) && defined(QUORLAN_HOLIDAY_DATA)
  const fs::path build = fs::weakly_canonical(QUORLAN_BUILD_DIR, ec);
  if (!ec) {
    // A path outside the build folder starts with "..": seen from /b, /b/bin/x is bin/x, but
    // /usr/bin/x is ../usr/bin/x. The test works on whole path parts, so /b2/x does not pass for
    // being inside /b.
    const fs::path inside = exe.lexically_relative(build);
    if (!inside.empty() && *inside.begin() != "..") return QUORLAN_HOLIDAY_DATA;
  }
#endif
#ifdef QUORLAN_DATA_FROM_BIN
  // Built relative to the program, so an installed tree can be moved as a whole. With "../share"
  // as the macro's value, /usr/bin/quorlan-service would lead to
  // /usr/share/quorlan-service/holidays.json. The file is not checked for existence here.
  return (exe.parent_path() / QUORLAN_DATA_FROM_BIN / "quorlan-service" / "holidays.json")
      .lexically_normal()
      .string();
#else
  return "";
#endif
}

// Not a constant text, because the holiday default shown depends on where this program lies. A
// flag added to the tables in parse_options() needs its line here as well.
std::string usage() {
  return R"(Usage: quorlan-service --cert FILE --key FILE [options]

  --config FILE          read options from FILE: one "key = value" per line, the key
                         a flag's name without its dashes ("port = 7443"; a flag
                         without a value as "smtp-insecure = true"); the command
                         line wins over the file
  --port N               TLS port (default 7443; 0 picks a free one)
  --bind ADDR            address to listen on (default 127.0.0.1)
  --cert FILE            PEM certificate (required)
  --key FILE             PEM private key (required)
  --data FILE            the store, an SQLite file (default
                         $XDG_DATA_HOME/quorlan-service/quorlan.db)
  --seed-demo            load the built-in demo team when the store is empty
  --seed FILE            load a team document (the seed's shape) when the store is empty
  --holidays FILE        holiday data to import for the years the store lacks; "" for
                         none. Default: PREFIX/share/quorlan-service/holidays.json for
                         PREFIX/bin/quorlan-service, the build's file for a program run
                         from its build folder; for this one:
                         )" +
         (default_holiday_file().empty() ? std::string("none") : default_holiday_file()) + R"(
  --demo                 demo profile only, never for a real team: the approval page
                         lists the accounts and gives codes for any of them
  --dev                  also allow the page's dev origins (:1420, :4173) for CORS
  --approval-code CODE   six digits that always sign in the first account of the seed
  --access-ttl SECONDS   lifetime of access tokens (default 900)
  --session-ttl SECONDS  lifetime of a session and its refresh tokens (default 2592000)
  --code-ttl SECONDS     lifetime of approval codes (default 600, at most 3600)
  --max-failed-codes N   failed approval attempts allowed per minute and client address
                         (default 10, 0 = no limit)
  --release-dir DIR      folder with manifest.json, the archive and its .minisig
  --update-path SEGMENT  update endpoint segment: /api/SEGMENT/... (default updates)
  --public-origin URL    origin written into absolute links (default https://127.0.0.1:PORT)
  --log FILE             append one JSON line per recorded fact
  --allow-origin ORIGIN  another CORS origin (repeatable)
  --sentry-key KEY       accepted key of the error-report DSN
  --max-body BYTES       largest request body (default 1048576)
  --threads N            worker threads (default 32)
  --max-header-bytes BYTES  largest request line and header fields together (default 16384)
  --max-headers N        most header fields in a request (default 100)
  --header-timeout SECONDS  time for a request's head to arrive, and the grace before
                         --min-body-rate applies to its body (default 10)
  --min-body-rate BYTES  least average rate of a request body, per second (default 1024)
  --keep-alive-timeout SECONDS  idle time before a kept-alive connection closes (default 75)
  --max-connections-per-address N  open connections one client address may hold
                         (default 64; trusted proxies are not limited)
  --trusted-proxy ADDR[/PREFIX]  believe Forwarded and X-Forwarded-For from these
                         addresses (repeatable); otherwise those headers are ignored
  --smtp-url URL         mail website sign-in links through this server (smtp:// with
                         STARTTLS, or smtps://)
  --smtp-from ADDRESS    sender of those mails (required with --smtp-url)
  --smtp-credentials FILE  "user:password" for the mail server
  --smtp-insecure        allow a mail relay without TLS (one on this machine only)
  --test-hooks           serve /debug/events and /debug/envelopes (never in production)
  --download-rate BYTES  with --test-hooks: send release files at this many bytes a second
  --version              print the version
  --help                 this text
)";
}

// Works in four steps: find the config file's name, apply the file, apply the arguments, then
// check the options against each other. The first error ends it, and no partly filled Options is
// returned.
Result<Options> parse_options(const std::vector<std::string>& args) {
  Options o;
  using Setter = std::function<Result<bool>(const std::string&)>;
  // The setters keep references to fields of o, so they are valid only while this function runs.
  auto text = [](std::string& field) -> Setter {
    return [&field](const std::string& v) -> Result<bool> {
      field = v;
      return true;
    };
  };
  // Whole seconds from 1 to ten years of 365 days, which is 315360000; 0 is refused.
  auto seconds = [](const std::string& flag, std::chrono::seconds& field) -> Setter {
    return [flag, &field](const std::string& v) -> Result<bool> {
      auto n = to_number(flag, v, 1, 10LL * 365 * 24 * 3600);
      if (!n) return make_error(n.error().message);
      field = std::chrono::seconds(*n);
      return true;
    };
  };
  // The flag is still given in seconds, at most a day; only the field is finer. "10" is stored as
  // 10000 ms.
  auto milliseconds = [](const std::string& flag, std::chrono::milliseconds& field) -> Setter {
    return [flag, &field](const std::string& v) -> Result<bool> {
      auto n = to_number(flag, v, 1, 24 * 3600);
      if (!n) return make_error(n.error().message);
      field = std::chrono::seconds(*n);
      return true;
    };
  };
  // The cast to the field's own type is unchecked, so the bounds given in the table must fit that
  // type.
  auto integer = [](const std::string& flag, auto& field, long long min, long long max) -> Setter {
    return [flag, &field, min, max](const std::string& v) -> Result<bool> {
      auto n = to_number(flag, v, min, max);
      if (!n) return make_error(n.error().message);
      field = static_cast<std::remove_reference_t<decltype(field)>>(*n);
      return true;
    };
  };
  // Flags that take a value, for the file and the command line alike. A new option with a value is
  // added here and is then known to both.
  std::map<std::string, Setter> with_value = {
      {"--bind", text(o.bind)},
      {"--port", integer("--port", o.port, 0, 65535)},
      {"--cert", text(o.cert)},
      {"--key", text(o.key)},
      {"--data", text(o.data)},
      {"--approval-code", text(o.approval_code)},
      {"--access-ttl", seconds("--access-ttl", o.access_ttl)},
      {"--session-ttl", seconds("--session-ttl", o.session_ttl)},
      {"--code-ttl",
       [&](const std::string& v) -> Result<bool> {
         auto n = to_number("--code-ttl", v, 1, 3600);
         if (!n) return std::move(n).error();
         o.code_ttl = std::chrono::seconds(*n);
         return true;
       }},
      {"--seed", text(o.seed_file)},
      {"--holidays", text(o.holidays_file)},
      {"--smtp-url", text(o.smtp_url)},
      {"--smtp-from", text(o.smtp_from)},
      {"--smtp-credentials", text(o.smtp_credentials)},
      {"--download-rate", integer("--download-rate", o.download_rate, 1, 1LL << 32)},
      {"--max-failed-codes", integer("--max-failed-codes", o.max_failed_codes, 0, 1000000)},
      {"--release-dir", text(o.release_dir)},
      {"--update-path", text(o.update_path)},
      {"--public-origin", text(o.public_origin)},
      {"--log", text(o.log_path)},
      {"--allow-origin",
       [&](const std::string& v) -> Result<bool> {
         if (v.empty()) return make_error("--allow-origin needs an origin");
         o.allow_origins.push_back(v);
         return true;
       }},
      {"--sentry-key", text(o.sentry_key)},
      {"--max-body", integer("--max-body", o.max_body, 1024, 1LL << 30)},
      {"--threads", integer("--threads", o.threads, 1, 512)},
      // The HTTP layer's bounds and the proxies it believes.
      {"--max-header-bytes", integer("--max-header-bytes", o.max_header_bytes, 1024, 1 << 20)},
      {"--max-headers", integer("--max-headers", o.max_headers, 8, 10000)},
      {"--header-timeout", milliseconds("--header-timeout", o.header_timeout)},
      {"--min-body-rate", integer("--min-body-rate", o.min_body_rate, 1, 1LL << 30)},
      {"--keep-alive-timeout", milliseconds("--keep-alive-timeout", o.keep_alive_timeout)},
      {"--max-connections-per-address",
       integer("--max-connections-per-address", o.max_connections_per_address, 1, 1000000)},
      {"--config", text(o.config_file)},
      {"--trusted-proxy",
       [&](const std::string& v) -> Result<bool> {
         // Parsed here only to report a bad address at once; the list keeps the text as it was
         // given.
         if (auto n = parse_network(v); !n)
           return make_error("--trusted-proxy: " + n.error().message);
         o.trusted_proxies.push_back(v);
         return true;
       }},
  };
  // Flags without a value. They are kept apart because an argument that follows one on the command
  // line is not its value.
  std::map<std::string, bool*> switches = {{"--test-hooks", &o.test_hooks},
                                           {"--seed-demo", &o.seed_demo},
                                           {"--demo", &o.demo},
                                           {"--smtp-insecure", &o.smtp_insecure},
                                           {"--dev", &o.dev}};
  // The file first, so that the command line wins over it.
  for (size_t i = 0; i < args.size(); ++i) {
    // Knows both spellings, "--config FILE" and "--config=FILE"; the 9 is the length of
    // "--config=". When the flag is repeated, the last one counts.
    if (args[i] == "--config" && i + 1 < args.size()) o.config_file = args[i + 1];
    if (args[i].rfind("--config=", 0) == 0) o.config_file = args[i].substr(9);
  }
  if (!o.config_file.empty()) {
    auto entries = read_config_file(o.config_file);
    if (!entries) return std::move(entries).error();
    // The line on which a key was first set, for the message about a second one.
    std::map<std::string, int> seen;
    for (const auto& e : *entries) {
      const std::string where = o.config_file + ":" + std::to_string(e.line) + ": ";
      const std::string flag = "--" + e.key;
      // Checked before the tables, because "--config" is a known flag there and would otherwise be
      // accepted without being read.
      if (e.key == "config") return make_error(where + "a config file cannot name another");
      // emplace leaves an existing entry alone, so at still points to the first line. A repeated
      // key is an error, except for the two that collect a list.
      if (auto [at, fresh] = seen.emplace(e.key, e.line);
          !fresh && e.key != "allow-origin" && e.key != "trusted-proxy")
        return make_error(where + e.key + " was already set on line " + std::to_string(at->second));
      // In the file a switch needs "true" or "false" written out, and other spellings such as
      // "yes" or "1" are refused. On the command line a switch can only turn its option on, so it
      // cannot undo a "true" from the file.
      if (auto flag_switch = switches.find(flag); flag_switch != switches.end()) {
        if (e.value != "true" && e.value != "false")
          return make_error(where + e.key + " takes true or false, got \"" + e.value + "\"");
        *flag_switch->second = e.value == "true";
        continue;
      }
      auto it = with_value.find(flag);
      if (it == with_value.end()) return make_error(where + "unknown key \"" + e.key + "\"");
      // The setter's message gets the file and line put before it, so the user finds the entry.
      if (auto r = it->second(e.value); !r) return make_error(where + r.error().message);
    }
  }
  // Later setters overwrite what the file set, which is how the command line wins. The list
  // options are the exception: they add to the file's entries.
  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i], value;
    bool has_value = false;
    // Splits at the first "=", so a value may hold more of them: "--log=a=b" gives "a=b".
    // has_value is kept apart from the text because "--holidays=" gives an empty value on purpose.
    if (auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      has_value = true;
    }
    // Only noted here; the remaining arguments are still read, so an unknown flag after it is
    // reported as an error.
    if (arg == "--help" || arg == "-h") {
      o.help = true;
      continue;
    }
    if (arg == "--version") {
      o.version = true;
      continue;
    }
    if (auto flag = switches.find(arg); flag != switches.end()) {
      if (has_value) return make_error(arg + " takes no value");
      *flag->second = true;
      continue;
    }
    auto it = with_value.find(arg);
    if (it == with_value.end()) return make_error("unknown flag " + arg);
    if (!has_value) {
      if (i + 1 >= args.size()) return make_error(arg + " needs a value");
      // Takes the next argument whatever it looks like, even one that starts with "--", and moves
      // i past it so that it is not read as a flag.
      value = args[++i];
    }
    if (auto r = it->second(value); !r) return make_error(r.error().message);
  }
  // Leaves before the checks below, so that help and version can be asked for without a
  // certificate and key.
  if (o.help || o.version) return o;
  if (o.dev) {
    auto dev = dev_origins();
    // Goes in right behind the first entry and ahead of the others, which keeps the first one in
    // its place. The list must therefore hold an entry by now.
    o.allow_origins.insert(o.allow_origins.begin() + 1, dev.begin(), dev.end());
  }
  if (o.seed_demo && !o.seed_file.empty())
    return make_error("--seed-demo and --seed exclude each other");
  // The checks from here on look at the final values, so the order of flags does not matter, nor
  // whether one came from the file and the other from the command line.
  if (o.download_rate > 0 && !o.test_hooks) return make_error("--download-rate needs --test-hooks");
  if (!o.smtp_url.empty() && o.smtp_from.empty())
    return make_error("--smtp-from is required with --smtp-url");
  // The other half of the rule above: mail settings without a server are an error and are not
  // silently ignored.
  if (o.smtp_url.empty() &&
      (!o.smtp_from.empty() || !o.smtp_credentials.empty() || o.smtp_insecure))
    return make_error("--smtp-from, --smtp-credentials and --smtp-insecure need --smtp-url");
  if (o.cert.empty()) return make_error("--cert is required (a PEM certificate)");
  if (o.key.empty()) return make_error("--key is required (a PEM private key)");
  // Empty means the option is not in use. The code stays text, so leading zeros count: "012345" is
  // accepted and "12345" is not.
  if (!o.approval_code.empty() &&
      (o.approval_code.size() != 6 ||
       o.approval_code.find_first_not_of("0123456789") != std::string::npos))
    return make_error("--approval-code must be six digits");
  if (!valid_path_segment(o.update_path))
    return make_error("--update-path must be one path segment of letters, digits, '-', '_' or '.'");
  // Drops one trailing slash, so a path that begins with "/" can be appended without doubling it.
  if (!o.public_origin.empty() && o.public_origin.back() == '/') o.public_origin.pop_back();
  return o;
}

// Things worth telling the user that do not keep the service from starting.
std::vector<std::string> option_warnings(const Options& o) {
  std::vector<std::string> warnings;
  struct stat st {};
  // Looks at the read bit for others only: mode 0644 gives the warning, 0640 does not. A file that
  // stat cannot find gives none.
  if (!o.smtp_credentials.empty() && stat(o.smtp_credentials.c_str(), &st) == 0 &&
      (st.st_mode & S_IROTH) != 0)
    warnings.push_back("the SMTP credentials file " + o.smtp_credentials +
                       " is readable by everyone on this machine (chmod o-r " + o.smtp_credentials +
                       ")");
  return warnings;
}

std::vector<std::string> dev_origins() {
  return {"http://localhost:1420", "http://127.0.0.1:1420", "http://localhost:4173",
          "http://127.0.0.1:4173"};
}

// The origin for absolute links when none is configured. It uses o.port as it stands, so after
// asking for port 0 the chosen port has to be stored there first.
std::string default_public_origin(const Options& o) {
  std::string host = o.bind;
  // The wildcard addresses mean "listen everywhere" and are no place a client can go to, so links
  // name the loopback address instead.
  if (host == "0.0.0.0" || host == "::" || host.empty()) host = "127.0.0.1";
  // A colon marks an IPv6 address, which needs brackets in a URL to keep it apart from the port:
  // "::1" becomes "[::1]". The wildcard "::" has already been replaced above.
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return "https://" + host + ":" + std::to_string(o.port);
}

}  // namespace quorlan::service

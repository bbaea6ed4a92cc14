#include "options.h"

#include <cctype>
#include <charconv>
#include <functional>
#include <map>

namespace quorlan::service {
namespace {

Result<long long> to_number(const std::string& flag, const std::string& v, long long min,
                            long long max) {
  long long n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (v.empty() || ec != std::errc() || end != v.data() + v.size() || n < min || n > max)
    return fail(flag + " needs a whole number from " + std::to_string(min) + " to " +
                std::to_string(max) + ", got \"" + v + "\"");
  return n;
}

bool valid_path_segment(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.'))
      return false;
  return s != "." && s != "..";
}

}  // namespace

std::string usage() {
  return R"(Usage: quorlan-service --cert FILE --key FILE [options]

  --port N               TLS port (default 7443; 0 picks a free one)
  --bind ADDR            address to listen on (default 127.0.0.1)
  --cert FILE            PEM certificate (required)
  --key FILE             PEM private key (required)
  --data FILE            seed team JSON (default: the built-in demo team)
  --approval-code CODE   six digits that always sign in the first account of the seed
  --access-ttl SECONDS   lifetime of access tokens (default 900)
  --session-ttl SECONDS  lifetime of a session and its refresh tokens (default 2592000)
  --code-ttl SECONDS     lifetime of approval codes (default 600)
  --max-failed-codes N   failed approval attempts allowed per minute (default 10, 0 = no limit)
  --release-dir DIR      folder with manifest.json, the archive and its .minisig
  --update-path SEGMENT  update endpoint segment: /api/SEGMENT/... (default updates)
  --public-origin URL    origin written into absolute links (default https://127.0.0.1:PORT)
  --log FILE             append one JSON line per recorded fact
  --allow-origin ORIGIN  another CORS origin (repeatable)
  --sentry-key KEY       accepted key of the error-report DSN
  --max-body BYTES       largest request body (default 1048576)
  --threads N            worker threads (default 32)
  --test-hooks           serve /debug/events and /debug/envelopes (never in production)
  --help                 this text
)";
}

Result<Options> parse_options(const std::vector<std::string>& args) {
  Options o;
  using Setter = std::function<Result<bool>(const std::string&)>;
  auto text = [](std::string& field) -> Setter {
    return [&field](const std::string& v) -> Result<bool> {
      field = v;
      return true;
    };
  };
  auto seconds = [](const std::string& flag, std::chrono::seconds& field) -> Setter {
    return [flag, &field](const std::string& v) -> Result<bool> {
      auto n = to_number(flag, v, 1, 10LL * 365 * 24 * 3600);
      if (!n) return fail(n.error());
      field = std::chrono::seconds(*n);
      return true;
    };
  };
  auto integer = [](const std::string& flag, auto& field, long long min, long long max) -> Setter {
    return [flag, &field, min, max](const std::string& v) -> Result<bool> {
      auto n = to_number(flag, v, min, max);
      if (!n) return fail(n.error());
      field = static_cast<std::remove_reference_t<decltype(field)>>(*n);
      return true;
    };
  };
  std::map<std::string, Setter> with_value = {
      {"--bind", text(o.bind)},
      {"--port", integer("--port", o.port, 0, 65535)},
      {"--cert", text(o.cert)},
      {"--key", text(o.key)},
      {"--data", text(o.data)},
      {"--approval-code", text(o.approval_code)},
      {"--access-ttl", seconds("--access-ttl", o.access_ttl)},
      {"--session-ttl", seconds("--session-ttl", o.session_ttl)},
      {"--code-ttl", seconds("--code-ttl", o.code_ttl)},
      {"--max-failed-codes", integer("--max-failed-codes", o.max_failed_codes, 0, 1000000)},
      {"--release-dir", text(o.release_dir)},
      {"--update-path", text(o.update_path)},
      {"--public-origin", text(o.public_origin)},
      {"--log", text(o.log_path)},
      {"--allow-origin",
       [&](const std::string& v) -> Result<bool> {
         if (v.empty()) return fail("--allow-origin needs an origin");
         o.allow_origins.push_back(v);
         return true;
       }},
      {"--sentry-key", text(o.sentry_key)},
      {"--max-body", integer("--max-body", o.max_body, 1024, 1LL << 30)},
      {"--threads", integer("--threads", o.threads, 1, 512)},
  };
  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i], value;
    bool has_value = false;
    if (auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      has_value = true;
    }
    if (arg == "--help" || arg == "-h") {
      o.help = true;
      continue;
    }
    if (arg == "--test-hooks") {
      if (has_value) return fail("--test-hooks takes no value");
      o.test_hooks = true;
      continue;
    }
    auto it = with_value.find(arg);
    if (it == with_value.end()) return fail("unknown flag " + arg);
    if (!has_value) {
      if (i + 1 >= args.size()) return fail(arg + " needs a value");
      value = args[++i];
    }
    if (auto r = it->second(value); !r) return fail(r.error());
  }
  if (o.help) return o;
  if (o.cert.empty()) return fail("--cert is required (a PEM certificate)");
  if (o.key.empty()) return fail("--key is required (a PEM private key)");
  if (!o.approval_code.empty() &&
      (o.approval_code.size() != 6 ||
       o.approval_code.find_first_not_of("0123456789") != std::string::npos))
    return fail("--approval-code must be six digits");
  if (!valid_path_segment(o.update_path))
    return fail("--update-path must be one path segment of letters, digits, '-', '_' or '.'");
  if (!o.public_origin.empty() && o.public_origin.back() == '/') o.public_origin.pop_back();
  return o;
}

std::string default_public_origin(const Options& o) {
  std::string host = o.bind;
  if (host == "0.0.0.0" || host == "::" || host.empty()) host = "127.0.0.1";
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return "https://" + host + ":" + std::to_string(o.port);
}

}  // namespace quorlan::service

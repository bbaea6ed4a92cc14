// The updater: asks the update endpoint for a newer release, downloads it,
// verifies its minisign signature and replaces the application bundle.
//
// Every call is synchronous and may block on the network or the disk: run it
// on a worker thread. One Updater may be used from several threads at once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/tls_trust.h"
#include "updater/http.h"
#include "updater/install.h"
#include "updater/release.h"
#include "common/result.h"
#include "updater/version.h"

namespace quorlan::updater {

// The platform this build runs on, as the update check names it ("linux-x86_64").
inline constexpr const char* kBuildTarget = "linux";
#if defined(__aarch64__)
inline constexpr const char* kBuildArch = "aarch64";
#elif defined(__x86_64__)
inline constexpr const char* kBuildArch = "x86_64";
#else
#error "no update platform key for this architecture"
#endif

struct UpdaterConfig {
  std::vector<std::string> endpoints;  // templates, each https
  std::string pubkey;                  // base64 of a minisign public-key file
  std::string current_version;         // the running version, e.g. "0.1.0"
  std::string target = kBuildTarget;
  std::string arch = kBuildArch;
  net::TlsTrust trust;
  std::filesystem::path executable;  // empty: the running executable
  InstallEnv install_env = default_install_env();
  HttpLimits limits;  // size cap and stall bounds of every transfer
};

// The app's configuration from the build-time settings.
UpdaterConfig config_from_settings(std::string current_version);

using UpdateHandle = std::uint64_t;

struct UpdateInfo {
  bool available = true;
  std::string version;          // normalised, without a leading "v"
  std::string current_version;  // the running version
  std::optional<std::string> date;
  std::optional<std::string> body;
  nlohmann::json raw_json;
  UpdateHandle rid = 0;
  bool package_managed = false;  // the bundle belongs to a package: no self-update

  // {available, version, currentVersion, date?, body?, rawJson, rid, packageManaged?}
  nlohmann::json to_json() const;
};

struct DownloadEvent {
  enum class Kind { Started, Progress, Finished } kind;
  std::optional<std::uint64_t> content_length;  // Started
  std::uint64_t chunk_length = 0;               // Progress

  // {event: "Started", contentLength} | {event: "Progress", chunkLength} | {event: "Finished"}
  nlohmann::json to_json() const;
};
using ProgressFn = std::function<void(const DownloadEvent&)>;

// Thins "Progress" events out to at most one per `interval`: Started and
// Finished always pass, and the lengths of held-back chunks are added to the
// next Progress that passes (or to one sent just before Finished).
class ProgressThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  explicit ProgressThrottle(Clock::duration interval = std::chrono::milliseconds(100))
      : interval_(interval) {}
  // The events to deliver now for `event` received at `now`.
  std::vector<DownloadEvent> push(const DownloadEvent& event, Clock::time_point now);

 private:
  Clock::duration interval_;
  std::optional<Clock::time_point> last_;
  std::uint64_t held_ = 0;
};

class Updater {
 public:
  // Refuses endpoints that are not https and a current version that does not parse.
  static Result<std::shared_ptr<Updater>> create(UpdaterConfig config);

  // An update when the endpoint offers a newer release for this platform,
  // nullopt when the app is up to date.
  Result<std::optional<UpdateInfo>> check();

  // Downloads into memory, verifies the signature and the signed version, then
  // installs over the bundle. One at a time: a second call while one runs is
  // refused, and so is a bundle that belongs to a package (kPackageManaged).
  Status download_and_install(UpdateHandle rid, const ProgressFn& progress = {});

  struct Verified {
    std::string archive;
    std::string signature_file;  // the minisign signature file's text
  };
  // The first two steps alone: the verified archive bytes.
  Result<Verified> download_verified(UpdateHandle rid, const ProgressFn& progress = {});

  // Ends running and later transfers soon (they fail as cancelled). An
  // installation already past its download runs to its end.
  void cancel() { cancelled_ = true; }

  const std::filesystem::path& bundle_path() const { return bundle_; }
  const std::string& platform_key() const { return platform_key_; }

 private:
  struct Pending {
    PlatformEntry entry;
    std::string version;  // the offered version
  };
  std::string entry_version(UpdateHandle rid);
  explicit Updater(UpdaterConfig config, Version current);

  UpdaterConfig config_;
  Version current_;
  std::string platform_key_;
  std::filesystem::path bundle_;
  std::mutex mu_;
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> installing_{false};
  std::map<UpdateHandle, Pending> pending_;
  UpdateHandle next_rid_ = 1;
};

}  // namespace quorlan::updater

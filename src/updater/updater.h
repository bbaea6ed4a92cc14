// The updater: asks the update endpoint for a newer release, downloads it,
// verifies its minisign signature and replaces the application bundle.
//
// Every call is synchronous and may block on the network or the disk: run it
// on a worker thread. One Updater may be used from several threads at once.
#pragma once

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

#include "reporting/tls_trust.h"
#include "updater/install.h"
#include "updater/release.h"
#include "updater/result.h"
#include "updater/version.h"

namespace quorlan::updater {

struct UpdaterConfig {
  std::vector<std::string> endpoints;  // templates, each https
  std::string pubkey;                  // base64 of a minisign public-key file
  std::string current_version;         // the running version, e.g. "0.1.0"
  std::string target = "darwin";
  std::string arch = "x86_64";
  net::TlsTrust trust;
  std::filesystem::path executable;  // empty: the running executable
  InstallEnv install_env = default_install_env();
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

  // {available, version, currentVersion, date?, body?, rawJson, rid}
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

class Updater {
 public:
  // Refuses endpoints that are not https and a current version that does not parse.
  static Result<std::shared_ptr<Updater>> create(UpdaterConfig config);

  // An update when the endpoint offers a newer release for this platform,
  // nullopt when the app is up to date.
  Result<std::optional<UpdateInfo>> check();

  // Downloads into memory, verifies the signature, then installs over the bundle.
  Status download_and_install(UpdateHandle rid, const ProgressFn& progress = {});

  // The first two steps alone: the verified archive bytes.
  Result<std::string> download_verified(UpdateHandle rid, const ProgressFn& progress = {});

  const std::filesystem::path& bundle_path() const { return bundle_; }
  const std::string& platform_key() const { return platform_key_; }

 private:
  struct Pending {
    PlatformEntry entry;
  };
  explicit Updater(UpdaterConfig config, Version current);

  UpdaterConfig config_;
  Version current_;
  std::string platform_key_;
  std::filesystem::path bundle_;
  std::mutex mu_;
  std::map<UpdateHandle, Pending> pending_;
  UpdateHandle next_rid_ = 1;
};

}  // namespace quorlan::updater

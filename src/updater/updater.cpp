/*
 * Finds, downloads, verifies and installs a newer release. check() walks the configured endpoints
 * and, when one offers a newer version, stores this platform's entry in pending_ under a handle;
 * the download methods take that handle, so a check has to come first. download_and_install()
 * wraps download_verified() with the package and one-at-a-time rules, and installs only bytes
 * whose signature and signed version passed. mu_ guards the pending entries and the handle
 * counter, while two atomics carry cancellation and the running installation across threads.
 */
#include "updater/updater.h"

#include <quorlan/settings.h>

#include "updater/http.h"
#include "updater/minisign.h"

namespace quorlan::updater {

using nlohmann::json;

UpdaterConfig config_from_settings(std::string current_version) {
  UpdaterConfig c;
  c.endpoints = {endpoint_template(settings::kApiOrigin, settings::kUpdatePath)};
  c.pubkey = settings::kUpdatePubkey;
  c.current_version = std::move(current_version);
  c.trust = {settings::kTrustedCert, net::authority_of(settings::kApiOrigin)};
  return c;
}

json UpdateInfo::to_json() const {
  json j = {{"available", available},
            {"version", version},
            {"currentVersion", current_version},
            {"rawJson", raw_json},
            {"rid", rid}};
  // Absent values leave their key out instead of writing null, so the receiver must test for the
  // key.
  if (date) j["date"] = *date;
  if (body) j["body"] = *body;
  if (package_managed) j["packageManaged"] = true;
  return j;
}

json DownloadEvent::to_json() const {
  switch (kind) {
    case Kind::Started:
      // Unlike the optional keys of UpdateInfo, contentLength is always present: null means the
      // length is unknown.
      return {{"event", "Started"},
              {"contentLength", content_length ? json(*content_length) : json(nullptr)}};
    case Kind::Progress:
      return {{"event", "Progress"}, {"chunkLength", chunk_length}};
    case Kind::Finished:
      break;
  }
  return {{"event", "Finished"}};
}

// The parameter is moved into config_ first, so platform_key_ has to read the member; this relies
// on config_ being declared before platform_key_ in the class.
Updater::Updater(UpdaterConfig config, Version current)
    : config_(std::move(config)),
      current_(std::move(current)),
      platform_key_(config_.target + "-" + config_.arch) {
  const auto exe = config_.executable.empty() ? current_executable() : config_.executable;
  bundle_ = bundle_path_for_executable(exe);
  const InstallEnv defaults = default_install_env();
  if (!config_.install_env.run) config_.install_env.run = defaults.run;
  // The limits hold a pointer to this object's flag, and copies of them share it, so one cancel()
  // reaches every transfer started with them.
  config_.limits.cancel = &cancelled_;
  // An update that was cut short is finished or rolled back before anything
  // else looks at the bundle (only where this user may write beside it; the
  // installer for administrators does the same for a system-wide bundle).
  (void)recover_bundle(bundle_);
}

Result<std::shared_ptr<Updater>> Updater::create(UpdaterConfig config) {
  if (config.endpoints.empty()) return make_error("no updater endpoint is configured");
  for (const auto& endpoint : config.endpoints)
    if (auto st = check_endpoint_scheme(endpoint); !st) return st.error();
  auto current = parse_version(config.current_version);
  if (!current)
    return make_error("invalid current version `" + config.current_version +
                      "`: " + current.error().message);
  // The constructor cannot report an error, so everything that can be refused is checked before
  // this point. It is also private, which rules out std::make_shared.
  return std::shared_ptr<Updater>(new Updater(std::move(config), std::move(*current)));
}

// Tries the endpoints in order until one gives a usable release. A transfer error or an unusable
// record moves on to the next endpoint; a 204, a cancellation or text that is not JSON ends the
// check at once.
Result<std::optional<UpdateInfo>> Updater::check() {
  std::optional<Error> failure;
  std::optional<ReleaseRecord> release;
  for (const auto& endpoint : config_.endpoints) {
    auto url = substitute_endpoint(endpoint, config_.target, config_.arch, config_.current_version);
    if (!url) return url.error();
    auto response = http_get(*url, "application/json", config_.trust, {}, config_.limits);
    if (!response) {
      // Cancellation applies to the whole check, so the remaining endpoints are not tried.
      if (response.error().code == ErrorCode::cancelled) return response.error();
      failure = response.error();
      continue;
    }
    const long status = response->status;
    if (status == 204) return std::optional<UpdateInfo>();
    if (status < 200 || status > 299) continue;
    // Copying and converting parsed JSON recurse: bound the depth first.
    if (json_depth(response->body) > kMaxReleaseDepth)
      return make_error(ErrorCode::bad_release, "The release JSON is nested deeper than " +
                                                    std::to_string(kMaxReleaseDepth) + " levels");
    json body;
    try {
      body = json::parse(response->body);
    } catch (const json::exception& e) {
      return make_error(ErrorCode::bad_release, e.what());
    }
    auto record = parse_release(body);
    if (!record) {
      failure = make_error(ErrorCode::bad_release, record.error().message);
      continue;
    }
    // An earlier endpoint may have failed; without this reset its error would be returned despite
    // the good release.
    failure.reset();
    release = std::move(*record);
    break;
  }
  if (failure) return *failure;
  if (!release)
    return make_error(ErrorCode::bad_release,
                      "Could not fetch a valid release JSON from the remote");

  // An equal version counts as up to date. This comes before the platform lookup, so a release
  // that is not newer causes no error when it lacks this platform.
  if (!(release->version > current_)) return std::optional<UpdateInfo>();
  auto entry = release->entry_for(platform_key_);
  if (!entry) return make_error(ErrorCode::bad_release, entry.error().message);

  UpdateInfo info;
  info.version = release->version.to_string();
  info.current_version = config_.current_version;
  info.date = release->pub_date;
  info.body = release->notes;
  info.raw_json = release->raw;
  info.package_managed = bundle_is_packaged(bundle_, config_.install_env);
  {
    std::lock_guard lock(mu_);
    info.rid = next_rid_++;
    // The offered version is kept beside the entry because download_verified() later compares the
    // signed version with it.
    pending_[info.rid] = {std::move(*entry), info.version};
  }
  return std::optional<UpdateInfo>(std::move(info));
}

Result<Updater::Verified> Updater::download_verified(UpdateHandle rid, const ProgressFn& progress) {
  PlatformEntry entry;
  {
    std::lock_guard lock(mu_);
    const auto it = pending_.find(rid);
    if (it == pending_.end())
      return make_error(ErrorCode::invalid_argument, "no pending update with this handle");
    // Copied under the lock so that the long transfer runs without holding mu_ and other threads
    // can still check.
    entry = it->second.entry;
  }
  HttpHooks hooks;
  if (progress) {
    hooks.on_start = [&](std::optional<std::uint64_t> length) {
      progress({DownloadEvent::Kind::Started, length, 0});
    };
    hooks.on_chunk = [&](std::size_t length) {
      progress({DownloadEvent::Kind::Progress, std::nullopt, length});
    };
  }
  HttpLimits limits = config_.limits;
  // Set on a copy, so the stricter rule covers this download and leaves config_ unchanged.
  limits.https_only = true;
  auto response = http_get(entry.url, "application/octet-stream", config_.trust, hooks, limits);
  if (!response) return response.error();
  if (response->status < 200 || response->status > 299)
    return make_error(response->status == 404 ? ErrorCode::not_found : ErrorCode::network,
                      "Download request failed with status: " + status_text(response->status));
  // Finished marks the end of the transfer only: verification comes afterwards and can still fail.
  if (progress) progress({DownloadEvent::Kind::Finished, std::nullopt, 0});

  // Whatever is wrong with the signature, the page tells the person so.
  const auto signature_error = [](const Error& e) {
    return make_error(ErrorCode::bad_signature, e.message);
  };
  auto signature_file = minisign::decode_base64(entry.signature);
  if (!signature_file) return signature_error(signature_file.error());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(response->body.data());
  // This span views response->body, so the body may be moved out only after verification is done
  // with it.
  std::span<const std::uint8_t> data(bytes, response->body.size());
  auto comment = minisign::verify_signature_file(config_.pubkey, *signature_file, data);
  if (!comment) return signature_error(comment.error());
  auto offered = parse_version(entry_version(rid));
  if (!offered) return offered.error();
  // The comment comes from the signature check that just succeeded, so the version is read from
  // signed text and not from the release JSON.
  if (auto st = check_signed_version(*comment, *offered, current_); !st)
    return signature_error(st.error());
  return Verified{std::move(response->body), std::move(*signature_file)};
}

Status Updater::download_and_install(UpdateHandle rid, const ProgressFn& progress) {
  if (installing_.exchange(true))
    return make_error(ErrorCode::refused, "An update is already being installed");
  // Clears the flag on every return path. It is created after the exchange above, so a refused
  // second call cannot clear the flag of the installation still running.
  struct Done {
    std::atomic<bool>& flag;
    ~Done() { flag = false; }
  } done{installing_};
  if (bundle_is_packaged(bundle_, config_.install_env))
    return make_error(ErrorCode::refused, kPackageManaged);
  auto verified = download_verified(rid, progress);
  if (!verified) return verified.error();
  // Catches a cancel() that arrives after the last byte, while the signature is being checked.
  // From here on the installation no longer looks at the flag.
  if (cancelled_) return make_error(ErrorCode::cancelled, "The update was cancelled");
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(verified->archive.data());
  return install_bundle({bytes, verified->archive.size()}, verified->signature_file, bundle_,
                        config_.install_env);
}

std::string Updater::entry_version(UpdateHandle rid) {
  std::lock_guard lock(mu_);
  const auto it = pending_.find(rid);
  return it == pending_.end() ? std::string() : it->second.version;
}

// The lengths sent add up to the lengths received. With a 100 ms interval, chunks of 10, 20 and 30
// bytes at 0, 40 and 100 ms give Progress 10 at once, nothing at 40 ms, then Progress 50.
std::vector<DownloadEvent> ProgressThrottle::push(const DownloadEvent& event,
                                                  Clock::time_point now) {
  using Kind = DownloadEvent::Kind;
  std::vector<DownloadEvent> out;
  switch (event.kind) {
    case Kind::Started:
      held_ = 0;
      // With no last time, the first chunk of a new download passes immediately.
      last_.reset();
      out.push_back(event);
      break;
    case Kind::Progress:
      held_ += event.chunk_length;
      if (!last_ || now - *last_ >= interval_) {
        out.push_back({Kind::Progress, std::nullopt, held_});
        held_ = 0;
        last_ = now;
      }
      break;
    case Kind::Finished:
      if (held_ > 0) out.push_back({Kind::Progress, std::nullopt, held_});
      held_ = 0;
      out.push_back(event);
      break;
  }
  return out;
}

}  // namespace quorlan::updater

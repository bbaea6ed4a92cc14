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
  if (date) j["date"] = *date;
  if (body) j["body"] = *body;
  return j;
}

json DownloadEvent::to_json() const {
  switch (kind) {
    case Kind::Started:
      return {{"event", "Started"},
              {"contentLength", content_length ? json(*content_length) : json(nullptr)}};
    case Kind::Progress:
      return {{"event", "Progress"}, {"chunkLength", chunk_length}};
    case Kind::Finished:
      break;
  }
  return {{"event", "Finished"}};
}

Updater::Updater(UpdaterConfig config, Version current)
    : config_(std::move(config)),
      current_(std::move(current)),
      platform_key_(config_.target + "-" + config_.arch) {
  const auto exe = config_.executable.empty() ? current_executable() : config_.executable;
  bundle_ = bundle_path_for_executable(exe);
  if (!config_.install_env.move || !config_.install_env.run_elevated) {
    const InstallEnv defaults = default_install_env();
    if (!config_.install_env.move) config_.install_env.move = defaults.move;
    if (!config_.install_env.run_elevated) config_.install_env.run_elevated = defaults.run_elevated;
  }
}

Result<std::shared_ptr<Updater>> Updater::create(UpdaterConfig config) {
  if (config.endpoints.empty()) return Error{"no updater endpoint is configured"};
  for (const auto& endpoint : config.endpoints)
    if (auto st = check_endpoint_scheme(endpoint); !st) return Error{st.error()};
  auto current = parse_version(config.current_version);
  if (!current)
    return Error{"invalid current version `" + config.current_version + "`: " + current.error()};
  return std::shared_ptr<Updater>(new Updater(std::move(config), std::move(*current)));
}

Result<std::optional<UpdateInfo>> Updater::check() {
  std::optional<std::string> failure;
  std::optional<ReleaseRecord> release;
  for (const auto& endpoint : config_.endpoints) {
    auto url = substitute_endpoint(endpoint, config_.target, config_.arch, config_.current_version);
    if (!url) return Error{url.error()};
    auto response = http_get(*url, "application/json", config_.trust);
    if (!response) {
      failure = response.error();
      continue;
    }
    const long status = response->status;
    if (status == 204) return std::optional<UpdateInfo>();
    if (status < 200 || status > 299) continue;
    json body;
    try {
      body = json::parse(response->body);
    } catch (const json::exception& e) {
      return Error{e.what()};
    }
    auto record = parse_release(body);
    if (!record) {
      failure = record.error();
      continue;
    }
    failure.reset();
    release = std::move(*record);
    break;
  }
  if (failure) return Error{*failure};
  if (!release) return Error{"Could not fetch a valid release JSON from the remote"};

  if (!(release->version > current_)) return std::optional<UpdateInfo>();
  auto entry = release->entry_for(platform_key_);
  if (!entry) return Error{entry.error()};

  UpdateInfo info;
  info.version = release->version.to_string();
  info.current_version = config_.current_version;
  info.date = release->pub_date;
  info.body = release->notes;
  info.raw_json = release->raw;
  {
    std::lock_guard lock(mu_);
    info.rid = next_rid_++;
    pending_[info.rid] = {std::move(*entry)};
  }
  return std::optional<UpdateInfo>(std::move(info));
}

Result<std::string> Updater::download_verified(UpdateHandle rid, const ProgressFn& progress) {
  PlatformEntry entry;
  {
    std::lock_guard lock(mu_);
    const auto it = pending_.find(rid);
    if (it == pending_.end()) return Error{"no pending update with this handle"};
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
  auto response = http_get(entry.url, "application/octet-stream", config_.trust, hooks);
  if (!response) return Error{response.error()};
  if (response->status < 200 || response->status > 299)
    return Error{"Download request failed with status: " + status_text(response->status)};
  if (progress) progress({DownloadEvent::Kind::Finished, std::nullopt, 0});

  const auto* bytes = reinterpret_cast<const std::uint8_t*>(response->body.data());
  std::span<const std::uint8_t> data(bytes, response->body.size());
  if (auto st = minisign::verify_base64(config_.pubkey, entry.signature, data); !st)
    return Error{st.error()};
  return std::move(response->body);
}

Status Updater::download_and_install(UpdateHandle rid, const ProgressFn& progress) {
  auto archive = download_verified(rid, progress);
  if (!archive) return Error{archive.error()};
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(archive->data());
  return install_bundle({bytes, archive->size()}, bundle_, config_.install_env);
}

}  // namespace quorlan::updater

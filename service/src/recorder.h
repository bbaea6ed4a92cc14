#pragma once
// Records facts (requests, sign-ins, usage events, error envelopes): one JSON line
// each in the log file when one is given, and the latest events and envelopes in
// memory so tests can look at them. Tokens are never handed to it.

#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "dates.h"
#include "common/result.h"

namespace quorlan::service {

using Json = nlohmann::ordered_json;

class Recorder {
 public:
  // An empty path records in memory only. A log file that grows past
  // `max_bytes` is moved to "<path>.1" (replacing the one before) and started afresh.
  static Result<std::unique_ptr<Recorder>> open(const std::string& log_path, Clock clock,
                                                size_t max_bytes = kMaxLogBytes);
  ~Recorder();

  // Writes {fact..., "time": ...} as one line.
  void record(Json fact);
  // Also keeps the fact in the in-memory list of its kind ("event" or "envelope").
  void keep(Json fact);

  Json events() const;
  Json envelopes() const;

  static constexpr size_t kKept = 200;
  static constexpr size_t kMaxLogBytes = 64 * 1024 * 1024;

 private:
  Recorder(std::FILE* file, std::string path, size_t max_bytes, Clock clock)
      : file_(file), path_(std::move(path)), max_bytes_(max_bytes), clock_(std::move(clock)) {}

  std::FILE* file_ = nullptr;
  std::string path_;
  size_t max_bytes_;
  Clock clock_;
  mutable std::mutex mutex_;
  std::deque<Json> events_;
  std::deque<Json> envelopes_;
};

}  // namespace quorlan::service

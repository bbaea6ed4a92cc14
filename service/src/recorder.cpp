/*
 * Stamps facts with the time and appends them as JSON lines to a log file that is rotated by size.
 * `keep` also holds the latest ones in memory before passing them to `record`. One mutex guards
 * the file and both lists.
 */
#include "recorder.h"

#include <cerrno>
#include <cstring>

namespace quorlan::service {

Result<std::unique_ptr<Recorder>> Recorder::open(const std::string& log_path, Clock clock,
                                                 size_t max_bytes) {
  std::FILE* file = nullptr;
  if (!log_path.empty()) {
    file = std::fopen(log_path.c_str(), "a");
    if (!file) return make_error("cannot open log file " + log_path + ": " + std::strerror(errno));
    // Append mode need not start out at the end, and `record` takes the file position as the size.
    std::fseek(file, 0, SEEK_END);
  }
  return std::unique_ptr<Recorder>(new Recorder(file, log_path, max_bytes, std::move(clock)));
}

Recorder::~Recorder() {
  if (file_) std::fclose(file_);
}

void Recorder::record(Json fact) {
  fact["time"] = format_utc(clock_());
  // Replacement of invalid UTF-8 keeps one odd byte from losing the line.
  std::string line = fact.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::lock_guard lock(mutex_);
  if (!file_) return;
  long size = std::ftell(file_);
  // The extra byte is the newline. An empty file is not rotated, so a line longer than the limit
  // is still written.
  if (size > 0 && static_cast<size_t>(size) + line.size() + 1 > max_bytes_) {
    std::fclose(file_);
    std::rename(path_.c_str(), (path_ + ".1").c_str());
    file_ = std::fopen(path_.c_str(), "a");
    if (!file_) return;
  }
  std::fprintf(file_, "%s\n", line.c_str());
  std::fflush(file_);
}

void Recorder::keep(Json fact) {
  fact["time"] = format_utc(clock_());
  std::string kind = fact.value("kind", "");
  {
    std::lock_guard lock(mutex_);
    auto& list = kind == "envelope" ? envelopes_ : events_;
    list.push_back(fact);
    if (list.size() > kKept) list.pop_front();
  }
  // The lock above must be released by now, because `record` takes the same non-recursive mutex.
  fact.erase("time");
  record(std::move(fact));
}

Json Recorder::events() const {
  std::lock_guard lock(mutex_);
  return Json(events_);
}

Json Recorder::envelopes() const {
  std::lock_guard lock(mutex_);
  return Json(envelopes_);
}

}  // namespace quorlan::service

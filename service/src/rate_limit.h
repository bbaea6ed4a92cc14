#pragma once
// Sliding one-minute windows of events per key (a client address), with a
// ceiling for all keys together. Memory stays bounded: keys whose events are
// all older than the window are dropped.

#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

#include "dates.h"

namespace quorlan::service {

class RateLimiter {
 public:
  // `per_key` events per minute for one key, `overall` for all together; 0 = no limit.
  RateLimiter(long long per_key, long long overall) : per_key_(per_key), overall_(overall) {}

  // Whether one more event of `key` at `now` stays within the limits; when it
  // does, it is counted.
  bool allow(const std::string& key, TimePoint now) {
    std::lock_guard lock(mutex_);
    if (blocked_locked(key, now)) return false;
    note_locked(key, now);
    return true;
  }
  // Whether the key is over a limit, without counting anything.
  bool blocked(const std::string& key, TimePoint now) {
    std::lock_guard lock(mutex_);
    return blocked_locked(key, now);
  }
  // Counts an event (e.g. a failure found after the check).
  void note(const std::string& key, TimePoint now) {
    std::lock_guard lock(mutex_);
    note_locked(key, now);
  }

 private:
  void drop_old_locked(TimePoint now) {
    auto drop = [now](std::deque<TimePoint>& list) {
      while (!list.empty() && (now - list.front() >= std::chrono::minutes(1) || now < list.front()))
        list.pop_front();
    };
    drop(all_);
    for (auto it = by_key_.begin(); it != by_key_.end();) {
      drop(it->second);
      it = it->second.empty() ? by_key_.erase(it) : std::next(it);
    }
  }
  bool blocked_locked(const std::string& key, TimePoint now) {
    drop_old_locked(now);
    if (overall_ > 0 && static_cast<long long>(all_.size()) >= overall_) return true;
    auto it = by_key_.find(key);
    return per_key_ > 0 && it != by_key_.end() &&
           static_cast<long long>(it->second.size()) >= per_key_;
  }
  void note_locked(const std::string& key, TimePoint now) {
    all_.push_back(now);
    by_key_[key].push_back(now);
  }

  long long per_key_, overall_;
  std::mutex mutex_;
  std::deque<TimePoint> all_;
  std::unordered_map<std::string, std::deque<TimePoint>> by_key_;
};

}  // namespace quorlan::service

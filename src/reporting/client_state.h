// The reporting client's state, shared by the public interface
// (reporting.cpp) and the transport thread (transport.cpp).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "reporting/crash_handler.h"
#include "reporting/reporting.h"
#include "common/tls_trust.h"

namespace quorlan::reporting::detail {

struct QueueItem {
  std::string body;
  std::string remove_after_delivery;  // a stored crash report
};

struct ClientState {
  Options options;
  nlohmann::json base;
  net::TlsTrust trust;
  std::string url, auth;

  std::mutex mu;
  std::condition_variable wake;
  std::condition_variable idle;
  std::deque<QueueItem> queue;
  int in_flight = 0;
  bool stopping = false;
  std::size_t dropped = 0;
  std::atomic<bool> abort_transfer{false};
  std::thread transport;

  std::mt19937_64 sampler{std::random_device{}()};
  std::unique_ptr<crash::CrashRecord> crash;

  bool active() const { return options.dsn.has_value(); }
};

// The transport thread's body: posts queued envelopes until `stopping` is set
// and the queue is empty.
void transport_loop(ClientState* s);
// Queues an envelope; false when the client is stopping or the queue is full
// (then the envelope is dropped and counted).
bool enqueue(ClientState& s, QueueItem item);
// True once the queue is empty and nothing is being posted, false after the timeout.
bool wait_idle(ClientState& s, std::chrono::milliseconds timeout);

}  // namespace quorlan::reporting::detail

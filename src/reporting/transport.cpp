// The transport thread: envelopes queued by the client are posted one at a
// time over HTTPS; a stored crash report is removed once the server answered.
#include <curl/curl.h>

#include <cstdio>
#include <filesystem>

#include "reporting/client_state.h"
#include "reporting/envelope.h"
#include "common/tls_trust.h"

namespace quorlan::reporting::detail {

namespace {

// libcurl treats a return other than the byte count it passed as a write error, so the full count
// is claimed while the body is thrown away.
size_t discard_body(char*, size_t size, size_t n, void*) { return size * n; }

// A non-zero return makes curl_easy_perform fail, so setting abort_transfer cuts a running post
// short before its 30-second limit.
int abort_if_asked(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<ClientState*>(user)->abort_transfer.load() ? 1 : 0;
}

// Posts one envelope; true when the server answered (whatever the status).
bool post_envelope(ClientState& s, const std::string& body) {
  CURL* curl = curl_easy_init();
  if (!curl) return false;
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Content-Type: application/x-sentry-envelope");
  headers = curl_slist_append(headers, ("X-Sentry-Auth: " + s.auth).c_str());
  const std::string agent = std::string(kClientName) + "/" + kClientVersion;
  curl_easy_setopt(curl, CURLOPT_URL, s.url.c_str());
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  // libcurl keeps this pointer without copying, so body must stay unchanged until the transfer
  // ends.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
  // Keeps libcurl from using signals for its timeouts, which would be process-wide while this runs
  // on a background thread.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard_body);
  // The progress callback is only called while this option is 0; without it abort_transfer would
  // go unseen.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, abort_if_asked);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &s);
  net::apply_trust(curl, s.trust, s.url);
  const CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK) {
    // The message names the host, never the key.
    std::fprintf(stderr, "reporting: could not send a report: %s\n", curl_easy_strerror(rc));
    return false;
  }
  // A refusal is logged but still counts as an answer: a 429 returns true, so a stored report is
  // deleted and not sent again.
  if (status < 200 || status > 299) {
    std::fprintf(stderr, "reporting: the server refused a report with status %ld\n", status);
  }
  return true;
}

}  // namespace

void transport_loop(ClientState* s) {
  std::unique_lock lock(s->mu);
  for (;;) {
    s->wake.wait(lock, [&] { return s->stopping || !s->queue.empty(); });
    // The wait lets an empty queue through only when stopping is set, so reports still queued at
    // that point are posted before the thread ends.
    if (s->queue.empty()) break;
    QueueItem item = std::move(s->queue.front());
    s->queue.pop_front();
    // Raised under the same lock as the pop, so wait_idle cannot see an empty queue and take a
    // report still being posted for finished.
    ++s->in_flight;
    lock.unlock();
    const bool answered = post_envelope(*s, item.body);
    if (answered && !item.remove_after_delivery.empty()) {
      std::error_code ec;
      std::filesystem::remove(item.remove_after_delivery, ec);
    }
    lock.lock();
    --s->in_flight;
    s->idle.notify_all();
  }
  s->idle.notify_all();
}

bool enqueue(ClientState& s, QueueItem item) {
  {
    std::lock_guard lock(s.mu);
    if (s.stopping) return false;
    // Only waiting items count, not the one being posted. With a capacity of 64, the item arriving
    // while 64 wait is dropped and counted.
    if (s.queue.size() >= s.options.queue_capacity) {
      ++s.dropped;
      return false;
    }
    s.queue.push_back(std::move(item));
  }
  s.wake.notify_one();
  return true;
}

bool wait_idle(ClientState& s, std::chrono::milliseconds timeout) {
  std::unique_lock lock(s.mu);
  return s.idle.wait_for(lock, timeout, [&] { return s.queue.empty() && s.in_flight == 0; });
}

}  // namespace quorlan::reporting::detail

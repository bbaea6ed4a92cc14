// The web view's trust in the service's host. WebKit takes no store of
// authorities per web context, only single certificates allowed for a host. So
// the host looks at the certificate the service presents itself: it connects to
// each port of the service's host the page fetches from, takes the chain the
// server sends, checks it against the build's trusted certificates
// (net::TrustAnchors: chain, dates, host name) and allows exactly that
// certificate for the host. A renewed certificate from the same authority is
// found at the next check, with no new build. Certificates of the bundle that
// are the service's own (they name its host) are allowed as they are, at once.
//
// Checks run on the main loop with GIO's asynchronous calls; nothing blocks it.
#pragma once

#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/result.h"
#include "common/trust_anchors.h"
#include "shell/gtk/glib_util.h"

namespace quorlan::shell::gtk {

class ServiceTrust {
 public:
  // Fails when the bundle holds no valid certificate.
  static Result<std::unique_ptr<ServiceTrust>> create(WebKitWebContext* context,
                                                      std::string_view pem_bundle, std::string host,
                                                      std::vector<std::uint16_t> ports);
  ~ServiceTrust();
  ServiceTrust(const ServiceTrust&) = delete;
  ServiceTrust& operator=(const ServiceTrust&) = delete;

  // Checks the certificate each port presents now. `done` runs on the main loop
  // (never inside this call) once every check has ended or `wait_at_most` has
  // passed, whichever comes first. A call while a check is under way joins it.
  // Without an authority in the bundle there is nothing to check.
  void check(std::function<void()> done = {},
             std::chrono::milliseconds wait_at_most = std::chrono::seconds(10));
  // Checks when the last check ended longer than `age` ago or did not find a
  // trusted certificate on every port.
  void check_if_stale(std::chrono::seconds age);

 private:
  struct Probe;
  struct Waiter {
    std::function<void()> done;
    guint timeout = 0;
  };
  ServiceTrust(WebKitWebContext* context, net::TrustAnchors anchors, std::string host,
               std::vector<std::uint16_t> ports);
  void allow(GTlsCertificate* certificate, const std::string& pem, const std::string& where);
  void probe_ended(Probe& probe, Status outcome);
  void finish_round();
  static void on_connected(GObject* client, GAsyncResult* result, gpointer data);
  static void on_handshake(GObject* connection, GAsyncResult* result, gpointer data);
  static gboolean on_accept_certificate(GTlsConnection*, GTlsCertificate* peer,
                                        GTlsCertificateFlags, gpointer data);
  static gboolean on_wait_over(gpointer data);

  WebKitWebContext* context_;  // the App's, which outlives this object
  net::TrustAnchors anchors_;
  std::string host_;
  std::vector<std::uint16_t> ports_;
  std::set<std::string> allowed_;  // PEMs already allowed for host_
  GRef<GCancellable> cancellable_;
  // Shared with the probes under way: cleared when this object goes, so a late
  // answer finds no owner.
  std::shared_ptr<ServiceTrust*> self_;
  std::size_t probes_running_ = 0;
  bool round_ok_ = true;
  bool checked_ok_ = false;
  std::chrono::steady_clock::time_point last_check_{};
  std::vector<std::unique_ptr<Waiter>> waiters_;
};

}  // namespace quorlan::shell::gtk

/*
 * Decides which TLS certificates the web context accepts for one host, by connecting to each
 * configured port and verifying the chain the server sends against the given trust anchors.
 * create() allows at once a bundled certificate that names the host. check() starts one Probe per
 * port, which passes through on_connected(), on_accept_certificate() and on_handshake() to
 * probe_ended(), its ownership travelling as the callbacks' data pointer. The last probe to end
 * calls finish_round(), which releases the waiters. A waiter whose time runs out first is released
 * by on_wait_over() while the probes go on.
 */
#include "shell/gtk/service_trust.h"

#include <gio/gio.h>

#include <algorithm>
#include <iostream>
#include <utility>

namespace quorlan::shell::gtk {

namespace {

// How long connecting and the handshake may take before a check gives up.
constexpr guint kProbeTimeoutSeconds = 20;

}  // namespace

// One port's check: connect, shake hands, keep the chain the server sent.
struct ServiceTrust::Probe {
  // A shared cell that holds the ServiceTrust, or null once that is destroyed. A probe can outlive
  // it, because a cancelled call still reports to its callback.
  std::shared_ptr<ServiceTrust*> owner;
  std::string where;  // "host:port", for messages
  GRef<GSocketClient> client;
  GRef<GSocketConnectable> address;
  GRef<GIOStream> tls;
  GRef<GTlsCertificate> peer;
  std::vector<std::string> chain;  // PEM, the server's own certificate first
};

Result<std::unique_ptr<ServiceTrust>> ServiceTrust::create(WebKitWebContext* context,
                                                           std::string_view pem_bundle,
                                                           std::string host,
                                                           std::vector<std::uint16_t> ports) {
  auto anchors = net::TrustAnchors::parse(pem_bundle);
  if (!anchors) {
    return make_error(ErrorCode::invalid_argument,
                      "the trusted certificate is not valid: " + anchors.error().message);
  }
  std::unique_ptr<ServiceTrust> trust(
      new ServiceTrust(context, std::move(anchors.value()), std::move(host), std::move(ports)));
  // The service's own certificate in the bundle is trusted as it stands.
  for (const auto& cert : trust->anchors_.certificates()) {
    // Only a certificate that names the host is allowed directly; the others in the bundle serve
    // as anchors for verify().
    if (!net::TrustAnchors::names_host(cert, trust->host_)) continue;
    GError* error = nullptr;
    auto own =
        GRef<GTlsCertificate>::adopt(g_tls_certificate_new_from_pem(cert.pem.c_str(), -1, &error));
    if (!own) {
      return make_error(ErrorCode::invalid_argument,
                        "the trusted certificate is not valid: " + take_error(error));
    }
    trust->allow(own.get(), cert.pem, trust->host_);
  }
  return trust;
}

ServiceTrust::ServiceTrust(WebKitWebContext* context, net::TrustAnchors anchors, std::string host,
                           std::vector<std::uint16_t> ports)
    : context_(context),
      anchors_(std::move(anchors)),
      host_(std::move(host)),
      ports_(std::move(ports)),
      cancellable_(GRef<GCancellable>::adopt(g_cancellable_new())),
      self_(std::make_shared<ServiceTrust*>(this)) {}

// Callbacks of cancelled calls arrive later, find null in the shared cell, free their probe and
// touch nothing else. The timers hold a plain pointer to this object, so they must be removed
// here; the done callbacks still waiting are not run.
ServiceTrust::~ServiceTrust() {
  *self_ = nullptr;
  g_cancellable_cancel(cancellable_.get());
  for (auto& waiter : waiters_) {
    if (waiter->timeout != 0) g_source_remove(waiter->timeout);
  }
}

void ServiceTrust::allow(GTlsCertificate* certificate, const std::string& pem,
                         const std::string& where) {
  // The PEM text is the key, so a certificate seen again, on another port or in a later round, is
  // neither passed to WebKit nor logged twice.
  if (!allowed_.insert(pem).second) return;
  webkit_web_context_allow_tls_certificate_for_host(context_, certificate, host_.c_str());
  std::cerr << "quorlan: trusting the certificate of " << where << " ("
            << net::TrustAnchors::describe(pem) << ")" << std::endl;
}

void ServiceTrust::check(std::function<void()> done, std::chrono::milliseconds wait_at_most) {
  const bool checks = anchors_.has_authorities() && !ports_.empty();
  if (done) {
    auto waiter = std::make_unique<Waiter>();
    waiter->done = std::move(done);
    // With nothing to check the wait is 0, so done still runs from the main loop and not from
    // inside this call. A negative wait also becomes 0.
    const auto wait =
        checks ? std::max<std::chrono::milliseconds::rep>(0, wait_at_most.count()) : 0;
    // The timer's pair is deleted by the destroy notifier whichever way the source ends. The
    // Waiter it points to is on the heap, so its address holds when the vector grows.
    waiter->timeout = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(std::min<std::int64_t>(wait, G_MAXUINT)),
        on_wait_over, new std::pair<ServiceTrust*, Waiter*>(this, waiter.get()),
        [](gpointer data) { delete static_cast<std::pair<ServiceTrust*, Waiter*>*>(data); });
    waiters_.push_back(std::move(waiter));
  }
  // A round in progress is shared: the new waiter is released when that round finishes.
  if (!checks || probes_running_ > 0) return;

  round_ok_ = true;
  // The full count is set before the first probe starts, and the round ends when it reaches 0:
  // with two ports, the second probe to end finishes it.
  probes_running_ = ports_.size();
  for (std::uint16_t port : ports_) {
    auto probe = std::make_unique<Probe>();
    probe->owner = self_;
    // An IPv6 address gets brackets, so "::1" and 443 give "[::1]:443".
    probe->where = (host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_) + ":" +
                   std::to_string(port);
    probe->client = GRef<GSocketClient>::adopt(g_socket_client_new());
    g_socket_client_set_timeout(probe->client.get(), kProbeTimeoutSeconds);
    probe->address = GRef<GSocketConnectable>::adopt(g_network_address_new(host_.c_str(), port));
    // Read before the call below, because the order in which arguments are evaluated is
    // unspecified and probe.release() could empty `probe` first.
    GSocketClient* client = probe->client.get();
    GSocketConnectable* address = probe->address.get();
    g_socket_client_connect_async(client, address, cancellable_.get(), on_connected,
                                  probe.release());
  }
}

void ServiceTrust::check_if_stale(std::chrono::seconds age) {
  if (probes_running_ > 0 || !anchors_.has_authorities() || ports_.empty()) return;
  // Only a good round counts as fresh: with an age of 60 s, a success 10 s ago skips the check,
  // while a failure 10 s ago starts a new one.
  if (checked_ok_ && std::chrono::steady_clock::now() - last_check_ < age) return;
  check();
}

void ServiceTrust::on_connected(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Probe> probe(static_cast<Probe*>(data));
  GError* error = nullptr;
  auto connection = GRef<GSocketConnection>::adopt(
      g_socket_client_connect_finish(G_SOCKET_CLIENT(source), result, &error));
  ServiceTrust* self = *probe->owner;
  if (self == nullptr) {  // gone (and the call cancelled): nothing to tell
    g_clear_error(&error);
    return;
  }
  guarded("certificate check", [&] {
    if (!connection) {
      self->probe_ended(
          *probe, make_error(ErrorCode::network, "cannot check the certificate of " + probe->where +
                                                     ": " + take_error(error)));
      return;
    }
    // No database, from the start: every certificate comes to accept-certificate, which
    // keeps the chain for the check against the trusted certificates alone. (Set after
    // construction, the system's trusted certificates would already have been parsed
    // into the process's default database and the connection's own copy: some 4 MiB
    // kept for the app's lifetime, for nothing.)
    GTlsBackend* backend = g_tls_backend_get_default();
    if (!g_tls_backend_supports_tls(backend)) {
      self->probe_ended(*probe, make_error("cannot check the certificate of " + probe->where +
                                           ": TLS support is not available"));
      return;
    }
    auto* tls = static_cast<GIOStream*>(g_initable_new(
        g_tls_backend_get_client_connection_type(backend), nullptr, &error, "base-io-stream",
        connection.get(), "server-identity", probe->address.get(), "database", nullptr, nullptr));
    if (tls == nullptr) {
      self->probe_ended(*probe, make_error("cannot check the certificate of " + probe->where +
                                           ": " + take_error(error)));
      return;
    }
    // The TLS stream keeps its own reference to the connection, so the local one may go when this
    // callback returns.
    probe->tls = GRef<GIOStream>::adopt(tls);
    g_signal_connect(tls, "accept-certificate", G_CALLBACK(on_accept_certificate), probe.get());
    g_tls_connection_handshake_async(G_TLS_CONNECTION(tls), G_PRIORITY_DEFAULT,
                                     self->cancellable_.get(), on_handshake, probe.release());
  });
}

gboolean ServiceTrust::on_accept_certificate(GTlsConnection*, GTlsCertificate* peer,
                                             GTlsCertificateFlags, gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  gboolean accepted = FALSE;
  guarded("certificate check", [&] {
    probe->chain.clear();
    // Walks from the server's certificate up through its issuers, which puts the server's own
    // first, where on_handshake() takes it with chain.front().
    for (GTlsCertificate* c = peer; c != nullptr; c = g_tls_certificate_get_issuer(c)) {
      gchar* pem = nullptr;
      g_object_get(c, "certificate-pem", &pem, nullptr);
      if (pem != nullptr) probe->chain.emplace_back(pem);
      g_free(pem);
    }
    probe->peer = GRef<GTlsCertificate>::ref(peer);
    // The handshake goes on, so the server proves it holds the certificate's
    // key; whether the certificate is trusted is decided after it.
    accepted = TRUE;
  });
  return accepted;
}

void ServiceTrust::on_handshake(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Probe> probe(static_cast<Probe*>(data));
  GError* error = nullptr;
  const bool shook = g_tls_connection_handshake_finish(G_TLS_CONNECTION(source), result, &error);
  ServiceTrust* self = *probe->owner;
  if (self == nullptr) {
    g_clear_error(&error);
    return;
  }
  guarded("certificate check", [&] {
    if (!shook || !probe->peer) {
      self->probe_ended(
          *probe, make_error(ErrorCode::network, "cannot check the certificate of " + probe->where +
                                                     ": " + take_error(error)));
      return;
    }
    Status verdict = self->anchors_.verify(probe->chain, self->host_);
    // What gets allowed is the server's own certificate, not the authority behind it, so a renewed
    // certificate needs another check before WebKit accepts it.
    if (verdict) self->allow(probe->peer.get(), probe->chain.front(), probe->where);
    self->probe_ended(*probe, std::move(verdict));
  });
}

void ServiceTrust::probe_ended(Probe& probe, Status outcome) {
  if (!outcome) {
    // One failed port fails the whole round, though certificates already allowed from other ports
    // stay allowed.
    round_ok_ = false;
    if (outcome.error().code == ErrorCode::refused) {
      std::cerr << "quorlan: not trusting " << probe.where << ": " << outcome.error().message
                << std::endl;
    } else {
      std::cerr << "quorlan: " << outcome.error().message << std::endl;
    }
  }
  if (probes_running_ > 0 && --probes_running_ == 0) finish_round();
}

void ServiceTrust::finish_round() {
  last_check_ = std::chrono::steady_clock::now();
  checked_ok_ = round_ok_;
  // The waiters are moved out and their timers removed before any callback runs, so a done that
  // calls check() again starts a new round with its own waiter: probes_running_ is already 0.
  std::vector<std::unique_ptr<Waiter>> waiters = std::move(waiters_);
  waiters_.clear();
  for (auto& waiter : waiters) {
    if (waiter->timeout != 0) g_source_remove(std::exchange(waiter->timeout, 0));
  }
  for (auto& waiter : waiters) guarded("certificate check", [&] { waiter->done(); });
}

gboolean ServiceTrust::on_wait_over(gpointer data) {
  auto [self, waiter] = *static_cast<std::pair<ServiceTrust*, Waiter*>*>(data);
  auto it = std::find_if(self->waiters_.begin(), self->waiters_.end(),
                         [waiter = waiter](const auto& w) { return w.get() == waiter; });
  if (it == self->waiters_.end()) return G_SOURCE_REMOVE;
  // Taken out of the vector before done runs, since done may call check() and add a waiter.
  std::unique_ptr<Waiter> mine = std::move(*it);
  self->waiters_.erase(it);
  mine->timeout = 0;  // this source ends as it returns
  guarded("certificate check", [&] { mine->done(); });
  return G_SOURCE_REMOVE;
}

}  // namespace quorlan::shell::gtk

/*
 * Carries uncaught page errors to the native reporting client and hands out the updater plugin.
 * The injected script posts each error as "reporting.capture", and handle checks the call,
 * captures its message and settles the reply on every path.
 */
#include "lib/plugins.h"

#include "lib/updater_plugin.h"
#include "reporting/reporting.h"

namespace quorlan::app {

// The script does nothing where the message handler is absent. The catch on postMessage matters: a
// refused report would otherwise raise unhandledrejection, whose listener would send again, and so
// on.
std::vector<std::string> ReportingBridgePlugin::page_scripts() const {
  return {R"js((() => {
  const debug = false;
  const send = (args) => {
    const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quorlan;
    if (!handler) return;
    handler.postMessage({ op: 'reporting.capture', args }).catch((error) => {
      if (debug) console.debug('[reporting]', error);
    });
  };
  window.addEventListener('error', (event) => {
    send({ message: String(event.message || 'Error'), source: String(event.filename || ''),
           line: Number(event.lineno) || 0, column: Number(event.colno) || 0 });
  });
  window.addEventListener('unhandledrejection', (event) => {
    const reason = event.reason;
    send({ message: String((reason && reason.message) || reason) });
  });
})();)js"};
}

void ReportingBridgePlugin::handle(const shell::Call& call, shell::Reply reply) {
  if (call.op != "reporting.capture") {
    reply.reject(shell::not_available(call.op));
    return;
  }
  const auto message = call.args.find("message");
  // The arguments come from the page, so the type is checked before get, which would throw on a
  // non-string.
  if (message == call.args.end() || !message->is_string()) {
    reply.reject(
        make_error(ErrorCode::invalid_argument, "reporting.capture needs a \"message\" text"));
    return;
  }
  std::string text = message->get<std::string>();
  // Caps what one report can carry: a text of 10000 bytes is cut to its first 8192.
  if (text.size() > 8192) text.resize(8192);
  reporting::capture_message("error", text);
  reply.resolve(nullptr);
}

std::unique_ptr<shell::Plugin> make_updater_plugin() { return make_configured_updater_plugin(); }

}  // namespace quorlan::app

#!/usr/bin/env bash
# The app trusts the team's own certificate authority, not one certificate: the
# build trusts the demo authority (build/tls/ca.pem), and the service here shows
# certificates made during the test, which no build has seen. A certificate
# from that authority signs in; a renewal while the app runs is trusted after
# the next wake, with no restart; a certificate from another authority is
# refused, and signing in against it fails on the page.
set -uo pipefail
source "$(dirname "$0")/lib/desktop.sh"
desk_setup "${DESK_DISPLAY:-:85}" service-cert
[ -x "$DESK_SERVICE_BIN" ] || desk_fail "needs the reference service at $DESK_SERVICE_BIN"
[ -s "$DESK_TLS/ca.key" ] || desk_fail "no demo authority in $DESK_TLS (run scripts/gen-demo-secrets)"
LOGIND="/usr/bin/python3 $DESK_ROOT/tests/desktop/lib/fake-logind.py"

# server_cert NAME CA CA_KEY: $DESK_DIR/NAME.pem and NAME.key, a certificate for
# 127.0.0.1 (unit NAME) that the authority CA signs.
server_cert() {
  local out=$DESK_DIR/$1
  printf '%s\n' "basicConstraints=critical,CA:FALSE" "keyUsage=critical,digitalSignature,keyEncipherment" \
    "extendedKeyUsage=serverAuth" "subjectAltName=IP:127.0.0.1,DNS:localhost" >"$out.ext"
  if ! openssl req -newkey rsa:2048 -nodes -sha256 -subj "/CN=127.0.0.1/OU=$1" \
    -keyout "$out.key" -out "$out.csr" 2>/dev/null ||
    ! openssl x509 -req -in "$out.csr" -CA "$2" -CAkey "$3" -set_serial "0x$(openssl rand -hex 8)" \
      -days 30 -sha256 -extfile "$out.ext" -out "$out.pem" 2>/dev/null; then
    desk_fail "cannot make the certificate $1"
  fi
}
server_cert renewed "$DESK_TLS/ca.pem" "$DESK_TLS/ca.key"
server_cert renewed-again "$DESK_TLS/ca.pem" "$DESK_TLS/ca.key"
openssl req -x509 -newkey rsa:2048 -nodes -days 30 -sha256 -subj "/CN=Other Team CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -keyout "$DESK_DIR/other-ca.key" -out "$DESK_DIR/other-ca.pem" 2>/dev/null ||
  desk_fail "cannot make the other authority"
server_cert foreign "$DESK_DIR/other-ca.pem" "$DESK_DIR/other-ca.key"

# The test's system bus, where a fake logind announces wakes.
desk_start_system_bus
desk_start_x

app_logged() { grep -qF -- "$1" "$DESK_DIR/app.log"; }

echo "a certificate the team's authority signed, made after the build"
facts=$DESK_DIR/facts-renewed.jsonl
desk_start_service "$facts" "$DESK_DIR/renewed.pem" "$DESK_DIR/renewed.key"
desk_start_app "$DESK_APP" DBUS_SYSTEM_BUS_ADDRESS="$SYSTEM_BUS"
desk_expect "the host checks it and trusts it" desk_wait_until 60 app_logged \
  "trusting the certificate of 127.0.0.1:7443 (CN=127.0.0.1, OU=renewed, issued by CN=Quorlan Demo CA)"
desk_click_tray
desk_wait_until 60 desk_window_mapped || desk_fail "the popover did not open"
desk_expect "the login screen is ready" desk_wait_until 60 desk_window_has 0066CC
desk_type 123456
desk_key Return
desk_expect "the page signs in against it" desk_wait_until 60 desk_service_recorded "$facts" approval ok true
desk_expect "and shows the signed-in view" desk_wait_until 60 desk_signed_in
desk_click 40 700
desk_wait_until 60 desk_window_hidden || desk_fail "the popover did not hide"
# Once the page has noticed, the next showing is a new app_open.
desk_wait_until 60 desk_service_recorded "$facts" event event_name app_close ||
  desk_fail "the page did not post app_close"

echo "renewed again while the app runs"
desk_stop_service
facts=$DESK_DIR/facts-renewed-again.jsonl
desk_start_service "$facts" "$DESK_DIR/renewed-again.pem" "$DESK_DIR/renewed-again.key"
# The host may still be subscribing to logind when the first wake is sent: each
# try waits a while for the check it causes.
woken() {
  $LOGIND "$SYSTEM_BUS" wake &&
    desk_wait_until 5 app_logged "trusting the certificate of 127.0.0.1:7443 (CN=127.0.0.1, OU=renewed-again,"
}
desk_expect "after a wake the host checks again and trusts the new certificate" \
  desk_wait_until 90 woken
desk_click_tray
desk_wait_until 60 desk_window_mapped || desk_fail "the popover did not open"
desk_expect "the page still signed in" desk_wait_until 60 desk_signed_in
desk_expect "reaches the renewed service (app_open is recorded)" \
  desk_wait_until 60 desk_service_recorded "$facts" event event_name app_open
desk_expect "the app is the same process" desk_alive "$DESK_APP_PID"
desk_stop_app

echo "a certificate another authority signed"
desk_stop_service
facts=$DESK_DIR/facts-foreign.jsonl
desk_start_service "$facts" "$DESK_DIR/foreign.pem" "$DESK_DIR/foreign.key"
# A new device: the login screen again.
desk_start_app "$DESK_APP" XDG_DATA_HOME="$DESK_DIR/data-new"
desk_expect "the host refuses it, saying why" desk_wait_until 60 app_logged \
  "not trusting 127.0.0.1:7443: the certificate of 127.0.0.1 (CN=127.0.0.1, OU=foreign, issued by CN=Other Team CA) is not trusted: unable to get local issuer certificate"
desk_click_tray
desk_wait_until 60 desk_window_mapped || desk_fail "the popover did not open"
desk_expect "the login screen is ready" desk_wait_until 60 desk_window_has 0066CC
desk_type 123456
desk_key Return
# The alert's background (#fee2e2): the sign-in failed.
desk_expect "signing in fails on the page" desk_wait_until 60 desk_window_has FEE2E2
desk_screenshot "$DESK_OUT/refused.png"
desk_expect "and the code never reached the service" \
  sh -c "! grep -q '\"approval\"' '$facts' 2>/dev/null"

desk_finish

#!/usr/bin/env bash
# The machine's network, as GIO's monitor reads it from NetworkManager (here a fake one on a
# system bus of the test's own): the page's get_network answers the state, and each change
# reaches the page once as machine.network with the new state. A network with limited
# connectivity (the local network only) still counts as online; losing it does not.
set -uo pipefail
source "$(dirname "$0")/lib/desktop.sh"
desk_setup "${DESK_DISPLAY:-:85}" network
NM="/usr/bin/python3 $DESK_ROOT/tests/desktop/lib/fake-networkmanager.py"

desk_start_system_bus
desk_spawn networkmanager $NM "$SYSTEM_BUS" serve global
desk_wait_log 30 "$DESK_DIR/networkmanager.log" '^serving$' || desk_fail "the fake NetworkManager did not start"

desk_start_x
desk_start_sink
desk_start_app "$DESK_PROBE" DBUS_SYSTEM_BUS_ADDRESS="$SYSTEM_BUS" GIO_USE_NETWORK_MONITOR=networkmanager
desk_wait_report 60 visible false || desk_fail "the probe page did not report"

# network_events: the page's machine.network events so far, one a line.
network_events() { desk_report events | tr ',' '\n' | grep '^machine\.network' ; }
events_are() { [ "$(network_events | paste -sd ' ')" = "$*" ]; }

desk_expect "connected, the page reads the network as online" \
  desk_wait_until 30 desk_report_is network online
desk_expect "and no change has been announced" events_are ""

$NM "$SYSTEM_BUS" set none || desk_fail "cannot disconnect the fake network"
desk_expect "disconnected, the page hears machine.network offline" \
  desk_wait_until 30 events_are machine.network:offline
desk_expect "and get_network answers offline" desk_wait_until 30 desk_report_is network offline

$NM "$SYSTEM_BUS" set site || desk_fail "cannot connect the fake network to its site"
desk_expect "on the local network only, the page hears machine.network online" \
  desk_wait_until 30 events_are machine.network:offline machine.network:online
desk_expect "and get_network answers online" desk_wait_until 30 desk_report_is network online

$NM "$SYSTEM_BUS" set global || desk_fail "cannot connect the fake network globally"
$NM "$SYSTEM_BUS" set local || desk_fail "cannot take the fake network's routes away"
desk_expect "from full to no connectivity, only the loss is announced" \
  desk_wait_until 30 events_are machine.network:offline machine.network:online machine.network:offline
desk_expect "and get_network answers offline" desk_wait_until 30 desk_report_is network offline
desk_expect "the app is the same process" desk_alive "$DESK_APP_PID"
desk_finish

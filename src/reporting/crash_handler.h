// Reports of a process dying on a fatal signal (SIGSEGV, SIGABRT, SIGBUS,
// SIGILL, SIGFPE). The handler writes the prepared record's event to its file,
// then hands the signal on to the handler installed before; the next process
// that starts the client sends the file.
#pragma once

#include <signal.h>

#include <string>

namespace quorlan::reporting::crash {

// What the handler writes: an event JSON assembled from parts prepared
// beforehand, so that the handler itself only formats integers and calls
// open/write/close.
struct CrashRecord {
  std::string path;    // <database>/<event id>.event
  std::string prefix;  // event JSON up to the exception type's value
};

// The record the handler writes; null: it writes nothing. The record must
// outlive its use here.
void set_record(const CrashRecord* record);
// Once a fatal event was sent another way, the handler writes nothing.
void set_fatal_reported(bool reported);

// Installs the handler (on an alternate stack) for the fatal signals, keeping
// the previous handlers; uninstalling restores them. Both are idempotent.
void install_signal_handlers();
void uninstall_signal_handlers();

}  // namespace quorlan::reporting::crash

// How the engine's processes are set up before WebKit starts any of them: the allocator
// this process uses, and the environment the web and network processes inherit.
#pragma once

namespace quorlan::shell::gtk {

// Call once, before GTK or WebKit allocate anything. A variable the user has set already
// is left as it is.
void prepare_engine_environment();

// Call before the first website data manager is made: how the network process gives back
// the memory its connections leave behind.
void limit_network_process_memory();

}  // namespace quorlan::shell::gtk

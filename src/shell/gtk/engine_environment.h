// How the engine's processes are set up before WebKit starts any of them: the allocator
// this process uses, and the environment the web and network processes inherit.
#pragma once

#include <webkit2/webkit2.h>

namespace quorlan::shell::gtk {

// Call once, before GTK or WebKit allocate anything. A variable the user has set already
// is left as it is.
void prepare_engine_environment();

// Call before the first website data manager is made: how the network process gives back
// the memory its connections leave behind.
void limit_network_process_memory();

// The settings every view of the page gets: drawn without the GPU, and none of the
// features the page never uses.
void apply_page_settings(WebKitSettings* settings);

}  // namespace quorlan::shell::gtk

#include "shell/gtk/engine_environment.h"

#include <glib.h>
#include <malloc.h>
#include <webkit2/webkit2.h>

namespace quorlan::shell::gtk {

namespace {

// glibc's allocator keeps the pages it frees for later requests. Three settings bound
// what it keeps, in this process and (as tunables read at their start) in the web and
// network processes:
//  - A request above the mmap threshold gets a mapping of its own, returned to the system
//    when freed; free pages at the heap's top beyond the trim threshold are returned too.
//    Both thresholds start at 128 KiB but grow with every large block freed (up to
//    32 MiB), after which the buffers of a page load or a network reply stay in the heap.
//    Fixed thresholds do not grow.
//  - Each thread that allocates gets an arena of its own (up to eight per core), and each
//    arena keeps its own free pages: the web process's JIT workers, for example, each hold
//    the leftovers of their compilations. One arena for all threads keeps one set; the
//    threads of these processes seldom allocate at the same time.
// Together about 4 MiB less (of ~110 MiB that no other app maps) after ten minutes shown,
// for no measurable idle CPU (bench/host/levers). The engine's memory-pressure settings
// are no alternative: with the C library's allocator it never starts their monitor.
constexpr int kMmapThreshold = 64 * 1024;
constexpr int kTrimThreshold = 128 * 1024;
constexpr int kArenas = 1;
constexpr const char* kChildTunables =
    "glibc.malloc.mmap_threshold=65536:glibc.malloc.trim_threshold=131072:"
    "glibc.malloc.arena_max=1";

// Every TLS connection of the network process parses the system's trusted certificates
// into a list of its own (about 4 MiB each), and the page keeps up to six connections to
// the service. When they close after a minute idle, glibc keeps the freed pages: about
// 20 MiB of a network process that otherwise holds 17. The engine's memory monitor gives
// them back (it trims the heap) once the process's dirty memory passes a third of this
// limit; at rest the process stays below that and the monitor only looks. It looks every
// two minutes (each look reads the process's memory map, ~10 ms): 0.006 % of a core.
constexpr unsigned kNetworkMemoryLimitMiB = 60;
constexpr double kNetworkMemoryPollSeconds = 120;

}  // namespace

void limit_network_process_memory() {
  WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(settings, kNetworkMemoryLimitMiB);
  webkit_memory_pressure_settings_set_poll_interval(settings, kNetworkMemoryPollSeconds);
  // The kill threshold stays 0: the process is never ended for its size.
  webkit_website_data_manager_set_memory_pressure_settings(settings);
  webkit_memory_pressure_settings_free(settings);
}

void prepare_engine_environment() {
  // The engine's own allocator keeps a scavenger thread in this process and in the web
  // process that wakes ten times a second while the page does any work at all (a bridge
  // call a second is enough): about half of the shown popover's idle CPU. The C library's
  // allocator holds no thread and, for this small page, no more memory. The web and
  // network processes inherit the choice.
  g_setenv("Malloc", "1", TRUE);
  mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
  mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
  mallopt(M_ARENA_MAX, kArenas);
  g_setenv("GLIBC_TUNABLES", kChildTunables, FALSE);  // read by each child as it starts

  // The page draws without the GPU (the views' hardware acceleration policy is "never"),
  // yet the DMA-BUF renderer in this process and Skia in the web process still set up GL
  // for it: without a GPU that is Mesa's software rasteriser, whose state costs this
  // process about 4 MiB of its own memory. The page's bitmap needs neither.
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);

  // The page's script runs in short bursts (a clock tick, a render when the popover
  // shows). The script engine's optimising compilers (DFG, and FTL above it) compile the
  // parts that have run long enough and keep both the code and what it was built from:
  // about 4 MiB of the web process after ten minutes shown (bench/host/levers); in an
  // hour's soak ~5 MiB all along, and a ~12 MiB jump about half an hour in that came in
  // every soak with them and not in the soak without. Idle CPU, start-up and the
  // popover's latency stay as they were. Long-running script is slower without them
  // (bench/zonelist: the list's tick 0.43 -> 0.51 ms; the same tick without its
  // memoisation, 1,000 members, 6.3 -> 10.8 ms), which this page never runs. The first,
  // baseline compiler stays on: without any compiler idle CPU quadruples.
  g_setenv("JSC_useDFGJIT", "false", FALSE);
}

void apply_page_settings(WebKitSettings* settings) {
  // A small page with nothing to composite: in compositing mode the web process keeps
  // waking to produce frames while the popover is shown (several % of a core when idle).
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // The page plays no media, draws no 3D, makes no calls and never navigates back: the
  // engine need not set up (or keep in memory) what those features need.
  webkit_settings_set_enable_webgl(settings, FALSE);
  webkit_settings_set_enable_webaudio(settings, FALSE);
  webkit_settings_set_enable_media(settings, FALSE);
  webkit_settings_set_enable_mediasource(settings, FALSE);
  webkit_settings_set_enable_media_stream(settings, FALSE);
  webkit_settings_set_enable_encrypted_media(settings, FALSE);
  webkit_settings_set_enable_webrtc(settings, FALSE);
  webkit_settings_set_enable_page_cache(settings, FALSE);
}

}  // namespace quorlan::shell::gtk

/*
 * Starts the application, passing along extra connect origins where the build defines them.
 */
#include "main/run.h"

int main() {
  quorlan::RunOptions options;
#ifdef QUORLAN_PAGE_EXTRA_CONNECT
  options.extra_connect_origins = {QUORLAN_PAGE_EXTRA_CONNECT};
#endif
  quorlan::run(options);
  return 0;
}

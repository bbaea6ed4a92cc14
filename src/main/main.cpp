#include <cstring>

#include "main/run.h"
#include "quorlan/settings.h"
#include "updater/install.h"

int main(int argc, char** argv) {
  // The updater's elevated step: quorlan --install-update ARCHIVE SIGNATURE TARGET
  if (argc > 1 && std::strcmp(argv[1], quorlan::updater::kInstallUpdateFlag) == 0)
    return quorlan::updater::install_update_main(argc, argv, quorlan::settings::kUpdatePubkey);
  quorlan::RunOptions options;
#ifdef QUORLAN_PAGE_EXTRA_CONNECT
  options.extra_connect_origins = {QUORLAN_PAGE_EXTRA_CONNECT};
#endif
  quorlan::run(options);
  return 0;
}

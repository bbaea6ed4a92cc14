// quorlan-install-update ARCHIVE SIGNATURE: the installer for administrators,
// run as root through pkexec (the dev.quorlan.app.install-update action).
#include "quorlan/settings.h"
#include "updater/root_install.h"

int main(int argc, char** argv) {
  return quorlan::updater::root_helper_main(argc, argv, quorlan::settings::kUpdatePubkey);
}

// The elevated install mode: what runs with administrator rights trusts
// nothing its caller prepared and checks the update again itself.
#include <sys/stat.h>

#include <csignal>
#include <cstdio>

#include "updater/install.h"
#include "updater/install_detail.h"
#include "updater/minisign.h"
#include "updater/version.h"

namespace quorlan::updater {

namespace fs = std::filesystem;
using namespace install_detail;

// Checks come in a fixed order: the installed bundle, the signature over the archive's bytes, then
// the signed version against the installed one. Nothing is unpacked until these pass, and the
// first failure ends the run.
Status install_update_elevated(const fs::path& archive_path, const fs::path& signature_path,
                               const fs::path& target_in, std::string_view pubkey_b64) {
  std::error_code ec;
  // A path ending in a slash, such as "/opt/app/", has an empty filename and is refused below.
  const fs::path target = fs::absolute(target_in, ec).lexically_normal();
  if (ec || target.filename().empty() || !target.is_absolute())
    return make_error(ErrorCode::invalid_argument, "invalid bundle path " + ticked(target_in));
  auto installed = read_bundle(target);
  if (!installed)
    return make_error(ErrorCode::refused,
                      "Refusing to install the update: " + installed.error().message);
  auto installed_version = parse_version(installed->version);
  if (!installed_version) return installed_version.error();

  // Read once; every check below and the extraction use these same bytes.
  auto signature = read_small_file(signature_path, 64 * 1024, "signature");
  if (!signature) return signature.error();
  auto archive = read_small_file(archive_path, kMaxInstallBytes, "update archive");
  if (!archive) return archive.error();
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(archive->data());
  // Only a view into `archive`, which must stay alive and unchanged until extraction is done.
  const std::span<const std::uint8_t> data(bytes, archive->size());
  auto comment = minisign::verify_signature_file(pubkey_b64, *signature, data);
  if (!comment) return comment.error();
  // The version comes from the comment returned by the signature check, not from an argument or
  // the unpacked files.
  auto signed_version = version_in_trusted_comment(*comment);
  if (!signed_version) return signed_version.error();
  // An equal version is refused too: 1.4.0 does not replace 1.4.0.
  if (!(*signed_version > *installed_version))
    return make_error(ErrorCode::refused, "Refusing to install the update: its signed version " +
                                              signed_version->to_string() +
                                              " is not newer than the installed version " +
                                              installed->version);

  // A folder only root can write, on the bundle's file system.
  const mode_t old_mask = umask(077);
  auto unpack = make_temp_dir(target.parent_path(), ".quorlan-update-");
  // The umask applies to the whole process, so it is put back at once, before the result is even
  // looked at.
  umask(old_mask);
  if (!unpack) return unpack.error();
  TempTree unpacked(*unpack);
  if (auto st = extract_bundle_archive(data, *unpack); !st) return st;
  if (auto fresh = read_bundle(*unpack); !fresh)
    return make_error(ErrorCode::refused,
                      "The update does not hold a Quorlan bundle: " + fresh.error().message);
  if (auto st = secure_tree(*unpack); !st) return st;
  // Other users get access to the folder only after secure_tree has succeeded.
  if (chmod(unpack->c_str(), 0755) != 0)
    return make_error(ErrorCode::io, "cannot open up " + ticked(*unpack) + ": " + errno_text());
  const InstallEnv env = default_install_env();
  if (auto st = swap_bundle(target, *unpack, env); !st) return st;
  // Cleared only once the swap has succeeded; on earlier returns the holder still has the path.
  unpacked.path.clear();
  return ok_status();
}

int install_update_main(int argc, char** argv, std::string_view pubkey_b64) {
  // Five arguments are the program, the flag and three paths. The count is tested first, so
  // argv[1] is not read when it is missing.
  if (argc != 5 || std::string_view(argv[1]) != kInstallUpdateFlag) {
    std::fprintf(stderr, "usage: %s %s ARCHIVE SIGNATURE TARGET\n", argc > 0 ? argv[0] : "quorlan",
                 kInstallUpdateFlag);
    // Exit codes: 2 for wrong usage, 1 for a failed install, 0 for success.
    return 2;
  }
  // The swap below must not be cut short half-way.
  signal(SIGINT, SIG_IGN);
  // Ignoring lasts until the process ends, so the checks cannot be interrupted this way either.
  // SIGKILL cannot be ignored.
  signal(SIGTERM, SIG_IGN);
  signal(SIGHUP, SIG_IGN);
  const Status st = install_update_elevated(argv[2], argv[3], argv[4], pubkey_b64);
  if (!st) {
    std::fprintf(stderr, "%s\n", st.error().message.c_str());
    return 1;
  }
  return 0;
}

}  // namespace quorlan::updater

// The installer for administrators, run as root on a bundle in a test folder.
#include "updater/root_install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include "updater/install.h"
#include "updater/minisign.h"
#include "updater_fixtures.h"

namespace fs = std::filesystem;

namespace {

namespace up = quorlan::updater;
using namespace quorlan::testing;

constexpr uid_t kOtherUser = 65534;

// root/apps/Quorlan at 0.1.0 (all root's, 0755), a release key, a signed 0.2.0.
struct RootFixture {
  TempDir dir;
  fs::path root = dir / "root";
  fs::path apps = root / "apps";
  fs::path bundle = apps / "Quorlan";
  MinisignKey key = make_key(dir.path(), "release");
  std::string archive = make_tgz(bundle_entries("0.2.0"));
  std::string signature;

  RootFixture() {
    write_bundle(bundle, "0.1.0");
    fs::permissions(root, fs::perms(0755));
    signature = signature_for(archive, "0.2.0");
  }
  std::string signature_for(const std::string& data, const std::string& version) {
    auto text =
        up::minisign::decode_base64(sign(key, data, dir.path(), false, comment_for(version)));
    return text ? *text : std::string();
  }
  quorlan::Status install(const up::SwapOptions& options = {}) {
    return up::install_as_root(bundle, archive, signature, key.pub_b64(), options);
  }
  std::string version() { return run_bundle(bundle, dir.path()); }
  void expect_only_the_bundle() {
    for (const auto& p : fs::directory_iterator(apps))
      EXPECT_EQ(p.path(), bundle) << "left behind: " << p.path();
  }
};

class RootInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the installer for administrators is tested as root";
  }
};

// Every folder from "/" to the bundle must be root's and closed to others; a
// link anywhere on the way is refused. Nothing is touched when it refuses.
TEST_F(RootInstall, RefusesATargetOthersCouldChange) {
  struct Case {
    const char* name;
    std::function<void(RootFixture&)> arrange;
    const char* message;  // nullptr: installs 0.2.0
  };
  const Case cases[] = {
      {"everything root's", {}, nullptr},
      {"a sticky folder open to all above the bundle's folder, like /tmp",
       [](RootFixture& f) { fs::permissions(f.root, fs::perms(01777)); }, nullptr},
      {"the bundle's folder belongs to another user",
       [](RootFixture& f) { ASSERT_EQ(chown(f.apps.c_str(), kOtherUser, kOtherUser), 0); },
       "/apps` belongs to uid 65534, not to root"},
      {"a folder above belongs to another user",
       [](RootFixture& f) { ASSERT_EQ(chown(f.root.c_str(), kOtherUser, kOtherUser), 0); },
       "/root` belongs to uid 65534, not to root"},
      {"the bundle's folder is group-writable",
       [](RootFixture& f) { fs::permissions(f.apps, fs::perms(0775)); },
       "/apps` can be written by group or others"},
      {"the bundle's folder is sticky and open to all",
       [](RootFixture& f) { fs::permissions(f.apps, fs::perms(01777)); },
       "/apps` can be written by group or others"},
      {"a folder above is group-writable without the sticky bit",
       [](RootFixture& f) { fs::permissions(f.root, fs::perms(0775)); },
       "/root` can be written by group or others"},
      {"the bundle belongs to another user",
       [](RootFixture& f) { ASSERT_EQ(chown(f.bundle.c_str(), kOtherUser, 0), 0); },
       "/Quorlan` belongs to uid 65534, not to root"},
      {"the bundle is writable by others",
       [](RootFixture& f) { fs::permissions(f.bundle, fs::perms(0757)); },
       "/Quorlan` can be written by group or others"},
      {"the bundle is a link",
       [](RootFixture& f) {
         fs::rename(f.bundle, f.apps / "real");
         fs::create_directory_symlink("real", f.bundle);
       },
       "/Quorlan` is a link"},
      {"the bundle's folder is a link",
       [](RootFixture& f) {
         fs::rename(f.apps, f.root / "real");
         fs::create_directory_symlink("real", f.apps);
       },
       "/apps` is a link"},
      {"a folder above is a link",
       [](RootFixture& f) {
         fs::rename(f.root, f.dir / "real");
         fs::create_directory_symlink("real", f.root);
       },
       "/root` is a link"},
      {"the signed version is not newer",
       [](RootFixture& f) {
         f.archive = make_tgz(bundle_entries("0.0.9"));
         f.signature = f.signature_for(f.archive, "0.0.9");
       },
       "its signed version 0.0.9 is not newer than the installed version 0.1.0"},
      {"the archive is not the signed one",
       [](RootFixture& f) { f.archive = make_tgz(bundle_entries("6.6.6")); },
       up::minisign::kVerificationFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RootFixture f;
    if (c.arrange) c.arrange(f);
    const auto before = snapshot(f.dir.path());
    const auto st = f.install();
    if (!c.message) {
      ASSERT_TRUE(st.ok()) << st.error().message;
      EXPECT_EQ(f.version(), "0.2.0\n");
      f.expect_only_the_bundle();
      // Root's, with no group or other write and no set-id bits.
      for (const auto& p : fs::recursive_directory_iterator(f.bundle)) {
        struct stat st {};
        ASSERT_EQ(lstat(p.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u) << p.path();
        if (!S_ISLNK(st.st_mode)) {
          EXPECT_EQ(st.st_mode & 07022, 0u) << p.path();
        }
      }
      continue;
    }
    ASSERT_FALSE(st.ok());
    EXPECT_NE(st.error().message.find(c.message), std::string::npos) << st.error().message;
    EXPECT_EQ(snapshot(f.dir.path()), before) << "something was changed";
  }
}

// The bundle's folder is swapped for a link to another bundle (say one under
// /etc) after the checks: the work goes on in the folder that was checked,
// through its handle, and the other tree is not touched.
TEST_F(RootInstall, AFolderSwappedForALinkAfterTheCheckChangesNothingElsewhere) {
  RootFixture f;
  const fs::path decoy = f.root / "etc-like";
  write_bundle(decoy / "Quorlan", "0.1.0");
  write_file(decoy / "Quorlan" / "system-file", "keep me");
  const auto decoy_before = snapshot(decoy);
  const fs::path moved = f.root / "checked-apps";
  up::SwapOptions options;
  options.at_step = [&](up::SwapStep s) {
    if (s != up::SwapStep::checked) return;
    fs::rename(f.apps, moved);
    fs::create_directory_symlink("etc-like", f.apps);
  };
  const auto st = f.install(options);
  ASSERT_TRUE(st.ok()) << st.error().message;
  EXPECT_EQ(snapshot(decoy), decoy_before);
  EXPECT_EQ(run_bundle(moved / "Quorlan", f.dir.path()), "0.2.0\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(moved), fs::directory_iterator()), 1);
}

// The installer killed at each step of the swap: the bundle always runs (old
// before the exchange, new after it), and the next run of the installer, or
// the next start of the app, finishes or rolls back the swap.
TEST_F(RootInstall, KilledAtAnyStepLeavesARunnableBundleAndTheNextRunRecovers) {
  using Step = up::SwapStep;
  for (Step step : {Step::checked, Step::unpacking, Step::unpacked, Step::journaled,
                    Step::exchanged, Step::removed}) {
    for (bool next_is_helper : {true, false}) {
      SCOPED_TRACE(std::string(up::to_string(step)) +
                   (next_is_helper ? ", then the installer again" : ", then the app starts"));
      RootFixture f;
      up::SwapOptions options;
      options.at_step = [step](Step s) {
        if (s == step) raise(SIGKILL);
      };
      ASSERT_EQ(in_child([&] { return f.install(options).ok() ? 0 : 1; }), 128 + SIGKILL);
      const bool swapped = step == Step::exchanged || step == Step::removed;
      EXPECT_EQ(f.version(), swapped ? "0.2.0\n" : "0.1.0\n");
      if (next_is_helper) {
        const auto st = f.install();
        if (swapped) {
          ASSERT_FALSE(st.ok());  // the same release is not newer any more
          EXPECT_NE(st.error().message.find("is not newer"), std::string::npos);
        } else {
          ASSERT_TRUE(st.ok()) << st.error().message;
        }
        EXPECT_EQ(f.version(), "0.2.0\n");
      } else {
        const auto recovered = up::recover_bundle(f.bundle);
        ASSERT_TRUE(recovered.ok()) << recovered.error().message;
        EXPECT_EQ(f.version(), swapped ? "0.2.0\n" : "0.1.0\n");
      }
      f.expect_only_the_bundle();
    }
  }
}

}  // namespace

#include "updater/install.h"

#include <gtest/gtest.h>

#include <set>

#include "updater_fixtures.h"
#include "updater/minisign.h"

namespace fs = std::filesystem;

namespace {

namespace up = quorlan::updater;
using namespace quorlan::testing;

// Every path below `root`, relative, with "/" after folders.
std::set<std::string> tree(const fs::path& root) {
  std::set<std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    std::string rel = it->path().lexically_relative(root).string();
    if (it->is_directory() && !it->is_symlink()) rel += "/";
    out.insert(rel);
  }
  return out;
}

// ---------------------------------------------------------------------------
// Extraction

TEST(Extraction, DropsTheTopFolderAndKeepsModesAndInsideLinks) {
  TempDir sandbox;
  const fs::path dest = sandbox / "dest";
  fs::create_directory(dest);
  auto entries = bundle_entries("0.2.0");
  entries.push_back({Entry::File, "./Quorlan/bin/setuid-helper", "x", 04755});
  entries.push_back({Entry::Hardlink, "Quorlan/bin/again", "Quorlan/quorlan"});
  entries.push_back({Entry::Symlink, "Quorlan/bin/up", "../icons/tray-icon.png", 0777});
  const auto st = up::extract_bundle_archive(bytes_of(make_tgz(entries)), dest);
  ASSERT_TRUE(st.ok()) << st.error().message;

  EXPECT_EQ(tree(dest), (std::set<std::string>{"quorlan", "quorlan-bundle.json", "icons/",
                                               "icons/tray-icon.png", "current", "bin/",
                                               "bin/setuid-helper", "bin/again", "bin/up"}));
  EXPECT_EQ(run_bundle(dest, sandbox.path()), "0.2.0\n");
  EXPECT_EQ(fs::read_symlink(dest / "current"), "quorlan");
  EXPECT_EQ(read_file(dest / "bin/up"), "PNG 0.2.0");
  EXPECT_TRUE(fs::equivalent(dest / "bin/again", dest / "quorlan"));
  EXPECT_EQ(fs::status(dest / "bin/setuid-helper").permissions(), fs::perms(0755));
  EXPECT_EQ(fs::status(dest).permissions(), fs::perms(0755));
}

TEST(Extraction, RefusesHostileArchivesAndWritesNothingOutside) {
  TempDir sandbox;
  const fs::path outside = sandbox / "outside";
  const std::string abs_outside = outside.string();
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    const char* message;
  };
  const Case cases[] = {
      {"dot-dot",
       {{Entry::File, "Quorlan/../../outside/victim", "owned"}},
       "with `..` in its path"},
      {"dot-dot inside the path",
       {{Entry::File, "Quorlan/icons/../../escape", "owned"}},
       "with `..` in its path"},
      {"absolute path", {{Entry::File, abs_outside + "/victim", "owned"}}, "with an absolute path"},
      {"symlink to an absolute path",
       {{Entry::Symlink, "Quorlan/link", abs_outside}},
       "to an absolute path"},
      {"symlink leading outside",
       {{Entry::Symlink, "Quorlan/link", "../outside"}},
       "leading outside the bundle"},
      {"symlink out, then a file through it",
       {{Entry::Symlink, "Quorlan/link", "../../outside"},
        {Entry::File, "Quorlan/link/victim", "owned"}},
       "leading outside the bundle"},
      {"symlink inside, then a file through it",
       {{Entry::Dir, "Quorlan/icons/", "", 0755},
        {Entry::Symlink, "Quorlan/link", "icons"},
        {Entry::File, "Quorlan/link/x", "x"}},
       "through a symbolic link"},
      {"symlink through another symlink",
       {{Entry::Symlink, "Quorlan/a", "."}, {Entry::Symlink, "Quorlan/b", "a/.."}},
       "through another link"},
      {"symlinks that escape only together",
       {{Entry::Symlink, "Quorlan/b", "a/.."}, {Entry::Symlink, "Quorlan/a", "."}},
       "leading outside the bundle"},
      {"hard link out",
       {{Entry::Hardlink, "Quorlan/hl", "Quorlan/../outside/victim"}},
       "with `..` in its path"},
      {"hard link to an absolute path",
       {{Entry::Hardlink, "Quorlan/hl", abs_outside + "/victim"}},
       "with an absolute path"},
      {"hard link to a file not in the archive",
       {{Entry::Hardlink, "Quorlan/hl", "Quorlan/passwd"}},
       "to a file outside the bundle"},
      {"device node",
       {{Entry::CharDevice, "Quorlan/null", ""}},
       "devices, pipes and sockets are not allowed"},
      {"fifo", {{Entry::Fifo, "Quorlan/pipe", ""}}, "devices, pipes and sockets are not allowed"},
      {"a file named like the bundle only",
       {{Entry::File, "Quorlan", "not a folder"}},
       "outside the bundle folder"},
      {"no files at all", {{Entry::Dir, "Quorlan/", "", 0755}}, "holds no files"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(sandbox.path() / "dest");
    fs::remove_all(outside);
    write_file(outside / "victim", "original");
    fs::create_directory(sandbox / "dest");
    const auto st = up::extract_bundle_archive(bytes_of(make_tgz(c.entries)), sandbox / "dest");
    ASSERT_FALSE(st.ok());
    EXPECT_NE(st.error().message.find(c.message), std::string::npos) << st.error().message;
    // Outside the extraction folder nothing changed.
    std::set<std::string> around = tree(sandbox.path());
    for (auto it = around.begin(); it != around.end();)
      it = it->size() > 5 && it->starts_with("dest/") ? around.erase(it) : std::next(it);
    EXPECT_EQ(around, (std::set<std::string>{"dest/", "outside/", "outside/victim"}));
    EXPECT_EQ(read_file(outside / "victim"), "original");
  }
}

TEST(Extraction, RefusesDataThatIsNotAGzippedTar) {
  TempDir sandbox;
  for (const std::string& data :
       {std::string("definitely not an archive"), make_tgz(bundle_entries("0.2.0"), false),
        make_tgz(bundle_entries("0.2.0")).substr(0, 60)}) {
    fs::remove_all(sandbox / "dest");
    fs::create_directory(sandbox / "dest");
    const auto st = up::extract_bundle_archive(bytes_of(data), sandbox / "dest");
    ASSERT_FALSE(st.ok());
    EXPECT_NE(st.error().message.find("update archive"), std::string::npos) << st.error().message;
  }
}

// ---------------------------------------------------------------------------
// Paths of the running program

TEST(BundlePath, FollowsTheContentsMacOSRule) {
  struct Case {
    const char* exe;
    const char* bundle;
  };
  const Case cases[] = {
      {"/Applications/Quorlan.app/Contents/MacOS/quorlan", "/Applications/Quorlan.app"},
      {"/opt/bundle/Quorlan/quorlan", "/opt/bundle/Quorlan"},
      {"/opt/Contents/MacOSX/quorlan", "/opt"},  // the folder's path contains the text
      {"/opt/Contents/quorlan", "/opt/Contents"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exe);
    EXPECT_EQ(up::bundle_path_for_executable(c.exe), fs::path(c.bundle));
  }
}

TEST(Relaunch, UsesTheBundleExecutableFromInfoPlistInsideABundle) {
  TempDir dir;
  const fs::path macos = dir / "Quorlan.app/Contents/MacOS";
  write_file(dir / "Quorlan.app/Contents/Info.plist",
             "<plist><dict><key>CFBundleName</key><string>Quorlan</string>\n"
             "<key>CFBundleExecutable</key>\n  <string>quorlan-next</string></dict></plist>");
  EXPECT_EQ(up::relaunch_executable(macos / "quorlan"), macos / "quorlan-next");
  EXPECT_EQ(up::relaunch_executable(dir / "Quorlan/quorlan"), dir / "Quorlan/quorlan");
  write_file(dir / "Quorlan.app/Contents/Info.plist",
             "<key>CFBundleExecutable</key><string>../../../bin/sh</string>");
  EXPECT_EQ(up::relaunch_executable(macos / "quorlan"), macos / "quorlan");
}

// ---------------------------------------------------------------------------
// Installation

std::error_code err(std::errc e) { return std::make_error_code(e); }

// The standard environment, with `fail` deciding moves and copies it breaks,
// and the elevation step standing in for pkexec: it runs the elevated mode
// (in this process, as we are) with the argv pkexec would run.
struct Harness {
  TempDir dir;
  MinisignKey key = make_key(dir.path(), "release");
  fs::path apps = dir / "apps";
  fs::path bundle = apps / "Quorlan";
  std::vector<std::vector<std::string>> elevated;
  // Runs in the elevation step before the elevated mode (to tamper with what it gets).
  std::function<void(const fs::path& archive, const fs::path& signature)> before_elevated;

  Harness() { write_bundle(bundle, "0.1.0"); }

  std::string signature_file(const std::string& archive, const std::string& version = "0.2.0") {
    auto text =
        up::minisign::decode_base64(sign(key, archive, dir.path(), false, comment_for(version)));
    return text ? *text : std::string();
  }

  up::InstallEnv env(std::function<std::error_code(const fs::path&, const fs::path&)> fail = {}) {
    up::InstallEnv env = up::default_install_env();
    auto real = env.move;
    if (fail)
      env.move = [fail, real](const fs::path& from, const fs::path& to) {
        if (auto ec = fail(from, to)) return ec;
        return real(from, to);
      };
    env.elevation = {"test-elevate"};
    env.self = "/opt/quorlan/quorlan";
    env.temp_parent.clear();
    env.run = [this](const std::vector<std::string>& argv, std::string& diagnostics) {
      elevated.push_back(argv);
      if (argv.size() != 6 || argv[0] != "test-elevate" || argv[2] != up::kInstallUpdateFlag)
        return 2;
      if (before_elevated) before_elevated(argv[3], argv[4]);
      const auto st = up::install_update_elevated(argv[3], argv[4], argv[5], key.pub_b64());
      if (!st) diagnostics = st.error().message + "\n";
      return st ? 0 : 1;
    };
    return env;
  }

  std::string version() { return run_bundle(bundle, dir.path()); }
  // Nothing but the bundle is left in its folder.
  void expect_only_the_bundle() {
    for (const auto& p : fs::directory_iterator(apps))
      EXPECT_EQ(p.path(), bundle) << "left behind: " << p.path();
  }
};

TEST(Install, ReplacesTheBundleAndCleansUp) {
  Harness h;
  write_file(h.bundle / "stale-file", "from the old version");
  const std::string archive = make_tgz(bundle_entries("0.2.0"));
  const auto st =
      up::install_bundle(bytes_of(archive), h.signature_file(archive), h.bundle, h.env());
  ASSERT_TRUE(st.ok()) << st.error().message;
  EXPECT_EQ(h.version(), "0.2.0\n");
  EXPECT_FALSE(fs::exists(h.bundle / "stale-file"));
  EXPECT_EQ(fs::status(h.bundle).permissions(), fs::perms(0755));
  EXPECT_TRUE(h.elevated.empty());
  h.expect_only_the_bundle();
}

TEST(Install, OnlyOverABundleAndOnlyABundle) {
  const std::string good = make_tgz(bundle_entries("0.2.0"));
  auto without = [](const std::string& name) {
    auto entries = bundle_entries("0.2.0");
    std::erase_if(entries, [&](const Entry& e) { return e.path == "Quorlan/" + name; });
    return make_tgz(entries);
  };
  struct Case {
    const char* name;
    std::function<void(const fs::path& bundle)> target;  // turns the installed bundle into this
    std::string archive;
    const char* message;
  };
  const Case cases[] = {
      {"a folder like /usr/local/bin",
       [](const fs::path& b) {
         fs::remove_all(b);
         write_file(b / "quorlan", "#!/bin/sh\necho foreign\n", fs::perms(0755));
         write_file(b / "python3", "foreign tool", fs::perms(0755));
       },
       good, "is not a Quorlan bundle: it holds no `quorlan-bundle.json`"},
      {"a folder without our executable", [](const fs::path& b) { fs::remove(b / "quorlan"); },
       good, "is not a Quorlan bundle: it holds no `quorlan` executable"},
      {"a marker naming another product",
       [](const fs::path& b) {
         write_file(b / "quorlan-bundle.json", R"({"name":"Other","version":"1.0.0"})");
       },
       good, "does not name \"Quorlan\""},
      {"a link to a bundle",
       [](const fs::path& b) {
         fs::rename(b, b.parent_path() / "real");
         fs::create_directory_symlink("real", b);
       },
       good, "is not a Quorlan bundle: not a folder"},
      {"new tree without the executable", [](const fs::path&) {}, without("quorlan"),
       "The update does not hold a Quorlan bundle"},
      {"new tree without the marker", [](const fs::path&) {}, without("quorlan-bundle.json"),
       "The update does not hold a Quorlan bundle"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    c.target(h.bundle);
    write_file(h.apps / "foreign-file", "keep me");
    const auto before = tree(h.apps);
    for (bool elevated : {false, true}) {
      // The same refusal through the elevated mode (moving aside is refused).
      auto env = h.env([&](const fs::path&, const fs::path& to) {
        return elevated && to.filename() == "current_app" ? err(std::errc::permission_denied)
                                                          : std::error_code();
      });
      const auto st =
          up::install_bundle(bytes_of(c.archive), h.signature_file(c.archive), h.bundle, env);
      ASSERT_FALSE(st.ok());
      EXPECT_NE(st.error().message.find(c.message), std::string::npos) << st.error().message;
      EXPECT_EQ(tree(h.apps), before) << "something was moved or deleted";
    }
  }
}

TEST(Install, AFailureAtAnyStepLeavesTheInstalledBundleRunnable) {
  const std::string good = make_tgz(bundle_entries("0.2.0"));
  const std::string hostile =
      make_tgz({{Entry::File, "Quorlan/quorlan", "x"}, {Entry::Symlink, "Quorlan/l", "/"}});
  auto is_aside = [](const fs::path&, const fs::path& to) {
    return to.filename() == "current_app";
  };
  auto is_move_in = [](const fs::path& from, const fs::path&) {
    return from.filename().string().starts_with(".quorlan-update-");
  };
  using Fail = std::function<std::error_code(const fs::path&, const fs::path&)>;
  struct Case {
    const char* name;
    std::string archive;
    Fail fail;
    const char* message;
    bool old_version_kept_in_backup = false;
  };
  const Case cases[] = {
      {"archive is not gzip", "garbage", {}, "could not read the update archive"},
      {"archive is hostile", hostile, {}, "to an absolute path"},
      {"moving aside fails", good,
       [&](auto& f, auto& t) {
         return is_aside(f, t) ? err(std::errc::io_error) : std::error_code();
       },
       "could not move the current app"},
      {"moving the new bundle in fails: the old one is put back", good,
       [&](auto& f, auto& t) {
         return is_move_in(f, t) ? err(std::errc::io_error) : std::error_code();
       },
       "Failed to move the new app into place: "},
      {"moving in and putting back both fail: the old one stays in the backup", good,
       [&](auto& f, auto& t) {
         return is_move_in(f, t) || f.filename() == "current_app" ? err(std::errc::io_error)
                                                                  : std::error_code();
       },
       "could not be put back and is kept at", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    const auto st = up::install_bundle(bytes_of(c.archive), h.signature_file(c.archive), h.bundle,
                                       h.env(c.fail));
    ASSERT_FALSE(st.ok());
    const std::string& m = st.error().message;
    EXPECT_NE(m.find(c.message), std::string::npos) << m;
    if (!c.old_version_kept_in_backup) {
      EXPECT_EQ(h.version(), "0.1.0\n");
      h.expect_only_the_bundle();
    } else {
      const std::string kept = m.substr(m.find("kept at `") + 9);
      const fs::path backup = kept.substr(0, kept.find('`'));
      EXPECT_EQ(backup.filename(), "current_app");
      EXPECT_EQ(run_bundle(backup, h.dir.path()), "0.1.0\n");
    }
  }
}

// Unpacked on another file system: the new tree is copied beside the bundle
// first and swapped in by renames; a copy failing half-way leaves the
// installed bundle whole and nothing beside it.
TEST(Install, CrossDeviceCopiesFirstAndSwapsByRename) {
  const std::string archive = make_tgz(bundle_entries("0.2.0"));
  for (bool copy_fails : {false, true}) {
    SCOPED_TRACE(copy_fails ? "the copy fails half-way" : "the copy succeeds");
    Harness h;
    TempDir elsewhere;
    auto env = h.env([&](const fs::path& from, const fs::path& to) {
      // Only renames between the two folders cross a file system.
      const bool from_elsewhere = from.string().starts_with(elsewhere.path().string());
      const bool to_elsewhere = to.string().starts_with(elsewhere.path().string());
      return from_elsewhere != to_elsewhere ? err(std::errc::cross_device_link) : std::error_code();
    });
    env.temp_parent = elsewhere.path();
    std::vector<std::pair<fs::path, fs::path>> copies;
    auto real_copy = env.copy_tree;
    env.copy_tree = [&](const fs::path& from, const fs::path& to) {
      copies.emplace_back(from, to);
      if (!copy_fails) return real_copy(from, to);
      fs::create_directories(to / "icons");
      write_file(to / "quorlan", "#!/bin/sh\necho half\n", fs::perms(0755));
      return err(std::errc::no_space_on_device);
    };
    const auto st = up::install_bundle(bytes_of(archive), h.signature_file(archive), h.bundle, env);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].second.parent_path().parent_path(), h.apps);  // the copy lands beside it
    if (copy_fails) {
      ASSERT_FALSE(st.ok());
      EXPECT_NE(st.error().message.find("could not place the new app"), std::string::npos);
      EXPECT_EQ(h.version(), "0.1.0\n");
    } else {
      ASSERT_TRUE(st.ok()) << st.error().message;
      EXPECT_EQ(h.version(), "0.2.0\n");
    }
    h.expect_only_the_bundle();
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
  }
}

// The bundle's folder is not ours: the elevated mode gets the archive and the
// signature as separate arguments and verifies again before installing.
TEST(Install, ElevatedModeVerifiesAgainAndInstallsOnlyWhatWasSigned) {
  const std::string archive = make_tgz(bundle_entries("0.2.0"));
  const std::string evil = make_tgz(bundle_entries("6.6.6"));
  const std::string older = make_tgz(bundle_entries("0.0.9"));
  auto refused_aside = [](const fs::path&, const fs::path& to) {
    return to.filename() == "current_app" ? err(std::errc::permission_denied) : std::error_code();
  };
  struct Case {
    const char* name;
    std::function<void(Harness&, const fs::path& archive, const fs::path& signature)> tamper;
    const char* message;  // nullptr: installs 0.2.0
  };
  const Case cases[] = {
      {"untouched", nullptr, nullptr},
      {"staged bytes swapped after the first check",
       [&](Harness&, const fs::path& a, const fs::path&) { write_file(a, evil); },
       up::minisign::kVerificationFailed},
      {"staged archive and signature swapped for an older signed release",
       [&](Harness& h, const fs::path& a, const fs::path& s) {
         write_file(a, older);
         write_file(s, h.signature_file(older, "0.0.9"));
       },
       "its signed version 0.0.9 is not newer than the installed version 0.1.0"},
      {"staged signature swapped for one by another key",
       [&](Harness& h, const fs::path&, const fs::path& s) {
         const MinisignKey other = make_key(h.dir.path(), "other");
         write_file(s, *up::minisign::decode_base64(sign(other, archive, h.dir.path())));
       },
       up::minisign::kDifferentKey},
      {"target replaced by a folder that is not a bundle",
       [&](Harness& h, const fs::path&, const fs::path&) {
         fs::remove(h.bundle / "quorlan-bundle.json");
       },
       "is not a Quorlan bundle"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    if (c.tamper)
      h.before_elevated = [&](const fs::path& a, const fs::path& s) { c.tamper(h, a, s); };
    const auto st = up::install_bundle(bytes_of(archive), h.signature_file(archive), h.bundle,
                                       h.env(refused_aside));
    ASSERT_EQ(h.elevated.size(), 1u);
    const auto& argv = h.elevated[0];
    EXPECT_EQ(argv[1], "/opt/quorlan/quorlan");
    EXPECT_EQ(argv[5], h.bundle.string());
    EXPECT_FALSE(fs::exists(argv[3])) << "the handed-over files are removed";
    if (!c.message) {
      ASSERT_TRUE(st.ok()) << st.error().message;
      EXPECT_EQ(h.version(), "0.2.0\n");
      // No group or other write anywhere in the installed tree.
      for (const auto& p : fs::recursive_directory_iterator(h.bundle)) {
        if (!p.is_symlink()) {
          EXPECT_EQ(p.status().permissions() & (fs::perms::group_write | fs::perms::others_write),
                    fs::perms::none)
              << p.path();
        }
      }
    } else {
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.error().message.rfind(up::kMoveIntoPlaceFailed, 0), 0u) << st.error().message;
      EXPECT_NE(st.error().message.find(c.message), std::string::npos) << st.error().message;
      if (fs::exists(h.bundle / "quorlan-bundle.json")) {
        EXPECT_EQ(h.version(), "0.1.0\n");
      }
      EXPECT_EQ(h.version().empty(), false);
    }
    for (const auto& p : fs::directory_iterator(h.apps))
      EXPECT_FALSE(p.path().filename().string().starts_with(".quorlan")) << p.path();
  }
}

TEST(Install, ElevatedModeCommandLine) {
  Harness h;
  const std::string archive = make_tgz(bundle_entries("0.2.0"));
  write_file(h.dir / "a.tar.gz", archive);
  write_file(h.dir / "a.minisig", h.signature_file(archive));
  auto main_with = [&](std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    return up::install_update_main(static_cast<int>(argv.size()), argv.data(), h.key.pub_b64());
  };
  EXPECT_EQ(main_with({"quorlan", "--install-update", (h.dir / "a.tar.gz").string()}), 2);
  EXPECT_EQ(h.version(), "0.1.0\n");
  EXPECT_EQ(main_with({"quorlan", "--install-update", (h.dir / "a.tar.gz").string(),
                       (h.dir / "a.minisig").string(), h.bundle.string()}),
            0);
  EXPECT_EQ(h.version(), "0.2.0\n");
  // Installing the same release again is a rollback to an equal version.
  write_bundle(h.bundle, "0.2.0");
  EXPECT_EQ(main_with({"quorlan", "--install-update", (h.dir / "a.tar.gz").string(),
                       (h.dir / "a.minisig").string(), h.bundle.string()}),
            1);
}

}  // namespace

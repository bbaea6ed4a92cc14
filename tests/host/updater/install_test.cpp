#include "updater/install.h"

#include <gtest/gtest.h>

#include <set>

#include "fixtures.h"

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
  ASSERT_TRUE(st.ok()) << st.error();

  EXPECT_EQ(tree(dest),
            (std::set<std::string>{"quorlan", "icons/", "icons/tray-icon.png", "current", "bin/",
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
    EXPECT_NE(st.error().find(c.message), std::string::npos) << st.error();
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
    EXPECT_NE(st.error().find("update archive"), std::string::npos) << st.error();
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

struct Recorder {
  std::vector<std::vector<std::string>> elevated;
};

// Moves with the default behaviour unless `fail` says otherwise.
up::InstallEnv env_with(std::function<std::error_code(const fs::path&, const fs::path&)> fail,
                        Recorder* rec = nullptr, int elevated_status = 126) {
  up::InstallEnv env = up::default_install_env();
  auto real = env.move;
  env.move = [fail, real](const fs::path& from, const fs::path& to) {
    if (auto ec = fail(from, to)) return ec;
    return real(from, to);
  };
  env.run_elevated = [rec, elevated_status](const std::vector<std::string>& argv) {
    if (rec) rec->elevated.push_back(argv);
    return elevated_status;
  };
  return env;
}

std::error_code err(std::errc e) { return std::make_error_code(e); }

TEST(Install, ReplacesTheBundleAndCleansUp) {
  TempDir dir;
  const fs::path bundle = dir / "Quorlan";
  write_bundle(bundle, "0.1.0");
  write_file(bundle / "stale-file", "from the old version");
  const std::string archive = make_tgz(bundle_entries("0.2.0"));
  const auto st = up::install_bundle(bytes_of(archive), bundle, up::default_install_env());
  ASSERT_TRUE(st.ok()) << st.error();
  EXPECT_EQ(run_bundle(bundle, dir.path()), "0.2.0\n");
  EXPECT_FALSE(fs::exists(bundle / "stale-file"));
  EXPECT_EQ(fs::status(bundle).permissions(), fs::perms(0755));
  // The temporary folders, and the old bundle in them, are gone.
  for (const auto& p : tree(dir.path())) EXPECT_TRUE(p.starts_with("Quorlan/")) << p;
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
  struct Case {
    const char* name;
    std::string archive;
    std::function<up::InstallEnv(const fs::path& dir)> env;
    const char* message;
    bool old_version_kept_in_backup = false;
  };
  const Case cases[] = {
      {"archive is not gzip", "garbage", [](const fs::path&) { return up::default_install_env(); },
       "could not read the update archive"},
      {"archive is hostile", hostile, [](const fs::path&) { return up::default_install_env(); },
       "to an absolute path"},
      {"temporary folders cannot be made", good,
       [](const fs::path& dir) {
         up::InstallEnv env = up::default_install_env();
         env.temp_parent = dir / "missing";
         return env;
       },
       "could not create a temporary folder"},
      {"moving aside fails", good,
       [&](const fs::path&) {
         return env_with([&](auto& f, auto& t) {
           return is_aside(f, t) ? err(std::errc::io_error) : std::error_code();
         });
       },
       "could not move the current app"},
      {"moving aside is refused and the elevated move is cancelled", good,
       [&](const fs::path&) {
         return env_with([&](auto& f, auto& t) {
           return is_aside(f, t) ? err(std::errc::permission_denied) : std::error_code();
         });
       },
       "Failed to move the new app into place"},
      {"moving the new bundle in fails: the old one is put back", good,
       [&](const fs::path&) {
         return env_with([&](auto& f, auto& t) {
           return is_move_in(f, t) ? err(std::errc::io_error) : std::error_code();
         });
       },
       "Failed to move the new app into place: "},
      {"moving in and putting back both fail: the old one stays in the backup", good,
       [&](const fs::path&) {
         return env_with([&](auto& f, auto& t) {
           return is_move_in(f, t) || f.filename() == "current_app" ? err(std::errc::io_error)
                                                                    : std::error_code();
         });
       },
       "could not be put back and is kept at", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path bundle = dir / "Quorlan";
    write_bundle(bundle, "0.1.0");
    const auto st = up::install_bundle(bytes_of(c.archive), bundle, c.env(dir.path()));
    ASSERT_FALSE(st.ok());
    EXPECT_NE(st.error().find(c.message), std::string::npos) << st.error();
    if (!c.old_version_kept_in_backup) {
      EXPECT_EQ(run_bundle(bundle, dir.path()), "0.1.0\n");
      for (const auto& p : tree(dir.path()))
        EXPECT_TRUE(p.starts_with("Quorlan/")) << "left behind: " << p;
    } else {
      const std::string kept = st.error().substr(st.error().find('`') + 1);
      const fs::path backup = kept.substr(0, kept.find('`'));
      EXPECT_EQ(backup.filename(), "current_app");
      EXPECT_EQ(run_bundle(backup, dir.path()), "0.1.0\n");
    }
  }
}

TEST(Install, PermissionRefusedGoesThroughTheElevatedMoveWithLiteralPaths) {
  TempDir dir;
  // A folder name a shell would act on if the paths were ever part of a command line.
  const fs::path parent = dir / "Apps $(touch pwned) `touch pwned2` 'q\" ;x";
  const fs::path bundle = parent / "Quorlan";
  write_bundle(bundle, "0.1.0");
  Recorder rec;
  up::InstallEnv env = env_with(
      [](auto&, auto& to) {
        return to.filename() == "current_app" ? err(std::errc::permission_denied)
                                              : std::error_code();
      },
      &rec);
  // Stand in for pkexec: run the command it would run, as we are.
  env.run_elevated = [&](const std::vector<std::string>& argv) {
    rec.elevated.push_back(argv);
    EXPECT_EQ(argv.at(0), "pkexec");
    return run(std::vector<std::string>(argv.begin() + 1, argv.end()), dir.path()).status;
  };
  const auto st = up::install_bundle(bytes_of(make_tgz(bundle_entries("0.2.0"))), bundle, env);
  ASSERT_TRUE(st.ok()) << st.error();
  ASSERT_EQ(rec.elevated.size(), 1u);
  const auto& argv = rec.elevated[0];
  ASSERT_EQ(argv.size(), 8u);
  EXPECT_EQ(argv[5], bundle.string());
  EXPECT_EQ(fs::path(argv[6]).parent_path(), parent);
  EXPECT_EQ(fs::path(argv[7]).parent_path(), parent);
  EXPECT_EQ(argv[3].find(parent.string()), std::string::npos);  // never spliced into the script

  EXPECT_EQ(run_bundle(bundle, dir.path()), "0.2.0\n");
  EXPECT_EQ(tree(parent).count("Quorlan/"), 1u);
  for (const auto& p : tree(parent)) EXPECT_TRUE(p.starts_with("Quorlan/")) << "left behind: " << p;
  for (const std::string& p : tree(dir.path()))
    EXPECT_FALSE(fs::path(p).filename().string().starts_with("pwned")) << p;
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_FALSE(fs::exists("pwned2"));
}

TEST(Install, ElevatedReplacementPutsTheOldBundleBackWhenTheNewOneCannotMoveIn) {
  TempDir dir;
  const fs::path bundle = dir / "Quorlan";
  write_bundle(bundle, "0.1.0");
  auto argv = up::elevated_replace_argv(bundle, dir / "no-such-replacement", dir / "Quorlan.old-x");
  const RunResult r = run(std::vector<std::string>(argv.begin() + 1, argv.end()), dir.path());
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(run_bundle(bundle, dir.path()), "0.1.0\n");
  EXPECT_FALSE(fs::exists(dir / "Quorlan.old-x"));
}

}  // namespace

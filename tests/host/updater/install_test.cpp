/*
 * Runs the installation of an update against real files in temporary folders, from unpacking the
 * archive to exchanging the bundle and recovering after a kill. The extraction tests build
 * archives entry by entry and compare the resulting tree, while the path tests only compute names.
 * The installation tests go through Harness, which holds an installed 0.1.0 bundle, a signing key
 * and a replaced elevation step, and they judge success by running the bundle and reading the
 * version it prints. Order matters in them: a bundle or staged file is altered first, then the
 * install runs, then the folder around the bundle is checked for leftovers.
 */
#include "updater/install.h"

#include <gtest/gtest.h>

#include <csignal>
#include <set>

#include "updater_fixtures.h"
#include "updater/minisign.h"
#include "updater/root_install.h"

namespace fs = std::filesystem;

namespace {

namespace up = quorlan::updater;
using namespace quorlan::testing;

// Every path below `root`, relative, with "/" after folders.
std::set<std::string> tree(const fs::path& root) {
  // A set makes the comparison independent of the order in which the file system lists entries.
  std::set<std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    std::string rel = it->path().lexically_relative(root).string();
    // is_directory() follows links, so a link to a folder would also get the slash. The second
    // test keeps links apart from real folders, and the iterator does not descend into them by
    // default.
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
  // Two rules in one entry: the leading `./` must be ignored when the top folder is dropped, and
  // the setuid bit in 04755 must not survive, which leaves 0755 below.
  entries.push_back({Entry::File, "./Quorlan/bin/setuid-helper", "x", 04755});
  entries.push_back({Entry::Hardlink, "Quorlan/bin/again", "Quorlan/quorlan"});
  // Seen from `bin`, one `..` reaches the bundle folder, so this target stays inside and must be
  // kept as a working link.
  entries.push_back({Entry::Symlink, "Quorlan/bin/up", "../icons/tray-icon.png", 0777});
  const auto st = up::extract_bundle_archive(bytes_of(make_tgz(entries)), dest);
  ASSERT_TRUE(st.ok()) << st.error().message;

  // The whole tree is compared, so a top folder that was kept or a temporary file left behind
  // would fail here as well as an entry that was lost.
  EXPECT_EQ(tree(dest), (std::set<std::string>{"quorlan", "quorlan-bundle.json", "icons/",
                                               "icons/tray-icon.png", "current", "bin/",
                                               "bin/setuid-helper", "bin/again", "bin/up"}));
  // Running the unpacked program proves more than its name in the tree: the content is whole and
  // the execute bit was restored.
  EXPECT_EQ(run_bundle(dest, sandbox.path()), "0.2.0\n");
  EXPECT_EQ(fs::read_symlink(dest / "current"), "quorlan");
  EXPECT_EQ(read_file(dest / "bin/up"), "PNG 0.2.0");
  // equivalent() holds only if both names lead to the same file, so a copy in place of the hard
  // link would not pass.
  EXPECT_TRUE(fs::equivalent(dest / "bin/again", dest / "quorlan"));
  EXPECT_EQ(fs::status(dest / "bin/setuid-helper").permissions(), fs::perms(0755));
  EXPECT_EQ(fs::status(dest).permissions(), fs::perms(0755));
}

TEST(Extraction, RefusesHostileArchivesAndWritesNothingOutside) {
  TempDir sandbox;
  // `outside` lies beside `dest`, where the archives below aim. With the top folder kept,
  // `dest/Quorlan/../../outside/victim` ends at this folder. With it dropped, a link `dest/link`
  // to `../outside` does the same.
  const fs::path outside = sandbox / "outside";
  const std::string abs_outside = outside.string();
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    const char* message;
  };
  // The pair that escapes only together shows why text alone is not enough. `a/..` reads as the
  // bundle folder itself, but once `a` is a link to `.`, following it and then going up one level
  // reaches the bundle's parent.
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
    // Both folders are rebuilt for each case, so files from a refused archive cannot change the
    // result of the next one.
    fs::remove_all(sandbox.path() / "dest");
    fs::remove_all(outside);
    write_file(outside / "victim", "original");
    fs::create_directory(sandbox / "dest");
    const auto st = up::extract_bundle_archive(bytes_of(make_tgz(c.entries)), sandbox / "dest");
    ASSERT_FALSE(st.ok());
    EXPECT_NE(st.error().message.find(c.message), std::string::npos) << st.error().message;
    // Outside the extraction folder nothing changed.
    std::set<std::string> around = tree(sandbox.path());
    // Entries ahead of the refused one may already be unpacked, so whatever lies below `dest/` is
    // ignored. The length test keeps the five characters of `dest/` itself, while `dest/icons/` is
    // dropped. erase() returns the following iterator, which keeps the loop valid while it removes
    // elements.
    for (auto it = around.begin(); it != around.end();)
      it = it->size() > 5 && it->starts_with("dest/") ? around.erase(it) : std::next(it);
    EXPECT_EQ(around, (std::set<std::string>{"dest/", "outside/", "outside/victim"}));
    // Overwriting the file would leave the set of names unchanged, so its content is compared too.
    EXPECT_EQ(read_file(outside / "victim"), "original");
  }
}

TEST(Extraction, RefusesDataThatIsNotAGzippedTar) {
  TempDir sandbox;
  // The last input starts as a real archive and is cut to 60 bytes, so looking at the first bytes
  // alone would not refuse it.
  for (const std::string& data :
       {std::string("definitely not an archive"), make_tgz(bundle_entries("0.2.0"), false),
        make_tgz(bundle_entries("0.2.0")).substr(0, 60)}) {
    fs::remove_all(sandbox / "dest");
    fs::create_directory(sandbox / "dest");
    const auto st = up::extract_bundle_archive(bytes_of(data), sandbox / "dest");
    ASSERT_FALSE(st.ok());
    // Only the words the failures share are compared, since the inputs break in different ways.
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
  // The rule starts from the executable's folder and goes two levels up if that path contains
  // `Contents/MacOS`. So `/opt/Contents/MacOSX` gives `/opt`, while `/opt/Contents` lacks the text
  // and is returned as it is.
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
  // Another key with its own string comes first, and a line break separates the wanted key from
  // its value. The lookup must take the string that belongs to CFBundleExecutable and skip white
  // space between the two.
  write_file(dir / "Quorlan.app/Contents/Info.plist",
             "<plist><dict><key>CFBundleName</key><string>Quorlan</string>\n"
             "<key>CFBundleExecutable</key>\n  <string>quorlan-next</string></dict></plist>");
  EXPECT_EQ(up::relaunch_executable(macos / "quorlan"), macos / "quorlan-next");
  // Outside an app bundle there is no property list to consult, and the given path comes back
  // unchanged.
  EXPECT_EQ(up::relaunch_executable(dir / "Quorlan/quorlan"), dir / "Quorlan/quorlan");
  // Joined to the MacOS folder, this value would climb out of the app and end at `bin/sh` in the
  // temporary folder. A value that leaves the folder is ignored, and the running executable is
  // used instead.
  write_file(dir / "Quorlan.app/Contents/Info.plist",
             "<key>CFBundleExecutable</key><string>../../../bin/sh</string>");
  EXPECT_EQ(up::relaunch_executable(macos / "quorlan"), macos / "quorlan");
}

// ---------------------------------------------------------------------------
// Installation

// A bundle "apps/Quorlan" at 0.1.0 in a fresh folder, a release key, and an
// elevation step standing in for pkexec: it runs the installer for
// administrators' work (in this process, as root) on the files it was given.
struct Harness {
  // Declared first because the paths and the key below are built from it. Members are destroyed in
  // reverse order, so the folder also outlives them.
  TempDir dir;
  MinisignKey key = make_key(dir.path(), "release");
  fs::path apps = dir / "apps";
  fs::path bundle = apps / "Quorlan";
  // The argument list of each elevation call, in order. Empty means that no elevation was
  // requested.
  std::vector<std::vector<std::string>> elevated;
  // Runs in the elevation step before the installer (to tamper with what it gets).
  std::function<void(const fs::path& archive, const fs::path& signature)> before_elevated;

  // Only the path of this file matters: the elevation step below never runs it and calls
  // install_as_root() in this process instead.
  fs::path helper = dir / "libexec/quorlan/quorlan-install-update";

  Harness() {
    write_bundle(bundle, "0.1.0");
    write_file(helper, "the installer for administrators", fs::perms(0755));
  }

  // Signs `archive` and undoes the base64 layer, because the installer takes the signature as
  // plain text. The version goes into the signed comment, so an archive of another release must be
  // signed with its own number for the version check to see it.
  std::string signature_file(const std::string& archive, const std::string& version = "0.2.0") {
    auto text =
        up::minisign::decode_base64(sign(key, archive, dir.path(), false, comment_for(version)));
    return text ? *text : std::string();
  }

  // `in_place`: whether this user may replace the bundle without elevation.
  up::InstallEnv env(bool in_place = true) {
    // Starts from the real environment and replaces just the parts that ask for rights, so the
    // file operations under test stay the real ones.
    up::InstallEnv env = up::default_install_env();
    env.elevation = {"test-elevate"};
    env.helper = helper;
    // The real answer would depend on who runs the tests and who owns the temporary folder, so it
    // is fixed by the caller.
    env.user_may_replace = [in_place](const fs::path&) { return in_place; };
    // The closure keeps a pointer to this Harness, which must therefore stay in place for as long
    // as the environment is used.
    env.run = [this](const std::vector<std::string>& argv, std::string& diagnostics) {
      // Recorded before the arguments are checked, so a malformed call still shows up in
      // `elevated`.
      elevated.push_back(argv);
      // The expected form is the elevation command, the helper, the archive file and the signature
      // file. A wrong form returns 2, apart from the 1 of a failed installation.
      if (argv.size() != 4 || argv[0] != "test-elevate") return 2;
      // Must run before the files are read: it stands for a change made between the first check
      // and the administrators' installer opening them.
      if (before_elevated) before_elevated(argv[2], argv[3]);
      // The archive and signature are read again from disk, while the bundle path and the public
      // key come from the Harness and not from the arguments. Files swapped on the way are thus
      // still measured against the same key and target.
      const auto st =
          up::install_as_root(bundle, read_file(argv[2]), read_file(argv[3]), key.pub_b64(), {});
      // The caller gets just an exit code, so the reason travels in `diagnostics`. The elevated
      // tests look for this text inside the final error.
      if (!st) diagnostics = st.error().message + "\n";
      return st ? 0 : 1;
    };
    return env;
  }

  // Runs the installed program, so a bundle that is present but cannot start fails the comparison
  // too.
  std::string version() { return run_bundle(bundle, dir.path()); }
  // Nothing but the bundle is left in its folder.
  void expect_only_the_bundle() {
    for (const auto& p : fs::directory_iterator(apps))
      EXPECT_EQ(p.path(), bundle) << "left behind: " << p.path();
  }
};

TEST(Install, ReplacesTheBundleAndCleansUp) {
  Harness h;
  // A file that the new archive does not hold. It must be gone afterwards, which shows that the
  // folder is replaced as a whole and not unpacked over the old one.
  write_file(h.bundle / "stale-file", "from the old version");
  const std::string archive = make_tgz(bundle_entries("0.2.0"));
  const auto st =
      up::install_bundle(bytes_of(archive), h.signature_file(archive), h.bundle, h.env());
  ASSERT_TRUE(st.ok()) << st.error().message;
  EXPECT_EQ(h.version(), "0.2.0\n");
  EXPECT_FALSE(fs::exists(h.bundle / "stale-file"));
  EXPECT_EQ(fs::status(h.bundle).permissions(), fs::perms(0755));
  // env() reports that the user may replace the bundle, so asking for elevation here would be an
  // error.
  EXPECT_TRUE(h.elevated.empty());
  h.expect_only_the_bundle();
}

TEST(Install, OnlyOverABundleAndOnlyABundle) {
  const std::string good = make_tgz(bundle_entries("0.2.0"));
  // Builds the good archive less one entry, so the entry's absence is the only difference that can
  // cause the refusal.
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
  // The first cases spoil the installed bundle and offer a good archive, and the later ones do the
  // reverse. Where a link is used, it leads to a valid marker or a valid bundle, so it is the link
  // itself that is refused and not the content behind it.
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
      {"a marker that is a link",
       [](const fs::path& b) {
         write_file(b.parent_path() / "elsewhere.json", marker_json("0.1.0"));
         fs::remove(b / "quorlan-bundle.json");
         fs::create_symlink("../elsewhere.json", b / "quorlan-bundle.json");
       },
       good, "it holds no `quorlan-bundle.json`"},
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
      {"archive is not gzip", [](const fs::path&) {}, "garbage",
       "could not read the update archive"},
      {"archive is hostile", [](const fs::path&) {},
       make_tgz({{Entry::File, "Quorlan/quorlan", "x"}, {Entry::Symlink, "Quorlan/l", "/"}}),
       "to an absolute path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    c.target(h.bundle);
    // A neighbour of the bundle, to show that cleaning up after a refusal leaves other files in
    // the parent folder alone.
    write_file(h.apps / "foreign-file", "keep me");
    // Taken after the target was altered, so the comparison measures what the installer did and
    // not what the case set up.
    const auto before = snapshot(h.apps);
    // The signature is made over this very archive, so each refusal comes from the form of the
    // bundle or archive and not from a signature that does not match.
    const auto st =
        up::install_bundle(bytes_of(c.archive), h.signature_file(c.archive), h.bundle, h.env());
    ASSERT_FALSE(st.ok());
    EXPECT_NE(st.error().message.find(c.message), std::string::npos) << st.error().message;
    // Equal snapshots mean both that nothing was lost and that no working folder stayed behind.
    EXPECT_EQ(snapshot(h.apps), before) << "something was moved or deleted";
  }
}

// The installing process killed at each step of the replacement: the bundle
// runs (the old version before the exchange, the new one after it), and the
// next start finishes or rolls back what was left beside it.
TEST(Install, KilledAtAnyStepTheNextStartLeavesOneRunnableBundle) {
  const std::string archive = make_tgz(bundle_entries("0.2.0"));
  using Step = up::SwapStep;
  for (Step step : {Step::checked, Step::unpacking, Step::unpacked, Step::journaled,
                    Step::exchanged, Step::removed}) {
    SCOPED_TRACE(up::to_string(step));
    Harness h;
    // Prepared before the child is started, so the child does nothing but install.
    const std::string signature = h.signature_file(archive);
    auto env = h.env();
    // SIGKILL cannot be caught, so no destructor or cleanup code gets to run. What is on disk at
    // that step is exactly what the next start finds.
    env.at_step = [step](Step s) {
      if (s == step) raise(SIGKILL);
    };
    // A killed child is reported as 128 plus the signal number, 128 + 9 = 137. If the step were
    // never reached, the child would return 0 or 1 and the test would stop here.
    ASSERT_EQ(in_child([&] {
                return up::install_bundle(bytes_of(archive), signature, h.bundle, env).ok() ? 0 : 1;
              }),
              128 + SIGKILL);
    // The exchange is the turning point: at the steps before it the old bundle is still in place,
    // and from it on the new one is.
    const bool swapped = step == Step::exchanged || step == Step::removed;
    // Checked before recovery as well, because the bundle must run even if nothing has tidied up
    // yet.
    EXPECT_EQ(h.version(), swapped ? "0.2.0\n" : "0.1.0\n");
    // What the updater does when the app starts.
    const auto recovered = up::recover_bundle(h.bundle);
    ASSERT_TRUE(recovered.ok()) << recovered.error().message;
    // Recovery may only clean up around the bundle. It must not change which version is installed.
    EXPECT_EQ(h.version(), swapped ? "0.2.0\n" : "0.1.0\n");
    h.expect_only_the_bundle();
    // And an update then goes through.
    if (!swapped) {
      // Uses a new environment without the `at_step` hook, which would otherwise kill the test
      // process itself.
      const auto st = up::install_bundle(bytes_of(archive), signature, h.bundle, h.env());
      ASSERT_TRUE(st.ok()) << st.error().message;
      EXPECT_EQ(h.version(), "0.2.0\n");
      h.expect_only_the_bundle();
    }
  }
}

// A bundle the user may not replace: the installer for administrators gets
// the archive and the signature as files and verifies again before installing.
TEST(Install, ElevatedInstallVerifiesAgainAndInstallsOnlyWhatWasSigned) {
  const std::string archive = make_tgz(bundle_entries("0.2.0"));
  const std::string evil = make_tgz(bundle_entries("6.6.6"));
  // Gets a valid signature of its own below, so the version comparison is the only thing left that
  // can refuse it.
  const std::string older = make_tgz(bundle_entries("0.0.9"));
  struct Case {
    const char* name;
    std::function<void(Harness&, const fs::path& archive, const fs::path& signature)> tamper;
    const char* message;  // nullptr: installs 0.2.0
  };
  // Each change is made after install_bundle() has handed over the files, so the refusal must come
  // from the second verification. The older release passes the signature check and fails because
  // 0.0.9 is not above the installed 0.1.0.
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
    // Left unset for the untouched case, as calling an empty std::function would throw.
    if (c.tamper)
      h.before_elevated = [&](const fs::path& a, const fs::path& s) { c.tamper(h, a, s); };
    const auto st =
        up::install_bundle(bytes_of(archive), h.signature_file(archive), h.bundle, h.env(false));
    // Exactly one request: a refusal must not lead to a second prompt. The assertion also guards
    // the element access that follows.
    ASSERT_EQ(h.elevated.size(), 1u);
    const auto& argv = h.elevated[0];
    EXPECT_EQ(argv[1], h.helper.string());
    // Holds for refused installs too, so the staged archive does not pile up after failures.
    EXPECT_FALSE(fs::exists(argv[2])) << "the handed-over files are removed";
    if (!c.message) {
      ASSERT_TRUE(st.ok()) << st.error().message;
      EXPECT_EQ(h.version(), "0.2.0\n");
    } else {
      ASSERT_FALSE(st.ok());
      // rfind() with position 0 matches only at the start, so this tests a prefix. The general
      // message comes first and the reason from the elevated step follows it.
      EXPECT_EQ(st.error().message.rfind(up::kMoveIntoPlaceFailed, 0), 0u) << st.error().message;
      EXPECT_NE(st.error().message.find(c.message), std::string::npos) << st.error().message;
      // One case deletes the marker on purpose, and the version is compared only where the bundle
      // was left whole.
      if (fs::exists(h.bundle / "quorlan-bundle.json")) {
        EXPECT_EQ(h.version(), "0.1.0\n");
      }
    }
    h.expect_only_the_bundle();
  }
}

// Without an installer for administrators beside a bundle the user cannot
// replace, nothing is asked for and the message says why.
TEST(Install, ABundleTheUserCannotReplaceNeedsTheInstallerForAdministrators) {
  Harness h;
  const std::string archive = make_tgz(bundle_entries("0.2.0"));
  auto env = h.env(false);
  env.helper.clear();  // apps/Quorlan is not laid out as PREFIX/lib/quorlan/Quorlan
  const auto st = up::install_bundle(bytes_of(archive), h.signature_file(archive), h.bundle, env);
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().message.find("no installer for administrators is installed"),
            std::string::npos)
      << st.error().message;
  // The missing helper must be noticed before the elevation command is started, so the user is not
  // asked for a password in vain.
  EXPECT_TRUE(h.elevated.empty());
  EXPECT_EQ(h.version(), "0.1.0\n");
}

}  // namespace

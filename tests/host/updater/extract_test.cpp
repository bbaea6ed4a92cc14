// The per-entry rules of archive extraction, checked without touching the
// disk: each row feeds a sequence of entries and names the one refused.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "updater/extract.h"

namespace quorlan::updater {
namespace {

// The empty braces leave the link target unset. Path and target are both optional, which lets rows
// below pass std::nullopt for a name or a target that is not there.
ArchiveEntryInfo dir(std::string path) { return {std::move(path), EntryKind::directory, {}}; }
ArchiveEntryInfo file(std::string path) { return {std::move(path), EntryKind::file, {}}; }
ArchiveEntryInfo symlink(std::string path, std::string target) {
  return {std::move(path), EntryKind::symlink, std::move(target)};
}
// A hard link names its target by the full archive path, top folder included, while a symbolic
// link's target is relative to the folder the link sits in. So `Quorlan/lib/b.so` points at
// `a.so`, but `Quorlan/copy` points at `Quorlan/quorlan`.
ArchiveEntryInfo hardlink(std::string path, std::string target) {
  return {std::move(path), EntryKind::hardlink, std::move(target)};
}

struct Row {
  const char* name;
  std::vector<ArchiveEntryInfo> entries;
  int refused_at;            // index of the refused entry, -1: all accepted
  const char* message_part;  // part of the refusal's message
};

TEST(ArchiveEntryChecker, RefusesEveryEntryThatCouldReachOutsideTheBundle) {
  const std::vector<Row> rows = {
      {"a plain bundle",
       {dir("Quorlan/"), dir("Quorlan/lib/"), file("Quorlan/quorlan"), file("Quorlan/lib/a.so"),
        symlink("Quorlan/lib/b.so", "a.so"), hardlink("Quorlan/copy", "Quorlan/quorlan")},
       -1,
       ""},
      {"dot segments are ignored", {dir("./Quorlan/"), file("Quorlan/./x")}, -1, ""},
      {"parent segment", {dir("Quorlan/"), file("Quorlan/../evil")}, 1, "`..`"},
      {"absolute path", {file("/etc/passwd")}, 0, "absolute path"},
      {"unreadable name", {{std::nullopt, EntryKind::file, {}}}, 0, "cannot be read"},
      {"a file as the top entry", {file("Quorlan")}, 0, "outside the bundle folder"},
      {"link leaving the bundle", {symlink("Quorlan/up", "../../etc")}, 0, "leading outside"},
      {"link to an absolute path", {symlink("Quorlan/abs", "/etc/passwd")}, 0, "absolute path"},
      {"link without a target", {{"Quorlan/x", EntryKind::symlink, std::nullopt}}, 0, "target"},
      {"entry through a link",
       {symlink("Quorlan/lib", "."), file("Quorlan/lib/x")},
       1,
       "through a symbolic link"},
      {"link through a link",
       {symlink("Quorlan/a", "."), symlink("Quorlan/b", "a/x")},
       1,
       "through another link"},
      {"a link replaced by a folder is no link any more",
       {symlink("Quorlan/lib", "."), dir("Quorlan/lib/"), file("Quorlan/lib/x")},
       -1,
       ""},
      {"hard link to a file outside",
       {hardlink("Quorlan/pw", "Quorlan/../../etc/passwd")},
       0,
       "`..`"},
      {"hard link to no earlier file", {hardlink("Quorlan/pw", "Quorlan/later")}, 0, "outside"},
      {"device, pipe or socket", {{"Quorlan/dev", EntryKind::other, {}}}, 0, "not allowed"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row needs a new checker, because it remembers earlier entries: a path is refused if a
    // link was seen on the way, and a hard link is accepted only to a file already seen.
    ArchiveEntryChecker checker;
    int refused = -1;
    std::string message;
    for (size_t i = 0; i < row.entries.size(); ++i) {
      auto r = checker.check(row.entries[i]);
      if (!r) {
        refused = static_cast<int>(i);
        message = r.error().message;
        // Nothing after the first refusal is fed in, so the index also proves that the entries
        // before it passed. In "entry through a link" the link at 0 must be accepted for the
        // result to be 1.
        break;
      }
    }
    // An accepted row leaves `refused` at -1, so one comparison covers both outcomes.
    EXPECT_EQ(refused, row.refused_at) << message;
    if (row.refused_at >= 0) {
      EXPECT_NE(message.find(row.message_part), std::string::npos) << message;
    }
  }
}

TEST(ArchiveEntryChecker, PlacesEntriesBelowTheBundleFolder) {
  ArchiveEntryChecker checker;
  auto top = checker.check(dir("Quorlan/"));
  ASSERT_TRUE(top.ok());
  // The top folder is stripped from each path, so the folder entry itself becomes the empty path,
  // meaning the destination.
  EXPECT_EQ(top->path, "");
  auto exe = checker.check(file("Quorlan/bin/quorlan"));
  ASSERT_TRUE(exe.ok());
  EXPECT_EQ(exe->path, "bin/quorlan");
  // This works only after the check of `Quorlan/bin/quorlan` above: a hard link to a file the
  // checker has not met is refused. Path and target both lose the top folder.
  auto link = checker.check(hardlink("Quorlan/bin/again", "Quorlan/bin/quorlan"));
  ASSERT_TRUE(link.ok());
  EXPECT_EQ(link->path, "bin/again");
  EXPECT_EQ(link->hardlink_target, "bin/quorlan");
}

}  // namespace
}  // namespace quorlan::updater

// The rules Shell applies above every backend, seen through the fake: what is
// refused never reaches the backend, and what passes reaches it unchanged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_shell.h"

namespace {

using namespace quorlan::testing;
using quorlan::make_error;

struct ResourceCase {
  const char* name;
  const char* relative;
  // The expected text starts with /app, the resource directory that FakeShell has by default.
  const char* resolved;  // nullptr: refused with `error`
  const char* error;
};

class ResourcePaths : public ::testing::TestWithParam<ResourceCase> {};

TEST_P(ResourcePaths, AreResolvedOrRefusedBeforeTheBackend) {
  const ResourceCase& c = GetParam();
  // A new fake for each row, so its resolved list holds only what this one path caused.
  FakeShell shell;
  auto path = shell.resolve_resource(c.relative);
  if (c.resolved != nullptr) {
    ASSERT_TRUE(path) << path.error().message;
    EXPECT_EQ(path->string(), c.resolved);
    // One entry means the path was handed on exactly once.
    EXPECT_EQ(shell.resolved.size(), 1u);
  } else {
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().message, c.error);
    EXPECT_TRUE(shell.resolved.empty()) << "the backend saw a refused path";
  }
}

// A part equal to .. is refused wherever it stands, even in icons/.., which would end at the
// resource directory itself. Dots within a name, as in a..b.png or the folder ..., are no parent
// step, and ./ is kept as written. The name field becomes part of the test's name, so it must be
// unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Shell, ResourcePaths,
    ::testing::Values(
        ResourceCase{"plain", "icons/tray-icon.png", "/app/icons/tray-icon.png", nullptr},
        ResourceCase{"current_folder_part", "./icons/a.png", "/app/./icons/a.png", nullptr},
        ResourceCase{"dots_inside_a_name", "icons/a..b.png", "/app/icons/a..b.png", nullptr},
        ResourceCase{"three_dots", ".../a.png", "/app/.../a.png", nullptr},
        ResourceCase{"empty", "", nullptr, "not a relative resource path: "},
        ResourceCase{"absolute", "/etc/passwd", nullptr,
                     "not a relative resource path: /etc/passwd"},
        ResourceCase{"parent_first", "../secret", nullptr,
                     "resource path leaves the resource directory: ../secret"},
        ResourceCase{"parent_inside", "icons/../../secret", nullptr,
                     "resource path leaves the resource directory: icons/../../secret"},
        ResourceCase{"parent_last", "icons/..", nullptr,
                     "resource path leaves the resource directory: icons/.."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ResourcePathsBackend, ABackendFailurePassesThroughUnchanged) {
  FakeShell shell;
  // The path used below passes the rules, so the failure can only come from the fake's
  // resolve_resource_impl, and its message must arrive with nothing added.
  shell.resource_dir = make_error("no resource directory");
  auto path = shell.resolve_resource("icons/tray-icon.png");
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().message, "no resource directory");
}

// The default image is consistent, 2 x 2 pixels of 4 bytes making 16, so the tests of ids are not
// refused on account of the picture.
TrayIconOptions tray(std::string id, RgbaImage image = {2, 2, std::vector<std::uint8_t>(16, 0)}) {
  TrayIconOptions options;
  options.id = std::move(id);
  options.image = std::move(image);
  return options;
}

TEST(TrayIds, ASecondIconWithTheSameIdIsRefused) {
  FakeShell shell;
  ASSERT_TRUE(shell.create_tray_icon(tray("main-tray")));
  // Cleared so that a value found after the second call could only have been put there by that
  // call.
  shell.created.reset();

  auto again = shell.create_tray_icon(tray("main-tray"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "a tray icon \"main-tray\" already exists");
  EXPECT_FALSE(shell.created.has_value()) << "the backend saw a repeated id";

  EXPECT_TRUE(shell.create_tray_icon(tray("other-tray")));
  EXPECT_EQ(shell.created->id, "other-tray");
}

TEST(TrayIds, AFailedCreationLeavesTheIdFree) {
  FakeShell shell;
  // The backend fails after the id has passed the check. If the id were kept as taken at that
  // point, the retry below would be refused as a repeat.
  shell.create_error = "no status bar";
  auto failed = shell.create_tray_icon(tray("main-tray"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "no status bar");

  shell.create_error.reset();
  EXPECT_TRUE(shell.create_tray_icon(tray("main-tray")));
}

struct ImageCase {
  const char* name;
  RgbaImage image;
  bool accepted;
};

class TrayImages : public ::testing::TestWithParam<ImageCase> {};

TEST_P(TrayImages, AreCheckedBeforeTheBackend) {
  const ImageCase& c = GetParam();
  FakeShell shell;
  auto created = shell.create_tray_icon(tray("main-tray", c.image));
  EXPECT_EQ(created.ok(), c.accepted);
  // Only the fake's create_tray_icon_impl fills created, so it tells whether the image got past
  // the check.
  EXPECT_EQ(shell.created.has_value(), c.accepted);
  if (!c.accepted) {
    EXPECT_EQ(created.error().message, "the tray icon image is empty or inconsistent");
    // A refused image does not take the id.
    EXPECT_TRUE(shell.create_tray_icon(tray("main-tray")));
  }
}

// A whole image has width x height x 4 bytes, so 2 x 3 needs 24. For 2 x 2 the right count is 16,
// and 15 and 17 test both sides of it. With no_width the product is 0 and the buffer is empty, so
// comparing sizes alone would accept it; a zero side has to be refused separately.
INSTANTIATE_TEST_SUITE_P(
    Shell, TrayImages,
    ::testing::Values(ImageCase{"whole", {2, 3, std::vector<std::uint8_t>(24, 7)}, true},
                      ImageCase{"empty", {0, 0, {}}, false},
                      ImageCase{"no_width", {0, 4, {}}, false},
                      ImageCase{"pixels_missing", {2, 2, std::vector<std::uint8_t>(15, 0)}, false},
                      ImageCase{
                          "pixels_left_over", {2, 2, std::vector<std::uint8_t>(17, 0)}, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// The service's config file (--config): entries are options by another name,
// the command line wins over them, and every fault names the file and line.
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "options.h"

namespace quorlan::service::testing {
namespace {

// The mode is set after writing because a file's creation mode is filtered by the umask, and a
// file that already exists keeps its old one. The 0644 and 0640 cases below depend on getting
// exactly those bits.
std::string write_file(const std::string& name, const std::string& text, mode_t mode = 0600) {
  std::string path = ::testing::TempDir() + "/" + name;
  // The unnamed stream closes at the end of this statement, so the text is on disk before anyone
  // opens the path. Truncating lets a caller reuse a name without remains of a longer earlier
  // text.
  std::ofstream(path, std::ios::trunc) << text;
  ::chmod(path.c_str(), mode);
  return path;
}

// Mixes the accepted forms: a comment, a blank line, an indented key, "=" with and without spaces,
// a quoted value, an empty quoted value, switches both ways and a repeated key.
const char* kConfig = R"(# Quorlan service
bind = 0.0.0.0
  port=8443
cert = /etc/q/fullchain.pem
key = "/etc/q/privkey.pem"

public-origin = https://team.example.org:8443/
holidays = ""
dev = true
demo = false
allow-origin = https://a.test
allow-origin = https://b.test
)";

TEST(Config, EntriesActAsOptionsAndTheCommandLineWins) {
  std::string file = write_file("service.conf", kConfig);
  // port is single-valued and allow-origin repeatable, and both appear in the file and here, so
  // one call shows replacing and gathering.
  auto o = parse_options({"--config", file, "--port", "9443", "--allow-origin", "https://c.test"});
  ASSERT_TRUE(o.ok()) << o.error().message;
  EXPECT_EQ(o->bind, "0.0.0.0");
  EXPECT_EQ(o->port, 9443);  // the command line over the file
  EXPECT_EQ(o->cert, "/etc/q/fullchain.pem");
  EXPECT_EQ(o->key, "/etc/q/privkey.pem");  // quotes are not part of the value
  // The file's value ends in "/", which is dropped from the parsed origin.
  EXPECT_EQ(o->public_origin, "https://team.example.org:8443");
  EXPECT_EQ(o->holidays_file, "");  // "" turns the holiday data off
  EXPECT_FALSE(o->demo);
  // Repeatable options gather from both, the page's dev origins with them.
  std::vector<std::string> expected = {"quorlan://app"};
  for (const auto& dev : dev_origins()) expected.push_back(dev);
  // The vectors are compared in order: the file's a.test and b.test come before c.test from the
  // command line.
  expected.insert(expected.end(), {"https://a.test", "https://b.test", "https://c.test"});
  EXPECT_EQ(o->allow_origins, expected);

  // The file's position on the command line does not matter; --config=FILE works too.
  auto after = parse_options({"--port=9443", "--config=" + file});
  ASSERT_TRUE(after.ok()) << after.error().message;
  EXPECT_EQ(after->port, 9443);
  // Only the file sets bind, so this shows it was read even though 8443 lost to 9443.
  EXPECT_EQ(after->bind, "0.0.0.0");
}

TEST(Config, FaultsNameTheFileAndLine) {
  const std::string certs = "cert = c.pem\nkey = k.pem\n";
  struct Case {
    const char* name;
    std::string text;
    std::string message;  // after "FILE:"
  } cases[] = {
      {"unknown key", certs + "colour = red\n", "3: unknown key \"colour\""},
      {"no equals sign", "# ok\n\nport 7443\n", "3: expected \"key = value\", got \"port 7443\""},
      {"dashes kept", "--port = 7443\n",
       "1: \"--port\" is not a key (an option's name without its dashes, e.g. port)"},
      {"empty key", "= 7443\n",
       "1: \"\" is not a key (an option's name without its dashes, e.g. port)"},
      {"bad value", certs + "port = 99999\n",
       "3: --port needs a whole number from 0 to 65535, got \"99999\""},
      {"switch with another word", "smtp-insecure = yes\n",
       "1: smtp-insecure takes true or false, got \"yes\""},
      {"set twice", "port = 1\nbind = ::\nport = 2\n", "3: port was already set on line 1"},
      {"a file naming another", "config = /etc/other.conf\n",
       "1: a config file cannot name another"},
      {"unbalanced quotes", "cert = \"c.pem\n", "1: unbalanced quotes in the value of cert"},
      {"help is not an option here", "help = true\n", "1: unknown key \"help\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case overwrites the same file, so no entry carries over to the next.
    std::string file = write_file("bad.conf", c.text);
    auto o = parse_options({"--config", file});
    ASSERT_FALSE(o.ok());
    // The whole message is compared, for example the path of bad.conf followed by ":3: unknown key
    // "colour"".
    EXPECT_EQ(o.error().message, file + ":" + c.message);
  }
  // Checks that need the whole line up still run after the file.
  std::string no_key = write_file("no-key.conf", "cert = c.pem\n");
  auto o = parse_options({"--config", no_key});
  ASSERT_FALSE(o.ok());
  // No file or line prefix here: a missing option belongs to no line.
  EXPECT_EQ(o.error().message, "--key is required (a PEM private key)");
}

TEST(Config, AnUnreadableFileIsAnError) {
  auto missing = parse_options({"--config", "/nonexistent/quorlan.conf"});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message,
            "--config: cannot read /nonexistent/quorlan.conf: No such file or directory");
  // The path exists but is a directory, so the expected reason is "not a file" instead of the
  // system's error text.
  auto folder = parse_options({"--config", ::testing::TempDir()});
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().message,
            "--config: cannot read " + ::testing::TempDir() + ": not a file");
}

TEST(Config, ACredentialsFileOthersCanReadIsWarnedAbout) {
  std::string shared = write_file("credentials-shared", "user:secret\n", 0644);
  std::string group = write_file("credentials-group", "user:secret\n", 0640);
  std::string conf = write_file("mail.conf",
                                "cert = c.pem\nkey = k.pem\nsmtp-url = smtps://mail.test\n"
                                "smtp-from = q@team.test\nsmtp-credentials = " +
                                    shared + "\n");
  auto o = parse_options({"--config", conf});
  ASSERT_TRUE(o.ok()) << o.error().message;
  auto warnings = option_warnings(*o);
  // Exactly one warning, and a fatal check because the next line indexes the first element.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find(shared + " is readable by everyone"), std::string::npos);
  // The service's group may read it.
  o->smtp_credentials = group;
  // Only the path changed, so the missing warning comes down to 0640 against 0644, the read bit
  // for others.
  EXPECT_TRUE(option_warnings(*o).empty());
}

}  // namespace
}  // namespace quorlan::service::testing

// The executable's command line: flags, start-up failures and a clean stop.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "admin.h"
#include "common/semver.h"
#include "harness.h"
#include "options.h"
#include "store.h"

// Runs the built service as a child process and checks its exit status and its two output streams.
// run_service does this for most of the tests: it starts the child, waits until it ends or says it
// listens, stops it in the latter case, and returns a Run. tls and with_tls supply the arguments
// of a service that can start, to which a test adds the flag it is about. The admin help and the
// option parser are called in the test process itself, and the port test pits a child against the
// fixture's service.
extern char** environ;

namespace quorlan::service::testing {
namespace {

// An exit_code of -1 means no end was seen, and run_service uses it to detect a timeout. A child
// killed by a signal is recorded as 128 plus the signal number, as shells do.
struct Run {
  int exit_code = -1;
  std::string out, err;
};

// A file that is missing or cannot be read gives an empty string, so callers that need content
// have to check for it.
std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs the service with these arguments; stops it with SIGTERM once its stdout
// says it listens (or when it ends by itself).
Run run_service(std::vector<std::string> args, const std::string& exe = QUORLAN_SERVICE_EXE) {
  // Output goes to files rather than pipes: the child cannot block on a full pipe, and the parent
  // can reread the text while it waits. Each call in this process uses the same two names, so
  // calls must not overlap.
  std::string out = ::testing::TempDir() + "/svc-out-" + std::to_string(getpid());
  std::string err = ::testing::TempDir() + "/svc-err-" + std::to_string(getpid());
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  args.insert(args.begin(), exe);
  // These pointers lead into the strings of args, so args must not change from here until the
  // child has started. The list has to end in a null pointer.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // A data folder of the test's own: a service started without --data must
  // never open the store in the user's real home.
  const std::string data_home = ::testing::TempDir() + "/svc-data-" + std::to_string(getpid());
  // The test's own value goes in first and an inherited one is skipped below, so the child sees
  // the variable once.
  std::vector<std::string> env_text = {"XDG_DATA_HOME=" + data_home};
  for (char** e = environ; *e != nullptr; ++e)
    if (std::string_view(*e).rfind("XDG_DATA_HOME=", 0) != 0) env_text.emplace_back(*e);
  // Filled only after env_text is complete, because a growing vector may move its strings and
  // leave earlier pointers dangling.
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  Run run;
  // posix_spawn does not search PATH, so exe has to be a path to the file.
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
    ADD_FAILURE() << "cannot start " << argv[0];
    return run;
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  for (int i = 0; i < 6000; ++i) {  // up to 60 s on a busy machine
    // Checked before the output, so a service that fails at start-up is picked up with its own
    // exit status. WNOHANG returns 0 while the child still runs.
    if (waitpid(pid, &status, WNOHANG) == pid) {
      run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (slurp(out).find("listening on") != std::string::npos) {
      kill(pid, SIGTERM);
      waitpid(pid, &status, 0);
      // A service that handles SIGTERM and returns gives 0 here; one that is simply killed by it
      // gives 128 + 15 = 143. That is how an expected exit code of 0 proves a clean stop.
      run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    usleep(10000);
  }
  // Still -1 only when the loop ran out. The child is killed and reaped so that it does not
  // outlive the test, and the code stays -1.
  if (run.exit_code == -1) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    ADD_FAILURE() << "the service neither started nor ended";
  }
  // Read after the child is gone, so nothing it wrote is missed.
  run.out = slurp(out);
  run.err = slurp(err);
  std::remove(out.c_str());
  std::remove(err.c_str());
  return run;
}

// The order matters: the store path is element 5, and the installed-service test picks it out by
// that index.
std::vector<std::string> tls() {
  return {"--cert",     source_path("build/tls/server.pem"),
          "--key",      source_path("build/tls/server.key"),
          "--data",     temp_store_path(),
          "--seed-demo"};
}

// The extra arguments go last. A flag with its value left out then really ends the line, and a
// second --data comes after the one from tls(), which the "store not a database" case relies on.
std::vector<std::string> with_tls(std::vector<std::string> more) {
  auto args = tls();
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

TEST(Cli, StartsOnAFreePortAndStopsCleanlyOnSigterm) {
  // Port 0 lets the system choose a free port, so parallel runs do not collide.
  auto run = run_service(with_tls({"--port", "0", "--approval-code", "123456"}));
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find("listening on https://127.0.0.1:"), std::string::npos) << run.out;
}

// --help and --version answer and end without certificate, key or store.
TEST(Cli, HelpAndVersionAnswerWithoutStarting) {
  auto help = run_service({"--help"});
  EXPECT_EQ(help.exit_code, 0) << help.err;
  // Equal to the whole text, so nothing else may be printed to stdout.
  EXPECT_EQ(help.out, usage());
  auto version = run_service({"--version"});
  EXPECT_EQ(version.exit_code, 0) << version.err;
  const std::string prefix = "quorlan-service ";
  ASSERT_EQ(version.out.rfind(prefix, 0), 0u) << version.out;
  ASSERT_FALSE(version.out.empty());
  EXPECT_EQ(version.out.back(), '\n');
  // Cuts off the 16 characters of the prefix and the final newline: for "quorlan-service 1.2.3\n",
  // 22 - 16 - 1 = 5 characters remain, "1.2.3".
  const std::string number =
      version.out.substr(prefix.size(), version.out.size() - prefix.size() - 1);
  EXPECT_TRUE(parse_version(number).ok()) << version.out;
  EXPECT_EQ(number.find('v'), std::string::npos) << version.out;
}

// Every flag --help lists and every admin command has its entry in
// service/README.md, as `--flag` or `command`.
TEST(Cli, TheReadmeDocumentsEveryFlagAndAdminCommand) {
  const std::string readme = slurp(source_path("service/README.md"));
  // A wrong path would read as empty text; this reports it once instead of once per flag.
  ASSERT_FALSE(readme.empty());
  // Collects the first word of each line that is indented by two spaces and goes on with lead. "
  // --port=N" gives "--port". With an empty lead, a line indented further also matches and gives
  // an empty name, which the caller filters out.
  auto listed = [](const std::string& help, const std::string& lead) {
    std::vector<std::string> names;
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("  " + lead, 0) != 0) continue;
      const size_t end = line.find_first_of(" =", 2);
      names.push_back(line.substr(2, end == std::string::npos ? std::string::npos : end - 2));
    }
    return names;
  };
  const auto flags = listed(usage(), "--");
  // A lower bound, so that a change in the help's layout cannot empty the list and let the loop
  // pass with nothing to check.
  EXPECT_GT(flags.size(), 30u);
  // Only the opening backtick is part of the search, so an entry that shows a value after the flag
  // matches too.
  for (const auto& flag : flags)
    EXPECT_NE(readme.find("`" + flag), std::string::npos) << flag << " is not in service/README.md";
  std::ostringstream out, err;
  ASSERT_EQ(run_admin({"--help"}, out, err), 0) << err.str();
  // Option lines and the empty names from deeper indents are dropped, which leaves the commands.
  std::vector<std::string> commands;
  for (const auto& line : listed(out.str(), ""))
    if (!line.empty() && line[0] != '-' && line[0] != ' ') commands.push_back(line);
  EXPECT_GT(commands.size(), 15u);
  for (const auto& command : commands)
    EXPECT_NE(readme.find("`" + command), std::string::npos)
        << "admin " << command << " is not in service/README.md";
}

TEST(Cli, StartUpFailuresExitNonZeroWithAClearMessage) {
  // Readable, but neither PEM, a database nor JSON, so it serves several cases below as a file of
  // the wrong kind.
  std::string not_pem = ::testing::TempDir() + "/not-a-cert.pem";
  std::ofstream(not_pem) << "hello";
  std::string bad_seed = ::testing::TempDir() + "/bad-seed.json";
  std::ofstream(bad_seed) << R"({"people": []})";
  // Exit code 2 means the command line itself is wrong, such as a port of 70000 or a lifetime of
  // 3601, one above the limit. Exit code 1 means the flags are well formed but a file or folder
  // they name cannot be used.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int exit_code;
    const char* message;
  } cases[] = {
      {"unknown flag", with_tls({"--colour"}), 2, "unknown flag --colour"},
      {"missing value", with_tls({"--port"}), 2, "--port needs a value"},
      {"bad port", with_tls({"--port", "70000"}), 2, "--port needs a whole number"},
      {"bad ttl", with_tls({"--access-ttl", "-5"}), 2, "--access-ttl"},
      {"bad code", with_tls({"--approval-code", "12ab56"}), 2, "six digits"},
      {"no cert", {"--key", source_path("build/tls/server.key")}, 2, "--cert is required"},
      {"no key", {"--cert", source_path("build/tls/server.pem")}, 2, "--key is required"},
      {"missing cert",
       {"--cert", "/nonexistent/cert.pem", "--key", source_path("build/tls/server.key")},
       1,
       "--cert: cannot read /nonexistent/cert.pem"},
      {"not a certificate",
       {"--cert", not_pem, "--key", source_path("build/tls/server.key")},
       1,
       "cannot load the TLS certificate"},
      {"bad seed",
       {"--cert", source_path("build/tls/server.pem"), "--key", source_path("build/tls/server.key"),
        "--data", temp_store_path(), "--seed", bad_seed},
       1,
       "\"people\" must be a non-empty list"},
      {"missing seed",
       {"--cert", source_path("build/tls/server.pem"), "--key", source_path("build/tls/server.key"),
        "--data", temp_store_path(), "--seed", "/nonexistent/seed.json"},
       1,
       "--seed: cannot read"},
      {"store not a database", with_tls({"--data", not_pem}), 1, "is not a Quorlan store"},
      {"long code ttl", with_tls({"--code-ttl", "3601"}), 2,
       "--code-ttl needs a whole number from 1 to 3600"},
      {"bad log", with_tls({"--log", "/nonexistent/dir/log"}), 1, "--log: cannot open log file"},
      {"bad release dir", with_tls({"--release-dir", "/nonexistent/releases"}), 1,
       "is not a folder"},
      {"bad update path", with_tls({"--update-path", "a/b"}), 2, "--update-path"},
      {"missing holiday data", with_tls({"--holidays", "/nonexistent/holidays.json"}), 1,
       "--holidays: "},
      {"holiday data not a file of holidays", with_tls({"--holidays", not_pem}), 1, "--holidays: "},
      {"mail server not SMTP",
       with_tls({"--smtp-url", "ftp://mail.example.org", "--smtp-from", "a@b.test"}), 2,
       "must start with smtp:// or smtps://"},
  };
  for (const auto& c : cases) {
    // If a case starts a working service by mistake, run_service stops it, and the exit code then
    // fails the check instead of the test hanging.
    auto run = run_service(c.args);
    EXPECT_EQ(run.exit_code, c.exit_code) << c.name << ": " << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.name << ": " << run.err;
  }
}

// Installed as PREFIX/bin/quorlan-service, the service reads the holiday data
// at PREFIX/share/quorlan-service/holidays.json, and says so when it is missing.
TEST(Cli, AnInstalledServiceFindsTheHolidayDataBesideIt) {
  namespace fs = std::filesystem;
  // Normalized because the path is compared as text with the one in the service's message, and
  // joining onto the temp folder can leave a double slash.
  const fs::path prefix =
      fs::path(::testing::TempDir() + "/prefix-" + std::to_string(getpid())).lexically_normal();
  fs::remove_all(prefix);
  fs::create_directories(prefix / "bin");
  fs::copy_file(QUORLAN_SERVICE_EXE, prefix / "bin/quorlan-service");
  const std::string exe = (prefix / "bin/quorlan-service").string();
  const fs::path data = prefix / "share/quorlan-service/holidays.json";

  // Has to run before the data file is written. Missing data at the default place is only reported
  // and the service still starts, whereas a missing file named with --holidays is a start-up
  // failure.
  auto missing = run_service(with_tls({"--port", "0"}), exe);
  EXPECT_EQ(missing.exit_code, 0) << missing.err;
  EXPECT_NE(missing.err.find("no holiday data at " + data.string() + ": no holidays are imported"),
            std::string::npos)
      << missing.err;

  fs::create_directories(data.parent_path());
  std::ofstream(data) << R"({"format": "quorlan-holidays", "version": 1, "source": "test",
    "years": [2031], "countries": [{"code": "DE", "name": "Germany", "subdivisions": [],
    "holidays": [["2031-01-01", "New Year's Day", "public"]]}]})";
  // Kept in a variable because the store path is needed after the run. run_service takes its own
  // copy, so the executable it puts in front does not shift the indexes here.
  auto args = with_tls({"--port", "0"});
  auto found = run_service(args, exe);
  EXPECT_EQ(found.exit_code, 0) << found.err;
  EXPECT_EQ(found.err.find("no holiday data"), std::string::npos) << found.err;
  auto store = Store::open(args[5]);  // --data
  ASSERT_TRUE(store.ok()) << store.error().message;
  // 2031 is the only year in the file above, so finding just that year shows that this file was
  // imported.
  EXPECT_EQ((*store)->holiday_years().value(), std::vector<int>{2031});
  fs::remove_all(prefix);
}

class CliPortTest : public ServiceTest {};

TEST_F(CliPortTest, PortInUseIsAStartUpFailure) {
  start();
  // Asks for the port that the fixture's service is already listening on.
  auto run = run_service(with_tls({"--port", std::to_string(service_->port())}));
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("port in use"), std::string::npos) << run.err;
  EXPECT_EQ(get("/health").status, 200);  // the first service keeps its port
}

TEST(Options, ValuesDefaultsAndRepeatedOrigins) {
  // Mixes "--flag=value" with "--flag value", since the parser has to take both forms.
  auto o = parse_options({"--cert=c.pem", "--key", "k.pem", "--port", "8443", "--allow-origin",
                          "https://a.test", "--allow-origin=https://b.test", "--session-ttl", "60",
                          "--test-hooks", "--public-origin", "https://svc.test/", "--dev"});
  ASSERT_TRUE(o.ok()) << o.error().message;
  EXPECT_EQ(o->cert, "c.pem");
  EXPECT_EQ(o->port, 8443);
  EXPECT_EQ(o->session_ttl, std::chrono::seconds(60));
  // Not given above, so this is the default.
  EXPECT_EQ(o->access_ttl, std::chrono::seconds(900));
  EXPECT_EQ(o->update_path, "updates");
  EXPECT_TRUE(o->test_hooks);
  // The trailing slash is dropped.
  EXPECT_EQ(o->public_origin, "https://svc.test");
  // One built-in origin, two from --allow-origin and so four from --dev. The given origins keep
  // the end of the list even though --dev comes last on the line.
  ASSERT_EQ(o->allow_origins.size(), 7u);
  EXPECT_EQ(o->allow_origins[0], "quorlan://app");
  EXPECT_EQ(o->allow_origins[6], "https://b.test");
  // Help has to parse without --cert and --key, which are otherwise required.
  EXPECT_TRUE(parse_options({"--help"})->help);
  // A switch takes no value, so "=yes" is refused rather than ignored.
  EXPECT_FALSE(parse_options({"--cert", "c", "--key", "k", "--test-hooks=yes"}).ok());
  // The page's dev origins only with --dev.
  EXPECT_EQ(parse_options({"--cert", "c", "--key", "k"})->allow_origins,
            std::vector<std::string>{"quorlan://app"});

  Options bound;
  bound.bind = "0.0.0.0";
  bound.port = 7443;
  EXPECT_EQ(default_public_origin(bound), "https://127.0.0.1:7443");
}

}  // namespace
}  // namespace quorlan::service::testing

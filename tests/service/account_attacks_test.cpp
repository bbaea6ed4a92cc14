// Attacks on the accounts of a service on the internet, each answered: codes
// sprayed at one account, guesses spread over many codes, the tokens of a
// removed person, team pages and avatars without a session, a store others can
// read, a lost refresh answer and a stolen refresh token, admin commands at
// once, and sign-in calls posted by forms on other sites.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <openssl/evp.h>

#include "admin.h"
#include "harness.h"
#include "store.h"
#include "team_document.h"

extern char** environ;

namespace quorlan::service::testing {
namespace account_attacks {

using namespace std::chrono_literals;

// A six-digit code that is none of `live`.
std::string wrong_code(int n, const std::vector<std::string>& live) {
  for (;; ++n) {
    std::string s = std::to_string(n % 1000000);
    s = std::string(6 - s.size(), '0') + s;
    if (std::find(live.begin(), live.end(), s) == live.end()) return s;
  }
}

class AccountAttackTest : public ServiceTest {};

TEST_F(AccountAttackTest, SixCodesAskedForOneAccountLeaveOnlyTheLastAlive) {
  start();
  std::vector<std::string> codes;
  for (int i = 0; i < 6; ++i) codes.push_back(service_->auth().issue_code(2).value().code);
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(post(kVerify, code_body(codes[i])).status, 400) << "code " << i + 1 << " of 6";
  EXPECT_EQ(get(kMe, sign_in(codes[5])["access_token"]).json["id"], 2);
}

TEST_F(AccountAttackTest, ACodeDiesAfterAThousandFailedVerificationsAnywhereSinceItWasIssued) {
  Options o = base_options();
  o.max_failed_codes = 0;  // the per-address throttle would stop a single test client first
  start(o);
  auto early = service_->auth().issue_code(2).value().code;
  auto victim = service_->auth().issue_code(3).value().code;
  std::vector<std::string> live = {early, victim, "123456"};
  for (int i = 0; i < 999; ++i)
    ASSERT_FALSE(
        service_->auth().verify_code(wrong_code(i, live), "10.0.0." + std::to_string(i % 250)));
  // 999 failures: still alive.
  EXPECT_EQ(post(kVerify, code_body(early)).status, 200);
  ASSERT_FALSE(service_->auth().verify_code(wrong_code(5000, live), "10.0.1.1"));
  // The thousandth failure since it was issued killed it...
  EXPECT_EQ(post(kVerify, code_body(victim)).status, 400);
  // ...while a code issued after those failures has its whole budget.
  auto fresh = service_->auth().issue_code(3).value().code;
  EXPECT_EQ(post(kVerify, code_body(fresh)).status, 200);
}

TEST_F(AccountAttackTest, ARemovedPersonLosesEverySecretAtOnceAndANewHireGetsAFreshId) {
  Options o = base_options();
  start(o);
  const AccountId removed = 14;  // the highest id of the seed
  const std::string email = "tomas.ruiz@quorlan.test";
  Json tokens = sign_in(service_->auth().issue_code(removed).value().code);
  std::string cookie = browser_sign_in(removed);
  auto live_code = service_->auth().issue_code(removed).value().code;
  auto link = service_->web().issue_link(removed, "/dashboard").value();
  ASSERT_EQ(get(kMe, tokens["access_token"]).status, 200);

  auto removal = admin(o.data, {"remove-person", email});
  ASSERT_EQ(removal.status, 0) << removal.err;
  auto hire = admin(o.data, {"add-person", "--email", "new.hire@quorlan.test", "--name", "New Hire",
                             "--zone", "Europe/Madrid"});
  ASSERT_EQ(hire.status, 0) << hire.err;
  EXPECT_EQ(hire.out, "added new.hire@quorlan.test (account 15)\n");

  EXPECT_EQ(get(kMe, tokens["access_token"]).status, 401);
  EXPECT_EQ(post(kRefresh, refresh_body(tokens["refresh_token"])).status, 401);
  EXPECT_EQ(post(kVerify, code_body(live_code)).status, 400);
  EXPECT_EQ(get_page("/dashboard", cookie).status, 303);
  EXPECT_EQ(
      post("/sign-in/link", "token=" + link.token, "", {}, "application/x-www-form-urlencoded")
          .status,
      400);
  // The same address added again is a new account too.
  ASSERT_EQ(admin(o.data, {"add-person", "--email", email, "--name", "Tomás Ruiz", "--zone",
                           "Europe/Madrid"})
                .out,
            "added " + email + " (account 16)\n");
  EXPECT_EQ(get(kMe, tokens["access_token"]).status, 401);
}

TEST_F(AccountAttackTest, ImportKeepsTheAccountsOfPeopleMatchedByEmailAndNeverReusesAnId) {
  Options o = base_options();
  start(o);
  Json tokens = sign_in(service_->auth().issue_code(2).value().code);  // Arjun
  ASSERT_EQ(admin(o.data, {"remove-person", "tomas.ruiz@quorlan.test"}).status, 0);
  // A document that numbers people differently: Arjun as 7, a newcomer as 14.
  auto exported = admin(o.data, {"export"});
  ASSERT_EQ(exported.status, 0) << exported.err;
  Json doc = Json::parse(exported.out);
  for (auto& p : doc["people"]) {
    if (p["key"] == "arjun") p["account_id"] = 7;
    if (p["key"] == "emily") p.erase("account_id");
  }
  doc["people"].push_back({{"key", "zoe"},
                           {"account_id", 14},
                           {"email", "zoe@quorlan.test"},
                           {"display_name", "Zoe"},
                           {"timezone", "UTC"}});
  std::string file = ::testing::TempDir() + "/import-" + std::to_string(getpid()) + ".json";
  std::ofstream(file) << doc.dump();
  auto run = admin(o.data, {"import", file});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("arjun.mehta@quorlan.test keeps account 2"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("zoe@quorlan.test gets account 15"), std::string::npos) << run.out;
  EXPECT_EQ(get(kMe, tokens["access_token"]).json["email"], "arjun.mehta@quorlan.test");
}

TEST_F(AccountAttackTest, PagesAndAvatarsWithoutASessionShowNoTeamDataAndTreatAllNamesAlike) {
  Options o = base_options();
  o.demo = false;
  start(o);
  const std::string names[] = {"Maya Okafor", "Arjun Mehta", "Quorlan Core", "Field Ops",
                               "Europe/London"};
  for (const char* path :
       {"/dashboard", "/dashboard/101/daylight-savings-time",
        "/dashboard/nope/daylight-savings-time",
        "/dashboard/101/daylight-savings-time?timezone=Asia%2FTokyo", "/device-approval"}) {
    SCOPED_TRACE(path);
    auto page = get(path);
    EXPECT_EQ(page.status, 303);
    EXPECT_EQ(page.header("Location").rfind("/sign-in?next=", 0), 0u) << page.header("Location");
    for (const auto& name : names) EXPECT_EQ(page.body.find(name), std::string::npos) << name;
  }
  // Without the seal the team's records hand out, a member's picture and a
  // stranger's get the same answer.
  auto member = get("/avatars/maya.svg");
  for (const char* other :
       {"/avatars/nobody.svg", "/avatars/0123456789abcdef0123456789abcdef/maya.svg",
        "/avatars/0123456789abcdef0123456789abcdef/nobody.svg"}) {
    auto stranger = get(other);
    EXPECT_EQ(stranger.status, member.status) << other;
    EXPECT_EQ(stranger.body, member.body) << other;
  }
  EXPECT_EQ(member.status, 404);

  // Signed in, a person sees their own workspaces only.
  auto maya = get_page("/dashboard", browser_sign_in(1));
  EXPECT_NE(maya.body.find("Quorlan Core"), std::string::npos);
  EXPECT_EQ(maya.body.find("Field Ops"), std::string::npos);
  auto arjun = get_page("/dashboard", browser_sign_in(2));
  EXPECT_NE(arjun.body.find("Field Ops"), std::string::npos);
}

std::string sha256_hex(const std::string& text) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), md, &len, EVP_sha256(), nullptr);
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) (out += kHex[md[i] >> 4]) += kHex[md[i] & 15];
  return out;
}

mode_t mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

TEST(StoreFiles, OnlyTheOwnerReadsTheStoreWhateverTheUmaskAndCodesAreKeyedDigests) {
  std::string folder = ::testing::TempDir() + "/private-store-" + std::to_string(getpid());
  std::filesystem::remove_all(folder);
  std::string path = folder + "/quorlan.db";
  mode_t old_umask = ::umask(022);
  std::string code;
  {
    auto store = Store::open(path);
    ASSERT_TRUE(store) << store.error().message;
    ASSERT_TRUE((*store)->import_team(embedded_seed()));
    code = issue_code_in(**store, 1, test_start(), 10min, 100).value().code;
    std::string digest = (*store)->locked([](sql::Database& db) {
      auto row = db.prepare("SELECT hex(digest) FROM approval_codes");
      EXPECT_TRUE(row && *row->step());
      return row->text(0);
    });
    // The digest is no plain hash of six digits: without the server key the
    // code cannot be found by trying all million.
    EXPECT_NE(digest.size(), 0u);
    EXPECT_NE(digest, sha256_hex(code));
    EXPECT_EQ(mode_of(folder), 0700u);
    for (const char* suffix : {"", "-wal", "-shm", ".key"})
      EXPECT_EQ(mode_of(path + suffix), 0600u) << suffix;
  }
  // A store left readable by an older version is narrowed at the next start.
  ::chmod(folder.c_str(), 0755);
  for (const char* suffix : {"", "-wal", "-shm", ".key"}) ::chmod((path + suffix).c_str(), 0644);
  auto store = Store::open(path);
  ::umask(old_umask);
  ASSERT_TRUE(store) << store.error().message;
  EXPECT_EQ(mode_of(folder), 0700u);
  for (const char* suffix : {"", "-wal", "-shm", ".key"})
    EXPECT_EQ(mode_of(path + suffix), 0600u) << suffix;
  std::string said;
  for (const auto& line : (*store)->narrowed()) said += line + "\n";
  EXPECT_NE(said.find("narrowed " + folder + " from 0755 to 0700"), std::string::npos) << said;
  EXPECT_NE(said.find("narrowed " + path + ".key from 0644 to 0600"), std::string::npos) << said;
  std::filesystem::remove_all(folder);
}

TEST_F(AccountAttackTest, ARefreshRetriedWithinTheGraceGetsTheSamePairAndLaterEndsTheSignIn) {
  start();
  Json tokens = sign_in();
  std::string first = tokens["refresh_token"];
  auto a = post(kRefresh, refresh_body(first));
  ASSERT_EQ(a.status, 200);
  clock_.advance(59s);
  // The answer was lost: the same token again gets the same pair.
  auto retry = post(kRefresh, refresh_body(first));
  ASSERT_EQ(retry.status, 200) << retry.body;
  EXPECT_EQ(retry.json["access"], a.json["access"]);
  EXPECT_EQ(retry.json["refresh"], a.json["refresh"]);
  EXPECT_EQ(get(kMe, a.json["access"]).status, 200);

  // The new token rotates on; its predecessor, replayed after the grace by
  // whoever copied it, ends the whole sign-in.
  auto b = post(kRefresh, refresh_body(a.json["refresh"]));
  ASSERT_EQ(b.status, 200);
  clock_.advance(61s);
  EXPECT_EQ(post(kRefresh, refresh_body(a.json["refresh"])).status, 401);
  EXPECT_EQ(get(kMe, b.json["access"]).status, 401);
  EXPECT_EQ(post(kRefresh, refresh_body(b.json["refresh"])).status, 401);

  // A token two rotations old ends the sign-in at once, grace or not.
  Json other = sign_in();
  auto c1 = post(kRefresh, refresh_body(other["refresh_token"]));
  auto c2 = post(kRefresh, refresh_body(c1.json["refresh"]));
  ASSERT_EQ(c2.status, 200);
  EXPECT_EQ(post(kRefresh, refresh_body(other["refresh_token"])).status, 401);
  EXPECT_EQ(get(kMe, c2.json["access"]).status, 401);
}

// The service executable's admin command as a process of its own.
pid_t spawn_admin(const std::string& data, std::vector<std::string> args) {
  args.insert(args.begin(), {QUORLAN_SERVICE_EXE, "admin", "--data", data});
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  return pid;
}

// The running service's connection keeps its hold on the store while admin
// commands open and close it: the last of them to end would otherwise remove
// the write-ahead log the service still writes to, and its writes would be lost.
TEST(StoreInUse, AdminCommandsEndingLeaveTheServiceItsWriteAheadLog) {
  const std::string path = temp_store_path();
  auto store = Store::open(path);
  ASSERT_TRUE(store.ok()) << store.error().message;
  auto ended = [&](std::vector<std::string> args) {
    int status = -1;
    pid_t pid = spawn_admin(path, std::move(args));
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  };
  ASSERT_TRUE(
      ended({"add-person", "--email", "ana@quorlan.test", "--name", "Ana", "--zone", "UTC"}));
  ASSERT_TRUE(ended({"add-workspace", "from-admin", "--name", "From admin"}));
  EXPECT_TRUE(std::filesystem::exists(path + "-wal")) << "an admin command removed the log";
  ASSERT_TRUE((*store)
                  ->update_team([](Json& team, const std::function<std::int64_t()>&) {
                    TeamDocument(team).add_workspace("from-service", "From the service");
                    return Status();
                  })
                  .ok());
  std::string out = ::testing::TempDir() + "/workspaces-" + std::to_string(getpid());
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> args = {QUORLAN_SERVICE_EXE, "admin", "--data", path, "workspaces"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = -1;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  std::ifstream in(out);
  std::stringstream listed;
  listed << in.rdbuf();
  std::remove(out.c_str());
  EXPECT_NE(listed.str().find("from-admin"), std::string::npos) << listed.str();
  EXPECT_NE(listed.str().find("from-service"), std::string::npos)
      << "the service's write after the admin commands was lost:\n"
      << listed.str();
}

TEST_F(AccountAttackTest, AdminCommandsRunAtOnceAllLand) {
  Options o = base_options();
  start(o);
  std::vector<pid_t> running;
  for (int i = 0; i < 6; ++i) {
    std::string email = "parallel" + std::to_string(i) + "@quorlan.test";
    running.push_back(spawn_admin(o.data, {"add-person", "--email", email, "--name",
                                           "Parallel " + std::to_string(i), "--zone", "UTC"}));
    running.push_back(spawn_admin(o.data, {"add-workspace", "parallel-" + std::to_string(i),
                                           "--name", "Parallel " + std::to_string(i)}));
  }
  for (pid_t pid : running) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
  }
  auto exported = admin(o.data, {"export"});
  ASSERT_EQ(exported.status, 0) << exported.err;
  Json doc = Json::parse(exported.out);
  std::set<AccountId> ids;
  for (int i = 0; i < 6; ++i) {
    std::string email = "parallel" + std::to_string(i) + "@quorlan.test";
    bool found = false;
    for (const auto& p : doc["people"])
      if (p.value("email", "") == email) {
        found = true;
        ids.insert(p["account_id"].get<AccountId>());
      }
    EXPECT_TRUE(found) << email << " was lost";
    bool workspace = false;
    for (const auto& w : doc["workspaces"])
      workspace |= w["workspace_id"] == "parallel-" + std::to_string(i);
    EXPECT_TRUE(workspace) << "workspace parallel-" << i << " was lost";
  }
  EXPECT_EQ(ids.size(), 6u) << "two people got the same account";
}

TEST_F(AccountAttackTest, SignInCallsTakeOnlyJsonSoNoCrossSiteFormReachesThem) {
  start();
  Json tokens = sign_in();
  for (const char* path : {kVerify, kRefresh}) {
    for (const char* type :
         {"text/plain", "application/x-www-form-urlencoded", "application/jsonx", "text/json"}) {
      auto r = post(path, R"({"approval_code":"123456","refresh":"x"})", "", {}, type);
      EXPECT_EQ(r.status, 415) << path << " " << type;
    }
  }
  EXPECT_EQ(post(kVerify, code_body("123456"), "", {}, "application/json; charset=utf-8").status,
            200);
  EXPECT_EQ(
      post(kRefresh, refresh_body(tokens["refresh_token"]), "", {}, "Application/JSON").status,
      200);
}

}  // namespace account_attacks
}  // namespace quorlan::service::testing

// The store under the service: restarts and SIGKILL lose nothing committed,
// newer schemas are refused, the admin command works on the live store, and
// mailed sign-in answers every address alike.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "admin.h"
#include "harness.h"
#include "store.h"

namespace quorlan::service::testing {
namespace {

class StoreTest : public ServiceTest {};

TEST_F(StoreTest, RestartKeepsTeamSessionsAndCodes) {
  Options o = base_options();
  start(o);
  Json tokens = sign_in();
  auto code = service_->auth().issue_code(3).value();
  service_->stop();
  service_.reset();

  start(o);  // the same file; the store is not empty, so the seed is not loaded again
  EXPECT_EQ(get("/api/users/me/", tokens["access_token"]).json["id"], 1);
  EXPECT_EQ(
      post("/api/auth/token/refresh/", Json{{"refresh", tokens["refresh_token"]}}.dump()).status,
      200);
  EXPECT_EQ(sign_in(code.code)["token_type"], "Bearer");
}

TEST(Store, NewerSchemaIsRefusedWithAClearMessage) {
  std::string path = temp_store_path();
  {
    auto store = Store::open(path);
    ASSERT_TRUE(store.ok());
    ASSERT_TRUE(
        (*store)->locked([](sql::Database& db) { return db.exec("PRAGMA user_version=99"); }));
  }
  auto again = Store::open(path);
  ASSERT_FALSE(again.ok());
  EXPECT_NE(again.error().message.find("written by a newer quorlan-service (schema version 99"),
            std::string::npos)
      << again.error().message;
}

TEST(Store, SigkillMidWriteLeavesAStoreThatOpensWithTheLastCommit) {
  std::string path = temp_store_path();
  std::string seed(embedded_seed());
  {
    auto store = Store::open(path);
    ASSERT_TRUE(store.ok());
    ASSERT_TRUE((*store)->import_team(seed));
  }
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  if (child == 0) {
    // Rewrites the whole team over and over until killed.
    auto store = Store::open(path);
    if (!store) _exit(3);
    for (int i = 0;; ++i) {
      if (!(*store)->import_team(seed)) _exit(4);
      if (i == 20) (void)!write(ready[1], "x", 1);
    }
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  close(ready[0]);
  close(ready[1]);

  auto store = Store::open(path);
  ASSERT_TRUE(store.ok()) << store.error().message;
  auto check = (*store)->locked([](sql::Database& db) -> std::string {
    auto stmt = db.prepare("PRAGMA integrity_check");
    return stmt && stmt->step().ok() ? stmt->text(0) : "failed";
  });
  EXPECT_EQ(check, "ok");
  auto team = (*store)->team();
  ASSERT_TRUE(team.ok()) << team.error().message;
  EXPECT_EQ((*team)->people().size(), Team::parse(seed)->people().size());
}

struct AdminRun {
  int status;
  std::string out, err;
};

AdminRun admin(const std::string& data, std::vector<std::string> args) {
  args.insert(args.begin(), {"--data", data});
  std::ostringstream out, err;
  int status = run_admin(args, out, err);
  return {status, out.str(), err.str()};
}

TEST_F(StoreTest, AdminErrorsExitTwoAndWriteNothing) {
  Options o = base_options();
  start(o);
  std::string before = admin(o.data, {"export"}).out;
  std::string bad_seed = ::testing::TempDir() + "/admin-bad-seed.json";
  std::ofstream(bad_seed)
      << R"({"people": [{"key": "a", "account_id": 1, "timezone": "Nowhere/X"}]})";
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"add-person", "--email", "z@x.test", "--name", "Z", "--zone", "Mars/Base"},
       "--zone: unknown zone \"Mars/Base\""},
      {{"add-person", "--email", "z@x.test", "--name", "Z", "--zone", "UTC", "--join-date",
        "2024-02-30"},
       "--join-date: \"2024-02-30\" is not a date"},
      {{"add-person", "--email", "MAYA.OKAFOR@QUORLAN.TEST", "--name", "Z", "--zone", "UTC"},
       "\"MAYA.OKAFOR@QUORLAN.TEST\" is already a person's email"},
      {{"add-person", "--name", "Z", "--zone", "UTC"}, "--email is required"},
      {{"issue-code", "nobody@x.test"}, "unknown person: email \"nobody@x.test\""},
      {{"remove-person", "nobody@x.test"}, "unknown person: email \"nobody@x.test\""},
      {{"import", bad_seed}, "must be a zone of the time-zone database"},
      {{"frobnicate"}, "unknown command \"frobnicate\""},
  };
  for (const auto& c : cases) {
    auto run = admin(o.data, c.args);
    EXPECT_EQ(run.status, 2) << c.args[0] << ": " << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.args[0] << ": " << run.err;
  }
  EXPECT_EQ(admin(o.data, {"export"}).out, before);
}

TEST_F(StoreTest, AdminChangesReachTheRunningServiceAtOnce) {
  Options o = base_options();
  start(o);
  std::string email = Team::parse(embedded_seed())->people()[0].email;
  auto added = admin(o.data, {"add-person", "--email", "new@x.test", "--name", "New Person",
                              "--zone", "Europe/Berlin", "--country", "Germany"});
  ASSERT_EQ(added.status, 0) << added.err;
  auto people = admin(o.data, {"people"});
  EXPECT_EQ(people.out.rfind("EMAIL", 0), 0u);
  EXPECT_NE(people.out.find("new@x.test"), std::string::npos);
  // Columns line up: every row has NAME where the header has it.
  size_t name_at = people.out.find("NAME");
  std::istringstream lines(people.out);
  for (std::string line; std::getline(lines, line);) EXPECT_NE(line[name_at - 1], 'x') << line;

  auto code = admin(o.data, {"issue-code", "new@x.test"});
  ASSERT_EQ(code.status, 0) << code.err;
  std::string six = code.out.substr(0, 6);
  Json tokens = sign_in(six);
  EXPECT_EQ(get("/api/users/me/", tokens["access_token"]).json["email"], "new@x.test");
  EXPECT_EQ(admin(o.data, {"remove-person", "new@x.test"}).status, 0);
  EXPECT_EQ(get("/api/users/me/", tokens["access_token"]).status, 401);
  (void)email;
}

class FakeMailer : public Mailer {
 public:
  Status send_code(const std::string& to, const std::string& code) override {
    std::lock_guard lock(mutex);
    sent.emplace_back(to, code);
    return {};
  }
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> sent;
};

TEST_F(StoreTest, MailedCodesSignInAndUnknownAddressesGetTheSameAnswer) {
  auto mailer = std::make_shared<FakeMailer>();
  mailer_ = mailer;
  Options o = base_options();
  o.demo = false;
  start(o);
  std::string email = Team::parse(embedded_seed())->people()[0].email;
  auto page = get("/device-approval");
  EXPECT_NE(page.body.find("type=\"email\""), std::string::npos);
  EXPECT_EQ(page.body.find(email), std::string::npos);  // no list of accounts

  auto form = [&](const std::string& address) {
    return post("/device-approval", "email=" + address, "", {},
                "application/x-www-form-urlencoded");
  };
  auto known = form(email);
  auto unknown = form("nobody@x.test");
  EXPECT_EQ(known.status, 200);
  EXPECT_EQ(unknown.status, 200);
  auto without = [](std::string body, const std::string& address) {
    body.replace(body.find(address), address.size(), "ADDRESS");
    return body;
  };
  EXPECT_EQ(without(known.body, email), without(unknown.body, "nobody@x.test"));
  ASSERT_EQ(mailer->sent.size(), 1u);
  EXPECT_EQ(mailer->sent[0].first, email);
  EXPECT_EQ(sign_in(mailer->sent[0].second)["token_type"], "Bearer");
  // Codes are shown only with --demo.
  EXPECT_EQ(known.body.find(mailer->sent[0].second), std::string::npos);
}

}  // namespace
}  // namespace quorlan::service::testing

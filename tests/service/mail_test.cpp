// Sign-in mail over SMTP against a local sink (aiosmtpd): what arrives, over
// which kind of connection, the refusal to send without TLS unless allowed,
// and the errors for servers that cannot or will not take the mail.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <regex>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "mail.h"

// Runs SmtpMailer, and then the service executable, against a Python SMTP sink and compares what
// they report with what the sink received. Sink and ServiceProcess spawn a child, read its port
// from its stdout in the constructor and stop it in the destructor, so a test builds the sink
// first and puts its port into the settings of the mailer or the service. Accepted mails come back
// as JSON lines and are taken in order of arrival. Scratch files carry the process id in their
// names and are reused by later cases.
extern char** environ;

namespace quorlan::service {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

std::string source_path(const std::string& relative) {
  return std::string(QUORLAN_SOURCE_DIR) + "/" + relative;
}

const std::string kFrom = "noreply@quorlan.test";
const std::string kTo = "maya.okafor@quorlan.test";
const std::string kPassword = "s3cret-Pa55";
// Holds = and an encoded slash, which a mail encoding could rewrite (quoted-printable turns = into
// =3D), so finding it unchanged shows that the link still works.
const std::string kLink =
    "https://quorlan.test/sign-in/link?token=Zm9v-YmFy_&next=%2Fdevice-approval";

// The sink as a child process: its stdout is read line by line, closing its
// stdin ends it.
class Sink {
 public:
  // Returns once the sink has announced its port; throws if a pipe, the spawn or the announcement
  // fails. in[] leads to the child's stdin, out[] comes from its stdout, and stderr stays shared
  // with the test.
  explicit Sink(std::vector<std::string> args) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // The child must drop its copy of the write end: while it held one, closing stdin_ in the test
    // would not give it an end of file.
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    args.insert(args.begin(), {"/usr/bin/python3", source_path("tests/service/smtp_sink.py")});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    // With this end still open here, a sink that died would not show as end of file, and read_line
    // would wait out its deadline.
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    if (rc != 0) throw std::runtime_error("cannot start the SMTP sink");
    auto line = read_line(60s);
    if (!line || line->rfind("listening ", 0) != 0)
      throw std::runtime_error("the SMTP sink did not start: " + line.value_or("(no output)"));
    // "listening " is 10 characters long, so "listening 40123" gives port 40123.
    port_ = std::stoi(line->substr(10));
  }
  ~Sink() {
    close(stdin_);
    int status = 0;
    // Waits up to 3000 times 10 ms, about 30 s. A waitpid that succeeds also reaps the child, so
    // the call after the loop returns -1 and the kill is skipped; 0 there means the sink still
    // runs.
    for (int i = 0; i < 3000 && waitpid(pid_, &status, WNOHANG) == 0; ++i) usleep(10000);
    if (waitpid(pid_, &status, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    close(stdout_);
  }
  int port() const { return port_; }

  // The next message the sink accepted, or nothing within the deadline.
  std::optional<Json> next_message(std::chrono::milliseconds deadline = 60s) {
    auto line = read_line(deadline);
    if (!line) return std::nullopt;
    return Json::parse(*line);
  }

 private:
  // Takes one line out of buffer_, reading from the pipe until there is one. Bytes behind the line
  // break stay for the next call: a read of "A\nB\n" gives A now and B later without touching the
  // pipe. Nothing is returned at the deadline or at end of file.
  std::optional<std::string> read_line(std::chrono::milliseconds deadline) {
    auto end = std::chrono::steady_clock::now() + deadline;
    while (true) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      // Computed anew each round, so several partial reads share one deadline. The check also
      // keeps a negative timeout, which means forever, away from poll.
      if (left <= 0ms) return std::nullopt;
      pollfd p{stdout_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      ssize_t n = read(stdout_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

  pid_t pid_ = 0;
  int stdin_ = -1, stdout_ = -1, port_ = 0;
  std::string buffer_;
};

std::vector<std::string> tls_args(const std::string& mode) {
  return {"--tls",  mode,
          "--cert", source_path("build/tls/server.pem"),
          "--key",  source_path("build/tls/server.key")};
}

// Each call overwrites the same file, so a mailer must be created before the next call. The
// temporary stream closes at the end of its statement, so the text is written before the path is
// returned.
std::string credentials_file(const std::string& contents) {
  std::string path = ::testing::TempDir() + "/smtp-credentials-" + std::to_string(getpid());
  std::ofstream(path) << contents;
  return path;
}

// allow_plain and the credentials keep their defaults; the failure cases rely on that default
// refusing a plain connection. ca_file is what the sink's certificate is checked against.
SmtpConfig config_for(const std::string& scheme, int port) {
  SmtpConfig c;
  c.url = scheme + "://127.0.0.1:" + std::to_string(port);
  c.from = kFrom;
  c.ca_file = source_path("build/tls/ca.pem");
  c.connect_timeout = 20s;
  c.timeout = 60s;
  return c;
}

std::unique_ptr<SmtpMailer> make_mailer(SmtpConfig config) {
  auto mailer = SmtpMailer::create(std::move(config));
  if (!mailer) ADD_FAILURE() << mailer.error().message;
  return mailer ? std::move(*mailer) : nullptr;
}

// A port on which nothing listens.
int closed_port() {
  // The port is left at 0, so the kernel picks a free one and getsockname reads it back. Closing
  // the socket gives it up again, and a connect to it is then refused.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

TEST(SmtpMailer, DeliversTheLinkOverTlsAndPlainOnlyWhenAllowed) {
  struct Case {
    const char* name;
    std::string mode;  // the sink's --tls
    std::string scheme;
    bool with_credentials;
    bool allow_plain = false;
  };
  // The row with STARTTLS offered and plain allowed still expects TLS: permission to send in plain
  // must not stop the upgrade.
  const Case cases[] = {
      {"plain relay allowed", "none", "smtp", false, true},
      {"STARTTLS offered", "starttls", "smtp", false},
      {"STARTTLS and login", "starttls", "smtp", true},
      {"STARTTLS offered, plain allowed", "starttls", "smtp", false, true},
      {"smtps", "implicit", "smtps", false},
      {"smtps and login", "implicit", "smtps", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto args = tls_args(c.mode);
    // The sink gets the pair on its command line, the mailer from a file whose closing line break
    // must not become part of the password.
    if (c.with_credentials) args.insert(args.end(), {"--auth", "quorlan:" + kPassword});
    Sink sink(args);
    auto config = config_for(c.scheme, sink.port());
    if (c.with_credentials)
      config.credentials_file = credentials_file("quorlan:" + kPassword + "\n");
    config.allow_plain = c.allow_plain;
    auto mailer = make_mailer(config);
    ASSERT_TRUE(mailer);

    auto sent = mailer->send_sign_in_link(kTo, kLink);
    ASSERT_TRUE(sent) << sent.error().message;
    auto mail = sink.next_message();
    ASSERT_TRUE(mail) << "the sink received nothing";
    EXPECT_EQ((*mail)["mail_from"], kFrom);
    EXPECT_EQ((*mail)["rcpt_tos"], Json::array({kTo}));
    EXPECT_EQ((*mail)["tls"], c.mode != "none");
    EXPECT_EQ((*mail)["user"], c.with_credentials ? Json("quorlan") : Json());
    std::string data = (*mail)["data"];
    EXPECT_NE(data.find("From: Quorlan <" + kFrom + ">\r\n"), std::string::npos) << data;
    EXPECT_NE(data.find("To: " + kTo + "\r\n"), std::string::npos) << data;
    EXPECT_NE(data.find("Subject: Sign in to Quorlan\r\n"), std::string::npos) << data;
    // The breaks on both sides require the link to have a line of its own, neither folded nor
    // joined to other text.
    EXPECT_NE(data.find("\r\n" + kLink + "\r\n"), std::string::npos) << data;
  }
}

TEST(SmtpMailer, FailuresNameTheServerAndNeverThePassword) {
  struct Case {
    const char* name;
    std::vector<std::string> sink_args;  // no sink when empty
    std::string scheme;
    std::string credentials;
    std::string expected;  // part of the message
  };
  const std::string login = "quorlan:" + kPassword + "\n";
  const Case cases[] = {
      {"nothing listens", {}, "smtp", "", "Couldn't connect"},
      {"no STARTTLS and plain not allowed",
       {"--tls", "none"},
       "smtp",
       "",
       "--smtp-insecure allows a plain local relay"},
      {"credentials but no STARTTLS",
       {"--tls", "none"},
       "smtp",
       login,
       "credentials are only sent over TLS"},
      {"wrong password", {"--auth", "quorlan:other"}, "smtp", login, "Login denied"},
      {"recipient refused", {"--reject-rcpt"}, "smtp", "", "550"},
      {"smtps against a plain server", {"--tls", "none"}, "smtps", "", "SSL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Sink> sink;
    int port = closed_port();
    if (!c.sink_args.empty()) {
      auto args = c.sink_args;
      // These rows need STARTTLS so that the mailer gets past its TLS rule and reaches the login
      // or the recipient. Just the first argument is looked at, so a new row must put its option
      // there.
      if (args[0] == "--auth" || args[0] == "--reject-rcpt") {
        auto tls = tls_args("starttls");
        args.insert(args.end(), tls.begin(), tls.end());
      }
      sink = std::make_unique<Sink>(args);
      port = sink->port();
    }
    auto config = config_for(c.scheme, port);
    if (!c.credentials.empty()) config.credentials_file = credentials_file(c.credentials);
    auto mailer = make_mailer(config);
    // create succeeds even where nothing listens; connection errors belong to the send.
    ASSERT_TRUE(mailer);

    auto sent = mailer->send_sign_in_link(kTo, kLink);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().code, ErrorCode::network);
    const std::string& message = sent.error().message;
    EXPECT_NE(message.find(c.scheme + "://127.0.0.1:" + std::to_string(port)), std::string::npos)
        << message;
    EXPECT_NE(message.find(c.expected), std::string::npos) << message;
    EXPECT_EQ(message.find(kPassword), std::string::npos) << message;
    if (sink) {
      EXPECT_FALSE(sink->next_message(200ms)) << "a mail arrived";
    }
  }
}

// Bad addresses and links must fail as invalid_argument. Good addresses go to check_mail_address
// directly, since a send would fail at the closed port.
TEST(SmtpMailer, RefusesAddressesThatCouldAddHeadersWithoutContactingTheServer) {
  // Nothing listens: an address that got as far as the server would fail as a
  // network error instead.
  auto mailer = make_mailer(config_for("smtp", closed_port()));
  ASSERT_TRUE(mailer);
  // The rows cover line breaks, display names, lists, quoting, missing or doubled parts, a domain
  // without a dot, misplaced dots and hyphens, and a non-ASCII letter. The last has 65 characters
  // before the @, one more than the 64 SMTP allows.
  const std::string bad[] = {
      "",
      "maya@quorlan.test\r\nBcc: all@example.org",
      "maya@quorlan.test\nSubject: hi",
      "maya@quorlan.test\r",
      "Maya <maya@quorlan.test>",
      "maya@quorlan.test, eve@example.org",
      "maya@quorlan.test;eve@example.org",
      "maya okafor@quorlan.test",
      "\"maya\"@quorlan.test",
      "maya",
      "maya@",
      "@quorlan.test",
      "maya@localhost",
      "maya@@quorlan.test",
      "maya@quorlan..test",
      "maya@-quorlan.test",
      ".maya@quorlan.test",
      "ma..ya@quorlan.test",
      "mäya@quorlan.test",
      "maya@quorlan.test\t",
      std::string(65, 'm') + "@quorlan.test",
  };
  for (const auto& address : bad) {
    SCOPED_TRACE(address);
    auto sent = mailer->send_sign_in_link(address, kLink);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().code, ErrorCode::invalid_argument) << sent.error().message;
    EXPECT_EQ(sent.error().message.find_first_of("\r\n"), std::string::npos)
        << "the message carries the line break: " << sent.error().message;
  }
  for (const char* good : {"maya.okafor@quorlan.test", "m+tag@mail.quorlan.test",
                           "o'brien@example.co.uk", "x_y-z@a-b.example"}) {
    SCOPED_TRACE(good);
    EXPECT_TRUE(check_mail_address(good));
  }
  // Fixes the exact wording: the break appears as the four visible characters \r\n instead of the
  // two bytes, so the message stays on one line.
  auto line_break = check_mail_address("a@b.test\r\nBcc: c@d.test");
  ASSERT_FALSE(line_break);
  EXPECT_EQ(line_break.error().message,
            "the email address \"a@b.test\\r\\nBcc: c@d.test\" contains a line break");
  // An empty link, one without TLS, one that could start a header line and one with a space in its
  // host. The recipient is good, so the error must come from the link.
  for (const char* link : {"", "http://quorlan.test/sign-in/link?token=x",
                           "https://quorlan.test/x\r\nBcc: eve@example.org", "https://a b.test/"}) {
    SCOPED_TRACE(link);
    auto sent = mailer->send_sign_in_link(kTo, link);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().code, ErrorCode::invalid_argument);
  }
}

// No sink runs here: create itself has to find the fault in the URL, the sender or the credentials
// file. Its message must not repeat the password, which some rows carry in the URL or the file.
TEST(SmtpMailer, RefusesAConfigurationItCannotUseSafely) {
  struct Case {
    const char* name;
    std::string url, from, credentials;  // credentials: file contents, "-" for a missing file
    std::string expected;
  };
  // "password missing" has the password on the second line, which must not be picked up: the first
  // line alone has to hold user, colon and password. "user missing" begins with the colon, so its
  // user is empty.
  const Case cases[] = {
      {"not SMTP", "https://mail.example.org", kFrom, "", "must start with smtp:// or smtps://"},
      {"password in the URL", "smtp://user:" + kPassword + "@mail.example.org", kFrom, "",
       "must not carry a user name or password"},
      {"not a URL", "smtp://", kFrom, "", "SMTP URL"},
      {"bad sender", "smtp://mail.example.org", "Quorlan\r\nBcc: x@y.test", "",
       "sender address: the email address"},
      {"missing credentials file", "smtp://mail.example.org", kFrom, "-",
       "cannot read the SMTP credentials file"},
      {"password missing", "smtp://mail.example.org", kFrom, "quorlan\n" + kPassword + "\n",
       "needs \"user:password\" on its first line"},
      {"user missing", "smtp://mail.example.org", kFrom, ":" + kPassword,
       "needs \"user:password\" on its first line"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SmtpConfig config;
    config.url = c.url;
    config.from = c.from;
    if (c.credentials == "-")
      config.credentials_file = ::testing::TempDir() + "/no-such-credentials";
    else if (!c.credentials.empty())
      config.credentials_file = credentials_file(c.credentials);
    auto mailer = SmtpMailer::create(config);
    ASSERT_FALSE(mailer);
    EXPECT_NE(mailer.error().message.find(c.expected), std::string::npos) << mailer.error().message;
    EXPECT_EQ(mailer.error().message.find(kPassword), std::string::npos);
  }
}

TEST(SmtpMailer, NamesTheServerWithItsDefaultPort) {
  auto plain = SmtpMailer::create(SmtpSettings{"smtp://mail.example.org", kFrom, ""});
  auto tls = SmtpMailer::create(SmtpSettings{"smtps://mail.example.org", kFrom, ""});
  ASSERT_TRUE(plain && tls);
  // Neither URL names a port, so server() must add the standard one of the scheme: 25 for smtp,
  // 465 for smtps.
  EXPECT_EQ((*plain)->server(), "smtp://mail.example.org:25");
  EXPECT_EQ((*tls)->server(), "smtps://mail.example.org:465");
}

// The executable started with these arguments; its standard output is read
// until it says where it listens, SIGTERM ends it.
class ServiceProcess {
 public:
  // Blocks until the service has printed its port, for about 60 s at most, and otherwise throws
  // with the output so far. Stdin and stderr are inherited from the test.
  explicit ServiceProcess(std::vector<std::string> args) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    args.insert(args.begin(), QUORLAN_SERVICE_EXE);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    stdout_ = out[0];
    if (rc != 0) throw std::runtime_error("cannot start the service");
    std::string seen;
    auto end = std::chrono::steady_clock::now() + 60s;
    // The closing parenthesis is waited for too, because a read can end inside the number: " (port
    // 84" would otherwise be taken as port 84.
    while (seen.find(" (port ") == std::string::npos || seen.find(')') == std::string::npos) {
      pollfd p{stdout_, POLLIN, 0};
      if (std::chrono::steady_clock::now() > end || poll(&p, 1, 1000) < 0) break;
      char chunk[512];
      // A second without events reads nothing and appends zero bytes, then the deadline is checked
      // again. An event without data means the service has closed its stdout.
      ssize_t n = p.revents ? read(stdout_, chunk, sizeof chunk) : 0;
      if (p.revents && n <= 0) break;
      seen.append(chunk, static_cast<size_t>(std::max<ssize_t>(n, 0)));
    }
    auto at = seen.find(" (port ");
    if (at == std::string::npos) throw std::runtime_error("the service did not start: " + seen);
    // " (port " is 7 characters long and stoi stops at the parenthesis, so " (port 40123)" gives
    // 40123.
    port_ = std::stoi(seen.substr(at + 7));
  }
  ~ServiceProcess() {
    // The wait has no timeout, so the service must end on SIGTERM or the test hangs. The pipe
    // stays open until then, so late output does not meet a broken pipe.
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    close(stdout_);
  }
  int port() const { return port_; }

 private:
  pid_t pid_ = 0;
  int stdout_ = -1, port_ = 0;
};

// Both tests that start a service use this path in turn; removing the old file lets --seed-demo
// begin without the earlier test's data.
std::string store_path() {
  std::string path = ::testing::TempDir() + "/mail-signin-" + std::to_string(getpid()) + ".db";
  std::remove(path.c_str());
  return path;
}

TEST(MailSignIn, AMailedLinkSignsTheBrowserInToGetACodeAndUnknownAddressesLookAlike) {
  Sink sink(tls_args("none"));
  std::string store = store_path();
  std::vector<std::string> args = {"--cert",
                                   source_path("build/tls/server.pem"),
                                   "--key",
                                   source_path("build/tls/server.key"),
                                   "--data",
                                   store,
                                   "--seed-demo",
                                   "--port",
                                   "0",
                                   "--smtp-url",
                                   "smtp://127.0.0.1:" + std::to_string(sink.port()),
                                   "--smtp-from",
                                   kFrom,
                                   "--smtp-insecure"};
  // Declared after the sink and so destroyed first. The service inherits the write end of the
  // sink's stdin, and while it ran, closing that end in ~Sink would not end the sink.
  ServiceProcess service(args);
  httplib::SSLClient client("127.0.0.1", service.port());
  client.set_ca_cert_path(source_path("build/tls/ca.pem").c_str());
  client.set_read_timeout(60, 0);
  // Returns the page with the address replaced, so that pages for different addresses can be
  // compared. EXPECT is used because a failing ASSERT returns without a value, which a lambda
  // returning a string cannot do.
  auto ask = [&](const std::string& email) {
    auto r =
        client.Post("/sign-in", httplib::Params{{"email", email}, {"next", "/device-approval"}});
    EXPECT_TRUE(r) << httplib::to_string(r.error());
    EXPECT_EQ(r ? r->status : 0, 200);
    if (!r) return std::string();
    // The page repeats the address typed; everything else must be the same.
    std::string page = r->body;
    for (auto at = page.find(email); at != std::string::npos; at = page.find(email))
      page.replace(at, email.size(), "ADDRESS");
    return page;
  };
  // Takes the oldest unread mail, so one sent to somebody else fails the recipient check here.
  auto next_link = [&](const std::string& to) {
    auto mail = sink.next_message();
    if (!mail) {
      ADD_FAILURE() << "no mail for " << to;
      return std::string();
    }
    EXPECT_EQ((*mail)["rcpt_tos"], Json::array({to}));
    std::string data = (*mail)["data"];
    std::smatch m;
    EXPECT_TRUE(std::regex_search(data, m, std::regex("\r\n(https://\\S+)\r\n"))) << data;
    return m.empty() ? std::string() : m[1].str();
  };

  // Typed with capitals, but the mail is expected at the lower-case kTo: the account must be found
  // regardless of case.
  std::string known_page = ask("Maya.Okafor@quorlan.test");
  std::string link = next_link(kTo);
  ASSERT_EQ(
      link.rfind("https://127.0.0.1:" + std::to_string(service.port()) + "/sign-in/link?token=", 0),
      0u)
      << link;
  EXPECT_NE(known_page.find("a sign-in link is on its way"), std::string::npos) << known_page;

  // Following the link shows a button; the button's post sets the session cookie.
  std::smatch token;
  // The character class leaves out &, so the match ends before the next parameter.
  ASSERT_TRUE(std::regex_search(link, token, std::regex("token=([A-Za-z0-9_-]+)")));
  auto signed_in = client.Post(
      "/sign-in/link", httplib::Params{{"token", token[1].str()}, {"next", "/device-approval"}});
  ASSERT_TRUE(signed_in);
  ASSERT_EQ(signed_in->status, 303) << signed_in->body;
  EXPECT_EQ(signed_in->get_header_value("Location"), "/device-approval");
  std::string cookie = signed_in->get_header_value("Set-Cookie");
  // Keeps the name and value and drops the attributes, which a browser does not send back: "a=b;
  // Path=/" gives "a=b".
  cookie = cookie.substr(0, cookie.find(';'));
  auto page = client.Get("/device-approval", {{"Cookie", cookie}});
  ASSERT_TRUE(page);
  std::smatch code;
  ASSERT_TRUE(std::regex_search(page->body, code, std::regex("id=\"approval-code\">([0-9]{6})<")))
      << page->body;
  // Sent without the cookie, as the client keeps none between requests: the code by itself has to
  // be enough.
  auto verified = client.Post("/api/auth/device-approval/verify/",
                              Json{{"approval_code", code[1].str()}}.dump(), "application/json");
  ASSERT_TRUE(verified);
  EXPECT_EQ(verified->status, 200) << verified->body;

  // An unknown address: the same page, and no mail (the next one the sink
  // receives is the one asked for after it).
  EXPECT_EQ(ask("nobody@quorlan.test"), known_page);
  ask("arjun.mehta@quorlan.test");
  EXPECT_FALSE(next_link("arjun.mehta@quorlan.test").empty());
}

TEST(MailSignIn, APlainMailServerIsRefusedUnlessAllowed) {
  Sink sink(tls_args("none"));
  std::string log = ::testing::TempDir() + "/mail-plain-" + std::to_string(getpid()) + ".log";
  std::remove(log.c_str());
  ServiceProcess service({"--cert", source_path("build/tls/server.pem"), "--key",
                          source_path("build/tls/server.key"), "--data", store_path(),
                          "--seed-demo", "--port", "0", "--log", log, "--smtp-url",
                          "smtp://127.0.0.1:" + std::to_string(sink.port()), "--smtp-from", kFrom});
  httplib::SSLClient client("127.0.0.1", service.port());
  client.set_ca_cert_path(source_path("build/tls/ca.pem").c_str());
  client.set_read_timeout(60, 0);
  auto r = client.Post("/sign-in", httplib::Params{{"email", kTo}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  // The refusal is logged; the sink never sees the link.
  auto end = std::chrono::steady_clock::now() + 60s;
  std::string text;
  // The entry may come after the answer, so the file is read again in full until it appears or 60
  // s pass; a file that does not exist yet reads as empty. The loop looks for the kind alone, so
  // an entry with ok true ends it too and then fails the check below.
  while (text.find("\"kind\":\"sign-in-mail\"") == std::string::npos &&
         std::chrono::steady_clock::now() < end) {
    std::ifstream in(log);
    text.assign(std::istreambuf_iterator<char>(in), {});
    if (text.find("\"kind\":\"sign-in-mail\"") == std::string::npos) poll(nullptr, 0, 50);
  }
  EXPECT_NE(text.find("\"kind\":\"sign-in-mail\",\"user\":1,\"ok\":false"), std::string::npos)
      << text;
  // Asked after the log entry, when the attempt is over. A correct run waits the full 200 ms,
  // since nothing arrives.
  EXPECT_FALSE(sink.next_message(200ms)) << "a mail went out without TLS";
}

}  // namespace
}  // namespace quorlan::service

// HTTP/2 for clients that offer it: many requests at once on one connection,
// each bounded as an HTTP/1.1 request is, with a refusal ending only its own
// stream; stalled bodies and idle connections end as over HTTP/1.1.

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "h2_client.h"
#include "http_server.h"
#include "harness.h"
#include "raw_tls.h"

namespace quorlan::service::testing {
namespace {

using namespace std::chrono_literals;

const std::vector<std::pair<std::string, std::string>> kJson = {
    {"content-type", "application/json"}};

class Http2Test : public ServiceTest {};

TEST_F(Http2Test, OfferedHttp2IsAgreedAndOthersKeepHttp11) {
  start();
  struct Case {
    const char* name;
    std::string alpn, agreed;
  } cases[] = {
      {"h2 first", std::string("\x02h2\x08http/1.1", 12), "h2"},
      {"h2 after http/1.1: ours is the order", std::string("\x08http/1.1\x02h2", 12), "h2"},
      {"http/1.1 only", std::string("\x08http/1.1", 9), "http/1.1"},
      {"nothing offered", "", ""},
      {"nothing in common", std::string("\x08spdy/3.1", 9), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawTls conn(service_->port(), "127.0.0.1", true, c.alpn);
    ASSERT_TRUE(conn.ok());
    EXPECT_EQ(conn.agreed(), c.agreed);
    if (c.agreed == "h2") continue;
    ASSERT_TRUE(conn.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_EQ(status_of(conn.read_answer()), 200);
  }
}

TEST_F(Http2Test, ManyRequestsAtOnceShareOneConnection) {
  Options o = base_options();
  o.max_failed_codes = 1000;  // the wrong codes below must not block the right one
  start(o);
  H2Client h2(service_->port());
  ASSERT_TRUE(h2.ok());
  struct Case {
    const char* name;
    std::string method, path, body;
    int status;
    std::string body_has;
  } cases[] = {
      {"health", "GET", "/health", "", 200, ""},
      {"no such route", "GET", "/nowhere", "", 404, "\"error\""},
      {"sign in", "POST", kVerify, code_body("123456"), 200, "\"refresh_token\""},
      {"wrong code", "POST", kVerify, code_body("000000"), 400, "\"error\""},
      {"no token", "GET", kMe, "", 401, "\"error\""},
      {"head", "HEAD", "/", "", 200, ""},
  };
  // Each case twenty times, all in flight together.
  std::vector<std::pair<const Case*, int32_t>> sent;
  for (int round = 0; round < 20; ++round)
    for (const auto& c : cases)
      sent.emplace_back(
          &c, h2.request(c.method, c.path, c.body.empty() ? decltype(kJson){} : kJson, c.body));
  for (auto& [c, id] : sent) {
    SCOPED_TRACE(c->name);
    ASSERT_GT(id, 0);
    ASSERT_TRUE(h2.wait(id));
    auto& a = h2.answer(id);
    EXPECT_EQ(a.status, c->status) << a.body;
    EXPECT_EQ(a.reset_code, 0u);
    EXPECT_NE(a.body.find(c->body_has), std::string::npos) << a.body;
    // Sized answers, with none of HTTP/1.1's connection fields.
    EXPECT_EQ(a.fields.count("connection"), 0u);
    EXPECT_EQ(a.fields.count("transfer-encoding"), 0u);
    if (c->method == "HEAD") {
      EXPECT_EQ(a.body, "");
      EXPECT_GT(std::stoul(a.fields["content-length"]), 0u);
    } else {
      EXPECT_EQ(a.fields["content-length"], std::to_string(a.body.size()));
    }
  }
  EXPECT_EQ(h2.goaway_last_stream(), -1);  // still open for more
}

TEST_F(Http2Test, ARefusalEndsItsStreamOnlyAndBoundsAreThoseOfHttp11) {
  Options o = base_options();
  o.max_body = 4096;
  start(o);
  H2Client h2(service_->port());
  ASSERT_TRUE(h2.ok());
  std::vector<std::pair<std::string, std::string>> many = kJson;
  for (int i = 0; i < 150; ++i) many.emplace_back("x-field-" + std::to_string(i), "x");
  auto with = [](std::vector<std::pair<std::string, std::string>> fields,
                 std::pair<std::string, std::string> more) {
    fields.push_back(std::move(more));
    return fields;
  };
  std::string code = code_body("123456");
  struct Case {
    const char* name;
    std::string method, path;
    std::vector<std::pair<std::string, std::string>> fields;
    std::string body;
    int status;
  } cases[] = {
      {"long target", "GET", "/" + std::string(3000, 'a'), {}, "", 414},
      {"too many fields", "GET", "/health", many, "", 431},
      {"one field past the head bound",
       "GET",
       "/health",
       {{"x-big", std::string(20000, 'b')}},
       "",
       431},
      {"announced body past the bound", "POST", kVerify, with(kJson, {"content-length", "100000"}),
       "", 413},
      {"body past the bound, unannounced", "POST", kVerify, kJson, std::string(8192, ' '), 413},
      {"gzip past the bound", "POST", kVerify, with(kJson, {"content-encoding", "gzip"}),
       gzip(std::string(8192, '1')), 413},
      {"not gzip at all", "POST", kVerify, with(kJson, {"content-encoding", "gzip"}), code, 400},
      {"unknown encoding", "POST", kVerify, with(kJson, {"content-encoding", "zstd"}), code, 415},
      {"gzip within the bound", "POST", kVerify, with(kJson, {"content-encoding", "gzip"}),
       gzip(code), 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An announced length with no data: the refusal must come from the head alone.
    bool end = !(c.body.empty() && c.status == 413);
    int32_t id = h2.request(c.method, c.path, c.fields, c.body, end);
    ASSERT_GT(id, 0);
    ASSERT_TRUE(h2.run_until([&] { return h2.answer(id).status != 0; }));
    EXPECT_EQ(h2.answer(id).status, c.status) << h2.answer(id).body;
    if (c.status != 200) {
      ASSERT_TRUE(h2.run_until([&] { return h2.answer(id).body.find('}') != std::string::npos; }));
      EXPECT_NE(h2.answer(id).body.find("{\"error\":"), std::string::npos) << h2.answer(id).body;
    }
  }
  // The bodies held at once share one body's bound: a second upload that would pass it is
  // refused, and the first, finished, is answered as usual.
  int32_t first = h2.request("POST", kVerify, kJson, std::string(3000, ' '), /*end=*/false);
  int32_t second = h2.request("POST", kVerify, kJson, std::string(3000, ' '), /*end=*/false);
  ASSERT_TRUE(h2.run_until([&] { return h2.answer(second).status != 0; }));
  EXPECT_EQ(h2.answer(second).status, 413);
  h2.send_data(first, code, /*end=*/true);
  ASSERT_TRUE(h2.wait(first));
  EXPECT_EQ(h2.answer(first).status, 200) << h2.answer(first).body;

  // The connection goes on serving.
  int32_t id = h2.request("GET", "/health");
  ASSERT_TRUE(h2.wait(id));
  EXPECT_EQ(h2.answer(id).status, 200);
}

TEST_F(Http2Test, StalledRequestsGet408AndIdleConnectionsClose) {
  Options o = base_options();
  o.header_timeout = 1s;
  o.keep_alive_timeout = 2s;
  start(o);
  H2Client h2(service_->port());
  ASSERT_TRUE(h2.ok());
  // A body that stops after its first bytes, beside requests that go on being served.
  int32_t stalled =
      h2.request("POST", kVerify, {{"content-type", "application/json"}, {"content-length", "100"}},
                 R"({"approval_code":)", /*end=*/false);
  for (int i = 0; i < 5; ++i) {
    int32_t id = h2.request("GET", "/health");
    ASSERT_TRUE(h2.wait(id));
    EXPECT_EQ(h2.answer(id).status, 200);
  }
  ASSERT_TRUE(h2.run_until([&] { return h2.answer(stalled).status != 0; }));
  EXPECT_EQ(h2.answer(stalled).status, 408);
  // The stream ends (the service stops waiting for the rest), then, idle, the connection.
  EXPECT_TRUE(h2.wait(stalled));
  EXPECT_TRUE(h2.ended());

  // A connection that agrees on HTTP/2 and then sends nothing is closed too.
  RawTls silent(service_->port(), "127.0.0.2", true, std::string("\x02h2", 3));
  ASSERT_TRUE(silent.ok());
  EXPECT_EQ(silent.agreed(), "h2");
  silent.read_to_end();  // the service's settings, then the end
  EXPECT_TRUE(silent.closed_by_peer());
}

TEST_F(Http2Test, AConnectionServesAsManyRequestsAsOverHttp11ThenRetires) {
  start();
  H2Client h2(service_->port());
  ASSERT_TRUE(h2.ok());
  const int max = quorlan::service::HttpLimits{}.max_requests_per_connection;
  int32_t last = 0;
  for (int done = 0; done < max; done += 100) {
    std::vector<int32_t> batch;
    for (int i = 0; i < 100 && done + i < max; ++i) batch.push_back(h2.request("GET", "/health"));
    for (int32_t id : batch) {
      ASSERT_TRUE(h2.wait(id)) << id;
      ASSERT_EQ(h2.answer(id).status, 200) << id;
    }
    last = batch.back();
  }
  ASSERT_TRUE(h2.run_until([&] { return h2.goaway_last_stream() != -1; }));
  EXPECT_EQ(h2.goaway_last_stream(), last);
  // A request after that is never answered (the client may refuse to send it at all).
  int32_t refused = h2.request("GET", "/health");
  if (refused > 0) {
    h2.run_until([&] { return h2.answer(refused).closed; });
    EXPECT_EQ(h2.answer(refused).status, 0);
  }
  EXPECT_TRUE(h2.ended());  // and the connection closes once its last request is answered
}

TEST_F(Http2Test, HTTP2ConnectionsCountAmongTheirAddresssConnections) {
  Options o = base_options();
  o.max_connections_per_address = 2;
  start(o);
  auto serves = [](H2Client& h2) {
    if (!h2.ok()) return false;
    int32_t id = h2.request("GET", "/health");
    return h2.wait(id) && h2.answer(id).status == 200;
  };
  auto first = std::make_unique<H2Client>(service_->port(), "127.0.0.2");
  auto second = std::make_unique<H2Client>(service_->port(), "127.0.0.2");
  ASSERT_TRUE(serves(*first));
  ASSERT_TRUE(serves(*second));
  H2Client third(service_->port(), "127.0.0.2");
  EXPECT_FALSE(serves(third));
  H2Client other(service_->port(), "127.0.0.3");
  EXPECT_TRUE(serves(other));
  // The place is given back when an HTTP/2 connection closes.
  second.reset();
  EXPECT_TRUE([&] {
    for (int i = 0; i < 600; ++i) {
      H2Client again(service_->port(), "127.0.0.2");
      if (serves(again)) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }());
}

}  // namespace
}  // namespace quorlan::service::testing

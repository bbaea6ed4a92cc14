// Certificates made while a test runs: an authority and the certificates it
// issues (P-256 keys, so making one takes well under a millisecond), each as
// PEM text for the code under test and as files for a TLS server.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace quorlan::testing {

struct TestCertificate {
  std::string cert_pem;
  std::string key_pem;
  // Writes NAME.pem and NAME.key into `dir`; returns the paths.
  std::pair<std::filesystem::path, std::filesystem::path> write(const std::filesystem::path& dir,
                                                                const std::string& name) const;
};

struct IssueOptions {
  // Subject alternative names in OpenSSL's form: "IP:127.0.0.1", "DNS:localhost".
  std::vector<std::string> names = {"IP:127.0.0.1", "DNS:localhost"};
  std::string common_name = "127.0.0.1";
  long valid_from_days = -1;  // relative to now
  long valid_until_days = 30;
  bool authority = false;  // an intermediate authority instead of a server certificate
};

class TestAuthority {
 public:
  // A self-signed authority named `name`, valid from a year ago for ten years.
  explicit TestAuthority(const std::string& name);
  ~TestAuthority();
  TestAuthority(TestAuthority&&) noexcept;
  TestAuthority& operator=(TestAuthority&&) noexcept;

  const TestCertificate& certificate() const;
  const std::string& pem() const { return certificate().cert_pem; }

  // A certificate signed by this authority.
  TestCertificate issue(const IssueOptions& options = {}) const;
  // An authority signed by this one, which can issue in turn.
  TestAuthority intermediate(const std::string& name) const;

 private:
  struct State;
  explicit TestAuthority(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// A self-signed server certificate (no authority behind it).
TestCertificate self_signed_server(const IssueOptions& options = {});

}  // namespace quorlan::testing

// Failures as values, shared by the host, the updater, error reporting and
// the reference service. A Result<T> holds either a T or an Error; Status is
// Result<void>. The message is the text a person reads (many are shown
// exactly as they stand), so it says what failed and on which input; the code
// lets callers decide what kind of failure it was without reading the text.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace quorlan {

enum class ErrorCode {
  failed = 1,        // anything without a more specific kind
  invalid_argument,  // the input was malformed or out of range
  not_found,         // what was asked for does not exist
  refused,           // a rule or a permission said no
  io,                // a file or the disk failed
  network,           // a transfer failed
  cancelled,         // the operation was stopped on request
  bad_signature,     // a signature is missing or malformed, or does not match its key
  bad_release,       // a release or update answer is not in the expected form
};

// The code as the page and logs name it: "not_found", "bad_signature", ...
inline const char* error_code_name(ErrorCode code) {
  switch (code) {
    case ErrorCode::failed:
      return "failed";
    case ErrorCode::invalid_argument:
      return "invalid_argument";
    case ErrorCode::not_found:
      return "not_found";
    case ErrorCode::refused:
      return "refused";
    case ErrorCode::io:
      return "io";
    case ErrorCode::network:
      return "network";
    case ErrorCode::cancelled:
      return "cancelled";
    case ErrorCode::bad_signature:
      return "bad_signature";
    case ErrorCode::bad_release:
      return "bad_release";
  }
  return "failed";
}

struct Error {
  ErrorCode code = ErrorCode::failed;
  std::string message;
};

// An Error of the generic kind, or of a given kind.
inline Error make_error(std::string message) {
  return Error{ErrorCode::failed, std::move(message)};
}
inline Error make_error(ErrorCode code, std::string message) {
  return Error{code, std::move(message)};
}

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::get<0>(std::move(v_)); }

  const Error& error() const& { return std::get<1>(v_); }
  Error&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), ok_(false) {}  // NOLINT: implicit by design

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const Error& error() const& { return error_; }
  Error&& error() && { return std::move(error_); }

 private:
  Error error_;
  bool ok_ = true;
};

using Status = Result<void>;

// The successful Status, for call sites that read better with a name.
inline Status ok_status() { return {}; }

}  // namespace quorlan

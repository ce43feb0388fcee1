#pragma once
// The result of an operation that can fail. A failing step ends its operation and the
// failure travels to the caller unchanged; only the outermost boundary (a COM method, the
// stand-in host) turns it into something else.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace tamboril {

struct Failure {
  std::string origin;   // who failed, e.g. "UdpSocket::Bind"
  std::string message;  // what the system said
  // The system's own code for the failure (an HRESULT, a socket error, a winmm result),
  // set by the adapter that met it. Only a boundary that knows which kind of code its own
  // adapters set reads it; the core passes it on untouched.
  std::optional<int64_t> systemCode = std::nullopt;
};

class [[nodiscard]] Status {
 public:
  static Status Ok() { return Status(); }
  static Status Fail(std::string origin, std::string message) {
    Status s;
    s.failure_ = Failure{std::move(origin), std::move(message)};
    return s;
  }
  static Status Fail(std::string origin, std::string message, int64_t systemCode) {
    Status s;
    s.failure_ = Failure{std::move(origin), std::move(message), systemCode};
    return s;
  }
  bool ok() const { return !failure_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Failure& failure() const { return *failure_; }
  // "origin: message", or "ok".
  std::string Describe() const {
    return ok() ? std::string("ok") : failure_->origin + ": " + failure_->message;
  }

 private:
  std::optional<Failure> failure_;
};

// Ends the enclosing function with the failure of `expr`, if any.
#define TAMBORIL_TRY(expr)                    \
  do {                                        \
    ::tamboril::Status tamboril_s_ = (expr);  \
    if (!tamboril_s_.ok()) return tamboril_s_; \
  } while (0)

}  // namespace tamboril

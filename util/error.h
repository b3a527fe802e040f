// Error values. An operation that can fail returns an Error; an empty Error means
// success. The text is a short lower-case sentence; a cause may be kept (the "%w"
// verb of Errorf), a database error may carry the server's error number, and any
// error may say what kind of failure it is, so that callers branch on the kind or
// the number and never on the text.
#pragma once

#include <memory>
#include <string>
#include <utility>

namespace util {

// The kinds of failure that callers tell apart. A kind is set where the error
// is made and read through every wrapping cause.
enum class ErrorKind {
  kNone,
  kNotFound,         // a query that had to find a row found none
  kAlreadyExists,    // the thing to add is there already
  kInvalidArgument,  // the caller's value is refused
  kUnavailable,      // nothing answers at the address (the connection was refused)
  kOutOfRange,       // a number written well but beyond what its type holds
  kTooLarge,         // the value asks for more than a bound allows (list items, keys)
  kBusy,             // a bound shared with others is full for now: the same call may pass later
};

class [[nodiscard]] Error {
 public:
  Error() = default;  // no error

  static Error New(std::string msg);
  // An error whose text is msg and whose cause is cause (as "%w" makes).
  static Error Wrap(std::string msg, Error cause);

  explicit operator bool() const { return impl_ != nullptr; }
  bool ok() const { return impl_ == nullptr; }

  // The full text ("" for no error).
  const std::string& Message() const;
  // The kept cause, or an empty Error.
  Error Cause() const;

  // Server error number of a failed SQL statement (0 when none).
  int ServerErrno() const;
  Error WithServerErrno(int n) const;
  // The kind of this error, or of the nearest cause that has one.
  ErrorKind Kind() const;
  // True when this error or any of its causes is of kind k.
  bool Is(ErrorKind k) const;
  Error WithKind(ErrorKind k) const;

  // True when a query that had to find a row found none; also true when any
  // kept cause is such an error.
  bool NotFound() const { return Is(ErrorKind::kNotFound); }
  Error WithNotFound() const { return WithKind(ErrorKind::kNotFound); }

  // True when this error or any of its causes has the server error number n.
  bool HasServerErrno(int n) const;

 private:
  struct Impl {
    std::string msg;
    std::shared_ptr<const Impl> cause;
    int server_errno = 0;
    ErrorKind kind = ErrorKind::kNone;
  };
  explicit Error(std::shared_ptr<const Impl> p) : impl_(std::move(p)) {}
  std::shared_ptr<const Impl> impl_;
};

// The result of an operation that gives a value or fails:
//   auto [value, err] = Operation();
template <class T>
struct [[nodiscard]] Result {
  T value{};
  Error err;
};

}  // namespace util

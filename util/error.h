// Error values. An operation that can fail returns an Error; an empty Error means
// success. The text is a short lower-case sentence; a cause may be kept (the "%w"
// verb of Errorf), and a database error may carry the server's error number or mark
// a query that found no rows.
#pragma once

#include <memory>
#include <string>
#include <utility>

namespace util {

class Error {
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
  // True when a query that had to find a row found none; also true when any
  // kept cause is such an error.
  bool NotFound() const;
  Error WithNotFound() const;

  // True when this error or any of its causes has the server error number n.
  bool HasServerErrno(int n) const;

 private:
  struct Impl {
    std::string msg;
    std::shared_ptr<const Impl> cause;
    int server_errno = 0;
    bool not_found = false;
  };
  explicit Error(std::shared_ptr<const Impl> p) : impl_(std::move(p)) {}
  std::shared_ptr<const Impl> impl_;
};

// The result of an operation that gives a value or fails:
//   auto [value, err] = Operation();
template <class T>
struct Result {
  T value{};
  Error err;
};

}  // namespace util

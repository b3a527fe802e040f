/*
 * Builds and queries immutable error records shared through reference-counted pointers. Each
 * record may point to a cause, forming a chain that Kind, Is, ServerErrno and HasServerErrno walk
 * from the outermost record inward, stopping at the first match. WithKind and WithServerErrno copy
 * the outer record rather than change it, so errors already handed out keep their old kind and
 * number.
 */
#include "util/error.h"

namespace util {

Error Error::New(std::string msg) {
  auto p = std::make_shared<Impl>();
  p->msg = std::move(msg);
  return Error(std::move(p));
}

Error Error::Wrap(std::string msg, Error cause) {
  auto p = std::make_shared<Impl>();
  p->msg = std::move(msg);
  // Only the cause's record is shared; an empty cause leaves the pointer null, so the chain ends
  // here.
  p->cause = cause.impl_;
  return Error(std::move(p));
}

const std::string& Error::Message() const {
  static const std::string empty;
  return impl_ ? impl_->msg : empty;
}

Error Error::Cause() const { return impl_ ? Error(impl_->cause) : Error(); }

int Error::ServerErrno() const {
  for (const Impl* p = impl_.get(); p; p = p->cause.get())
    if (p->server_errno) return p->server_errno;
  return 0;
}

Error Error::WithServerErrno(int n) const {
  if (!impl_) return *this;
  auto p = std::make_shared<Impl>(*impl_);
  p->server_errno = n;
  return Error(std::move(p));
}

ErrorKind Error::Kind() const {
  for (const Impl* p = impl_.get(); p; p = p->cause.get())
    if (p->kind != ErrorKind::kNone) return p->kind;
  return ErrorKind::kNone;
}

bool Error::Is(ErrorKind k) const {
  for (const Impl* p = impl_.get(); p; p = p->cause.get())
    if (p->kind == k) return true;
  return false;
}

Error Error::WithKind(ErrorKind k) const {
  if (!impl_) return *this;
  auto p = std::make_shared<Impl>(*impl_);
  p->kind = k;
  return Error(std::move(p));
}

bool Error::HasServerErrno(int n) const {
  for (const Impl* p = impl_.get(); p; p = p->cause.get())
    if (p->server_errno == n) return true;
  return false;
}

}  // namespace util

/*
 * Builds error values as shared, read-only nodes and searches the tree they form. A non-nil Error
 * points at one Impl, filled in before the pointer to it becomes const, so copies share the node
 * and identity is its address. A node leads to others through cause or through joined, and Is
 * walks both depth first.
 */
#include "base/error.h"

#include <cstdio>
#include <cstdlib>

namespace base {

namespace detail {
void ResultFromNilError() {
  std::fputs("base: Result made from a nil Error\n", stderr);
  std::abort();
}
}  // namespace detail

struct Error::Impl {
  std::string message;
  Error cause;
  std::vector<Error> joined;
  // Type-erased, so payload_type must name the exact type stored here; PayloadIf compares it
  // before handing out the pointer.
  std::shared_ptr<const void> payload;
  const std::type_info* payload_type = nullptr;
};

namespace {
const std::string kNil = "<nil>";
const std::vector<Error> kNoErrors;
}  // namespace

Error::Error(std::string message, Error cause, std::shared_ptr<const void> payload,
             const std::type_info* type) {
  auto impl = std::make_shared<Impl>();
  impl->message = std::move(message);
  impl->cause = std::move(cause);
  impl->payload = std::move(payload);
  impl->payload_type = type;
  impl_ = std::move(impl);
}

Error Error::New(std::string message) {
  return Error(std::move(message), Error(), nullptr, nullptr);
}

Error Error::WithCause(std::string message, Error cause) {
  return Error(std::move(message), std::move(cause), nullptr, nullptr);
}

Error Error::WithCauses(std::string message, std::vector<Error> causes) {
  auto impl = std::make_shared<Impl>();
  impl->message = std::move(message);
  for (auto& c : causes)
    if (c) impl->joined.push_back(std::move(c));
  return Error(std::shared_ptr<const Impl>(std::move(impl)));
}

const std::string& Error::Message() const { return impl_ ? impl_->message : kNil; }

Error Error::Unwrap() const { return impl_ ? impl_->cause : Error(); }

const std::vector<Error>& Error::Joined() const { return impl_ ? impl_->joined : kNoErrors; }

const void* Error::PayloadIf(const std::type_info& t) const {
  // Errors made by New, WithCause, WithCauses or Join have no payload_type, so it is tested before
  // being dereferenced.
  if (!impl_ || !impl_->payload_type || *impl_->payload_type != t) return nullptr;
  return impl_->payload.get();
}

bool Is(const Error& err, const Error& target) {
  // Nil matches only nil; past this line err has a node.
  if (!err) return !target;
  if (err == target) return true;
  if (Error c = err.Unwrap(); c && Is(c, target)) return true;
  for (const Error& j : err.Joined())
    if (Is(j, target)) return true;
  return false;
}

Error Wrap(const Error& cause, std::string_view prefix) {
  if (!cause) return Error();
  std::string msg;
  // The 2 is for ": ", so "files" and "eof" need 5 + 2 + 3 = 10 bytes.
  msg.reserve(prefix.size() + 2 + cause.Message().size());
  msg.append(prefix).append(": ").append(cause.Message());
  return Error::WithCause(std::move(msg), cause);
}

Error Join(std::vector<Error> errs) {
  std::vector<Error> kept;
  for (auto& e : errs)
    if (e) kept.push_back(std::move(e));
  if (kept.empty()) return Error();
  // Even a single kept error gets a new node: same text, new identity, with the original found
  // through Is.
  auto impl = std::make_shared<Error::Impl>();
  for (size_t i = 0; i < kept.size(); i++) {
    if (i) impl->message += '\n';
    impl->message += kept[i].Message();
  }
  // Moved only after the loop above has read the messages from kept.
  impl->joined = std::move(kept);
  return Error(std::shared_ptr<const Error::Impl>(std::move(impl)));
}

}  // namespace base

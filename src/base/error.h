#pragma once
// The one error type of the tool: a message plus, where a caller must inspect
// it, a typed payload and the wrapped inner error.
#include <exception>
#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace zururirodo {

// Base of typed error payloads (structured API errors, cleanup errors, ...).
struct ErrorPayload {
  virtual ~ErrorPayload() = default;
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(std::string message, std::shared_ptr<const ErrorPayload> payload)
      : message_(std::move(message)), payload_(std::move(payload)) {}

  // Wraps inner: the new message is the full text (callers format it, usually
  // "<context>: " + inner.message()); the inner error and its payloads stay
  // reachable through find().
  static Error wrap(std::string message, const Error& inner) {
    Error e(std::move(message));
    e.inner_ = std::make_shared<const Error>(inner);
    return e;
  }
  // As wrap, with a typed payload on the new error itself.
  static Error wrap(std::string message, const Error& inner,
                    std::shared_ptr<const ErrorPayload> payload) {
    Error e = wrap(std::move(message), inner);
    e.payload_ = std::move(payload);
    return e;
  }

  const std::string& message() const { return message_; }
  const Error* inner() const { return inner_.get(); }
  const std::shared_ptr<const ErrorPayload>& payload() const { return payload_; }

  // The first payload of type P along the wrap chain, or nullptr.
  template <class P>
  const P* find() const {
    for (const Error* e = this; e != nullptr; e = e->inner_.get()) {
      if (auto* p = dynamic_cast<const P*>(e->payload_.get())) return p;
    }
    return nullptr;
  }

 private:
  std::string message_;
  std::shared_ptr<const ErrorPayload> payload_;
  std::shared_ptr<const Error> inner_;
};

// A line for a person, shown after the "Error: " line: how to get on. Only
// attached where it helps (a terminal), so scripts see the error alone.
struct ErrorHint : ErrorPayload {
  explicit ErrorHint(std::string text) : Text(std::move(text)) {}
  std::string Text;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }
// "<prefix>" + inner text, keeping inner reachable.
inline std::unexpected<Error> failWrap(const std::string& prefix, const Error& inner) {
  return std::unexpected<Error>(Error::wrap(prefix + inner.message(), inner));
}

// The last resort for what escapes a command as an exception (allocation
// failure above all): "内存不足，命令已中止" or "内部错误，命令已中止[: what]",
// for an "Error: " line and a failed status instead of an abort.
Error uncaughtError(std::exception_ptr e);

}  // namespace zururirodo

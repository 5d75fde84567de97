#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace strova {

/// An error value: a message, and for the few errors that callers must
/// recognise, an identity that survives copying.
class Error {
 public:
  /// A distinguished error's identity; compare errors with `is`.
  struct Tag {
    const char* name;
  };

  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(const Tag& tag, std::string message) : message_(std::move(message)), tag_(&tag) {}

  [[nodiscard]] const std::string& message() const { return message_; }

  /// True when this error is the distinguished error `tag` names, whatever
  /// its text says.
  [[nodiscard]] bool is(const Tag& tag) const { return tag_ == &tag; }

  /// Puts `context`, ": " in front of the message ("context: message").
  /// The identity is dropped: a wrapped error is a new error.
  [[nodiscard]] Error wrap(std::string_view context) const;

 private:
  std::string message_;
  const Tag* tag_ = nullptr;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

/// The unexpected-value form, so that `return fail(...)` reads naturally.
inline std::unexpected<Error> fail(Error e) {
  return std::unexpected<Error>(std::move(e));
}
inline std::unexpected<Error> fail(std::string message) {
  return fail(Error(std::move(message)));
}

/// The system's description of `err` in lower case ("no such file or
/// directory", "permission denied"), independent of the locale.
[[nodiscard]] std::string errnoText(int err);

/// "op path: reason", the form of every failed system operation.
[[nodiscard]] Error sysError(std::string_view op, std::string_view path, int err);

/// "op from to: reason", for operations that name two paths (rename).
[[nodiscard]] Error sysError(std::string_view op, std::string_view from, std::string_view to,
                             int err);

}  // namespace strova

#include "sys/error.h"

#include <cctype>
#include <cstring>

namespace strova {

Error Error::wrap(std::string_view context) const {
  std::string text;
  text.reserve(context.size() + 2 + message_.size());
  text.append(context).append(": ").append(message_);
  return Error(std::move(text));
}

std::string errnoText(int err) {
  // strerrordesc_np is the untranslated text, so the locale cannot change it.
  const char* desc = strerrordesc_np(err);
  if (desc == nullptr) return "errno " + std::to_string(err);
  std::string text(desc);
  // Lower the leading capital of a sentence, but keep acronyms ("RFS ...").
  if (text.size() >= 2 && std::isupper(static_cast<unsigned char>(text[0])) &&
      !std::isupper(static_cast<unsigned char>(text[1]))) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

Error sysError(std::string_view op, std::string_view path, int err) {
  std::string text;
  text.append(op).append(" ").append(path).append(": ").append(errnoText(err));
  return Error(std::move(text));
}

Error sysError(std::string_view op, std::string_view from, std::string_view to, int err) {
  std::string text;
  text.append(op).append(" ").append(from).append(" ").append(to).append(": ").append(
      errnoText(err));
  return Error(std::move(text));
}

}  // namespace strova

#include "base/secrets.h"

#include <mutex>
#include <set>

namespace base::secrets {
namespace {

std::mutex& Lock() {
  static std::mutex lock;
  return lock;
}

std::set<std::string>& Kept() {
  static std::set<std::string> kept;
  return kept;
}

}  // namespace

void Remember(std::string_view secret) {
  if (secret.size() < 3) return;
  std::lock_guard guard(Lock());
  Kept().emplace(secret);
}

std::string Hidden(std::string text) {
  std::lock_guard guard(Lock());
  for (const std::string& secret : Kept())
    for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
      text.replace(at, secret.size(), "***");
  return text;
}

}  // namespace base::secrets

// The stand-in's accounts: user names with salted PBKDF2-SHA256 password hashes, one per line:
//   user<TAB>pbkdf2-sha256$ITERATIONS$SALT_HEX$HASH_HEX
// Checking a password costs the same whether the account exists or not, repeated failures lock an
// account name for a growing while, and a hash below today's cost is replaced at the next login.
#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace standin {

// PBKDF2-HMAC-SHA256 iterations of new hashes, as current guidance asks.
inline constexpr int kHashIterations = 600000;
// Failures in a row after which an account name is locked: 1 s, then twice as long each time, at
// most a minute.
inline constexpr int kFailuresBeforeLock = 5;

class Accounts {
 public:
  // Throws std::runtime_error when the file cannot be read or a line is malformed. Hashes of fewer
  // than currentIterations are replaced at login; unknown users cost as much as such a hash.
  static Accounts Load(const std::string& path, int currentIterations = kHashIterations);
  ~Accounts();
  Accounts(Accounts&&) noexcept;
  Accounts& operator=(Accounts&&) noexcept;

  // Whether the password is the user's. Thread-safe. A hash of a lower cost that matches is
  // replaced, in memory and in the file (written whole to a temporary file, then renamed).
  bool Verify(const std::string& user, const std::string& password) const;
  std::size_t Size() const;

  // A new hash line's second field for the password, with a random salt.
  static std::string Hash(const std::string& password, int iterations = kHashIterations);

 private:
  Accounts();
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace standin

// The stand-in's accounts: user names with salted PBKDF2-SHA256 password hashes, one per line:
//   user<TAB>pbkdf2-sha256$ITERATIONS$SALT_HEX$HASH_HEX
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace standin {

class Accounts {
 public:
  // Throws std::runtime_error when the file cannot be read or a line is malformed.
  static Accounts Load(const std::string& path);

  bool Verify(const std::string& user, const std::string& password) const;
  std::size_t Size() const { return hashes_.size(); }

  // A new hash line's second field for the password, with a random salt.
  static std::string Hash(const std::string& password, int iterations = 20000);

 private:
  std::map<std::string, std::string> hashes_;
  // Pairs already verified, kept as SHA-256 digests so repeated logins skip the slow hash.
  struct Verified {
    std::mutex mutex;
    std::set<std::string> keys;
  };
  std::unique_ptr<Verified> verified_ = std::make_unique<Verified>();
};

}  // namespace standin

#include "standin/accounts.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace standin {
namespace {

std::string Hex(const unsigned char* data, std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

std::vector<unsigned char> Unhex(const std::string& hex) {
  if (hex.size() % 2 != 0) throw std::runtime_error("odd hex length");
  std::vector<unsigned char> out;
  for (std::size_t i = 0; i < hex.size(); i += 2)
    out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::string Pbkdf2(const std::string& password, const std::vector<unsigned char>& salt, int iterations) {
  unsigned char out[32];
  PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                    static_cast<int>(salt.size()), iterations, EVP_sha256(), sizeof out, out);
  return Hex(out, sizeof out);
}

std::string Sha256(const std::string& text) {
  unsigned char out[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), out);
  return Hex(out, sizeof out);
}

}  // namespace

Accounts Accounts::Load(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read the accounts file " + path);
  Accounts accounts;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const auto tab = line.find('\t');
    if (tab == std::string::npos || line.compare(tab + 1, 14, "pbkdf2-sha256$") != 0)
      throw std::runtime_error(path + ":" + std::to_string(number) + ": expected user<TAB>pbkdf2-sha256$...");
    accounts.hashes_[line.substr(0, tab)] = line.substr(tab + 1);
  }
  return accounts;
}

bool Accounts::Verify(const std::string& user, const std::string& password) const {
  const auto it = hashes_.find(user);
  if (it == hashes_.end()) return false;
  const std::string key = Sha256(user + '\0' + password + '\0' + it->second);
  {
    std::lock_guard lock(verified_->mutex);
    if (verified_->keys.count(key)) return true;
  }
  std::istringstream fields(it->second);
  std::string scheme, iterations, salt, hash;
  std::getline(fields, scheme, '$');
  std::getline(fields, iterations, '$');
  std::getline(fields, salt, '$');
  std::getline(fields, hash, '$');
  const std::string computed = Pbkdf2(password, Unhex(salt), std::stoi(iterations));
  const bool ok =
      computed.size() == hash.size() && CRYPTO_memcmp(computed.data(), hash.data(), hash.size()) == 0;
  if (ok) {
    std::lock_guard lock(verified_->mutex);
    verified_->keys.insert(key);
  }
  return ok;
}

std::string Accounts::Hash(const std::string& password, int iterations) {
  std::vector<unsigned char> salt(16);
  if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1)
    throw std::runtime_error("no random bytes");
  return "pbkdf2-sha256$" + std::to_string(iterations) + "$" + Hex(salt.data(), salt.size()) + "$" +
         Pbkdf2(password, salt, iterations);
}

}  // namespace standin

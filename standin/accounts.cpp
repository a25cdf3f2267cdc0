/*
 * Checks user names and passwords against a file of salted PBKDF2 hashes. Load validates the whole
 * file up front; Verify then works from memory, tries a cache of earlier successes, applies the
 * lock for repeated failures and only then computes the costly hash. A success clears the failures
 * and replaces a hash made with fewer iterations, in memory and in the file. One mutex guards the
 * hashes and another the cache and failure counts; the two are not held together, and neither is
 * held while a password is hashed.
 */
#include "standin/accounts.h"

#include "base/file.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace standin {
namespace {

using Clock = std::chrono::steady_clock;

// Failures are recorded for unknown names too, so the map needs a bound that does not depend on
// the number of accounts.
constexpr std::size_t kMaxTrackedNames = 10000;
constexpr const char* kScheme = "pbkdf2-sha256";

// Digits are lower case, and StoredHash::Matches compares this text byte for byte, so hashes in
// the accounts file must be lower case too.
std::string Hex(const unsigned char* data, std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

// Turns "0aff" into the bytes 10 and 255. An odd length throws, as does a pair that does not start
// as a number; Load adds the file and line to the message.
std::vector<unsigned char> Unhex(const std::string& hex) {
  if (hex.size() % 2 != 0) throw std::runtime_error("odd hex length");
  std::vector<unsigned char> out;
  for (std::size_t i = 0; i < hex.size(); i += 2)
    out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::vector<unsigned char> RandomBytes(std::size_t n) {
  std::vector<unsigned char> bytes(n);
  if (RAND_bytes(bytes.data(), static_cast<int>(n)) != 1) throw std::runtime_error("no random bytes");
  return bytes;
}

// The 32 bytes of output become 64 hex digits, the length StoredHash::Read insists on.
std::string Pbkdf2(const std::string& password, const std::vector<unsigned char>& salt, int iterations) {
  unsigned char out[32];
  PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                    static_cast<int>(salt.size()), iterations, EVP_sha256(), sizeof out, out);
  return Hex(out, sizeof out);
}

// A stored hash's parts; throws std::runtime_error when they are malformed.
struct StoredHash {
  int iterations = 0;
  std::vector<unsigned char> salt;
  std::string hash;

  // Expects four fields parted by '$': scheme, iterations, salt and hash. The number must use up
  // its whole field, so "1000x" is refused, as is a count too large for an int.
  static StoredHash Read(const std::string& text) {
    std::istringstream fields(text);
    std::string scheme, iterations, salt, hash;
    std::getline(fields, scheme, '$');
    std::getline(fields, iterations, '$');
    std::getline(fields, salt, '$');
    std::getline(fields, hash, '$');
    StoredHash h;
    const auto [end, error] =
        std::from_chars(iterations.data(), iterations.data() + iterations.size(), h.iterations);
    if (scheme != kScheme || error != std::errc() || end != iterations.data() + iterations.size() ||
        h.iterations < 1 || hash.size() != 64)
      throw std::runtime_error("expected " + std::string(kScheme) + "$ITERATIONS$SALT_HEX$HASH_HEX");
    h.salt = Unhex(salt);
    h.hash = hash;
    return h;
  }

  bool Matches(const std::string& password) const {
    const std::string computed = Pbkdf2(password, salt, iterations);
    // Reads hash.size() bytes from both texts, which holds because both are 64 characters long.
    // The comparison takes the same time wherever they differ.
    return CRYPTO_memcmp(computed.data(), hash.data(), hash.size()) == 0;
  }
};

struct Failures {
  int count = 0;
  Clock::time_point lockedUntil;
};

}  // namespace

struct Accounts::State {
  std::string path;
  int currentIterations = kHashIterations;
  mutable std::shared_mutex hashesMutex;
  // Mutable because Verify is const and still replaces an outdated hash here.
  mutable std::map<std::string, std::string> hashes;
  // Checked against when the user is unknown: the same cost as a real hash, and no password matches.
  StoredHash dummy;
  // Logins already verified, as HMACs under a key of this process only: no fast unkeyed digest of a
  // password is ever held.
  std::vector<unsigned char> cacheKey = RandomBytes(32);
  mutable std::mutex mutex;  // guards verified and failures
  mutable std::set<std::string> verified;
  mutable std::map<std::string, Failures> failures;

  std::string CacheKey(const std::string& user, const std::string& password, const std::string& hash) const {
    // The zero bytes keep "ab" with "c" apart from "a" with "bc". Including the stored hash makes
    // old entries stop matching once that hash is replaced.
    const std::string message = user + '\0' + password + '\0' + hash;
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), cacheKey.data(), static_cast<int>(cacheKey.size()),
         reinterpret_cast<const unsigned char*>(message.data()), message.size(), out, &length);
    return std::string(reinterpret_cast<const char*>(out), length);
  }

  bool Locked(const std::string& user) const {
    std::lock_guard lock(mutex);
    const auto it = failures.find(user);
    return it != failures.end() && Clock::now() < it->second.lockedUntil;
  }

  void RecordFailure(const std::string& user) const {
    std::lock_guard lock(mutex);
    const auto now = Clock::now();
    // At the limit, the sweep drops names whose lock has run out, and also those never locked,
    // whose lockedUntil is still the clock's epoch.
    if (failures.size() >= kMaxTrackedNames) {
      std::erase_if(failures, [&](const auto& f) { return f.second.lockedUntil < now; });
      if (failures.size() >= kMaxTrackedNames) failures.clear();
    }
    Failures& f = failures[user];
    // The count survives the end of a lock, so the next failure locks for longer. The failure that
    // reaches the threshold locks for 1 second, later ones for 2, 4, 8, 16 and 32, and from the
    // sixth doubling on 64 is cut to 60. Capping the doublings also keeps the shift in range.
    if (++f.count >= kFailuresBeforeLock) {
      const int doublings = std::min(f.count - kFailuresBeforeLock, 6);
      f.lockedUntil = now + std::min(std::chrono::seconds(1 << doublings), std::chrono::seconds(60));
    }
  }

  // The file with the user's line replaced, written whole under a name of its own beside it, flushed
  // and renamed over it, readable by its owner alone: it holds password hashes. A file that cannot be
  // written keeps its old line: the new hash then lasts for this run.
  void Persist(const std::string& user, const std::string& hash) const {
    std::ifstream in(path);
    std::string line, text;
    while (std::getline(in, line)) {
      // The tab must follow the name directly, so replacing the line of "ann" leaves "anna" alone.
      // Comments and other users' lines are copied through.
      if (line.size() > user.size() && line.compare(0, user.size(), user) == 0 && line[user.size()] == '\t')
        line = std::string(user).append(1, '\t').append(hash);
      text.append(line).append(1, '\n');
    }
    try {
      base::file::WriteAtomically(path, text, 0600);
    } catch (const base::file::WriteError&) {
    }
  }
};

Accounts::Accounts() : state_(std::make_unique<State>()) {}
Accounts::~Accounts() = default;
// Moving hands over the pointer only, so the mutexes, which cannot be moved, stay where they are.
// A moved-from object has no state and must be assigned to before it is used again.
Accounts::Accounts(Accounts&&) noexcept = default;
Accounts& Accounts::operator=(Accounts&&) noexcept = default;

Accounts Accounts::Load(const std::string& path, int currentIterations) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read the accounts file " + path);
  Accounts accounts;
  State& s = *accounts.state_;
  s.path = path;
  s.currentIterations = currentIterations;
  s.dummy.iterations = currentIterations;
  s.dummy.salt = RandomBytes(16);
  // 32 random bytes give the 64 digits that Matches reads. The temporary vector lives until the
  // end of this statement, so its pointer stays valid during the call.
  s.dummy.hash = Hex(RandomBytes(32).data(), 32);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    // Counts blank and comment lines too, so the number in an error is the line an editor shows.
    ++number;
    // Files with CRLF line ends would otherwise leave a carriage return at the end of the hash and
    // fail its length check.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const auto tab = line.find('\t');
    try {
      if (tab == std::string::npos)
        throw std::runtime_error("expected user<TAB>" + std::string(kScheme) + "$...");
      // The result is dropped: this only checks the format, so that Verify can read the same text
      // later without meeting a malformed one.
      StoredHash::Read(line.substr(tab + 1));
    } catch (const std::exception& e) {
      throw std::runtime_error(path + ":" + std::to_string(number) + ": " + e.what());
    }
    // If a user appears twice, the later line wins.
    s.hashes[line.substr(0, tab)] = line.substr(tab + 1);
  }
  return accounts;
}

std::size_t Accounts::Size() const {
  std::shared_lock lock(state_->hashesMutex);
  return state_->hashes.size();
}

bool Accounts::Verify(const std::string& user, const std::string& password) const {
  const State& s = *state_;
  std::optional<std::string> stored;
  {
    // The hash is copied out so that the lock ends here and slow hashing does not hold up other
    // logins.
    std::shared_lock lock(s.hashesMutex);
    if (const auto it = s.hashes.find(user); it != s.hashes.end()) stored = it->second;
  }
  std::string key;
  if (stored) {
    key = s.CacheKey(user, password, *stored);
    std::lock_guard lock(s.mutex);
    // This comes before the lock test, so a login already verified keeps working while failures
    // under the same name have it locked.
    if (s.verified.count(key)) return true;
  }
  // Attempts during a lock end here without being recorded, so they neither raise the count nor
  // extend the lock.
  if (s.Locked(user)) return false;
  const StoredHash hash = stored ? StoredHash::Read(*stored) : s.dummy;
  // Matches stands first on purpose: with the operands swapped, an unknown user would skip the
  // hashing and be answered sooner. If the stored hash has 1000 iterations and the current count
  // is 5000, the step below spends the other 4000.
  const bool ok = hash.Matches(password) && stored.has_value();
  // An older hash is cheaper to check: the rest of today's cost is spent too, so that its refusal
  // takes as long as an unknown user's and says nothing of the account.
  if (hash.iterations < s.currentIterations)
    (void)Pbkdf2(password, s.dummy.salt, s.currentIterations - hash.iterations);
  if (!ok) {
    s.RecordFailure(user);
    return false;
  }
  {
    std::lock_guard lock(s.mutex);
    s.failures.erase(user);
  }
  if (hash.iterations < s.currentIterations) {  // an older, cheaper hash: replace it now that it matched
    const std::string fresh = Hash(password, s.currentIterations);
    {
      std::unique_lock lock(s.hashesMutex);
      s.hashes[user] = fresh;
    }
    // Runs after the lock on the hashes is released, so file work does not block other logins.
    s.Persist(user, fresh);
    // The cache key covers the stored hash, which has just changed: under the old key the next
    // login would miss the cache and pay for hashing again.
    key = s.CacheKey(user, password, fresh);
  }
  std::lock_guard lock(s.mutex);
  s.verified.insert(key);
  return true;
}

// Produces the text StoredHash::Read accepts; an accounts line is the user, a tab and this. The
// salt is new on each call, so hashing one password twice gives different texts.
std::string Accounts::Hash(const std::string& password, int iterations) {
  const std::vector<unsigned char> salt = RandomBytes(16);
  return std::string(kScheme) + "$" + std::to_string(iterations) + "$" + Hex(salt.data(), salt.size()) + "$" +
         Pbkdf2(password, salt, iterations);
}

}  // namespace standin

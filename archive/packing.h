// How the archive keeps a document: its large embedded objects (the sender's stylesheet, a PDF copy,
// any base64 text of kMinPartBytes or more) apart, each once per archive under its SHA-256, and the
// rest compressed. Unpacking gives back the received bytes exactly; the caller checks them against
// the document's SHA-256.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace archive {

// How a stored document is kept: whole, as it was received (archives before packing); packed; or
// whole for good, as one whose packing would not give back the same bytes.
enum class Packing { Whole = 0, Packed = 1, KeptWhole = 2 };

inline constexpr std::size_t kMinPartBytes = 4096;

struct PackedPart {
  std::string sha256;      // of the part's bytes as they stand in the document, lower-case hex
  std::string_view bytes;  // those bytes, within the document packed
};

struct PackedDocument {
  Packing packing = Packing::Whole;
  std::string stored;  // what the document's row keeps
  std::vector<PackedPart> parts;
};

// A stored form that cannot be read back: damaged, or a part missing.
class PackingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Packs a document, whose bytes the parts refer to. Whatever cannot be packed to give back the same
// bytes is kept whole.
PackedDocument Pack(std::string_view document);

// A part as it is stored: compressed, and checked to give back its bytes (else PackingError).
std::string StoredPart(std::string_view bytes);

// Whether a stored part gives back the bytes of this SHA-256 (a damaged one does not).
bool PartIsSound(std::string_view stored, const std::string& sha256);

// The stored part by its SHA-256 (compressed, as PackedPart::stored), or nothing when it is missing.
using PartReader = std::function<std::optional<std::string>(const std::string& sha256)>;

// The document's bytes from its stored form; throws PackingError when they cannot be made.
std::string Unpack(Packing packing, std::string_view stored, const PartReader& part);

// The SHA-256 of each part a stored form refers to, read from its header alone; nothing for a
// document kept whole. Throws PackingError when the header is damaged.
std::vector<std::string> PartsOf(Packing packing, std::string_view stored);

}  // namespace archive

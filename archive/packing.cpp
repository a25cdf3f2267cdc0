/*
 * Splits a document into long base64 texts, named by their SHA-256, and a compressed skeleton of
 * all the rest, and joins them again. The stored form is the magic, the number of parts, an
 * offset, length and hash for each, then the skeleton's zstd frame. Pack writes this layout while
 * PartsOf and Rebuild read it, so the three must change together. The parts' bytes are not in it:
 * the caller stores them through StoredPart and hands them back to Unpack through its PartReader.
 */
#include "archive/packing.h"

#include <zstd.h>

#include <cstdint>
#include <cstring>

#include "archive/record.h"
#include "base/sha256.h"

namespace archive {
namespace {

constexpr char kMagic[4] = {'F', 'Z', 'P', '1'};
constexpr int kLevel = 9;  // the documents are written once and read often: a dense form is worth it
// With two numbers of 8 bytes before it, the hash makes each header entry 80 bytes long.
constexpr std::size_t kShaHex = 64;
// What one stored frame may unpack to: beyond any document the archive takes.
constexpr unsigned long long kMaxUnpacked = 1ull << 30;

bool IsBase64OrSpace(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
         c == '=' || c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

std::string Compress(std::string_view bytes) {
  // The bound is zstd's worst case, so the output cannot run out of room; resize then cuts it to
  // the real length.
  std::string out(ZSTD_compressBound(bytes.size()), '\0');
  const std::size_t n = ZSTD_compress(out.data(), out.size(), bytes.data(), bytes.size(), kLevel);
  if (ZSTD_isError(n)) throw PackingError(std::string("zstd: ") + ZSTD_getErrorName(n));
  out.resize(n);
  return out;
}

std::string Decompress(std::string_view frame) {
  // The size the frame claims is checked before memory is taken for it. Frames from Compress carry
  // their size, so an unknown one is refused as damage.
  const unsigned long long size = ZSTD_getFrameContentSize(frame.data(), frame.size());
  if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN || size > kMaxUnpacked)
    throw PackingError("the stored form is damaged");
  std::string out(static_cast<std::size_t>(size), '\0');
  const std::size_t n = ZSTD_decompress(out.data(), out.size(), frame.data(), frame.size());
  if (ZSTD_isError(n) || n != size) throw PackingError("the stored form is damaged");
  return out;
}

void PutNumber(std::string& out, std::uint64_t n) {
  // Lowest byte first on any machine: 300 is stored as 0x2c, 0x01 and six zero bytes.
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
}

// A cursor over bytes it does not own; both methods check what is left before they advance.
struct Reader {
  std::string_view in;
  std::uint64_t Number() {
    if (in.size() < 8) throw PackingError("the stored form is damaged");
    std::uint64_t n = 0;
    // Without the cast to unsigned char, a byte of 0x80 or more could be sign-extended and set all
    // the higher bits.
    for (int i = 0; i < 8; ++i) n |= static_cast<std::uint64_t>(static_cast<unsigned char>(in[i])) << (8 * i);
    in.remove_prefix(8);
    return n;
  }
  std::string_view Take(std::size_t n) {
    if (in.size() < n) throw PackingError("the stored form is damaged");
    const std::string_view taken = in.substr(0, n);
    in.remove_prefix(n);
    return taken;
  }
};

// The document from its packed form, each part's bytes from part(sha256, length).
std::string Rebuild(std::string_view stored,
                    const std::function<std::string(const std::string&, std::size_t)>& part);

struct Span {
  std::size_t offset, length;
};

// Element texts of base64 (and the line breaks within it) kMinPartBytes long or more.
std::vector<Span> FindParts(std::string_view d) {
  std::vector<Span> parts;
  for (std::size_t at = d.find('>'); at != std::string_view::npos; at = d.find('>', at)) {
    std::size_t end = at + 1;
    while (end < d.size() && IsBase64OrSpace(d[end])) ++end;
    // The run must reach a '<', so a text with any other character in it, such as a colon, stays
    // in the skeleton. White space counts towards the length.
    if (end < d.size() && d[end] == '<' && end - (at + 1) >= kMinPartBytes)
      parts.push_back({at + 1, end - (at + 1)});
    // Not end + 1: the character that stopped the run may itself be the '>' that opens the next
    // text.
    at = end;
  }
  return parts;
}

}  // namespace

PackedDocument Pack(std::string_view document) {
  PackedDocument packed;
  std::string header(kMagic, sizeof kMagic), skeleton;
  const std::vector<Span> spans = FindParts(document);
  PutNumber(header, spans.size());
  std::size_t from = 0;
  // With one part at offset 1000 and length 5000 in a document of 10000 bytes, the skeleton gets
  // bytes 0 to 999 here and 6000 to 9999 after the loop.
  for (const Span& s : spans) {
    const std::string_view bytes = document.substr(s.offset, s.length);
    // The part only views the document, which must outlive the result.
    PackedPart part{base::Sha256Hex(bytes), bytes};
    PutNumber(header, s.offset);
    PutNumber(header, s.length);
    header += part.sha256;
    skeleton.append(document.substr(from, s.offset - from));
    from = s.offset + s.length;
    packed.parts.push_back(std::move(part));
  }
  skeleton.append(document.substr(from));
  packed.stored = header + Compress(skeleton);
  packed.packing = Packing::Packed;
  // Read back before it is kept: a form that would not give the same bytes is not kept. (Each part is
  // checked as it is first stored.)
  try {
    const std::string again = Rebuild(packed.stored, [&](const std::string& sha, std::size_t) {
      for (const PackedPart& p : packed.parts)
        if (p.sha256 == sha) return std::string(p.bytes);
      // The text is empty because the catch below discards it and the document is kept whole.
      throw PackingError("");
    });
    if (again == document) return packed;
  } catch (const PackingError&) {
  }
  return {Packing::KeptWhole, std::string(document), {}};
}

std::string StoredPart(std::string_view bytes) {
  std::string stored = Compress(bytes);
  if (Decompress(stored) != bytes) throw PackingError("an embedded object does not read back");
  return stored;
}

std::vector<std::string> PartsOf(Packing packing, std::string_view stored) {
  if (packing != Packing::Packed) return {};
  Reader r{stored};
  if (r.Take(sizeof kMagic) != std::string_view(kMagic, sizeof kMagic))
    throw PackingError("the stored form is damaged");
  const std::uint64_t count = r.Number();
  // Entries take 80 bytes each, so a form of 800 bytes cannot hold more than 10; a damaged count
  // is refused before the loop trusts it.
  if (count > stored.size() / (16 + kShaHex)) throw PackingError("the stored form is damaged");
  std::vector<std::string> parts;
  for (std::uint64_t i = 0; i < count; ++i) {
    // Offset and length are read only to move past them to the hash.
    r.Number();
    r.Number();
    parts.emplace_back(r.Take(kShaHex));
  }
  return parts;
}

bool PartIsSound(std::string_view stored, const std::string& sha256) {
  try {
    return base::Sha256Hex(Decompress(stored)) == sha256;
  } catch (const PackingError&) {
    return false;
  }
}

std::string Unpack(Packing packing, std::string_view stored, const PartReader& part) {
  if (packing == Packing::Whole || packing == Packing::KeptWhole) return std::string(stored);
  if (packing != Packing::Packed) throw PackingError("the stored form is of an unknown kind");
  return Rebuild(stored, [&](const std::string& sha256, std::size_t length) {
    const std::optional<std::string> kept = part(sha256);
    if (!kept) throw PackingError("an embedded object it refers to (" + sha256 + ") is missing");
    std::string bytes = Decompress(*kept);
    // The length comes from the document's own header, so it is checked along with the hash before
    // the bytes are joined in.
    if (bytes.size() != length || base::Sha256Hex(bytes) != sha256)
      throw PackingError("an embedded object it refers to (" + sha256 + ") is damaged");
    return bytes;
  });
}

namespace {

std::string Rebuild(std::string_view stored,
                    const std::function<std::string(const std::string&, std::size_t)>& part) {
  Reader r{stored};
  if (r.Take(sizeof kMagic) != std::string_view(kMagic, sizeof kMagic))
    throw PackingError("the stored form is damaged");
  const std::uint64_t count = r.Number();
  if (count > stored.size() / (16 + kShaHex)) throw PackingError("the stored form is damaged");
  struct Entry {
    std::uint64_t offset, length;
    std::string sha256;
  };
  std::vector<Entry> entries;
  for (std::uint64_t i = 0; i < count; ++i) {
    Entry e;
    e.offset = r.Number();
    e.length = r.Number();
    e.sha256 = std::string(r.Take(kShaHex));
    entries.push_back(std::move(e));
  }
  // Once the entries are read, what remains in the reader is the skeleton's frame.
  const std::string skeleton = Decompress(r.in);
  std::string out;
  std::size_t from = 0;  // in the skeleton
  for (const Entry& e : entries) {
    // Offsets count in the rebuilt document, so entries must rise without overlapping. After a
    // part at 1000 of length 5000, out holds 6000 bytes and the next offset must be at least 6000.
    // The first test also keeps the subtraction in the second from wrapping.
    if (e.offset < out.size() || e.offset - out.size() > skeleton.size() - from)
      throw PackingError("the stored form is damaged");
    const std::size_t before = static_cast<std::size_t>(e.offset - out.size());
    out.append(skeleton, from, before);
    from += before;
    out += part(e.sha256, static_cast<std::size_t>(e.length));
  }
  out.append(skeleton, from);
  return out;
}

}  // namespace

}  // namespace archive

// Documents brought into the archive from files: XML documents, ZIP files of them (one level of ZIP
// inside a ZIP too) and folders of both. What a file brings is untrusted: every size is bounded, a ZIP
// is read in memory and never unpacked to disk, and a document that cannot be taken is refused with
// its reason while the others go on.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "archive/store.h"

namespace archive {

struct ImportLimits {
  std::size_t documentBytes = std::size_t{64} << 20;     // one document, and one file read whole
  std::size_t zipBytes = std::size_t{256} << 20;         // a ZIP file as it is on disk
  std::uint64_t unpackedBytes = std::uint64_t{1} << 30;  // all the ZIP entries of one run together, unpacked
  std::size_t zipEntries = 20000;                        // entries in one ZIP
  // An entry over a MiB unpacking to more than this many times its packed size is a ZIP bomb.
  std::uint64_t ratio = 100;
  std::size_t batchDocuments = 250;  // documents stored per transaction
};

// One file or ZIP entry that was not taken, and why; or one passed over with a note.
struct ImportNote {
  std::string name;  // a file's path as given, an entry as zip:entry
  std::string reason;
};

struct ImportReport {
  std::size_t added = 0, unchanged = 0, changed = 0;
  // Copies whose signature cannot be relied on, of documents archived intact: in the history only.
  std::size_t kept = 0;
  std::vector<ImportNote> refused;  // each a document not archived
  std::vector<ImportNote> skipped;  // what is no document (a PDF or HTML beside one, a link)
  std::string earliest, latest;     // the issue dates of the documents kept (YYYY-MM-DD)
  bool stopped = false;             // asked to stop: what was read before it is all there is
  std::size_t Documents() const { return added + unchanged + changed + kept + refused.size(); }
};

struct ImportOptions {
  std::string signerCaFile;  // the roots a signature is checked against; empty: the system's
  ImportLimits limits;
  // Called after each file or entry: how many documents have been seen so far.
  std::function<void(std::size_t seen)> progress;
  // Called after each file given or found in a folder: how many are done, of how many there are
  // (counted before the first is read).
  std::function<void(std::size_t done, std::size_t files)> fileProgress;
  // Looked at before each file and each ZIP entry: once true, the run ends there, and what it read
  // before is kept (or shown) as a whole run's would be.
  const std::atomic<bool>* stop = nullptr;
};

// Imports each path: a file (XML, or a ZIP by its content) or a folder, walked recursively without
// following symbolic links. Documents are stored a batch per transaction: an import cut short keeps
// whole batches, never part of one. Throws ArchiveError when the archive itself fails.
ImportReport Import(Store& store, const std::vector<std::string>& paths, const ImportOptions& options = {});

// Files that came another way than the disk (a mail's attachments): each an XML document or a ZIP of
// them, taken as Import takes a file, with the same bounds and refusals.
struct ArrivedFile {
  std::string name;  // as the report names it
  std::string bytes;
  std::string arrivedAt;  // UTC; "" now
};
ImportReport ImportBytes(Store& store, std::vector<ArrivedFile> files, const ImportOptions& options = {});

// What the window opens before anything is kept: the documents of the paths read (as Import reads
// them, with the same bounds and refusals), none stored.
struct OpenedFiles {
  std::vector<Record> records;
  ImportReport report;  // refused and skipped; no counts
};
OpenedFiles ReadFiles(const std::vector<std::string>& paths, const ImportOptions& options = {});
// Stores what was opened, a batch per transaction, without reading the files again: progress after
// each batch (how many are kept, of how many); stop looked at before each. What a stop leaves
// unkept stays in records, in its order; what was kept is taken out.
ImportReport KeepOpened(Store& store, std::vector<Record>& records,
                        const std::function<void(std::size_t done, std::size_t total)>& progress = {},
                        const std::atomic<bool>* stop = nullptr);

}  // namespace archive

/*
 * Walks paths, folders and ZIPs, or bytes handed over in memory, turns what it finds into Arrivals
 * and passes them in batches to a sink. Import and ImportBytes give a sink that feeds an Intake
 * and merges its results into the report; ReadFiles gives one that only reads records, which
 * KeepOpened can store later. Refusals and notes gather in the walker's report, so one bad file
 * does not end the run. An Intake may still hold a batch when the sink returns, so the importer's
 * Finish comes first, then the Intake's Flush, then a last Merge.
 */
#include "archive/import.h"

#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <string_view>

#include "archive/intake.h"
#include "base/c_handle.h"
#include "base/file.h"
#include "base/text.h"
#include "invoice/errors.h"

namespace archive {
namespace {

namespace fs = std::filesystem;

bool IsZip(std::string_view bytes) {
  // A ZIP with entries starts with a local file header (PK 03 04), an empty one with its end
  // record (PK 05 06). The content decides, whatever the name ends in.
  return bytes.size() >= 4 && (bytes.substr(0, 4) == std::string_view("PK\x03\x04", 4) ||
                               bytes.substr(0, 4) == std::string_view("PK\x05\x06", 4));
}

// What comes beside a document and is no document itself: its page or its PDF, a stylesheet.
bool PassedOver(const std::string& name) {
  const std::string lower = base::text::AsciiLower(name);
  for (const char* ending : {".html", ".htm", ".pdf", ".xsl", ".xslt"})
    if (lower.size() >= std::strlen(ending) && lower.ends_with(ending)) return true;
  return false;
}

// An entry's name that would reach outside the ZIP's own folder if it were unpacked: absolute, or
// with a ".." part (by either slash), or a drive's letter.
bool Climbs(const std::string& name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') return true;
  if (name.size() >= 2 && name[1] == ':') return true;
  std::size_t start = 0;
  // Runs one step past the last character so that the final part is checked too: "a/.." is caught
  // at i == 4. Only a whole part counts: "a/../b" climbs, "a..b" does not.
  for (std::size_t i = 0; i <= name.size(); ++i)
    if (i == name.size() || name[i] == '/' || name[i] == '\\') {
      if (name.compare(start, i - start, "..") == 0 && i - start == 2) return true;
      start = i + 1;
    }
  return false;
}

// Rounds down to whole MiB, so anything under 1 MiB shows as "0 MiB".
std::string Mib(std::uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

using ZipCloser = base::CFree<zip_discard>;
using ZipFileCloser = base::CFree<zip_fclose>;

// Walks files, ZIPs and folders and hands their documents on a batch at a time: to the intake that
// stores them, or to the window that shows them first.
class Importer {
 public:
  using Sink = std::function<void(std::vector<Arrival>, ImportReport&)>;
  // The options and their limits are held by reference, so they must outlive the importer.
  Importer(const ImportOptions& options, Sink sink)
      : o_(options), l_(options.limits), sink_(std::move(sink)) {}

  // Counts the files the paths hold, as the walk will meet them, for a progress of files.
  void Count(const std::vector<std::string>& paths) {
    if (!o_.fileProgress) return;
    for (const std::string& path : paths) {
      std::error_code ec;
      // A path that does not exist is counted as a file too, because Path reports it as done after
      // refusing it.
      if (!fs::is_directory(path, ec)) {
        ++files_;
        continue;
      }
      for (fs::recursive_directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec) && !it->is_symlink(ec)) ++files_;
    }
  }

  void Path(const std::string& path) {
    if (Stopped()) return;
    struct stat st {};
    // stat follows links, so a link given as a path is taken as its target; links met inside a
    // folder are skipped by Folder.
    if (::stat(path.c_str(), &st) != 0) {
      Refuse(path, std::string("cannot read: ") + std::strerror(errno));
      return FileDone();
    }
    if (S_ISDIR(st.st_mode)) return Folder(path);
    TakeFile(path);
  }

  // Hands on the last, partly filled batch before the report is moved out, since the sink may
  // still add to it. To be called once, after the last Path or Bytes.
  ImportReport Finish() {
    Flush();
    return std::move(report_);
  }

  // A file's bytes that came another way (a mail's attachment): a ZIP by its content, else a document.
  void Bytes(const std::string& name, std::string bytes, const std::string& arrived) {
    if (Stopped()) return;
    if (IsZip(bytes)) {
      if (bytes.size() > l_.zipBytes) return Refuse(name, "a ZIP larger than " + Mib(l_.zipBytes));
      return Zip(name, bytes, 0);
    }
    if (bytes.size() > l_.documentBytes) return Refuse(name, "larger than " + Mib(l_.documentBytes));
    Document(name, std::move(bytes), arrived);
  }

 private:
  // Lists the whole folder before taking anything from it, so a listing that fails half way
  // refuses the folder as one. Sorting by name makes the order of the walk independent of the
  // order the file system returns.
  void Folder(const std::string& path) {
    std::error_code ec;
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
    if (ec) return Refuse(path, "cannot read the folder: " + ec.message());
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
    for (const fs::directory_entry& e : entries) {
      if (Stopped()) return;
      const std::string name = e.path().string();
      // Looks at the entry itself and not at what a link points to, so that the link test below
      // can see links and the walk cannot be led round in a circle by one.
      const fs::file_status status = e.symlink_status(ec);
      if (ec) {
        Refuse(name, "cannot read: " + ec.message());
      } else if (fs::is_symlink(status)) {
        Skip(name, "a symbolic link, not followed");
      } else if (fs::is_directory(status)) {
        Folder(name);
      } else if (fs::is_regular_file(status)) {
        TakeFile(name);
      } else {
        Skip(name, "not a regular file");
      }
    }
  }

  // Once seen, a stop is remembered in the report: the run stays stopped even if the caller's flag
  // is cleared again.
  bool Stopped() {
    if (o_.stop && o_.stop->load()) report_.stopped = true;
    return report_.stopped;
  }

  void FileDone() {
    ++filesDone_;
    // Files may appear after the count was made, so the total is raised to match: 3 counted and a
    // 4th done is reported as 4 of 4.
    if (o_.fileProgress) o_.fileProgress(filesDone_, std::max(files_, filesDone_));
  }

  void TakeFile(const std::string& path) {
    File(path);
    FileDone();
  }

  void File(const std::string& path) {
    if (PassedOver(path)) return Skip(path, "not a document (a page or a PDF beside one)");
    std::string bytes;
    try {
      // Whether the file is a ZIP is known only from its bytes, so it is read under the larger of
      // the two limits and held to its own limit below. With the defaults a 100 MiB XML file is
      // read, then refused as larger than 64 MiB.
      bytes = base::file::ReadRegularFile(path, std::max(l_.zipBytes, l_.documentBytes));
    } catch (const base::file::ReadError& e) {
      return Refuse(path, e.what());
    }
    if (IsZip(bytes)) {
      if (bytes.size() > l_.zipBytes) return Refuse(path, "a ZIP larger than " + Mib(l_.zipBytes));
      return Zip(path, bytes, 0);
    }
    if (bytes.size() > l_.documentBytes) return Refuse(path, "larger than " + Mib(l_.documentBytes));
    struct stat st {};
    const std::string arrived = ::stat(path.c_str(), &st) == 0 ? UtcOf(st.st_mtime) : "";
    Document(path, std::move(bytes), arrived);
  }

  // libzip reads straight from the caller's bytes without owning them (the 0 passed as freep), so
  // they must stay unchanged until this returns. depth is 0 for a ZIP from a file or attachment
  // and 1 for one found inside it.
  void Zip(const std::string& name, const std::string& bytes, int depth) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    // An open that succeeds takes over the source; one that fails leaves it with the caller. That
    // is why it can be tried a second time below, and why it is freed by hand only when no zip
    // came of it.
    std::unique_ptr<zip_t, ZipCloser> zip(
        source ? zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr);
    if (!zip && source && zip_error_code_zip(&error) == ZIP_ER_EXISTS) {
      // Two entries of one name (mail programs write such ZIPs): each is read by its place, not its
      // name, so both are taken; every other check holds as before.
      zip_error_fini(&error);
      zip_error_init(&error);
      zip.reset(zip_open_from_source(source, ZIP_RDONLY, &error));
    }
    if (!zip) {
      if (source) zip_source_free(source);
      // Copied before zip_error_fini, which releases the text the error may own.
      const std::string why = zip_error_strerror(&error);
      zip_error_fini(&error);
      return Refuse(name, "not a ZIP file that can be read: " + why);
    }
    zip_error_fini(&error);
    const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
    if (count < 0 || static_cast<std::uint64_t>(count) > l_.zipEntries)
      return Refuse(name, "a ZIP of more than " + std::to_string(l_.zipEntries) + " entries");
    for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count) && !Stopped(); ++i) {
      zip_stat_t st;
      zip_stat_init(&st);
      if (zip_stat_index(zip.get(), i, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) {
        Refuse(name + ":#" + std::to_string(i + 1), "an entry that cannot be read");
        continue;
      }
      const std::string entryName = st.name;
      const std::string shown = std::string(name).append(":").append(entryName);
      if (!entryName.empty() && (entryName.back() == '/' || entryName.back() == '\\')) continue;  // a folder
      if (Climbs(entryName)) {
        Refuse(shown, "its name climbs out of the ZIP (an absolute path or ..)");
        continue;
      }
      if (PassedOver(entryName)) {
        Skip(shown, "not a document (a page or a PDF beside one)");
        continue;
      }
      if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) {
        Refuse(shown, "encrypted");
        continue;
      }
      // An entry that states no size counts as 0 bytes, so ReadEntry refuses it as soon as it
      // yields one.
      const std::uint64_t size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
      const std::uint64_t packed = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
      // An entry of the outer ZIP may itself be a ZIP and gets the larger limit, 256 MiB by
      // default; inside a nested ZIP only documents are taken, so 64 MiB is the bound there.
      const std::uint64_t bound = std::max<std::uint64_t>(l_.documentBytes, depth == 0 ? l_.zipBytes : 0);
      if (size > bound) {
        Refuse(shown, "larger than " + Mib(bound) + " unpacked");
        continue;
      }
      // Judged from the header before anything is unpacked. With a ratio of 100, 50 MiB packed
      // into 512 KiB gives exactly 100 and is refused; an entry of 1 MiB or less is let through
      // whatever its ratio. The max keeps a packed size of 0 from dividing by zero.
      if (size > (std::uint64_t{1} << 20) && size / std::max<std::uint64_t>(packed, 1) >= l_.ratio) {
        Refuse(shown,
               "unpacks to more than " + std::to_string(l_.ratio) + " times its packed size (a ZIP bomb)");
        continue;
      }
      // One budget for the whole run: ZIPs inside ZIPs, and many ZIPs, share it.
      if (unpacked_ + size > l_.unpackedBytes) {
        Refuse(shown, "the ZIPs of this import unpack to more than " + Mib(l_.unpackedBytes) + " in all");
        continue;
      }
      // Charged before reading, so an entry that then fails still uses up budget. A nested ZIP is
      // charged for itself and again for its entries: 10 MiB holding 50 MiB of documents costs 60
      // MiB.
      unpacked_ += size;
      std::string data;
      if (const std::string why = ReadEntry(zip.get(), i, size, data); !why.empty()) {
        Refuse(shown, why);
        continue;
      }
      if (IsZip(data)) {
        if (depth >= 1) {
          Refuse(shown, "a ZIP inside a ZIP inside a ZIP");
          continue;
        }
        Zip(shown, data, depth + 1);
        continue;
      }
      // Needed again here: an entry of the outer ZIP was let in under the larger ZIP limit but has
      // turned out to be a document.
      if (data.size() > l_.documentBytes) {
        Refuse(shown, "larger than " + Mib(l_.documentBytes));
        continue;
      }
      Document(shown, std::move(data), (st.valid & ZIP_STAT_MTIME) ? UtcOf(st.mtime) : "");
    }
  }

  // Reads no more than the header says (and refuses an entry that holds more); libzip checks the
  // entry's CRC at its end. Returns why it could not be read; empty: read.
  static std::string ReadEntry(zip_t* zip, zip_uint64_t index, std::uint64_t size, std::string& data) {
    std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(zip, index, 0));
    if (!file) return std::string("cannot be unpacked: ") + zip_strerror(zip);
    // The spare byte reveals an entry longer than its header says: for size 5 the buffer holds 6,
    // and a 6th byte makes have > size. It also keeps the room passed to zip_fread above zero, so
    // a return of 0 means the end of the entry.
    data.resize(static_cast<std::size_t>(size) + 1);
    std::size_t have = 0;
    for (;;) {
      const zip_int64_t n = zip_fread(file.get(), data.data() + have, data.size() - have);
      if (n < 0) return std::string("cannot be unpacked: ") + zip_file_strerror(file.get());
      if (n == 0) break;
      have += static_cast<std::size_t>(n);
      if (have > size) return "holds more than its header says";
    }
    data.resize(have);
    return {};
  }

  void Document(const std::string& name, std::string bytes, const std::string& arrived) {
    ++seen_;
    batchBytes_ += bytes.size();
    batch_.push_back(Arrival{
        .document = std::move(bytes), .account = {}, .number = {}, .source = name, .arrivedAt = arrived});
    // A batch closes at the document count or at the size limit of one document, whichever comes
    // first. As the bytes were below that limit before this document was added, a batch stays
    // under twice the limit, 128 MiB by default.
    if (batch_.size() >= l_.batchDocuments || batchBytes_ >= l_.documentBytes) Flush();
    if (o_.progress) o_.progress(seen_);
  }

  void Flush() {
    if (batch_.empty()) return;
    sink_(std::move(batch_), report_);
    // The vector was moved from; clear puts it back into a known empty state for the next batch.
    batch_.clear();
    batchBytes_ = 0;
  }

  void Refuse(const std::string& name, std::string reason) {
    report_.refused.push_back({name, std::move(reason)});
  }
  void Skip(const std::string& name, std::string note) { report_.skipped.push_back({name, std::move(note)}); }

  const ImportOptions& o_;
  const ImportLimits& l_;
  Sink sink_;
  ImportReport report_;
  std::vector<Arrival> batch_;
  std::size_t batchBytes_ = 0, seen_ = 0, files_ = 0, filesDone_ = 0;
  std::uint64_t unpacked_ = 0;  // what every ZIP entry of the run unpacked to, together
};

}  // namespace

namespace {

// What the intake did with a batch, added to the import's report.
void Merge(Intake& intake, ImportReport& report) {
  // The intake's report is emptied at the end, so each call adds only what happened since the last
  // one and nothing is counted twice. Its failures become refusals in the import's report.
  IntakeReport& done = intake.Report();
  report.added += done.added;
  report.unchanged += done.unchanged;
  report.changed += done.changed;
  report.kept += done.kept;
  for (const std::string* date : {&done.earliest, &done.latest}) {
    if (date->empty()) continue;
    // Dates written YYYY-MM-DD sort as text in date order, so plain string comparison is enough.
    if (report.earliest.empty() || *date < report.earliest) report.earliest = *date;
    if (report.latest.empty() || *date > report.latest) report.latest = *date;
  }
  for (IntakeFailure& f : done.failures) report.refused.push_back({std::move(f.name), std::move(f.reason)});
  done = {};
}

}  // namespace

ImportReport Import(Store& store, const std::vector<std::string>& paths, const ImportOptions& options) {
  Intake intake(store, options.signerCaFile);
  Importer importer(options, [&](std::vector<Arrival> batch, ImportReport& report) {
    intake.Take(std::move(batch));
    Merge(intake, report);
  });
  importer.Count(paths);
  for (const std::string& path : paths) importer.Path(path);
  ImportReport report = importer.Finish();
  // Also needed after a stop: without it the Intake's destructor would wait for a pending batch
  // and drop it.
  intake.Flush();  // the last batch, read while the one before it was stored
  Merge(intake, report);
  return report;
}

// Takes the same route as Import from the batch on, but never calls Count or FileDone, so
// fileProgress is not called; progress still is.
ImportReport ImportBytes(Store& store, std::vector<ArrivedFile> files, const ImportOptions& options) {
  Intake intake(store, options.signerCaFile);
  Importer importer(options, [&](std::vector<Arrival> batch, ImportReport& report) {
    intake.Take(std::move(batch));
    Merge(intake, report);
  });
  for (ArrivedFile& f : files) importer.Bytes(f.name, std::move(f.bytes), f.arrivedAt);
  ImportReport report = importer.Finish();
  intake.Flush();
  Merge(intake, report);
  return report;
}

// No Intake is involved: each batch is read on the calling thread, in the order of the walk, and a
// document that fails becomes a refusal while the rest of its batch goes on.
OpenedFiles ReadFiles(const std::vector<std::string>& paths, const ImportOptions& options) {
  OpenedFiles opened;
  Importer importer(options, [&](std::vector<Arrival> batch, ImportReport& report) {
    for (Arrival& a : batch) {
      // Copied first, because ReadArrival is given the arrival by move and the name is still
      // needed if it throws.
      const std::string name = a.source;
      try {
        opened.records.push_back(ReadArrival(std::move(a), options.signerCaFile));
      } catch (const std::exception& e) {
        report.refused.push_back({name, e.what()});
      }
    }
  });
  importer.Count(paths);
  for (const std::string& path : paths) importer.Path(path);
  opened.report = importer.Finish();
  return opened;
}

// Calls Keep directly, which stores before it returns, so no Flush is needed and Merge sees the
// results at once. With the default batch of 250, 600 records are done in steps to 250, 500 and
// 600.
ImportReport KeepOpened(Store& store, std::vector<Record>& records,
                        const std::function<void(std::size_t done, std::size_t total)>& progress,
                        const std::atomic<bool>* stop) {
  Intake intake(store, "");  // read already: nothing is checked again
  ImportReport report;
  std::size_t at = 0;
  for (; at < records.size();) {
    if (stop && stop->load()) {
      report.stopped = true;
      break;
    }
    const std::size_t end = std::min(records.size(), at + ImportLimits{}.batchDocuments);
    intake.Keep(
        std::vector<Record>(std::make_move_iterator(records.begin() + static_cast<std::ptrdiff_t>(at)),
                            std::make_move_iterator(records.begin() + static_cast<std::ptrdiff_t>(end))));
    Merge(intake, report);
    at = end;
    if (progress) progress(at, records.size());
  }
  // Erased only after the loop, so the total given to progress stays the same throughout. Records
  // the store refused are taken out as well; their reasons are in the report.
  records.erase(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(at));
  return report;
}

}  // namespace archive

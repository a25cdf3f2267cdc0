// The one way in: every document, however it arrives (a sync's fetch, a file, a ZIP entry, a folder,
// the window's Aç… and a drop, a mailbox or a watched folder), is bytes and where they came from,
// made into a record in one pass and stored a batch per transaction, with one failure policy: a
// document that cannot be read or stored is named with its reason and the others are kept.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "archive/store.h"

namespace archive {

// A document as it arrives.
struct Arrival {
  std::string document;         // exactly as received
  std::string account, number;  // fetched by a sync: the account and the service's number for it
  std::string source;           // brought from a file: its name (zip:entry inside a ZIP)
  std::string arrivedAt;        // a file's time (UTC, YYYY-MM-DDTHH:MM:SSZ); empty: now
  const std::string& Name() const { return account.empty() ? source : number; }
};

// A document that was not taken, and why.
struct IntakeFailure {
  std::string name;  // the service's number, or the file's name
  std::string reason;
};

struct IntakeReport {
  std::size_t added = 0, unchanged = 0, changed = 0;
  std::size_t kept = 0;  // copies that did not displace an intact document (PutResult::Kept)
  std::vector<IntakeFailure> failures;
  // The issue dates of the documents kept (YYYY-MM-DD): where a list should look for them.
  std::string earliest, latest;
  void See(const std::string& issueDate);
};

// The record an arrival makes; signatures are checked against the roots in signerCaFile (empty:
// trust not checked). Throws invoice::DocumentError when the bytes are no document the archive keeps.
Record ReadArrival(Arrival arrival, const std::string& signerCaFile);

// The name a record is reported by: its service number, or the file it came from.
const std::string& NameOf(const Record& record);

// How many threads read arrivals at once: FATURA_INTAKE_WORKERS, else archive/intake-workers in the
// settings file, else one per core (at most 32).
std::size_t IntakeWorkers();

class Intake {
 public:
  // workers: threads that read a batch's arrivals side by side (this one among them); the storing
  // stays on the caller's thread, a batch at a time in the order given.
  Intake(Store& store, std::string signerCaFile, std::size_t workers = IntakeWorkers());
  ~Intake();
  Intake(const Intake&) = delete;
  Intake& operator=(const Intake&) = delete;

  // Reads each arrival and stores what could be read, as one batch, in the order given: a later
  // version of a document after an earlier one, as it arrived. With workers, the batch is read on them
  // while this thread stores the batch before it: Flush() stores the last one (and the report counts
  // it), and a batch not flushed when the intake goes is not stored.
  void Take(std::vector<Arrival> arrivals);
  void Flush();
  // Stores records already read (what the window opened and shows), as one batch. A batch the archive
  // refuses is stored again one record at a time, so that the failing one is named and the others
  // kept. The archive itself failing (a full disk, a lost server: ArchiveError::Unavailable) throws,
  // with every batch before it kept.
  void Keep(const std::vector<Record>& records);

  const IntakeReport& Report() const { return report_; }
  IntakeReport& Report() { return report_; }

 private:
  void Count(PutResult result, const Record& record);

  class Readers;
  struct Batch;
  void StoreBatch(Batch& batch);

  Store& store_;
  std::string signerCaFile_;
  std::unique_ptr<Readers> readers_;  // none with one worker
  std::unique_ptr<Batch> pending_;    // being read by them
  IntakeReport report_;
};

}  // namespace archive

// Hears of changes other writers make to the archive's documents, so that a window on it shows
// another desk's new documents within seconds: on PostgreSQL a connection of its own that listens
// for what the archive's trigger says; on SQLite the file's data version, asked when polled.
#pragma once

#include <memory>
#include <string>

namespace archive {

class ChangeWatch {
 public:
  virtual ~ChangeWatch() = default;
  // A socket that becomes readable when something changed, or -1: then Changed is asked every few
  // seconds.
  virtual int Socket() const = 0;
  // Whether the documents changed since the last call (the first call: since the watch began).
  // Throws ArchiveError when the archive cannot be reached.
  virtual bool Changed() = 0;
};

// Throws ArchiveError when the archive cannot be opened.
std::unique_ptr<ChangeWatch> WatchChanges(const std::string& location);

}  // namespace archive

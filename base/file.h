// Files as every program here reads the ones a user names: a descriptor owned, and a regular file of
// bounded size read whole without ever waiting on a FIFO or a device.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace base::file {

// A file descriptor closed when it goes.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    Reset(other.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int Get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset(int fd = -1);

 private:
  int fd_;
};

// Why a file could not be read, without its name: "cannot read: …", "not a regular file",
// "larger than N MiB".
class ReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The regular file at path, of at most maxBytes, read whole. It is opened without blocking, so a FIFO
// with no writer is refused rather than waited on, and a device or a folder is refused before a byte
// is read. Throws ReadError.
std::string ReadRegularFile(const std::string& path, std::size_t maxBytes);

// Why a file could not be written, without its name: "cannot write: …".
class WriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Writes all the bytes to the descriptor, again after an interruption or a short write; false (errno
// set) when it cannot.
bool WriteAll(int fd, std::string_view bytes);

// Writes bytes to a new temporary file beside path (a name of its own, made by mkstemp), flushed to
// the disk and renamed over path: a failure or a crash never leaves half a file, and the file has
// the mode given. Throws WriteError.
void WriteAtomically(const std::string& path, std::string_view bytes, unsigned mode);

}  // namespace base::file

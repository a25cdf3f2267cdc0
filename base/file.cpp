/*
 * Reads whole files up to a size limit and replaces files in one step. Reading checks the opened
 * descriptor before taking any bytes; writing fills a temporary file and renames it over the
 * target, so a reader finds either the old content or the new. Failures of these two are thrown
 * with the system's reason where there is one, while WriteAll returns false and leaves errno to
 * its caller.
 */
#include "base/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace base::file {

void UniqueFd::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

std::string ReadRegularFile(const std::string& path, std::size_t maxBytes) {
  // Without O_NONBLOCK, opening a named pipe would wait for a writer before the check below could
  // refuse it.
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) throw ReadError(std::string("cannot read: ") + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) throw ReadError("not a regular file");
  const std::string tooLarge = "larger than " + std::to_string(maxBytes >> 20) + " MiB";
  if (static_cast<std::size_t>(st.st_size) > maxBytes) throw ReadError(tooLarge);
  // One byte more than the size said: a file that grew while read is noticed.
  std::string bytes(static_cast<std::size_t>(st.st_size) + 1, '\0');
  std::size_t got = 0;
  for (ssize_t n;
       got < bytes.size() && (n = ::read(fd.Get(), bytes.data() + got, bytes.size() - got)) != 0;) {
    // A read interrupted by a signal is tried again; a short read just continues from where it
    // stopped.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw ReadError(std::string("cannot read: ") + std::strerror(errno));
    got += static_cast<std::size_t>(n);
  }
  if (got > maxBytes) throw ReadError(tooLarge);
  bytes.resize(got);
  return bytes;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // write may take only part of the bytes, so the rest goes round again.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void WriteAtomically(const std::string& path, std::string_view bytes, unsigned mode) {
  // Placed beside the target because rename cannot cross file systems. mkstemp fills in the X's,
  // so this string then holds the real name.
  std::string temporary = path + ".XXXXXX";
  UniqueFd fd(::mkstemp(temporary.data()));
  if (!fd) throw WriteError(std::string("cannot write: ") + std::strerror(errno));
  bool ok = ::fchmod(fd.Get(), static_cast<mode_t>(mode)) == 0;
  int error = ok ? 0 : errno;
  if (ok && !WriteAll(fd.Get(), bytes)) ok = false, error = errno;
  // Synced before the rename, so that a crash does not leave the final name on content that never
  // reached the disk.
  if (ok && ::fsync(fd.Get()) != 0) ok = false, error = errno;
  // Closed even after a failure, but the first error is the one kept for the message.
  if (::close(fd.Release()) != 0 && ok) ok = false, error = errno;
  if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) ok = false, error = errno;
  if (!ok) {
    ::unlink(temporary.c_str());
    throw WriteError(std::string("cannot write: ") + std::strerror(error));
  }
}

}  // namespace base::file

// The archive's factory: which engine a location names, and the folder an SQLite file needs.
#include <sys/stat.h>

#include <filesystem>

#include "archive/engines.h"
#include "archive/errors.h"
#include "archive/messages.h"
#include "archive/store.h"
#include "base/format.h"

namespace archive {

std::unique_ptr<Store> OpenStore(const std::string& location, Access access) {
  if (IsPostgresLocation(location)) return OpenPostgresStore(location, access);
  if (location.empty()) throw ArchiveError(messages::kEmptyLocation);
  if (access == Access::ReadOnly) {
    std::error_code error;
    if (!std::filesystem::exists(location, error))
      throw ArchiveError(base::Format(messages::kNoArchive, {location}));
    return OpenSqliteStore(location, access);
  }
  const std::filesystem::path folder = std::filesystem::path(location).parent_path();
  if (!folder.empty() && !std::filesystem::exists(folder)) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) throw ArchiveError(base::Format(messages::kFolderNotMade, {folder.string(), error.message()}));
    ::chmod(folder.c_str(), 0700);  // business documents: the owner's alone, as XDG data folders are
  }
  return OpenSqliteStore(location, access);
}

}  // namespace archive

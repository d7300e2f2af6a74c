/*
 * Makes a nameless scratch file in the temporary folder and reads and writes it at offsets given
 * by the caller. Open tries O_TMPFILE on the folder first and falls back to OpenUnlinked only for
 * the two errors that mean the kernel or file system lacks it; any other failure is returned as it
 * is. WriteAt and ReadAt loop until the whole span is done, retrying on EINTR and moving offset
 * and span on by each partial result.
 */
#include "platform/system/scratch_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace platform {

namespace {

constexpr const char* kDefaultFolder = "/tmp";
constexpr const char* kNamePattern = "/ipdns-XXXXXX";

// Where O_TMPFILE is not supported (an older kernel says EISDIR, a file system EOPNOTSUPP), a
// named file that loses its name at once.
std::variant<UniqueFd, SysError> OpenUnlinked(const std::string& folder) {
  std::string path = folder + kNamePattern;
  std::vector<char> name(path.begin(), path.end());
  name.push_back('\0');
  // mkostemp rewrites the trailing XXXXXX in place, so it needs a writable, NUL-terminated buffer.
  UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
  if (!fd) return LastSysError("mkostemp");
  if (::unlink(name.data()) != 0) return LastSysError("unlink");
  return fd;
}

}  // namespace

std::string TemporaryFolder() {
  const char* folder = std::getenv("TMPDIR");
  return folder && *folder ? folder : kDefaultFolder;
}

std::variant<ScratchFile, SysError> ScratchFile::Open() {
  const std::string folder = TemporaryFolder();
  UniqueFd fd(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (fd) return ScratchFile(std::move(fd));
  // errno is read straight after open, before any other call can change it.
  if (errno != EISDIR && errno != EOPNOTSUPP) return LastSysError("open(O_TMPFILE)");
  auto unlinked = OpenUnlinked(folder);
  if (auto* error = std::get_if<SysError>(&unlinked)) return *error;
  return ScratchFile(std::move(std::get<UniqueFd>(unlinked)));
}

std::optional<SysError> ScratchFile::WriteAt(std::uint64_t offset,
                                             std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::pwrite(fd_.get(), bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) return LastSysError("pwrite");
    // A file system that takes nothing and says nothing is full.
    if (wrote == 0) return SysError{"pwrite", ENOSPC};
    // For example, 10 bytes of which pwrite takes 4: the offset moves on by 4 and the span keeps
    // the last 6.
    offset += static_cast<std::uint64_t>(wrote);
    bytes = bytes.subspan(static_cast<std::size_t>(wrote));
  }
  return std::nullopt;
}

std::optional<SysError> ScratchFile::ReadAt(std::uint64_t offset, std::span<std::byte> bytes) const {
  while (!bytes.empty()) {
    const ssize_t read = ::pread(fd_.get(), bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (read < 0 && errno == EINTR) continue;
    if (read < 0) return LastSysError("pread");
    // The file ended before the span was full.
    if (read == 0) return SysError{"pread", EIO};
    offset += static_cast<std::uint64_t>(read);
    bytes = bytes.subspan(static_cast<std::size_t>(read));
  }
  return std::nullopt;
}

}  // namespace platform

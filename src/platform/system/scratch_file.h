#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "platform/system/sys_error.h"
#include "platform/system/unique_fd.h"

namespace platform {

// The folder for temporary files: $TMPDIR when it is set and not empty, else /tmp.
std::string TemporaryFolder();

// A file of this process's own in the temporary folder, for what does not fit in memory. It
// has no name (O_TMPFILE, or unlinked right after its creation where the file system cannot
// make a file without one): nothing is left behind however the process ends. Reads and writes
// name their place, so the file keeps no position. Move-only; closed when destroyed.
class ScratchFile {
 public:
  static std::variant<ScratchFile, SysError> Open();

  // Writes all of `bytes` at `offset`.
  [[nodiscard]] std::optional<SysError> WriteAt(std::uint64_t offset,
                                                std::span<const std::byte> bytes);
  // Fills `bytes` from `offset`; a file that ends before counts as a failed read.
  [[nodiscard]] std::optional<SysError> ReadAt(std::uint64_t offset,
                                               std::span<std::byte> bytes) const;

 private:
  explicit ScratchFile(UniqueFd fd) : fd_(std::move(fd)) {}

  UniqueFd fd_;
};

}  // namespace platform

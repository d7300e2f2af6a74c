#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/system/scratch_file.h"
#include "platform/system/sys_error.h"
#include "tracing/reply_record.h"

namespace tracing {

// Every reply of the rounds, kept for the trace document, which lists them hop by hop, in
// memory that does not grow with the rounds: each TTL's replies gather as records in a buffer
// of their own, and a full buffer goes as one chunk to a scratch file (opened on the first
// reply) that holds the chunks of every TTL in the order they filled. What is kept in memory
// is the buffers and where each chunk lies, a few bytes per chunk.
class ReplySpool {
 public:
  // A TTL's replies stay in memory up to this many bytes of records (or one record, were it
  // longer).
  static constexpr std::size_t kChunkBytes = 64 * 1024;

  explicit ReplySpool(std::size_t chunkBytes = kChunkBytes) : chunkBytes_(chunkBytes) {}

  // Keeps `reply` under its TTL. The error of the file when it could not be opened or a full
  // buffer could not go to it; the replies stay in memory then, and from then on all of them
  // do (the run is to end: the error is told once).
  [[nodiscard]] std::optional<platform::SysError> Add(const RoundReply& reply);

  // Calls `each` with the replies to `ttl` in the order they were added. The error of the
  // file when a chunk could not be read back: the replies after it are not told.
  [[nodiscard]] std::optional<platform::SysError> ForEach(
      int ttl, const std::function<void(const RoundReply&)>& each) const;

  // The bytes held in memory: the buffers and the chunks' places.
  [[nodiscard]] std::size_t memoryBytes() const;
  // The bytes written to the scratch file.
  [[nodiscard]] std::uint64_t fileBytes() const { return fileSize_; }

 private:
  struct Chunk {
    int ttl = 0;
    std::uint64_t offset = 0;
    std::size_t length = 0;
  };

  std::optional<platform::SysError> Spill(int ttl);

  std::size_t chunkBytes_;
  // By TTL - 1.
  std::vector<std::vector<std::byte>> buffers_;
  std::vector<Chunk> chunks_;
  // The record being added, before it goes to its buffer.
  std::vector<std::byte> record_;
  std::optional<platform::ScratchFile> file_;
  std::uint64_t fileSize_ = 0;
  bool failed_ = false;
};

}  // namespace tracing

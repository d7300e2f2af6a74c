#include "tracing/reply_spool.h"

#include <cerrno>
#include <span>
#include <variant>

namespace tracing {

namespace {

// Calls `each` with every record of `bytes`; false when they do not hold whole records.
bool ForEachRecord(std::span<const std::byte> bytes,
                   const std::function<void(const RoundReply&)>& each) {
  while (!bytes.empty()) {
    const auto reply = TakeReplyRecord(bytes);
    if (!reply) return false;
    each(*reply);
  }
  return true;
}

}  // namespace

std::optional<platform::SysError> ReplySpool::Add(const RoundReply& reply) {
  if (reply.ttl < 1) return std::nullopt;
  const auto index = static_cast<std::size_t>(reply.ttl - 1);
  if (buffers_.size() <= index) buffers_.resize(index + 1);
  record_.clear();
  AppendReplyRecord(record_, reply);
  std::vector<std::byte>& buffer = buffers_[index];
  std::optional<platform::SysError> error;
  // A buffer that the record would overflow goes first: it never grows past its chunk's size.
  if (!failed_ && !buffer.empty() && buffer.size() + record_.size() > chunkBytes_) {
    error = Spill(reply.ttl);
    failed_ = error.has_value();
  }
  if (buffer.capacity() < chunkBytes_) buffer.reserve(chunkBytes_);
  buffer.insert(buffer.end(), record_.begin(), record_.end());
  return error;
}

std::optional<platform::SysError> ReplySpool::Spill(int ttl) {
  if (!file_) {
    auto opened = platform::ScratchFile::Open();
    if (auto* error = std::get_if<platform::SysError>(&opened)) return *error;
    file_.emplace(std::move(std::get<platform::ScratchFile>(opened)));
  }
  std::vector<std::byte>& buffer = buffers_[static_cast<std::size_t>(ttl - 1)];
  // A write that failed half way is written over by the next chunk: only whole chunks count.
  if (auto error = file_->WriteAt(fileSize_, buffer)) return error;
  chunks_.push_back({ttl, fileSize_, buffer.size()});
  fileSize_ += buffer.size();
  buffer.clear();
  return std::nullopt;
}

std::optional<platform::SysError> ReplySpool::ForEach(
    int ttl, const std::function<void(const RoundReply&)>& each) const {
  std::vector<std::byte> chunk;
  for (const Chunk& place : chunks_) {
    if (place.ttl != ttl) continue;
    chunk.resize(place.length);
    if (auto error = file_->ReadAt(place.offset, chunk)) return error;
    // The file gave back other bytes than it took.
    if (!ForEachRecord(chunk, each)) return platform::SysError{"read back", EIO};
  }
  const auto index = static_cast<std::size_t>(ttl - 1);
  if (ttl < 1 || index >= buffers_.size()) return std::nullopt;
  if (!ForEachRecord(buffers_[index], each)) return platform::SysError{"read back", EIO};
  return std::nullopt;
}

std::size_t ReplySpool::memoryBytes() const {
  std::size_t bytes = buffers_.capacity() * sizeof(std::vector<std::byte>) +
                      chunks_.capacity() * sizeof(Chunk) + record_.capacity();
  for (const auto& buffer : buffers_) bytes += buffer.capacity();
  return bytes;
}

}  // namespace tracing

#pragma once

namespace platform {

// The process's socket session. Both calls return 0 on success, an error code otherwise.
class SocketSession {
 public:
  virtual ~SocketSession() = default;
  virtual int Startup() = 0;
  virtual int Cleanup() = 0;
};

// Linux sockets need no session: opening and closing always succeed. The seam stays so that
// callers keep one shape and tests can make either step fail.
class SystemSocketSession final : public SocketSession {
 public:
  int Startup() override { return 0; }
  int Cleanup() override { return 0; }
};

}  // namespace platform

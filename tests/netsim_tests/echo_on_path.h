#pragma once

#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "netlab/runner.h"
#include "netsim/simulated_path.h"
#include "platform/icmp/echo_service.h"
#include "platform/icmp/icmp_packet.h"
#include "platform/icmp/system_echo_service.h"
#include "platform/system/wait_readable.h"
#include "tracing/trace_limits.h"

namespace platform {
// Names the socket kind in the messages of parameterised tests (netlab/runner.h names the
// family).
inline void PrintTo(IcmpSocketChoice choice, std::ostream* out) {
  *out << (choice == IcmpSocketChoice::PingOnly ? "PingOnly" : "RawOnly");
}
}  // namespace platform

// Helpers for tests that send real echo requests through a simulated path.
namespace netsim {

// Why simulated paths cannot be made here, or nullopt when they can.
inline std::optional<std::string> WhyNoSimulatedPaths() {
  if (::geteuid() != 0) return "needs root to create network namespaces and TUN devices";
  if (::access("/dev/net/tun", R_OK | W_OK) != 0) return "needs /dev/net/tun";
  return std::nullopt;
}

// The printed trace with every hop line's time column replaced by "TIME".
inline std::string WithoutTimes(const std::string& out) {
  std::string text;
  for (std::size_t start = 0; start < out.size();) {
    const auto end = std::min(out.find('\n', start), out.size());
    std::string line = out.substr(start, end - start);
    if (line.starts_with("Hop #\t")) {
      const auto timeStart = line.find('\t', 6) + 1;
      const auto timeEnd = line.find('\t', timeStart);
      if (timeStart != 0 && timeEnd != std::string::npos) {
        line.replace(timeStart, timeEnd - timeStart, "TIME");
      }
    }
    text += line + (end < out.size() ? "\n" : "");
    start = end + 1;
  }
  return text;
}

// The path `shape` started, or null after a failure that says why it did not start.
inline std::unique_ptr<SimulatedPath> StartedPath(const PathSpec& shape) {
  auto started = SimulatedPath::Start(shape);
  if (!std::holds_alternative<std::unique_ptr<SimulatedPath>>(started)) {
    ADD_FAILURE() << std::get<std::string>(started);
    return nullptr;
  }
  return std::move(std::get<std::unique_ptr<SimulatedPath>>(started));
}

inline const char* SocketName(platform::IcmpSocketChoice choice) {
  return choice == platform::IcmpSocketChoice::PingOnly ? "PingSocket" : "RawSocket";
}

using netlab::FamilyName;

// One echo request and what came of it.
struct EchoResult {
  std::uint32_t count = 0;
  platform::EchoReply reply{};
  platform::IpAddress from;  // who answered, when one did
  std::chrono::steady_clock::time_point start;
  std::chrono::steady_clock::time_point end;

  [[nodiscard]] std::chrono::milliseconds Took() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(end - start);
  }
};

// Probes on the path are a trace's probes: the smallest payload, the reply size of a trace.
inline constexpr std::uint32_t kTraceReplySize = tracing::kReplySize;
inline constexpr std::size_t kTracePayloadSize = tracing::kMinPayloadSize;
inline constexpr std::chrono::milliseconds kTimeout = tracing::kProbeTimeout;

// The echoed payload past the two bytes that keep a trace one flow, and what it must be.
inline std::string EchoedAfterBalance(const platform::EchoReply& reply) {
  return std::string(reply.Data.data() + platform::icmp::kBalanceSize,
                     kTracePayloadSize - platform::icmp::kBalanceSize);
}
inline std::string PayloadAfterBalance() {
  return std::string(kTracePayloadSize - platform::icmp::kBalanceSize, tracing::kPayloadByte);
}

// How SendEcho waits for the handle's descriptor: until `fd` can be read (or has an error to
// report) or `deadline` passes. True when `fd` is ready; false when the deadline passed or the
// wait was cut short.
using WaitReadable = std::function<bool(int fd, std::chrono::steady_clock::time_point deadline)>;

// The plain wait: blocks until `fd` is readable or `deadline` passes.
inline bool WaitPlainly(int fd, std::chrono::steady_clock::time_point deadline) {
  return platform::WaitForEvents(fd, POLLIN, deadline);
}

// One request and its answer, waiting with `wait` (which may give up early) for at most
// `timeout`: 1 with `reply` filled (at most `replySize` bytes of it) and `from` set when an
// answer came, 0 otherwise.
inline std::uint32_t SendEcho(platform::IcmpHandle& handle, const platform::IpAddress& destination,
                              std::span<const std::byte> requestData,
                              const platform::HopOptions& options, platform::EchoReply& reply,
                              std::uint32_t replySize, std::chrono::milliseconds timeout,
                              const WaitReadable& wait, platform::IpAddress& from) {
  const auto sequence = handle.SendRequest(destination, requestData, options);
  if (!sequence) return 0;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool answered = false;
  for (;;) {
    const bool ready = wait(handle.Descriptor(), deadline);
    // Read also when the wait ended: an answer counts by when it arrived.
    handle.ReadAnswers(timeout, [&](const platform::EchoAnswer& answer) {
      if (answered || answer.sequence != *sequence) return;
      answered = true;
      from = answer.from;
      platform::FillEchoReply(answer, reply, replySize);
    });
    if (answered) return 1;
    if (handle.LastError() || !ready || std::chrono::steady_clock::now() >= deadline) return 0;
  }
}

inline EchoResult Echo(platform::IcmpHandle& handle, const platform::IpAddress& destination,
                       std::uint8_t ttl, std::chrono::milliseconds timeout,
                       const WaitReadable& wait = WaitPlainly) {
  const std::vector<std::byte> payload(kTracePayloadSize, std::byte{tracing::kPayloadByte});
  platform::HopOptions options;
  options.Ttl = ttl;
  EchoResult result;
  result.start = std::chrono::steady_clock::now();
  result.count = SendEcho(handle, destination, payload, options, result.reply, kTraceReplySize,
                          timeout, wait, result.from);
  result.end = std::chrono::steady_clock::now();
  return result;
}

// A simulated path and an ICMP handle opened inside its namespace.
struct PathWithHandle {
  std::unique_ptr<SimulatedPath> path;
  std::unique_ptr<platform::IcmpHandle> handle;
};

// Starts `shape` and opens a socket of `choice` and of the path's family in it, or says what
// failed.
inline std::variant<PathWithHandle, std::string> StartPathWithHandle(
    const PathSpec& shape, platform::IcmpSocketChoice choice) {
  auto started = SimulatedPath::Start(shape);
  if (auto* error = std::get_if<std::string>(&started)) return *error;
  PathWithHandle opened{std::move(std::get<std::unique_ptr<SimulatedPath>>(started)), nullptr};
  const auto inside = opened.path->Enter();
  if (!inside.ok()) return std::string("cannot enter the path's namespace");
  platform::SystemEchoService service(choice);
  opened.handle = shape.family == platform::AddressFamily::Ipv6 ? service.Icmp6CreateFile()
                                                                : service.IcmpCreateFile();
  if (!opened.handle) return service.LastError()->Describe();
  return opened;
}

}  // namespace netsim

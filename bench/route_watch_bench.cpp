// A route watched for a day, in-process: a RouteWatch on a loop whose clock jumps to its next
// timer, against a fake path of 30 hops that answers every request at once, one round a second.
// Prints the CPU time a round costs the whole engine (the rounds, the tally, the timeline, the
// replies' spool and the loop), the memory the watch holds after the day and the process's
// peak resident memory, as a Markdown table.
//   route_watch_bench [--hours N]

#include <sys/eventfd.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <string_view>

#include "platform/icmp/echo_service.h"
#include "platform/icmp/icmp_message_type.h"
#include "platform/system/socket_session.h"
#include "platform/system/unique_fd.h"
#include "toolkit/poll_reactor.h"
#include "tracing/route_watch.h"

namespace {

using namespace std::chrono_literals;

constexpr int kHops = 30;
constexpr int kDefaultHours = 24;
// TTL k is answered by 10.0.k.1, and the destination answers at TTL kHops; every 50th request
// of a TTL goes unanswered, so the rounds see loss as a real path gives it.
constexpr int kLossEvery = 50;

platform::IpAddress Node(int ttl) {
  return platform::IpAddress::Ipv4(0x0a000001u + (static_cast<std::uint32_t>(ttl) << 8));
}

// A handle whose every request is answered at once (the answer queued, its descriptor
// readable), with a round trip of the TTL in milliseconds.
class PathHandle final : public platform::IcmpHandle {
 public:
  PathHandle() : readable_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  [[nodiscard]] int Descriptor() const override { return readable_.get(); }
  std::optional<std::uint16_t> SendRequest(const platform::IpAddress&,
                                           std::span<const std::byte> data,
                                           const platform::HopOptions& options) override {
    const std::uint16_t sequence = ++sequence_;
    if (++sent_ % kLossEvery == 0) return sequence;
    data_.assign(data.begin(), data.end());
    queued_.push_back({sequence, options.Ttl});
    (void)::eventfd_write(readable_.get(), 1);
    return sequence;
  }
  void ReadAnswers(std::chrono::milliseconds,
                   const std::function<void(const platform::EchoAnswer&)>& answered) override {
    eventfd_t ignored = 0;
    (void)::eventfd_read(readable_.get(), &ignored);
    while (!queued_.empty()) {
      const auto [sequence, ttl] = queued_.front();
      queued_.pop_front();
      const bool destination = ttl >= kHops;
      platform::EchoAnswer answer;
      answer.from = Node(std::min<int>(ttl, kHops));
      answer.sequence = sequence;
      answer.type = destination ? platform::icmp::kTypeEchoReply : platform::icmp::kTypeTimeExceeded;
      if (destination) answer.echoedData = data_;
      answer.roundTrip = std::chrono::milliseconds(ttl) + std::chrono::microseconds(sent_ % 997);
      answered(answer);
    }
  }
  [[nodiscard]] std::optional<platform::SysError> LastError() const override { return {}; }
  [[nodiscard]] std::uint32_t DroppedByHost() const override { return 0; }

 private:
  platform::UniqueFd readable_;
  std::deque<std::pair<std::uint16_t, std::uint8_t>> queued_;
  std::vector<std::byte> data_;
  std::uint16_t sequence_ = 0;
  std::uint64_t sent_ = 0;
};

class PathEcho final : public platform::EchoService {
 public:
  std::unique_ptr<platform::IcmpHandle> IcmpCreateFile() override {
    return std::make_unique<PathHandle>();
  }
  std::unique_ptr<platform::IcmpHandle> Icmp6CreateFile() override { return nullptr; }
  [[nodiscard]] std::optional<platform::SysError> OpenError() const override { return {}; }
};

class NoSession final : public platform::SocketSession {
 public:
  int Startup() override { return 0; }
  int Cleanup() override { return 0; }
};

double ProcessCpuNs() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

long PeakRssKb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

double MiB(double bytes) { return bytes / 1048576.0; }

}  // namespace

int main(int argc, char** argv) {
  int hours = kDefaultHours;
  if (argc == 3 && std::string_view(argv[1]) == "--hours") hours = std::max(1, std::atoi(argv[2]));
  const int rounds = hours * 3600;

  toolkit::PollReactor loop(toolkit::PollReactor::TimeSource::Virtual);
  PathEcho echo;
  NoSession sockets;
  const auto epoch = tracing::TimelineClock::now();
  const auto loopStart = loop.Now();
  tracing::WatchServices services{sockets, echo, platform::NameService::System()};
  services.now = [&] {
    return epoch + std::chrono::duration_cast<tracing::TimelineClock::duration>(loop.Now() - loopStart);
  };
  // The engine alone: no names, whose lookups would leave the process.
  tracing::RouteWatch watch(loop, std::move(services),
                            {"10.0.30.1", 1s, tracing::HostColumn::Left, std::nullopt, kHops});
  watch.onMessage = [](const std::string& text) {
    std::fprintf(stderr, "route_watch_bench: %s\n", text.c_str());
    std::exit(1);
  };
  const long rssBefore = PeakRssKb();
  watch.Start();
  // The trace first, which waits for the name service's answer in real time.
  loop.Run([&] { return watch.roundsTold() >= 1 || !watch.running(); });
  const double cpuBefore = ProcessCpuNs();
  const auto wallBefore = std::chrono::steady_clock::now();
  loop.Run([&] { return watch.roundsTold() >= rounds || !watch.running(); });
  const double cpu = ProcessCpuNs() - cpuBefore;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
  if (watch.roundsTold() < rounds) {
    std::fprintf(stderr, "route_watch_bench: the watch ended after %d rounds\n", watch.roundsTold());
    return 1;
  }
  const int measured = rounds - 1;
  std::printf("#### %d h at 1 s on %d hops (%d rounds)\n\n", hours, kHops, rounds);
  std::printf("| CPU us per round | wall s for all | watch memory MiB (timeline / tally+spool) | "
              "spool file MiB | peak RSS kB before / after |\n|---:|---:|---:|---:|---:|\n");
  const double timeline = static_cast<double>(watch.timeline().memoryBytes());
  std::printf("| %.1f | %.1f | %.2f (%.2f / %.2f) | %.1f | %ld / %ld |\n", cpu / measured / 1000,
              wall, MiB(static_cast<double>(watch.memoryBytes())), MiB(timeline),
              MiB(static_cast<double>(watch.memoryBytes()) - timeline),
              MiB(static_cast<double>(watch.spoolFileBytes())), rssBefore, PeakRssKb());
  watch.Stop();
  return 0;
}

// pathsim: plays a network path of routers and a destination behind a TUN device, so that
// route tracers can be tested and timed against known round-trip times, silences, late and
// duplicated answers, and foreign or malformed traffic around them. It writes only into its
// own device.

#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "netsim/answer_schedule.h"
#include "netsim/flow_hash.h"
#include "netsim/noise_forge.h"
#include "netsim/noise_plan.h"
#include "netsim/path_plan.h"
#include "netsim/path_responder.h"
#include "netsim/probe_datagram.h"
#include "netsim/tun_device.h"

namespace {

using netsim::AnswerSchedule;
using Clock = AnswerSchedule::Clock;

// Exit statuses: 0 after a stop signal or --help, 2 for a bad command line (returned through
// Usage), 1 when the log, the device, its configuration or the wait fails.
constexpr int kExitOk = 0;
constexpr int kExitUsage = 2;
constexpr int kExitFailure = 1;
// The largest IPv4 datagram; probers that discover the path MTU start big.
constexpr std::size_t kReadBufferSize = 65536;
// Answers are due to the microsecond; the default timer slack of 50 us would blur them.
constexpr unsigned long kTimerSlackNs = 1;

// Printed whole by main for --help and by Usage after every parse problem.
constexpr const char* kUsage =
    "Usage: pathsim [OPTIONS]\n"
    "Creates a TUN device in the current network namespace, gives it the client address and\n"
    "answers the probes routed into it as a path of routers and a destination would.\n"
    "\n"
    "  --tun NAME          device name (default sim0)\n"
    "  --address A/N       the client's address and the prefix routed into the device\n"
    "                      (default 198.18.0.1/15); an IPv6 address (such as 2001:2::1/48)\n"
    "                      makes a path of IPv6\n"
    "  --hops LIST         the routers at TTL 1, 2, ...: comma-separated NODEs; NODE*COUNT\n"
    "                      repeats one (default: none)\n"
    "  --dest ADDRESS      the destination, of the client's family (default 198.19.0.1, or\n"
    "                      2001:2:0:2::1 for IPv6)\n"
    "  --dest-delay NODE   how the destination answers (default 0)\n"
    "  --balance F-L       hops F to L sit behind a load balancer that splits traffic per flow\n"
    "                      over two branches of routers (default: none)\n"
    "  --seed N            the draws of lossy routers (lose:PCT): one seed drops the same\n"
    "                      probes on every run (default 1)\n"
    "  --noise KINDS       also send noise around every echo request: comma-separated KINDs,\n"
    "                      or all (default: none)\n"
    "  --noise-at TIMES    when: comma-separated MS (after the probe), -MS (before the node's\n"
    "                      first answer) and +MS (after it); a burst of one datagram of each\n"
    "                      KIND at each time (default -20,+5)\n"
    "  --extensions LIST   routers whose time-exceeded errors carry RFC 4884 extensions:\n"
    "                      comma-separated HOP:ITEM, ITEM one of mpls=LABEL[/LABEL...]\n"
    "                      (a label stack, top first, TTL 1, the last one the bottom),\n"
    "                      iface=NAME/INDEX/MTU (the incoming interface, with the\n"
    "                      router's address), bad-checksum (the extension's checksum\n"
    "                      broken) and no-length (no RFC 4884 length, as old routers\n"
    "                      send it); such errors quote 128 bytes of the probe\n"
    "  --router-from LIST  router k answers from the k-th of these comma-separated addresses\n"
    "                      of the path's family instead of its own (public addresses for a\n"
    "                      test of their owners; nothing is sent to them); routers past the\n"
    "                      list keep theirs\n"
    "  --log FILE          one line per probe seen and per answer or noise sent; - for standard\n"
    "                      output\n"
    "  --help\n"
    "\n"
    "NODE is ANSWER or ANSWER|ANSWER|..., then any /OPTIONs: successive probes that reach the\n"
    "node take successive answers, the last one repeats. ANSWER is one of\n"
    "  MS            answer after MS milliseconds\n"
    "  late:MS       the same, for an answer meant to come after the prober gave up\n"
    "  silent        never answer\n"
    "  dup:MS[:GAP]  answer after MS and once more GAP milliseconds later (default 0)\n"
    "  unreach:MS    answer host unreachable after MS\n"
    "OPTION is one of\n"
    "  cycle         the answers start over after the last one (5|silent/cycle answers every\n"
    "                second probe whose TTL runs out there, and forwards all others)\n"
    "  lose:PCT      the link after this router drops PCT percent (0 to 100) of the probes it\n"
    "                carries onward, drawn per probe from --seed; answers coming back are\n"
    "                never dropped. Logged as answer=lost node=K (K: the lossy router)\n"
    "Router k answers from 198.18.1.k (2001:2:0:1::k): time exceeded when a probe's TTL (hop\n"
    "limit) runs out there, or as the destination does when a probe is addressed to it. The\n"
    "destination answers echo requests with echo replies and UDP with port unreachable; ICMP\n"
    "errors quote the probe's datagram up to 576 bytes in all, ICMPv6 errors up to 1280.\n"
    "The balancer hashes source, destination, protocol, type of service (IPv6: traffic class\n"
    "and flow label) and the first 4 bytes after the IP header (ICMP type, code and checksum;\n"
    "UDP ports); at a balanced hop k the second branch's router answers from 198.18.2.k\n"
    "(2001:2:0:3::k).\n"
    "Datagrams of the other family, and IPv6 multicast (the kernel's own neighbour and\n"
    "listener traffic), are logged as \"other\".\n"
    "\n"
    "Noise goes to the probe's source; no kind may be taken for the answer to any request:\n"
    "  foreign-id       echo reply from the destination with another identifier\n"
    "  wrong-seq        echo reply with the probe's identifier, a sequence never used\n"
    "  other-source     echo reply with the probe's identifier and sequence from 198.18.9.9\n"
    "                   (2001:2:0:9::9)\n"
    "  quote-id         time exceeded from the probe's node quoting it with another identifier\n"
    "  quote-seq        the same with a sequence never used\n"
    "  quote-target     the same as if the probe had gone to another destination\n"
    "  quote-udp        the same quoting the probe's bytes marked as UDP\n"
    "  redirect         host redirect quoting the probe exactly\n"
    "  bad-checksum     the node's true answer with a broken ICMP checksum\n"
    "  bad-ip-checksum  the node's true answer with a broken IP header checksum (IPv4 only:\n"
    "                   IPv6 headers have none)\n"
    "  truncated        the true answer cut after 6 ICMP bytes, IP total length unchanged\n"
    "  short-quote      time exceeded whose quote ends after the identifier\n"
    "  length-lie       the whole true answer, IP total length ending it after 6 ICMP bytes\n"
    "  oversized        1480-byte echo reply, the probe's identifier, a sequence never used\n"
    "  jumbo            the same in 3000 bytes, beyond the device's MTU\n"
    "  junk             UDP from off the path carrying the true answer's ICMP bytes\n"
    "  earlier-run      echo reply from the destination with the probe's identifier and\n"
    "                   sequence and the data of an earlier run's request (its balance bytes\n"
    "                   changed, as another flow has them)\n"
    "  other-seq        echo replies from the destination naming each other request in\n"
    "                   flight (same source and identifier, seen in the last 3 s) with the\n"
    "                   probe's data\n"
    "  other-data       echo replies from the destination naming the probe with the data of\n"
    "                   each other request in flight\n"
    "The true answer of a silent node is the one it would normally give. -MS and +MS are\n"
    "skipped for probes that get no answer, so MS times are the ones heard during silence.\n"
    "Noise that lands after the prober has moved on meets its next waits: that is intended.\n"
    "\n"
    "When the device is up, \"ready NAME\" is written to standard output. SIGTERM or SIGINT\n"
    "end the program; answers still due are dropped.\n"
    "Log lines: MONOTONIC-SECONDS probe ttl= tos= label= flags= hlen= proto= src= dst= head=\n"
    "id=|sport= seq=|dport= len= node= answer= branch= (flags: the three flag bits of the IP\n"
    "header, 2 for Don't Fragment, always 0 for IPv6; tos: the traffic class for IPv6; label:\n"
    "the IPv6 flow label, 0 for IPv4; hlen: the IP header's length in bytes; head: the first 4\n"
    "bytes after the IP header in hex; branch: 0 or 1 for a probe that passed the balancer, -\n"
    "otherwise), MONOTONIC-SECONDS answer node=\n"
    "kind= to= id=|sport= seq=|dport=, and\n"
    "MONOTONIC-SECONDS noise kind= node= to= id= seq= len= (identifier and sequence of the\n"
    "probe it is about).\n";

// Set only by OnStop; volatile sig_atomic_t so that the loop in Run reads the handler's write,
// which it does only after ppoll returns.
volatile std::sig_atomic_t stopRequested = 0;
extern "C" void OnStop(int) { stopRequested = 1; }

// Filled only by ParseOptions: address and prefixLength configure the device, destination and plan
// build the PathResponder, noise drives AddNoise, and an empty logPath means no log.
struct Options {
  std::string tun = "sim0";
  platform::IpAddress address;
  int prefixLength = 15;
  platform::IpAddress destination;
  netsim::PathPlan plan;
  netsim::NoisePlan noise;
  std::string logPath;
};

constexpr const char* kDefaultAddress = "198.18.0.1/15";
constexpr const char* kDefaultDestination = "198.19.0.1";
constexpr const char* kDefaultDestination6 = "2001:2:0:2::1";
// A prefix routed into the device must leave room for the client and the path.
constexpr int kMaxPrefix = 30;
// The IPv6 bound, likewise leaving room for the client and the path.
constexpr int kMaxPrefix6 = 126;

// Returns kExitUsage so that main can return it as its own status.
int Usage(const std::string& problem) {
  std::fprintf(stderr, "pathsim: %s\n\n%s", problem.c_str(), kUsage);
  return kExitUsage;
}

// Raw values are collected first and checked after the loop in a fixed order, since the
// destination's default and the router sources depend on the client's family. A repeated flag
// keeps its last value. The first failure sets `problem` and gives nullopt.
std::optional<Options> ParseOptions(int argc, char** argv, std::string& problem) {
  Options options;
  std::string address = kDefaultAddress;
  std::string destination;
  std::string hops;
  // "0" makes the destination answer at once.
  std::string destDelay = "0";
  std::string balance;
  std::string seed = "1";
  std::string noise;
  std::string noiseAt = "-20,+5";
  std::string extensions;
  std::string routerFrom;
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    // Every flag, known or not, takes the next argument as its value, so a lone last flag (argc 2
    // for "pathsim --tun") is reported as needing a value before it is ever looked up.
    if (i + 1 >= argc) {
      problem = std::string(flag) + " needs a value";
      return std::nullopt;
    }
    const std::string value = argv[++i];
    if (flag == "--tun") options.tun = value;
    else if (flag == "--address") address = value;
    else if (flag == "--hops") hops = value;
    else if (flag == "--dest") destination = value;
    else if (flag == "--dest-delay") destDelay = value;
    else if (flag == "--balance") balance = value;
    else if (flag == "--seed") seed = value;
    else if (flag == "--noise") noise = value;
    else if (flag == "--noise-at") noiseAt = value;
    else if (flag == "--log") options.logPath = value;
    else if (flag == "--extensions") extensions = value;
    else if (flag == "--router-from") routerFrom = value;
    else {
      problem = "unknown option " + std::string(flag);
      return std::nullopt;
    }
  }

  const auto slash = address.find('/');
  const auto client = platform::ParseIpAddress(address.substr(0, slash));
  const int prefix = slash == std::string::npos ? -1 : std::atoi(address.c_str() + slash + 1);
  // When the address does not parse the IPv4 bound is used, but the check below fails anyway on
  // `client`.
  const int maxPrefix = client && client->IsIpv6() ? kMaxPrefix6 : kMaxPrefix;
  // An address carrying a nonzero zone is refused, as is any prefix outside 1 to the family's
  // bound.
  if (!client || client->zone() != 0 || prefix < 1 || prefix > maxPrefix) {
    problem = "--address needs A.B.C.D/N with N from 1 to 30, or an IPv6 address/N with N from "
              "1 to 126";
    return std::nullopt;
  }
  options.address = *client;
  options.prefixLength = prefix;

  // The default follows the client's family, so --address alone is enough to switch the whole path
  // to IPv6.
  if (destination.empty()) {
    destination = client->IsIpv6() ? kDefaultDestination6 : kDefaultDestination;
  }
  const auto target = platform::ParseIpAddress(destination);
  // The destination must be of the client's family, so that one PathResponder serves a path of a
  // single family.
  if (!target || target->family() != client->family() || target->zone() != 0) {
    problem = "--dest needs an address of the client's family";
    return std::nullopt;
  }
  options.destination = *target;

  // Each netsim parser writes its own text into `problem`; a nullopt from any of them ends
  // parsing.
  auto routers = netsim::ParseRouters(hops, problem);
  if (!routers) return std::nullopt;
  auto dest = netsim::ParseNode(destDelay, problem);
  if (!dest) return std::nullopt;
  // This assignment replaces the whole plan, so lossSeed, balanced, routerSources and extensions
  // must be set after it, or they would be reset.
  options.plan = {std::move(*routers), std::move(*dest)};
  char* seedEnd = nullptr;
  // errno is cleared so that an ERANGE from strtoull is seen. strtoull would negate a leading
  // minus, hence the explicit '-' check, and on an empty string it leaves seedEnd at a '\0', hence
  // the empty check.
  errno = 0;
  options.plan.lossSeed = std::strtoull(seed.c_str(), &seedEnd, 10);
  if (seed.empty() || seed[0] == '-' || *seedEnd != '\0' || errno != 0) {
    problem = "--seed needs a whole number";
    return std::nullopt;
  }
  // The balancer, router sources, extensions and noise kinds are parsed only when given; the noise
  // moments below always are, because they have a default.
  if (!balance.empty()) {
    options.plan.balanced = netsim::ParseBalancedHops(balance, problem);
    if (!options.plan.balanced) return std::nullopt;
  }
  if (!routerFrom.empty()) {
    // Router addresses are checked against the client's family.
    auto sources = netsim::ParseRouterSources(routerFrom, client->family(), problem);
    if (!sources) return std::nullopt;
    options.plan.routerSources = std::move(*sources);
  }
  if (!extensions.empty()) {
    auto plan = netsim::ParseExtensions(extensions, problem);
    if (!plan) return std::nullopt;
    options.plan.extensions = std::move(*plan);
  }

  if (!noise.empty()) {
    auto kinds = netsim::ParseNoiseKinds(noise, problem);
    if (!kinds) return std::nullopt;
    options.noise.kinds = std::move(*kinds);
  }
  // Parsed even without --noise, so a malformed --noise-at is reported either way.
  auto moments = netsim::ParseNoiseMoments(noiseAt, problem);
  if (!moments) return std::nullopt;
  options.noise.moments = std::move(*moments);
  return options;
}

// Writes log lines as they happen, so that a reader can follow the run while it goes on.
class Log {
 public:
  // An empty path leaves file_ null and every Line a no-op. "-" writes to standard output, which
  // the destructor leaves open. Line buffering puts each line out as soon as it ends.
  explicit Log(const std::string& path) {
    if (path.empty()) return;
    file_ = path == "-" ? stdout : std::fopen(path.c_str(), "w");
    if (file_ != nullptr) std::setvbuf(file_, nullptr, _IOLBF, 0);
  }
  ~Log() {
    if (file_ != nullptr && file_ != stdout) std::fclose(file_);
  }
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  // The path is passed again because the object does not keep it; true only when a path was given
  // and the open failed, so Run can report errno from fopen right after.
  [[nodiscard]] bool failed(const std::string& path) const { return !path.empty() && !file_; }

  // Stamps the line with the time since Clock's epoch as seconds and six digits of microseconds:
  // 1234567890 us prints as "1234.567890".
  void Line(Clock::time_point at, const std::string& text) {
    if (file_ == nullptr) return;
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch());
    std::fprintf(file_, "%lld.%06lld %s\n", static_cast<long long>(us.count() / 1'000'000),
                 static_cast<long long>(us.count() % 1'000'000), text.c_str());
  }

 private:
  std::FILE* file_ = nullptr;
};

// The fields that tell one probe from another: identifier and sequence of an echo request,
// ports of a UDP datagram.
std::string ProbeFields(const netsim::Probe& probe) {
  // Any ICMP message, not only echo, shows bytes 4 to 7 as id and seq; a transport too short for a
  // field shows it as 0.
  if (probe.IsIcmp()) {
    return "id=" + std::to_string(probe.FirstField()) + " seq=" +
           std::to_string(probe.SecondField());
  }
  if (probe.protocol == netsim::kProtocolUdp) {
    return "sport=" + std::to_string(probe.FirstField()) + " dport=" +
           std::to_string(probe.SecondField());
  }
  // Other protocols have no fields read; the log shows their number.
  return "proto=" + std::to_string(probe.protocol);
}

// The first bytes after the IP header in hex: what a load balancer hashes of them.
std::string HashedHead(const netsim::Probe& probe) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  // Stops at kHashedTransportBytes or at the end of the transport, whichever comes first; each
  // byte gives two lower-case digits, so 0x08 prints as "08", and an empty transport prints as
  // "-".
  for (std::size_t i = 0; i < netsim::kHashedTransportBytes && i < probe.transport.size(); ++i) {
    const auto b = std::to_integer<unsigned>(probe.transport[i]);
    text += kDigits[b >> 4];
    text += kDigits[b & 0x0f];
  }
  return text.empty() ? "-" : text;
}

std::string ProtocolName(std::uint8_t protocol) {
  if (protocol == netsim::kProtocolIcmp) return "icmp";
  if (protocol == netsim::kProtocolIcmpv6) return "icmp6";
  if (protocol == netsim::kProtocolUdp) return "udp";
  // Protocols without a name print as their decimal number.
  return std::to_string(protocol);
}

// Whether `probe` is IPv6 multicast: neighbour discovery and listener reports that the kernel
// sends into the device by itself.
bool IsMulticast(const netsim::Probe& probe) {
  // IPv6 multicast addresses begin with byte 0xff; an IPv4 datagram never counts as multicast.
  constexpr std::uint8_t kMulticastPrefix = 0xff;
  return probe.destination.IsIpv6() && probe.destination.ipv6()[0] == kMulticastPrefix;
}

// The echo requests seen lately, so that noise can name the others in flight.
class RecentRequests {
 public:
  // The requests of `probe`'s source and identifier, other than it, seen within kInFlight
  // before `seen`; then `probe` joins them.
  std::vector<netsim::Probe> OthersThen(const netsim::Probe& probe, Clock::time_point seen) {
    // Entries older than kInFlight, measured from `seen`, are dropped first, so the list holds
    // only requests still in flight.
    std::erase_if(seen_, [seen](const Seen& s) { return seen - s.at > netsim::kInFlight; });
    std::vector<netsim::Probe> others;
    for (const Seen& s : seen_) {
      // Copies are kept and read again because a Probe's spans point into the read buffer, which
      // the next read overwrites.
      const auto other = netsim::ReadProbe(s.datagram);
      // Another request means the same source and identifier with a different sequence; a repeat
      // of the probe's own sequence is not named.
      if (other && other->source == probe.source && other->FirstField() == probe.FirstField() &&
          other->SecondField() != probe.SecondField()) {
        others.push_back(*other);
      }
    }
    // The probe joins only after the scan, so it never names itself; every call adds one entry,
    // repeats included.
    seen_.push_back({seen, {probe.datagram.begin(), probe.datagram.end()}});
    return others;
  }

 private:
  struct Seen {
    Clock::time_point at;
    std::vector<std::byte> datagram;
  };
  std::deque<Seen> seen_;
};

// Schedules the noise bursts around one echo request.
void AddNoise(const netsim::NoisePlan& noise, const netsim::Probe& probe,
              const netsim::Response& response, Clock::time_point seen,
              RecentRequests& recent, AnswerSchedule& schedule) {
  // Nothing is scheduled without configured noise, for anything but an echo request, or when the
  // response has no genuine answer to build noise from. Only requests that pass here are recorded
  // in `recent`.
  if (noise.empty() || !probe.IsEchoRequest() || response.genuine.empty()) return;
  // Nullopt when the node sends nothing; NoiseOffsets places the times relative to the first
  // reply's delay.
  const std::optional<netsim::Millis> firstAnswer =
      response.replies.empty() ? std::nullopt
                               : std::optional<netsim::Millis>(response.replies.front().after);
  // Taken once per probe, before the loops, so the probe is recorded once however many kinds and
  // times there are.
  const auto others = recent.OthersThen(probe, seen);
  const netsim::NoiseSource source{probe, response.address, response.genuine, others};
  const std::string about = "node=" + std::to_string(response.node) +
                            " to=" + netsim::AddressText(probe.source) + " " +
                            ProbeFields(probe);
  // Every offset is combined with every kind; one kind may build several datagrams, one per
  // request in flight, or none, and each is due at `seen` plus the offset.
  for (const auto offset : netsim::NoiseOffsets(noise.moments, firstAnswer)) {
    for (const auto kind : noise.kinds) {
      for (auto& datagram : netsim::BuildNoise(kind, source)) {
        const std::string note = "noise kind=" + std::string(netsim::NoiseName(kind)) + " " +
                                 about + " len=" + std::to_string(datagram.size());
        schedule.Add(seen + offset, std::move(datagram), note);
      }
    }
  }
}

// Answers and noise are scheduled relative to `seen`, the time the probe was read, not to when
// HandleProbe runs.
void HandleProbe(std::span<const std::byte> packet, Clock::time_point seen,
                 netsim::PathResponder& path, const netsim::NoisePlan& noise,
                 RecentRequests& recent, AnswerSchedule& schedule, Log& log) {
  const auto probe = netsim::ReadProbe(packet);
  // Unreadable datagrams, those of the other family and IPv6 multicast get only an "other" line
  // and no answer.
  if (!probe || probe->family() != path.family() || IsMulticast(*probe)) {
    log.Line(seen, "other len=" + std::to_string(packet.size()));
    return;
  }
  // Respond comes before the log line, which reports its node, kind and branch.
  const auto response = path.Respond(*probe);
  const std::string fields = ProbeFields(*probe);
  log.Line(seen, "probe ttl=" + std::to_string(probe->ttl) + " tos=" +
                     std::to_string(probe->tos) + " label=" + std::to_string(probe->flowLabel) +
                     " flags=" + std::to_string(probe->flags) +
                     " hlen=" + std::to_string(probe->headerLength) + " proto=" +
                     ProtocolName(probe->protocol) + " src=" + netsim::AddressText(probe->source) +
                     " dst=" + netsim::AddressText(probe->destination) +
                     " head=" + HashedHead(*probe) + " " + fields +
                     " len=" + std::to_string(probe->datagram.size()) +
                     " node=" + std::to_string(response.node) + " answer=" + response.kind +
                     " branch=" +
                     (response.branch ? std::to_string(*response.branch) : std::string("-")));
  // Each reply, duplicates included, is due at `seen` plus its own delay, with a note logged when
  // it is written.
  for (const auto& reply : response.replies) {
    schedule.Add(seen + reply.after, reply.datagram,
                 "answer node=" + std::to_string(response.node) + " kind=" + response.kind +
                     " to=" + netsim::AddressText(probe->source) + " " + fields);
  }
  // Noise comes last, after the probe's own replies are scheduled.
  AddNoise(noise, *probe, response, seen, recent, schedule);
}

// An overdue answer gives a zero wait, so ppoll returns at once; an answer due in 1.5 ms gives {0,
// 1500000}.
timespec Until(Clock::time_point due, Clock::time_point now) {
  const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(due - now);
  const long long ns = wait.count() > 0 ? wait.count() : 0;
  return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

// The log is opened before the device is created, so a bad log path fails before any device
// exists.
int Run(const Options& options) {
  Log log(options.logPath);
  if (log.failed(options.logPath)) {
    std::fprintf(stderr, "pathsim: cannot write %s: %s\n", options.logPath.c_str(),
                 std::strerror(errno));
    return kExitFailure;
  }
  auto created = netsim::TunDevice::Create(options.tun);
  if (auto* error = std::get_if<std::string>(&created)) {
    std::fprintf(stderr, "pathsim: %s\n", error->c_str());
    return kExitFailure;
  }
  const auto& tun = std::get<netsim::TunDevice>(created);
  if (const auto error = tun.Configure(options.address, options.prefixLength); !error.empty()) {
    std::fprintf(stderr, "pathsim: %s\n", error.c_str());
    return kExitFailure;
  }

  // Stop signals are held back except while waiting, so a stop never cuts a write in half and
  // the wait below always sees it.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  sigset_t waitMask;
  // The stop signals are blocked and the old mask kept; with them removed from it, ppoll unblocks
  // them only for the length of its wait, and a signal that arrives during processing stays
  // pending until the next ppoll returns EINTR.
  sigprocmask(SIG_BLOCK, &stopSignals, &waitMask);
  sigdelset(&waitMask, SIGTERM);
  sigdelset(&waitMask, SIGINT);
  struct sigaction action {};
  action.sa_handler = OnStop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  // With SIGPIPE ignored, a failed write shows up as an errno.
  std::signal(SIGPIPE, SIG_IGN);
  // Asks the kernel for a timer slack of 1 ns for this thread's waits.
  prctl(PR_SET_TIMERSLACK, kTimerSlackNs);

  // Written only once the device is configured, and flushed because standard output may be a fully
  // buffered pipe that a waiting harness would never see.
  std::printf("ready %s\n", tun.name().c_str());
  std::fflush(stdout);

  // The responder, the recent requests and the schedule live for the whole run.
  netsim::PathResponder path(options.plan, options.destination);
  RecentRequests recent;
  AnswerSchedule schedule;
  std::vector<std::byte> buffer(kReadBufferSize);
  // Each turn waits for a datagram, the next due answer or a stop signal, reads every datagram
  // queued, then writes every answer due.
  while (stopRequested == 0) {
    pollfd p{tun.fd(), POLLIN, 0};
    const auto next = schedule.NextDue();
    // With nothing due the wait has no timeout, so only a datagram or a signal ends it.
    const timespec wait = next ? Until(*next, Clock::now()) : timespec{};
    const int ready = ::ppoll(&p, 1, next ? &wait : nullptr, &waitMask);
    // EINTR means a stop signal came; the answers already due are still sent below, and the loop
    // then ends.
    if (ready < 0 && errno != EINTR) {
      std::fprintf(stderr, "pathsim: ppoll: %s\n", std::strerror(errno));
      return kExitFailure;
    }
    if (ready > 0 && (p.revents & POLLIN)) {
      // Drains the device before sending; each datagram is stamped with its own Clock::now(). The
      // first failed read ends the drain, whatever its errno, and a zero-length read is logged as
      // "other".
      for (;;) {
        const ssize_t n = ::read(tun.fd(), buffer.data(), buffer.size());
        if (n < 0) break;
        HandleProbe(std::span(buffer).first(static_cast<std::size_t>(n)), Clock::now(), path,
                    options.noise, recent, schedule, log);
      }
    }
    // TakeDue is asked after reading, so answers that fell due while probes were handled go out
    // this turn. An answer whose write fails is logged and not retried.
    for (const auto& answer : schedule.TakeDue(Clock::now())) {
      if (::write(tun.fd(), answer.datagram.data(), answer.datagram.size()) < 0) {
        log.Line(Clock::now(), "write-failed " + std::string(std::strerror(errno)));
        continue;
      }
      log.Line(Clock::now(), answer.note);
    }
  }
  return kExitOk;
}

}  // namespace

// --help and -h are looked for before any parsing, even where they stand as another flag's value,
// and win over every other problem.
int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--help" || std::string_view(argv[i]) == "-h") {
      std::fputs(kUsage, stdout);
      return kExitOk;
    }
  }
  std::string problem;
  const auto options = ParseOptions(argc, argv, problem);
  if (!options) return Usage(problem);
  return Run(*options);
}

#include "netlab/netns_chain.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "netlab/command.h"
#include "netlab/crash_cleanup.h"
#include "netlab/scoped_netns.h"
#include "netlab/sysctl.h"
#include "platform/address/ip_address.h"

namespace netlab {

namespace {

constexpr std::string_view kNamePrefix = "ipdns-test-";
constexpr std::string_view kSubnetPrefix = "10.77.";
constexpr std::string_view kPrefixLength = "/24";
constexpr std::string_view kSubnet6Prefix = "2001:db8:77:";
constexpr std::string_view kPrefix6Length = "/64";
// Interface names inside each node: the link towards the client, and the one away from it.
constexpr std::string_view kWest = "west";
constexpr std::string_view kEast = NetnsChain::kEastInterface;
constexpr std::string_view kLinkLocalPrefix = "fe80::77:";
// One table per router holds whatever its mode adds; removing it restores plain forwarding.
constexpr std::string_view kNftTable = "ipdns_netlab";
constexpr std::string_view kEtcNetns = "/etc/netns/";

// The client's name server: an address of its own loopback. A silent one keeps a table in the
// client that drops DNS queries where they arrive, so the sender learns nothing.
constexpr std::string_view kNameServerAddress = "127.0.0.53";
constexpr std::string_view kNameServerTable = "ipdns_netlab_dns";

// The address of one end of link `link`: Side::Near faces the client.
enum class Side { Near, Far };
std::string LinkAddress(int link, Side side) {
  return std::string(kSubnetPrefix) + std::to_string(link) + (side == Side::Near ? ".1" : ".2");
}
std::string LinkSubnet(int link) {
  return std::string(kSubnetPrefix) + std::to_string(link) + ".0" + std::string(kPrefixLength);
}
// The same in IPv6, in canonical text, so that it reads as the tools print it.
std::string LinkAddress6(int link, Side side) {
  const std::string text = std::string(kSubnet6Prefix) + std::to_string(link) +
                           (side == Side::Near ? "::1" : "::2");
  return platform::FormatIpAddress(*platform::ParseIpAddress(text));
}
std::string LinkSubnet6(int link) {
  return std::string(kSubnet6Prefix) + std::to_string(link) + "::" + std::string(kPrefix6Length);
}

testing::AssertionResult Ran(const Command& command) {
  const CommandResult result = RunCommand(command);
  if (result.Succeeded()) return testing::AssertionSuccess();
  return testing::AssertionFailure() << result.Describe();
}

testing::AssertionResult WriteFile(const std::string& path, std::string_view text) {
  std::ofstream out(path, std::ios::trunc);
  out << text;
  out.close();
  if (out) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "cannot write " << path << ": " << std::strerror(errno);
}

testing::AssertionResult MakeFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "mkdir " << path << ": " << std::strerror(errno);
}

// The `ip -batch` lines that route every link of one family through the neighbours of the node
// at `position` (of 0 to `last`): the client and the destination through their one neighbour,
// a router towards whichever side the link lies on.
std::string Routes(int position, int last, std::string (*address)(int, Side),
                   std::string (*subnet)(int), std::string_view defaultRoute) {
  const std::string anywhere(defaultRoute);
  if (position == 0) return "route add " + anywhere + " via " + address(0, Side::Far) + "\n";
  if (position == last) {
    return "route add " + anywhere + " via " + address(last - 1, Side::Near) + "\n";
  }
  // Router at `position`: its links are position - 1 (west) and position (east).
  std::string lines;
  for (int link = 0; link < position - 1; ++link) {
    lines += "route add " + subnet(link) + " via " + address(position - 1, Side::Near) + "\n";
  }
  for (int link = position + 1; link < last; ++link) {
    lines += "route add " + subnet(link) + " via " + address(position, Side::Far) + "\n";
  }
  return lines;
}

std::string NextChainId() {
  static std::atomic<int> serial{0};
  return std::to_string(::getpid()) + "-" + std::to_string(serial++);
}

}  // namespace

std::optional<std::string> NetnsChain::Unavailable() {
  static const std::optional<std::string> reason = []() -> std::optional<std::string> {
    if (::geteuid() != 0) {
      return "needs root: it makes network namespaces, veth links and nftables rules";
    }
    const std::string probe = std::string(kNamePrefix) + NextChainId() + "-probe";
    RemoveOnFatalSignal(probe);
    const CommandResult added = RunCommand(Command({"ip", "netns", "add", probe}));
    if (!added.Succeeded()) {
      ForgetOnFatalSignal(probe);
      return "`ip netns add` does not work here:\n" + added.Describe();
    }
    RunCommand(Command({"ip", "netns", "delete", probe}));
    ForgetOnFatalSignal(probe);
    return std::nullopt;
  }();
  return reason;
}

std::unique_ptr<NetnsChain> NetnsChain::Build(const ChainOptions& options, std::string& whyNot) {
  RemoveAbandonedNamespaces(kNamePrefix);
  std::unique_ptr<NetnsChain> chain(new NetnsChain(options));
  if (const auto created = chain->Create(); !created) {
    whyNot = created.message();
    return nullptr;
  }
  return chain;
}

testing::AssertionResult NetnsChain::Create() {
  if (options_.routers < 1) return testing::AssertionFailure() << "a chain needs a router";
  const std::string base = std::string(kNamePrefix) + NextChainId();
  nodes_.push_back(base + "-c");
  for (int router = 1; router <= options_.routers; ++router) {
    nodes_.push_back(base + "-r" + std::to_string(router));
  }
  nodes_.push_back(base + "-d");

  if (auto done = AddNamespaces(); !done) return done;
  // Before the links: the defaults of a namespace apply to the interfaces made after them.
  if (auto done = SetSysctls(); !done) return done;
  if (auto done = Link(); !done) return done;
  if (options_.nameServer == NameServer::Silent) {
    if (auto done = SilenceNameServer(); !done) return done;
  }
  return Restore();
}

testing::AssertionResult NetnsChain::AddNamespaces() {
  for (const auto& name : nodes_) {
    // Known to the crash clean-up first: a signal right after the add must not leak it.
    RemoveOnFatalSignal(name);
    if (auto added = Ran(Command({"ip", "netns", "add", name})); !added) {
      ForgetOnFatalSignal(name);
      return added;
    }
    ++created_;
  }
  return testing::AssertionSuccess();
}

testing::AssertionResult NetnsChain::Link() {
  const int links = static_cast<int>(nodes_.size()) - 1;
  for (int link = 0; link < links; ++link) {
    // Made inside the node so that interface names never meet those of other chains.
    auto linked =
        Ran(Command({"ip", "-n", nodes_[link], "link", "add", std::string(kEast), "type", "veth",
                     "peer", "name", std::string(kWest), "netns", nodes_[link + 1]}));
    if (!linked) return linked;
  }
  for (int position = 0; position <= links; ++position) {
    auto set =
        Ran(Command({"ip", "-n", nodes_[position], "-batch", "-"}).WithInput(NodeSetup(position)));
    if (!set) return set;
  }
  return testing::AssertionSuccess();
}

// The `ip -batch` lines that address a node's links and route every other link through its
// neighbours, in each family of the chain.
std::string NetnsChain::NodeSetup(int position) const {
  const int last = static_cast<int>(nodes_.size()) - 1;
  const std::string west(kWest), east(kEast);
  std::string lines = "link set lo up\n";
  if (position > 0) {
    lines += "addr add " + LinkAddress(position - 1, Side::Far) + std::string(kPrefixLength) +
             " dev " + west + "\nlink set " + west + " up\n";
  }
  if (position < last) {
    lines += "addr add " + LinkAddress(position, Side::Near) + std::string(kPrefixLength) +
             " dev " + east + "\nlink set " + east + " up\n";
  }
  lines += Routes(position, last, LinkAddress, LinkSubnet, "default");
  if (!WithIpv6()) return lines;
  if (position > 0) {
    lines += "addr add " + LinkAddress6(position - 1, Side::Far) + std::string(kPrefix6Length) +
             " dev " + west + " nodad\n";
    lines += "addr add " + std::string(kLinkLocalPrefix) + std::to_string(position) +
             std::string(kPrefix6Length) + " dev " + west + " nodad\n";
  }
  if (position < last) {
    lines += "addr add " + LinkAddress6(position, Side::Near) + std::string(kPrefix6Length) +
             " dev " + east + " nodad\n";
  }
  return lines + Routes(position, last, LinkAddress6, LinkSubnet6, "::/0");
}


testing::AssertionResult NetnsChain::SetSysctls() {
  const int last = static_cast<int>(nodes_.size()) - 1;
  for (int position = 0; position <= last; ++position) {
    const ScopedNetns inside(nodes_[position]);
    if (!inside.entered()) return testing::AssertionFailure() << inside.error();
    // Linux allows about one ICMP error a second per destination, after a burst of 6; a
    // trace's quick probes would meet silence that is not loss.
    if (auto set = WriteSysctl("net/ipv4/icmp_ratelimit", "0"); !set) return set;
    const bool router = position > 0 && position < last;
    if (router) {
      if (auto set = WriteSysctl("net/ipv4/ip_forward", "1"); !set) return set;
    }
    if (!WithIpv6()) continue;
    if (auto set = WriteSysctl("net/ipv6/icmp/ratelimit", "0"); !set) return set;
    // Duplicate address detection holds a new address back for a second or more; a
    // neighbour solicitation sent meanwhile from a link-local address still on trial goes
    // unanswered, and the first answer over that link comes a second late.
    for (const char* key : {"net/ipv6/conf/all/accept_dad", "net/ipv6/conf/default/accept_dad"}) {
      if (auto set = WriteSysctl(key, "0"); !set) return set;
    }
    // A link taken down and up again keeps its IPv6 addresses, as it keeps its IPv4 ones.
    for (const char* key :
         {"net/ipv6/conf/all/keep_addr_on_down", "net/ipv6/conf/default/keep_addr_on_down"}) {
      if (auto set = WriteSysctl(key, "1"); !set) return set;
    }
    if (router) {
      if (auto set = WriteSysctl("net/ipv6/conf/all/forwarding", "1"); !set) return set;
    }
  }
  return testing::AssertionSuccess();
}

testing::AssertionResult NetnsChain::SilenceNameServer() {
  const std::string rules = "table ip " + std::string(kNameServerTable) +
                            " {\n chain input {\n  type filter hook input priority 0; policy "
                            "accept;\n  ip daddr " + std::string(kNameServerAddress) +
                            " udp dport 53 drop\n  ip daddr " + std::string(kNameServerAddress) +
                            " tcp dport 53 drop\n }\n}\n";
  return Ran(Command({"nft", "-f", "-"}).In(Client()).WithInput(rules));
}

NetnsChain::~NetnsChain() {
  for (const auto& [router, mode] : modes_) {
    RunCommand(
        Command({"nft", "delete", "table", "inet", std::string(kNftTable)}).In(Router(router)));
  }
  if (wroteEtc_) {
    for (std::string_view file : kNetnsEtcFiles) {
      ::unlink((ClientEtcFolder() + std::string(file)).c_str());
    }
    ::rmdir(ClientEtcFolder().c_str());
  }
  for (std::size_t i = 0; i < created_; ++i) {
    RunCommand(Command({"ip", "netns", "delete", nodes_[i]}));
    ForgetOnFatalSignal(nodes_[i]);
  }
}

std::string NetnsChain::RouterAddress(int router) const {
  return LinkAddress(router - 1, Side::Far);
}

std::string NetnsChain::DestinationAddress() const { return LinkAddress(Routers(), Side::Far); }

std::string NetnsChain::RouterAddress6(int router) const {
  return LinkAddress6(router - 1, Side::Far);
}

std::string NetnsChain::DestinationAddress6() const { return LinkAddress6(Routers(), Side::Far); }

std::string NetnsChain::RouterLinkLocal(int router) const {
  return std::string(kLinkLocalPrefix) + std::to_string(router);
}

std::string NetnsChain::RulesFor(RouterMode mode) const {
  const std::string table = "table inet " + std::string(kNftTable);
  switch (mode) {
    case RouterMode::Forwarding: return {};
    case RouterMode::Silent:
      // The router's own ICMP errors pass its output hook; forwarded traffic does not.
      return table +
             " {\n chain output {\n  type filter hook output priority 0; policy accept;\n"
             "  icmp type time-exceeded drop\n" +
             (WithIpv6() ? "  icmpv6 type time-exceeded drop\n" : "") + " }\n}\n";
    case RouterMode::RejectingDestination:
      // An expired TTL is answered before the forward hook, so nearer probes still get their
      // time exceeded from this router.
      return table +
             " {\n chain forward {\n  type filter hook forward priority 0; policy accept;\n"
             "  ip daddr " +
             DestinationAddress() + " reject with icmp type host-unreachable\n" +
             (WithIpv6() ? "  ip6 daddr " + DestinationAddress6() +
                               " reject with icmpv6 type addr-unreachable\n"
                         : "") +
             " }\n}\n";
    case RouterMode::DroppingEchoToDestination:
      // As with rejecting: an expired TTL is answered before the forward hook.
      return table +
             " {\n chain forward {\n  type filter hook forward priority 0; policy accept;\n"
             "  ip daddr " +
             DestinationAddress() + " icmp type echo-request drop\n" +
             (WithIpv6() ? "  ip6 daddr " + DestinationAddress6() +
                               " icmpv6 type echo-request drop\n"
                         : "") +
             " }\n}\n";
    case RouterMode::AnsweringHalf:
      return table +
             " {\n chain output {\n  type filter hook output priority 0; policy accept;\n"
             "  icmp type time-exceeded numgen inc mod 2 == 1 drop\n" +
             (WithIpv6() ? "  icmpv6 type time-exceeded numgen inc mod 2 == 1 drop\n" : "") +
             " }\n}\n";
    case RouterMode::DroppingThreeInTen:
      // Every probe goes to the destination's address, whichever hop its TTL ends at.
      return table +
             " {\n chain forward {\n  type filter hook forward priority 0; policy accept;\n"
             "  ip daddr " +
             DestinationAddress() + " icmp type echo-request numgen inc mod 10 < 3 drop\n" +
             (WithIpv6() ? "  ip6 daddr " + DestinationAddress6() +
                               " icmpv6 type echo-request numgen inc mod 10 < 3 drop\n"
                         : "") +
             " }\n}\n";
  }
  return {};
}

testing::AssertionResult NetnsChain::SetRouterMode(int router, RouterMode mode) {
  if (router < 1 || router > Routers()) {
    return testing::AssertionFailure() << "no router " << router;
  }
  const auto current = modes_.find(router);
  const RouterMode now = current == modes_.end() ? RouterMode::Forwarding : current->second;
  if (now == mode) return testing::AssertionSuccess();
  if (now != RouterMode::Forwarding) {
    auto removed =
        Ran(Command({"nft", "delete", "table", "inet", std::string(kNftTable)}).In(Router(router)));
    if (!removed) return removed;
    modes_.erase(router);
  }
  if (mode == RouterMode::Forwarding) return testing::AssertionSuccess();
  auto added = Ran(Command({"nft", "-f", "-"}).In(Router(router)).WithInput(RulesFor(mode)));
  if (added) modes_[router] = mode;
  return added;
}

testing::AssertionResult NetnsChain::SetPingGroups(PingGroups groups) {
  const ScopedNetns inside(Client());
  if (!inside.entered()) return testing::AssertionFailure() << inside.error();
  return WritePingGroups(groups);
}

std::string NetnsChain::ClientEtcFolder() const { return std::string(kEtcNetns) + Client() + "/"; }

testing::AssertionResult NetnsChain::SetNames(const NodeNames& names) {
  std::string hosts = "127.0.0.1\tlocalhost\n";
  for (std::size_t i = 0; i < names.routers.size(); ++i) {
    if (names.routers[i].empty()) continue;
    const int router = static_cast<int>(i) + 1;
    hosts += RouterAddress(router) + "\t" + names.routers[i] + "\n";
    if (WithIpv6()) hosts += RouterAddress6(router) + "\t" + names.routers[i] + "\n";
  }
  if (!names.destination.empty()) {
    hosts += DestinationAddress() + "\t" + names.destination + "\n";
    if (WithIpv6()) hosts += DestinationAddress6() + "\t" + names.destination + "\n";
  }
  hosts += names.moreHosts;

  wroteEtc_ = true;
  if (auto made = MakeFolder(std::string(kEtcNetns)); !made) return made;
  if (auto made = MakeFolder(ClientEtcFolder()); !made) return made;
  if (auto written = WriteFile(ClientEtcFolder() + "hosts", hosts); !written) return written;
  // A name not in the hosts file is next asked of DNS, at an address of the client's own
  // loopback, where the machine's resolver would be a target outside the chain.
  std::string resolver = "nameserver " + std::string(kNameServerAddress) + "\n";
  if (options_.nameServer == NameServer::Silent) {
    resolver += "options timeout:" + std::to_string(kSilentNameServerTimeout.count()) +
                " attempts:1\n";
  }
  return WriteFile(ClientEtcFolder() + "resolv.conf", resolver);
}

testing::AssertionResult NetnsChain::Restore() {
  for (int router = 1; router <= Routers(); ++router) {
    const auto wanted = options_.routerModes.find(router);
    auto set = SetRouterMode(
        router, wanted == options_.routerModes.end() ? RouterMode::Forwarding : wanted->second);
    if (!set) return set;
  }
  if (auto set = SetPingGroups(options_.pingGroups); !set) return set;
  return SetNames(options_.names);
}

}  // namespace netlab

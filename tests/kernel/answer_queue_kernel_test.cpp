// An echo socket's queue of received messages against a real kernel: a burst of messages that
// are not answers (other programs' pings on a raw socket, stale or forged replies on a ping
// socket) must not crowd out an answer that arrives behind it while the loop is busy.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "netlab/forked_call.h"
#include "netlab/runner.h"
#include "netlab/scoped_netns.h"
#include "netlab/suite_chain.h"
#include "platform/address/ip_address.h"
#include "platform/address/socket_address.h"
#include "platform/icmp/icmp6_packet.h"
#include "platform/icmp/icmp_packet.h"
#include "platform/icmp/system_echo_service.h"
#include "platform/system/unique_fd.h"
#include "support/foreign_reply.h"

namespace {

using netlab::Identity;
using platform::AddressFamily;
using platform::IcmpSocketChoice;

// Several times what the kernel's default queue holds (about 256 small messages).
constexpr int kBurst = 1000;
// What the socket asks for; the kernel grants at most net.core.rmem_max.
constexpr long kQueueAsked = 1L << 20;

struct Way {
  const char* name;
  IcmpSocketChoice choice;
  Identity identity;
};

void PrintTo(const Way& way, std::ostream* out) { *out << way.name; }

const Way kWays[] = {
    {"PingSocketAsNobody", IcmpSocketChoice::PingOnly, Identity::Nobody},
    {"RawSocketAsRoot", IcmpSocketChoice::RawOnly, Identity::Root},
};

long KernelQueueLimit() {
  long limit = 0;
  std::ifstream("/proc/sys/net/core/rmem_max") >> limit;
  return limit;
}

class AnswerQueueKernel : public testing::TestWithParam<std::tuple<Way, AddressFamily>> {
 protected:
  static void SetUpTestSuite() { chain.Build(netlab::DualStack(1)); }
  static void TearDownTestSuite() { chain.Remove(); }

  void SetUp() override {
    if (auto why = chain.SkipReason()) GTEST_SKIP() << *why;
    if (KernelQueueLimit() < kQueueAsked) {
      GTEST_SKIP() << "this kernel grants a socket at most " << KernelQueueLimit()
                   << " bytes of queue (net.core.rmem_max), less than the burst needs";
    }
    ASSERT_TRUE(chain.Ready());
  }

  static inline netlab::SuiteChain chain;
};

TEST_P(AnswerQueueKernel, AnAnswerBehindABurstOfForeignRepliesIsStillRead) {
  const auto& [way, family] = GetParam();
  const bool ipv6 = family == AddressFamily::Ipv6;
  const auto destination =
      *platform::ParseIpAddress(ipv6 ? chain->DestinationAddress6() : chain->DestinationAddress());

  // The burst comes from a raw socket the test opens as root in the client's namespace; the
  // child that probes inherits it, whoever it runs as.
  platform::UniqueFd burst;
  {
    const netlab::ScopedNetns inside(chain->Client());
    ASSERT_TRUE(inside.entered()) << inside.error();
    burst.reset(::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_RAW | SOCK_CLOEXEC,
                         ipv6 ? int{IPPROTO_ICMPV6} : int{IPPROTO_ICMP}));
    ASSERT_TRUE(burst) << std::strerror(errno);
  }

  const auto ran = netlab::RunForked(chain->Client(), way.identity, [&]() -> std::string {
    platform::SystemEchoService echo(way.choice);
    const auto handle = ipv6 ? echo.Icmp6CreateFile() : echo.IcmpCreateFile();
    if (!handle) return "no handle: " + echo.LastError()->Describe();

    // A ping socket is given only replies that carry its identifier, its local port.
    sockaddr_storage own{};
    socklen_t length = sizeof own;
    ::getsockname(handle->Descriptor(), reinterpret_cast<sockaddr*>(&own), &length);
    sockaddr_in port{};
    std::memcpy(&port, &own, sizeof port);
    const std::uint16_t id = way.choice == IcmpSocketChoice::PingOnly ? ntohs(port.sin_port) : 7;

    // A request in flight: the socket then keeps all it has queued for it.
    const std::vector<std::byte> data(32, std::byte{'a'});
    if (!handle->SendRequest(destination, data, {.Ttl = 64})) {
      return "not sent: " + handle->LastError()->Describe();
    }

    // The burst goes to this host itself, over loopback.
    const auto loopback = *platform::ParseIpAddress(ipv6 ? "::1" : "127.0.0.1");
    const auto to = platform::ToSocketAddress(loopback);
    for (int i = 0; i < kBurst; ++i) {
      const auto reply = fakes::ForeignReply(family, id, static_cast<std::uint16_t>(50000 + i));
      if (::sendto(burst.get(), reply.data(), reply.size(), 0, to.get(), to.length) < 0) {
        return std::string("burst: ") + std::strerror(errno);
      }
    }

    const auto sent = handle->SendRequest(destination, data, {.Ttl = 64});
    if (!sent) return "not sent: " + handle->LastError()->Describe();
    // The loop is elsewhere while the answer comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    // Then everything queued is read, and the answer waited for should it still be on its way.
    int answers = 0;
    pollfd readable{handle->Descriptor(), POLLIN, 0};
    while (answers == 0 && ::poll(&readable, 1, 5000) > 0) {
      handle->ReadAnswers(std::chrono::seconds(10), [&](const platform::EchoAnswer& answer) {
        if (answer.sequence == *sent) ++answers;
      });
    }
    return std::to_string(answers) + " answer(s) to the request";
  });
  ASSERT_TRUE(ran.completed) << ran.problem;
  EXPECT_EQ(ran.output, "1 answer(s) to the request");
}

INSTANTIATE_TEST_SUITE_P(BothWays, AnswerQueueKernel,
                         netlab::OnBothFamilies(testing::ValuesIn(kWays)),
                         netlab::RowAndFamilyName());

}  // namespace

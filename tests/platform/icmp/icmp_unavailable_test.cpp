#include "platform/icmp/icmp_unavailable.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

TEST(IcmpUnavailableHint, NamesTheFailingCallAndBothWaysToAllowIcmp) {
  EXPECT_EQ(platform::IcmpUnavailableHint({"socket(SOCK_RAW, IPPROTO_ICMP)", EPERM},
                                          "/usr/local/bin/ipdns"),
            "socket(SOCK_RAW, IPPROTO_ICMP): Operation not permitted\n"
            "Sending ICMP needs one of:\n"
            "  ping sockets for your group:  sudo sysctl -w "
            "net.ipv4.ping_group_range=\"0 2147483647\"\n"
            "  raw sockets for the program:  sudo setcap cap_net_raw+p /usr/local/bin/ipdns\n");
}

}  // namespace

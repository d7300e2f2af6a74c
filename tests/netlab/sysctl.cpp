/*
 * Writes settings of the calling thread's network namespace through /proc/sys, among them the ping
 * group range, and reports failures as gtest assertion results.
 */
#include "netlab/sysctl.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

namespace netlab {

namespace {

// A range of group ids from 0 to the largest int covers every group.
constexpr std::string_view kPingEveryone = "0 2147483647";
// A range whose low end is above its high end admits no group.
constexpr std::string_view kPingNobody = "1 0";

}  // namespace

testing::AssertionResult WriteSysctl(std::string_view key, std::string_view value) {
  const std::string path = "/proc/sys/" + std::string(key);
  std::ofstream out(path, std::ios::trunc);
  out << value;
  // Closing flushes the written value, so a write the kernel refuses shows in the stream state
  // checked next.
  out.close();
  if (out) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "cannot write " << path << ": " << std::strerror(errno);
}

testing::AssertionResult WritePingGroups(PingGroups groups) {
  return WriteSysctl("net/ipv4/ping_group_range",
                     groups == PingGroups::Everyone ? kPingEveryone : kPingNobody);
}

}  // namespace netlab

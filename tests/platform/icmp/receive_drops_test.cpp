#include "platform/icmp/receive_drops.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/system/unique_fd.h"

namespace {

// One control message as the kernel lays it out: level, type, and `length` bytes of data, of
// which the first bytes are `value` (a shorter entry is cut).
struct Entry {
  int level;
  int type;
  std::uint32_t value;
  std::size_t length = sizeof(std::uint32_t);
};

// Control data holding `entries` in order, and a message header pointing at it.
struct Control {
  explicit Control(const std::vector<Entry>& entries) {
    std::size_t used = 0;
    for (const Entry& entry : entries) {
      auto* c = reinterpret_cast<cmsghdr*>(bytes.data() + used);
      c->cmsg_level = entry.level;
      c->cmsg_type = entry.type;
      c->cmsg_len = CMSG_LEN(entry.length);
      std::memcpy(CMSG_DATA(c), &entry.value, std::min(entry.length, sizeof entry.value));
      used += CMSG_SPACE(entry.length);
    }
    msg.msg_control = used == 0 ? nullptr : bytes.data();
    msg.msg_controllen = used;
  }
  alignas(cmsghdr) std::array<std::byte, 256> bytes{};
  msghdr msg{};
};

TEST(ReceiveDropsTest, TheCountIsReadFromItsOwnEntryOnly) {
  struct Row {
    const char* name;
    std::vector<Entry> entries;
    std::optional<std::uint32_t> expected;
  };
  const Row rows[] = {
      {"NoControlData", {}, std::nullopt},
      {"CountAlone", {{SOL_SOCKET, SO_RXQ_OVFL, 7}}, 7},
      {"CountAfterATimestamp", {{SOL_SOCKET, SO_TIMESTAMPNS, 99, 16}, {SOL_SOCKET, SO_RXQ_OVFL, 3}}, 3},
      {"AnEntryOfTheSameTypeAtAnotherLevel", {{SOL_IP, SO_RXQ_OVFL, 5}}, std::nullopt},
      {"AnEntryTooShortForTheCount", {{SOL_SOCKET, SO_RXQ_OVFL, 0xffff, 2}}, std::nullopt},
      {"TheHighestCountThereIs", {{SOL_SOCKET, SO_RXQ_OVFL, 0xffffffffu}}, 0xffffffffu},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Control control(row.entries);
    EXPECT_EQ(platform::DropCountOf(control.msg), row.expected);
  }
}

// On the real kernel, with UDP over loopback: a queue that overflows counts its drops at once,
// while a message tells only the drops before it was queued, so only one that comes after them.
TEST(ReceiveDropsTest, TheKernelTellsDropsNowAndWithTheNextMessage) {
  platform::UniqueFd reader(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  platform::UniqueFd writer(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(reader && writer);
  ASSERT_TRUE(platform::AskForDropCounts(reader.get()));
  const int smallest = 1;  // the kernel rounds it up to its least queue
  ASSERT_EQ(::setsockopt(reader.get(), SOL_SOCKET, SO_RCVBUF, &smallest, sizeof smallest), 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(reader.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(::getsockname(reader.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  const auto empty = platform::ReadQueueNow(reader.get());
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->drops, 0u);
  EXPECT_FALSE(empty->full());

  const auto send = [&] {
    const char byte = 'x';
    return ::sendto(writer.get(), &byte, 1, 0, reinterpret_cast<sockaddr*>(&address), length);
  };
  for (int i = 0; i < 100; ++i) ASSERT_EQ(send(), 1);
  const auto overflowed = platform::ReadQueueNow(reader.get());
  ASSERT_TRUE(overflowed.has_value());
  EXPECT_GT(overflowed->drops, 0u);
  const auto dropped = std::optional(overflowed->drops);

  // Everything still queued came before the drops.
  const auto readOne = [&]() -> std::optional<std::optional<std::uint32_t>> {
    char data[16];
    iovec io{data, sizeof data};
    alignas(cmsghdr) std::array<std::byte, 128> control{};
    msghdr msg{};
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    msg.msg_control = control.data();
    msg.msg_controllen = control.size();
    if (::recvmsg(reader.get(), &msg, MSG_DONTWAIT) < 0) return std::nullopt;
    return platform::DropCountOf(msg);
  };
  int queued = 0;
  while (const auto read = readOne()) {
    ++queued;
    EXPECT_FALSE(read->has_value()) << "message " << queued;
  }
  EXPECT_EQ(queued + static_cast<int>(*dropped), 100);

  ASSERT_EQ(send(), 1);
  const auto after = readOne();
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(*after, dropped);
}

}  // namespace

#include "netsim/path_responder.h"

#include <algorithm>
#include <cstring>

#include "netsim/answer_forge.h"

namespace netsim {

namespace {

// Routers sit at 198.18.1.k, inside the benchmarking range that the path's device routes.
constexpr std::uint32_t kRouterBase = (198u << 24) | (18u << 16) | (1u << 8);
// Nodes send with this TTL; every router on the way back takes one off, as probers that guess
// the return path from it expect.
constexpr std::uint8_t kInitialAnswerTtl = 64;

std::uint32_t ToNetwork(std::uint32_t host) {
  const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(host >> 24),
                                 static_cast<std::uint8_t>(host >> 16),
                                 static_cast<std::uint8_t>(host >> 8),
                                 static_cast<std::uint8_t>(host)};
  std::uint32_t network = 0;
  std::memcpy(&network, bytes, sizeof network);
  return network;
}

}  // namespace

std::uint32_t RouterAddress(std::size_t hop) {
  return ToNetwork(kRouterBase + static_cast<std::uint32_t>(hop));
}

std::uint32_t Address(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  const std::uint8_t bytes[4] = {a, b, c, d};
  std::uint32_t address = 0;
  std::memcpy(&address, bytes, sizeof address);
  return address;
}

std::string AddressText(std::uint32_t address) {
  const auto* b = reinterpret_cast<const std::uint8_t*>(&address);
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
         std::to_string(b[3]);
}

PathResponder::PathResponder(PathPlan plan, std::uint32_t destination)
    : plan_(std::move(plan)), destination_(destination), probesSeen_(plan_.routers.size() + 2) {}

std::size_t PathResponder::PositionOf(std::uint32_t address) const {
  if (address == destination_) return plan_.routers.size() + 1;
  for (std::size_t k = 1; k <= plan_.routers.size(); ++k) {
    if (RouterAddress(k) == address) return k;
  }
  return 0;
}

const NodePlan& PathResponder::PlanAt(std::size_t position) const {
  return position <= plan_.routers.size() ? plan_.routers[position - 1] : plan_.destination;
}

std::uint32_t PathResponder::AddressAt(std::size_t position) const {
  return position <= plan_.routers.size() ? RouterAddress(position) : destination_;
}

Response PathResponder::Respond(const Probe& probe) {
  Response response;
  const std::size_t target = PositionOf(probe.destination);
  if (target == 0 || probe.ttl == 0) {
    response.kind = "ignored";
    return response;
  }

  const bool expires = probe.ttl < target;
  const std::size_t node = expires ? probe.ttl : target;
  const std::uint32_t from = AddressAt(node);
  if (!expires && !probe.IsEchoRequest() && probe.protocol != kProtocolUdp) {
    response.kind = "ignored";
    return response;
  }
  response.node = node;
  response.address = from;
  const AnswerPlan& answer = PlanAt(node).ForProbe(probesSeen_[node]++);
  const auto routersBack = static_cast<std::uint8_t>(std::min<std::size_t>(node - 1, 63));
  const auto ttl = static_cast<std::uint8_t>(kInitialAnswerTtl - routersBack);

  std::vector<std::byte> normal;
  std::string normalKind;
  if (expires) {
    normalKind = "time-exceeded";
    normal = BuildIcmpError(from, kIcmpTimeExceeded, kCodeTtlExceeded, probe, ttl);
  } else if (probe.IsEchoRequest()) {
    normalKind = "echo-reply";
    normal = BuildEchoReply(probe, ttl);
  } else {
    normalKind = "port-unreachable";
    normal = BuildIcmpError(from, kIcmpUnreachable, kCodePortUnreachable, probe, ttl);
  }

  switch (answer.style) {
    case AnswerStyle::Silent:
      response.kind = "silent";
      response.genuine = std::move(normal);
      return response;
    case AnswerStyle::Unreachable:
      response.kind = "host-unreachable";
      response.genuine = BuildIcmpError(from, kIcmpUnreachable, kCodeHostUnreachable, probe, ttl);
      break;
    case AnswerStyle::Normal:
      response.kind = std::move(normalKind);
      response.genuine = std::move(normal);
      break;
  }
  for (int copy = 0; copy < answer.copies; ++copy) {
    response.replies.push_back({answer.delay + copy * answer.gap, response.genuine});
  }
  return response;
}

}  // namespace netsim

#include "support/fake_services.h"

#include <algorithm>

#include "platform/aside_call.h"
#include "platform/ip_address.h"
#include "platform/resolver.h"

namespace fakes {

namespace {

using platform::AddressFamily;
using platform::IpAddress;

class FakeHandle final : public platform::IcmpHandle {
 public:
  FakeHandle(FakeEchoService& service, AddressFamily family)
      : service_(service), family_(family) {
    ++service_.opened;
    service_.openedFamilies.push_back(family);
  }
  ~FakeHandle() override { ++service_.closed; }

  std::uint32_t IcmpSendEcho(std::uint32_t destination, std::span<const std::byte> requestData,
                             const platform::HopOptions& options, platform::EchoReply& reply,
                             std::uint32_t replySize, std::chrono::milliseconds timeout,
                             const platform::WaitReadable& wait) override {
    IpAddress from;
    return SendEcho(IpAddress::Ipv4(destination), requestData, options, reply, replySize,
                    timeout, wait, from);
  }

  std::uint32_t Icmp6SendEcho(const IpAddress& destination,
                              std::span<const std::byte> requestData,
                              const platform::HopOptions& options, platform::EchoReply& reply,
                              std::uint32_t replySize, std::chrono::milliseconds timeout,
                              const platform::WaitReadable& wait, IpAddress& from) override {
    return SendEcho(destination, requestData, options, reply, replySize, timeout, wait, from);
  }

 private:
  std::uint32_t SendEcho(const IpAddress& destination, std::span<const std::byte> requestData,
                         const platform::HopOptions& options, platform::EchoReply& reply,
                         std::uint32_t replySize, std::chrono::milliseconds timeout,
                         const platform::WaitReadable& wait, IpAddress& from) {
    if (destination.family() != family_) return 0;
    Probe probe{destination, options.Ttl, {requestData.begin(), requestData.end()}, replySize,
                timeout};
    service_.probes.push_back(probe);
    const Step step = service_.Answer(probe);
    lastError_ = step.failure;
    if (!step.address && !step.failure && service_.silenceLasts.count() > 0) {
      // Nothing ever answers: the wait ends at its deadline, or earlier when cut short.
      (void)wait(silence_.descriptor(),
                 std::chrono::steady_clock::now() + std::min(service_.silenceLasts, timeout));
    }
    if (!step.address) return 0;
    from = platform::ParseIpAddress(*step.address).value_or(IpAddress{});
    reply.Address = from.ipv4();
    reply.Status = static_cast<std::uint32_t>(step.status);
    reply.RoundTripTime = step.roundTripMs;
    const std::size_t copied = std::min(requestData.size(), reply.Data.size());
    std::copy_n(reinterpret_cast<const char*>(requestData.data()), copied, reply.Data.begin());
    return 1;
  }

  [[nodiscard]] std::optional<platform::SysError> LastError() const override { return lastError_; }

 private:
  FakeEchoService& service_;
  AddressFamily family_;
  std::optional<platform::SysError> lastError_;
  platform::Completion silence_;
};

}  // namespace

std::unique_ptr<platform::IcmpHandle> FakeEchoService::IcmpCreateFile() {
  if (failOpen) return nullptr;
  return std::make_unique<FakeHandle>(*this, AddressFamily::Ipv4);
}

std::unique_ptr<platform::IcmpHandle> FakeEchoService::Icmp6CreateFile() {
  if (failOpen) return nullptr;
  return std::make_unique<FakeHandle>(*this, AddressFamily::Ipv6);
}

void FakeEchoService::AnswerAsPath(std::vector<std::string> routers, std::string destination,
                                   std::int32_t roundTripMs) {
  responder = [routers = std::move(routers), destination = std::move(destination),
               roundTripMs](const Probe& probe) {
    if (probe.ttl <= routers.size()) return Step::From(routers[probe.ttl - 1u],
                                                       platform::IpStatus::TtlExpiredTransit,
                                                       roundTripMs);
    return Step::From(destination, platform::IpStatus::Success, roundTripMs);
  };
}

Step FakeEchoService::Answer(const Probe& probe) {
  if (!script.empty()) {
    Step step = script.front();
    script.pop_front();
    return step;
  }
  return responder ? responder(probe) : Step::Silence();
}

}  // namespace fakes

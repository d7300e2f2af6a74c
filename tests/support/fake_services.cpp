#include "support/fake_services.h"

#include <algorithm>

#include "platform/aside_call.h"
#include "platform/resolver.h"

namespace fakes {

namespace {

class FakeHandle final : public platform::IcmpHandle {
 public:
  explicit FakeHandle(FakeEchoService& service) : service_(service) { ++service_.opened; }
  ~FakeHandle() override { ++service_.closed; }

  std::uint32_t IcmpSendEcho(std::uint32_t destination, std::span<const std::byte> requestData,
                             const platform::HopOptions& options, platform::EchoReply& reply,
                             std::uint32_t replySize, std::chrono::milliseconds timeout,
                             const platform::WaitReadable& wait) override {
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
    reply.Address = platform::ParseIpv4(*step.address).value_or(0);
    reply.Status = static_cast<std::uint32_t>(step.status);
    reply.RoundTripTime = step.roundTripMs;
    const std::size_t copied = std::min(requestData.size(), reply.Data.size());
    std::copy_n(reinterpret_cast<const char*>(requestData.data()), copied, reply.Data.begin());
    return 1;
  }

  [[nodiscard]] std::optional<platform::SysError> LastError() const override { return lastError_; }

 private:
  FakeEchoService& service_;
  std::optional<platform::SysError> lastError_;
  platform::Completion silence_;
};

}  // namespace

std::unique_ptr<platform::IcmpHandle> FakeEchoService::IcmpCreateFile() {
  if (failOpen) return nullptr;
  return std::make_unique<FakeHandle>(*this);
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

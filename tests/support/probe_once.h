#pragma once

#include <map>
#include <string>

#include "support/run_loop.h"
#include "toolkit/poll_reactor.h"
#include "tracing/probe_hop.h"

namespace fakes {

// What one hop's probing came to.
struct HopProbed {
  std::int16_t result = -1;
  platform::EchoReply reply{};
  std::string replyText;
  toolkit::Clock::duration took{};
};

// Probes one hop on `loop` as a trace does, its answers read from the handle and handed over by
// sequence, until it settles; appends its line to the display.
inline HopProbed ProbeOnce(toolkit::Toolkit& ui, toolkit::PollReactor& loop,
                           const platform::NameService& names, platform::IcmpHandle& handle,
                           const platform::IpAddress& destination, std::int32_t payloadSize,
                           std::uint8_t ttl) {
  std::map<std::uint16_t, bool> mine;
  bool settled = false;
  tracing::ProbeHop* probing = nullptr;
  const auto read = [&] {
    handle.ReadAnswers(tracing::kProbeTimeout, [&](const platform::EchoAnswer& answer) {
      if (mine.contains(answer.sequence)) probing->Answer(answer);
    });
  };
  tracing::ProbeHop hop(ui, loop, names, {handle, destination, payloadSize}, ttl,
                        {[&](std::uint16_t sequence) { mine[sequence] = true; },
                         [&] { settled = true; }, read});
  probing = &hop;
  const toolkit::Handle watch = loop.WatchReadable(handle.Descriptor(), read);
  HopProbed probed;
  const auto start = loop.Now();
  hop.Start();
  RunUntil(loop, [&settled] { return settled; });
  probed.took = loop.Now() - start;
  hop.Report(ui);
  probed.result = hop.result().value_or(-1);
  probed.reply = hop.reply();
  probed.replyText = hop.replyText();
  return probed;
}

}  // namespace fakes

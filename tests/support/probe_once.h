#pragma once

#include <optional>
#include <string>
#include <vector>

#include "net/tracemod.h"
#include "support/run_loop.h"
#include "toolkit/poll_reactor.h"
#include "tracing/probe_hop.h"

namespace fakes {

// What one hop's probing came to.
struct HopProbed {
  std::optional<tracing::HopResult> result;
  // The reply record as the platform fills it from the answer that named the hop.
  platform::EchoReply reply{};
  std::string replyText;
  toolkit::Clock::duration took{};
};

// Drives one hop on `loop` as a trace drives its hops: the handle's answers handed over as they
// come, its second request and its silence when due, its node's name when the box is checked;
// until it settles. Appends its line to the display.
inline HopProbed ProbeOnce(toolkit::Toolkit& ui, toolkit::PollReactor& loop,
                           const platform::NameService& names, platform::IcmpHandle& handle,
                           const platform::IpAddress& destination, std::int32_t payloadSize,
                           std::uint8_t ttl) {
  const std::vector<std::byte> payload(static_cast<std::size_t>(payloadSize),
                                       std::byte{tracing::kPayloadByte});
  tracing::ProbeHop hop(ttl);
  HopProbed probed;
  // Read once, as a trace whose box does not change reads it.
  const auto column =
      ui.IsResolveChecked() ? tracing::HostColumn::Shown : tracing::HostColumn::Left;
  toolkit::Handle due;
  const auto read = [&] {
    handle.ReadAnswers(tracing::kProbeTimeout, [&](const platform::EchoAnswer& answer) {
      if (!hop.Sent(answer.sequence) || hop.answered()) return;
      hop.Answer(answer);
      // The echoed data lasts only until the next read: the record keeps its copy.
      platform::FillEchoReply(answer, probed.reply, tracing::kReplySize);
      if (column == tracing::HostColumn::Shown) {
        hop.Naming(toolkit::Await(loop, net::LookupHostName(names, answer.from),
                                  [&hop](platform::NameLookup found) {
                                    hop.Named(std::move(found));
                                  }));
      }
    });
  };
  std::function<void()> rearm = [&] {
    due.reset();
    if (const auto at = hop.NextDue()) {
      due = loop.StartTimer(*at, [&] {
        read();
        if (hop.RetryDue(loop.Now())) {
          (void)hop.Send(handle, destination, payload, loop.Now());
        } else {
          hop.SettleSilence(loop.Now());
        }
        rearm();
      });
    }
  };
  const toolkit::Handle watch = loop.WatchReadable(handle.Descriptor(), [&] {
    read();
    rearm();
  });
  const auto start = loop.Now();
  (void)hop.Send(handle, destination, payload, start);
  rearm();
  RunUntil(loop, [&hop, column] {
    return hop.result() && (column == tracing::HostColumn::Left || !hop.answered() || hop.named());
  });
  probed.took = loop.Now() - start;
  hop.Report(ui, column);
  probed.result = hop.result();
  probed.replyText = hop.replyText();
  return probed;
}

}  // namespace fakes

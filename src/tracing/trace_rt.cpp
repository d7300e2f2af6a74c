#include "tracing/trace_rt.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "net/tracemod.h"
#include "tracing/payload_size.h"
#include "tracing/probe_hop.h"
#include "tracing/trace_display.h"
#include "tracing/trace_limits.h"

namespace tracing {

namespace {

using toolkit::Control;

// The hop loop of a run whose socket session and ICMP handle are open.
class HopLoop {
 public:
  HopLoop(toolkit::Toolkit& ui, const platform::NameService& names, platform::IcmpHandle& handle,
          const platform::WaitReadable& wait, const platform::IpAddress& destination,
          std::int32_t payloadSize, const std::atomic<bool>& stop)
      : ui_(ui), names_(names), handle_(handle), wait_(wait), destination_(destination),
        payloadSize_(payloadSize), stop_(stop) {}

  TraceOutcome Run() {
    int silentInARow = 0;
    for (int hop = 1; hop <= kMaxHops; ++hop) {
      options_.Ttl = static_cast<std::uint8_t>(hop);
      for (int attempt = 1; attempt <= kAttemptsPerHop; ++attempt) {
        const auto result = ProbeHop(ui_, names_, handle_, wait_, destination_, payloadSize_,
                                     replyText_, reply_, options_);
        if (result == kHopNotSent) return NotSent();
        const bool answered = result == kHopAnswered;
        if (const auto end = AfterEvents(answered)) return *end;
        if (answered) {
          silentInARow = 0;
          break;
        }
        if (attempt < kAttemptsPerHop) continue;

        AppendToDisplay(ui_, TimedOutLine(options_.Ttl, ui_.IsResolveChecked()));
        if (const auto end = AfterEvents(false)) return *end;
        if (++silentInARow == kMaxSilentHopsInARow) {
          AppendToDisplay(ui_, StoppedLine("no answer from " +
                                           std::to_string(kMaxSilentHopsInARow) +
                                           " hops in a row"));
          return TraceOutcome::Silent;
        }
      }
    }
    return TraceOutcome::HopLimitPassed;
  }

 private:
  // A request that never left is no silence of the path: the run ends, naming why.
  TraceOutcome NotSent() {
    const auto error = handle_.LastError();
    AppendToDisplay(ui_, StoppedLine(kNotSentReason + (error ? error->Reason() : std::string())));
    return TraceOutcome::NotSent;
  }

  // Lets events run, then decides whether the run ends here: told to stop, told that the
  // destination is unreachable, or the destination has answered. The last test reads Text1
  // as it stands now, which the user may have edited.
  std::optional<TraceOutcome> AfterEvents(bool answered) {
    ui_.DoEvents();
    if (stop_.load()) {
      AppendToDisplay(ui_, StoppedLine());
      return TraceOutcome::Stopped;
    }
    if (answered &&
        reply_.Status == static_cast<std::uint32_t>(platform::IpStatus::DestUnreachable)) {
      AppendToDisplay(ui_, StoppedLine("destination unreachable"));
      return TraceOutcome::Unreachable;
    }
    if (ui_.Text(Control::Text1) == replyText_) {
      AppendToDisplay(ui_, CompletionLine());
      return TraceOutcome::Complete;
    }
    return std::nullopt;
  }

  toolkit::Toolkit& ui_;
  const platform::NameService& names_;
  platform::IcmpHandle& handle_;
  const platform::WaitReadable& wait_;
  const platform::IpAddress destination_;
  const std::int32_t payloadSize_;
  const std::atomic<bool>& stop_;

  platform::HopOptions options_{};
  platform::EchoReply reply_{};
  std::string replyText_;
};

constexpr std::string_view kBlanks = " \t\r\n";

// The destination without the blanks that pasting tends to bring along.
std::string_view WithoutBlanks(std::string_view text) {
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

void ShowTraceMessage(toolkit::Toolkit& ui, std::string_view text) {
  ui.ShowMessage(text, toolkit::MessageIcon::None, kTraceMessageTitle);
}

// A handle of the destination's family.
std::unique_ptr<platform::IcmpHandle> OpenHandle(platform::EchoService& echo,
                                                 const platform::IpAddress& destination) {
  return destination.IsIpv6() ? echo.Icmp6CreateFile() : echo.IcmpCreateFile();
}

}  // namespace

TraceOutcome TraceRT(toolkit::Toolkit& ui, TraceServices& services,
                     const std::atomic<bool>& stopRequested) {
  ui.SetText(Control::Text1, "");
  ui.SetText(Control::text4, "");
  const std::int32_t payloadSize = CorrectPayloadSize(ui);

  if (!net::StartSockets(services.sockets)) {
    ShowTraceMessage(ui, kSocketsFailedMessage);
    return TraceOutcome::Failed;
  }

  // Every wait of the run (for a name, for an answer) lets window events run and ends early
  // once the run is told to stop.
  const platform::WaitReadable wait = [&ui, &stopRequested](int fd, auto deadline) {
    return ui.WaitForReadable(fd, deadline, stopRequested);
  };
  const std::string destinationName = ui.Text(Control::Combo1);
  const auto destination =
      net::ResolveHost(services.names, WithoutBlanks(destinationName), wait, services.family);
  TraceOutcome outcome = TraceOutcome::Failed;
  if (stopRequested.load()) {
    AppendToDisplay(ui, StoppedLine());
    outcome = TraceOutcome::Stopped;
  } else if (!destination.found()) {
    // Going on would probe the broadcast address and end as "complete"; say what failed.
    ShowTraceMessage(ui, kUnresolvedMessage + destinationName);
  } else if (auto handle = OpenHandle(services.echo, destination.value); !handle) {
    ShowTraceMessage(ui, kIcmpFailedMessage);
  } else {
    ui.SetText(Control::Text1, net::AddressToText(destination.value));
    ui.SetText(Control::text4, HeaderLine(destinationName));
    outcome = HopLoop(ui, services.names, *handle, wait, destination.value, payloadSize,
                      stopRequested)
                  .Run();
    platform::IcmpCloseHandle(handle);
  }
  net::StopSockets(services.sockets, ui);
  return outcome;
}

}  // namespace tracing

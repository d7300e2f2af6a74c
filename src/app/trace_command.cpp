#include "app/trace_command.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <utility>

#include "app/document_output.h"
#include "app/exit_status.h"
#include "app/owner_database.h"
#include "app/rounds_progress.h"
#include "app/text_output.h"
#include "app/trace_event_stream.h"
#include "platform/icmp/icmp_unavailable.h"
#include "platform/icmp/system_echo_service.h"
#include "platform/icmp/system_transport_service.h"
#include "platform/names/name_service.h"
#include "platform/system/executable_folder.h"
#include "platform/system/scratch_file.h"
#include "platform/system/socket_session.h"
#include "platform/system/stop_signals.h"
#include "toolkit/memory_toolkit.h"
#include "toolkit/poll_reactor.h"
#include "tracing/trace_session.h"

namespace app {

namespace {

// The name the JSON documents give as their tool.
constexpr std::string_view kToolName = "ipdns";

// The window's inputs, as the user would set them.
void SetInputs(toolkit::MemoryToolkit& ui, const TraceArgs& args) {
  ui.SetText(toolkit::Control::Combo1, args.host);
  ui.SetResolveChecked(args.resolve);
  if (args.payload) ui.SetText(toolkit::Control::Text3, std::to_string(*args.payload));
}

std::optional<tracing::RoundsOptions> RoundsOf(const TraceArgs& args) {
  if (!args.rounds) return std::nullopt;
  return tracing::RoundsOptions{
      *args.rounds,
      std::chrono::round<std::chrono::nanoseconds>(std::chrono::duration<double>(args.interval)),
      args.resolve ? tracing::HostColumn::Shown : tracing::HostColumn::Left};
}

// The outputs of a run, each of which may be asked for; the run tells those asked for.
struct Outputs {
  explicit Outputs(const TraceArgs& args)
      : progress(stderr, args.rounds.value_or(0), args.interval),
        text(stdout, args.extensions ? ExtensionLines::Shown : ExtensionLines::Left),
        document(stdout, kToolName),
        lines(stdout, kToolName) {
    progress.beforeShown = [this] { text.EndLine(); };
  }

  // In their order: the progress line leaves before the report comes; a JSON form has
  // standard output to itself, without the display.
  std::vector<tracing::TraceObserver*> AskedFor(toolkit::MemoryToolkit& ui, const TraceArgs& args,
                                                const platform::Owners* owners) {
    text.ShowOwners(owners);
    document.ShowOwners(owners);
    lines.ShowOwners(owners);
    std::vector<tracing::TraceObserver*> asked;
    if (args.rounds) asked.push_back(&progress);
    switch (args.output) {
      case Output::Display:
        text.Attach(ui);
        asked.push_back(&text);
        break;
      case Output::Document: asked.push_back(&document); break;
      case Output::EventLines: asked.push_back(&lines); break;
    }
    return asked;
  }

  RoundsProgress progress;
  TextOutput text;
  DocumentOutput document;
  TraceEventStream lines;
};

// What this host dropped during the run, as its end says.
class HostDrops final : public tracing::TraceObserver {
 public:
  void Started(const tracing::TraceStart&) override {}
  void Hop(const tracing::HopRecord&) override {}
  void Ended(const tracing::TraceEnd& end, const tracing::RoundsRecord*) override {
    dropped = end.droppedByHost;
  }
  std::uint32_t dropped = 0;
};

// Says on standard error why a request was not sent, when one was not; `lastError` is the
// service's.
void TellNotSent(const tracing::TraceSession& session,
                 const std::optional<platform::SysError>& lastError) {
  if (session.reason() != tracing::StopReason::NotSent) return;
  if (session.rounds() && session.rounds()->notSentDetail()) {
    std::fprintf(stderr, "ipdns: request not sent: %s\n",
                 session.rounds()->notSentDetail()->c_str());
  } else if (const auto& error = lastError) {
    std::fprintf(stderr, "ipdns: request not sent: %s (errno %d)\n", error->Describe().c_str(),
                 error->error);
  }
}

// Says on standard error why the document's spool failed, when it did: a run that could not
// keep its replies as it should did not succeed, whatever its document says.
int TellSpoolFailure(const DocumentOutput& document, int status) {
  if (!document.spoolError()) return status;
  std::fprintf(stderr, "ipdns: temporary file in %s for the replies of the rounds: %s\n",
               platform::TemporaryFolder().c_str(), document.spoolError()->Describe().c_str());
  return std::max(status, kExitWriteError);
}

}  // namespace

int Trace(const TraceArgs& args) {
  toolkit::PollReactor loop;
  toolkit::MemoryToolkit ui(loop);
  PrintMessages(ui);
  SetInputs(ui, args);
  Outputs outputs(args);
  // Read before the trace starts, from this machine alone: the owners cost the trace nothing
  // on the wire.
  const std::optional<platform::Owners> owners =
      args.owners ? OpenOwnerDatabase(args.locationDb) : std::nullopt;

  platform::SystemSocketSession sockets;
  // One trace, one ICMP socket: CAP_NET_RAW has no use once it is open, or once it failed.
  platform::SystemEchoService echo(platform::IcmpSocketChoice::PingThenRaw,
                                   platform::RawCapabilityAfterOpen::Drop);
  echo.onUnavailable = [](const platform::SysError& error) {
    std::fprintf(stderr, "ipdns: %s",
                 platform::IcmpUnavailableHint(error, platform::ExecutablePath()).c_str());
    std::fflush(stderr);
  };
  // Said once, at the start of the run: its one socket.
  echo.onReceiveQueue = [told = false](const platform::ReceiveQueue& queue) mutable {
    if (!std::exchange(told, true)) TellShortQueue(queue);
  };
  // TCP and UDP probes go out on raw sockets of their own.
  platform::SystemTransportService transport(args.protocol, args.port);
  const bool echoRequests = args.protocol == platform::ProbeProtocol::Icmp;
  HostDrops drops;
  tracing::TraceServices services{sockets, echoRequests ? static_cast<platform::EchoService&>(echo)
                                                        : transport,
                                  platform::NameService::System(), args.family};
  services.protocol = args.protocol;
  services.port = args.port;
  if (!echoRequests) {
    services.icmpUnavailableDetails = [&transport, &args] {
      const auto error = transport.OpenError();
      if (!error) return std::string();
      const std::string hint = platform::TransportUnavailableHint(
          *error, platform::ProtocolName(args.protocol), platform::ExecutablePath());
      std::fprintf(stderr, "ipdns: %s", hint.c_str());
      std::fflush(stderr);
      return hint;
    };
  }
  services.maxHops = args.maxHops;
  // Every way a run ends has its closing line here, the hop limit too.
  services.hopLimitLine = tracing::HopLimitLine::Shown;
  services.window = args.window;
  services.observers = outputs.AskedFor(ui, args, owners ? &*owners : nullptr);
  services.observers.push_back(&drops);
  tracing::TraceSession session(ui, loop, std::move(services), RoundsOf(args));

  // A signal ends the run at once, also in the middle of a wait for a name or an answer.
  const auto& stop = platform::StopSignals::Install();
  toolkit::Handle stopWatch;
  if (stop.descriptor() >= 0) {
    stopWatch = loop.WatchReadable(stop.descriptor(), [&] { session.Stop(); });
  }
  // Output that cannot be written ends the run, as a stop would.
  toolkit::Handle writeFailed;
  const auto stopOnFailure = [&] {
    if (!writeFailed) writeFailed = loop.Post([&] { session.Stop(); });
  };
  outputs.text.onFailure = stopOnFailure;
  outputs.document.onFailure = stopOnFailure;
  outputs.lines.onFailure = stopOnFailure;

  session.Start();
  loop.Run([&] {
    if (stop.requested().load()) session.Stop();
    return !session.running();
  });
  session.Conclude();
  TellNotSent(session, echoRequests ? echo.LastError() : transport.LastError());
  TellHostDrops(drops.dropped);
  return TellSpoolFailure(outputs.document, TraceExitStatus(session.reason()));
}

}  // namespace app

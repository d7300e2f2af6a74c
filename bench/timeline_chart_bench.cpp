// The timeline chart after a day of a watched route, in-process on the offscreen platform: the
// time to paint it whole for each span, and what each further round costs it (RoundAdded and
// the paint it asks for).
//   timeline_chart_bench [--paints N] [--rounds N]
// Prints Markdown tables.

#include <time.h>

#include <QApplication>
#include <QImage>
#include <QPaintEvent>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/address/ip_address.h"
#include "tracing/route_timeline.h"
#include "watch/timeline_chart.h"

namespace {

using Steady = std::chrono::steady_clock;
using ChartSpan = watch::TimelineChart::ChartSpan;
using namespace std::chrono_literals;

constexpr int kTtls = 30;
constexpr int kDayRounds = 86'400;
constexpr int kDefaultPaints = 51;
constexpr int kDefaultRounds = 600;
// As in the route timeline's bench: every 50th request of a TTL lost, and TTL 10, the one
// drawn, moving between two nodes every 600 rounds.
constexpr int kLossEvery = 50;
constexpr int kShownTtl = 10;
constexpr int kChangeEvery = 600;
const QSize kChartSize(800, 300);

double ThreadCpuUs() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

double Us(Steady::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Percentile `p` of the sorted `values`.
double At(const std::vector<double>& values, double p) {
  return values[std::min(values.size() - 1,
                         static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

// Round `k`, in place: round trips that wander, losses, and the drawn TTL's path changing.
void NextRound(tracing::RoundResult& round, int k) {
  round.round = k;
  for (auto& hop : round.hops) {
    if ((k + hop.ttl) % kLossEvery == 0) {
      hop.reply.reset();
      continue;
    }
    const auto node = hop.ttl == kShownTtl && (k / kChangeEvery) % 2
                          ? 0x0a0000ffu
                          : 0x0a000000u + static_cast<std::uint32_t>(hop.ttl);
    hop.reply = tracing::HopReply{platform::IpAddress::Ipv4(node),
                                  hop.ttl * 1ms + std::chrono::microseconds((k * 7919) % 3000),
                                  11,
                                  0,
                                  std::nullopt,
                                  {}};
  }
}

const char* SpanName(ChartSpan span) {
  switch (span) {
    case ChartSpan::Minute:
      return "last minute";
    case ChartSpan::TenMinutes:
      return "last 10 minutes";
    case ChartSpan::Hour:
      return "last hour";
    case ChartSpan::All:
      return "all (a day)";
  }
  return "";
}

// Counts the paints of the whole widget.
class WholePaints final : public QObject {
 public:
  int count = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint &&
        static_cast<QPaintEvent*>(event)->rect().contains(static_cast<QWidget*>(watched)->rect())) {
      ++count;
    }
    return QObject::eventFilter(watched, event);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  int paints = kDefaultPaints;
  int extraRounds = kDefaultRounds;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string_view(argv[i]) == "--paints") paints = std::max(1, std::atoi(argv[i + 1]));
    if (std::string_view(argv[i]) == "--rounds") extraRounds = std::max(1, std::atoi(argv[i + 1]));
  }

  tracing::RoundResult round{1, {}};
  for (int ttl = 1; ttl <= kTtls; ++ttl) round.hops.push_back({ttl, std::nullopt});
  tracing::RouteTimeline timeline;
  const auto start = tracing::TimelineClock::now() - 25h;
  for (int k = 1; k <= kDayRounds; ++k) {
    NextRound(round, k);
    timeline.Add(round, start + (k - 1) * 1s);
  }

  watch::TimelineChart chart(timeline);
  chart.resize(kChartSize);
  chart.Show(kShownTtl, QStringLiteral("hop 10"));
  std::printf(
      "A day at 1 s on %d TTLs, TTL %d drawn, chart %dx%d; %d whole paints, %d rounds "
      "after the day per span\n\n",
      kTtls, kShownTtl, kChartSize.width(), kChartSize.height(), paints, extraRounds);

  std::printf(
      "| span | whole paint us: median / p90 | per round us: CPU mean, wall median / "
      "p99 / max | rounds repainted whole |\n|---|---:|---:|---:|\n");
  QImage image(kChartSize, QImage::Format_RGB32);
  int k = kDayRounds;
  for (const ChartSpan span :
       {ChartSpan::Minute, ChartSpan::TenMinutes, ChartSpan::Hour, ChartSpan::All}) {
    chart.hide();
    chart.SetSpan(span);
    std::vector<double> whole;
    for (int i = 0; i < paints; ++i) {
      const auto before = Steady::now();
      chart.render(&image);
      whole.push_back(Us(Steady::now() - before));
    }
    std::sort(whole.begin(), whole.end());

    // On the screen: a round scrolls what is there and paints the strip it changed, or the
    // whole chart when its scale changed. Each round is added, then timed from RoundAdded to
    // the end of the paint it asked for.
    chart.show();
    QApplication::processEvents();
    std::vector<double> perRound;
    WholePaints wholePaints;
    chart.installEventFilter(&wholePaints);
    const double cpuBefore = ThreadCpuUs();
    double cpuAdding = 0;
    for (int i = 0; i < extraRounds; ++i) {
      const double addStart = ThreadCpuUs();
      NextRound(round, ++k);
      timeline.Add(round, start + (k - 1) * 1s);
      cpuAdding += ThreadCpuUs() - addStart;
      const auto before = Steady::now();
      chart.RoundAdded();
      QApplication::processEvents();
      perRound.push_back(Us(Steady::now() - before));
    }
    const double cpu = (ThreadCpuUs() - cpuBefore - cpuAdding) / extraRounds;
    std::sort(perRound.begin(), perRound.end());
    chart.removeEventFilter(&wholePaints);
    std::printf("| %s | %.0f / %.0f | %.0f / %.0f / %.0f / %.0f | %d of %d |\n", SpanName(span),
                At(whole, 0.5), At(whole, 0.9), cpu, At(perRound, 0.5), At(perRound, 0.99),
                perRound.back(), wholePaints.count, extraRounds);
  }
  std::printf("\n%s\n", qPrintable(chart.Description()));
  return 0;
}

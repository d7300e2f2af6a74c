// The window at scale factors 1, 1.25, 1.5 and 2, each reached three ways: Qt's own factor
// (QT_SCALE_FACTOR, offscreen); an X display's Xft.dpi, by which Qt scales on its own; and
// the same display with Qt's scaling off, where the window's twips and fonts follow the
// logical resolution instead. A factor is fixed when Qt starts, so each row runs
// window_scaled_form in a process of its own and reads what scale it found.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "netlab/command.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kRunTimeout = 60s;
constexpr auto kDisplayStartTimeout = 20s;
constexpr int kBaseDpi = 96;
// Room for the window at twice its size, frame and all.
constexpr const char* kScreen = "2048x1536x24";

enum class Way {
  QtScaleFactor,    // offscreen, QT_SCALE_FACTOR
  X11Scaled,        // X display with Xft.dpi, Qt's scaling on
  X11LogicalDpi,    // X display with Xft.dpi, Qt's scaling off: logical dpi follows Xft.dpi
};

struct ScaleCase {
  const char* name;
  Way way;
  double factor;
};
void PrintTo(const ScaleCase& row, std::ostream* out) { *out << row.name; }

const ScaleCase kCases[] = {
    {"QtFactor1", Way::QtScaleFactor, 1},      {"QtFactor1_25", Way::QtScaleFactor, 1.25},
    {"QtFactor1_5", Way::QtScaleFactor, 1.5},  {"QtFactor2", Way::QtScaleFactor, 2},
    {"X11Scaled1", Way::X11Scaled, 1},         {"X11Scaled1_25", Way::X11Scaled, 1.25},
    {"X11Scaled1_5", Way::X11Scaled, 1.5},     {"X11Scaled2", Way::X11Scaled, 2},
    {"X11Dpi96", Way::X11LogicalDpi, 1},       {"X11Dpi120", Way::X11LogicalDpi, 1.25},
    {"X11Dpi144", Way::X11LogicalDpi, 1.5},    {"X11Dpi192", Way::X11LogicalDpi, 2},
};

// The line window_scaled_form prints once it has shown the window at the scale it was given.
std::string ScaleLine(double pixelRatio, int logicalDpi) {
  char line[80];
  std::snprintf(line, sizeof line, "scale: device pixel ratio %.2f, logical dpi %d\n",
                pixelRatio, logicalDpi);
  return line;
}

// A virtual X display for the suite, and its name; its resources survive between clients.
class XDisplay {
 public:
  XDisplay()
      : server_(netlab::Command({"Xvfb", "-displayfd", "1", "-noreset", "-nolisten", "tcp",
                                 "-screen", "0", kScreen})) {
    if (!server_.WaitForOutput("\n", kDisplayStartTimeout)) {
      problem_ = "Xvfb did not start: " + server_.OutputSoFar();
      return;
    }
    name_ = ":" + server_.OutputSoFar().substr(0, server_.OutputSoFar().find('\n'));
  }

  [[nodiscard]] const std::string& Name() const { return name_; }
  // Why the display is not usable; empty when it is.
  [[nodiscard]] const std::string& Problem() const { return problem_; }

  // Sets the display's Xft.dpi, which Qt reads when it connects.
  [[nodiscard]] netlab::CommandResult SetDpi(int dpi) const {
    return netlab::RunCommand(netlab::Command(
        {"xprop", "-display", name_, "-root", "-f", "RESOURCE_MANAGER", "8s", "-set",
         "RESOURCE_MANAGER", "Xft.dpi:\t" + std::to_string(dpi)}));
  }

 private:
  netlab::ChildProcess server_;
  std::string name_;
  std::string problem_;
};

class WindowDensity : public testing::TestWithParam<ScaleCase> {
 protected:
  static void SetUpTestSuite() { display = std::make_unique<XDisplay>(); }
  static void TearDownTestSuite() { display.reset(); }

  static inline std::unique_ptr<XDisplay> display;
};

TEST_P(WindowDensity, EveryControlFitsAndColumnsStayAligned) {
  const ScaleCase& row = GetParam();
  const int dpi = static_cast<int>(kBaseDpi * row.factor);
  netlab::Command command({WINDOW_SCALED_FORM});
  for (const char* name : {"QT_SCALE_FACTOR", "QT_ENABLE_HIGHDPI_SCALING", "QT_FONT_DPI",
                           "QT_SCREEN_SCALE_FACTORS", "QT_AUTO_SCREEN_SCALE_FACTOR"}) {
    command.WithEnv(name, std::nullopt);
  }
  std::string expected = ScaleLine(row.factor, kBaseDpi);
  if (row.way == Way::QtScaleFactor) {
    command.WithEnv("QT_QPA_PLATFORM", "offscreen")
        .WithEnv("QT_SCALE_FACTOR", std::to_string(row.factor));
  } else {
    ASSERT_EQ(display->Problem(), "");
    const auto set = display->SetDpi(dpi);
    ASSERT_TRUE(set.Succeeded()) << set.Describe();
    command.WithEnv("QT_QPA_PLATFORM", "xcb").WithEnv("DISPLAY", display->Name());
    // libxkbcommon-x11 copies names out of X replies with strndup and a bound past their end,
    // which AddressSanitizer's strict string checks take for an overflow of the reply.
    if (const char* asan = std::getenv("ASAN_OPTIONS")) {
      command.WithEnv("ASAN_OPTIONS", std::string(asan) + ":strict_string_checks=0");
    }
    if (row.way == Way::X11LogicalDpi) {
      command.WithEnv("QT_ENABLE_HIGHDPI_SCALING", "0");
      expected = ScaleLine(1, dpi);
    }
  }

  const auto run = netlab::RunCommand(command, kRunTimeout);
  EXPECT_EQ(run.exitCode, 0) << run.Describe();
  EXPECT_NE(run.out.find(expected), std::string::npos)
      << "not at the scale asked for, " << expected << run.out;
  EXPECT_NE(run.out.find("[  PASSED  ] 2 tests."), std::string::npos) << run.out;
}

INSTANTIATE_TEST_SUITE_P(Factors, WindowDensity, testing::ValuesIn(kCases),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace

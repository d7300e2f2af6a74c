// Lookups on a silent name server: how soon a process with 64 of them pending ends once it is
// told to, and how soon a lookup that needs no wait is answered while 64 others are held. The
// silent name server is a call that never returns, as a resolver call blocked on a server that
// keeps silent; the pool, the requests and the process's end are the product's own.
//   lookups_bench [--runs N]
// Prints Markdown tables: min / median / max in ms.

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/names/name_service.h"
#include "platform/names/resolver_pool.h"

namespace {

using Clock = std::chrono::steady_clock;
using platform::AddressFamily;
using platform::AddressLookup;

constexpr int kHeld = 64;
constexpr int kDefaultRuns = 21;

// "silent.example" never answers; any other name is 192.0.2.1 at once.
platform::NameService Names() {
  return platform::NameService(
      [](const std::string& name, AddressFamily family) {
        if (name == "silent.example") {
          for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
        }
        return family == AddressFamily::Ipv4
                   ? AddressLookup::Found(*platform::ParseIpAddress("192.0.2.1"))
                   : AddressLookup::NotFound();
      },
      [](const platform::IpAddress&) { return platform::NameLookup::NotFound(); });
}

void WaitFor(const platform::AddressRequest& request) {
  pollfd p{request.descriptor(), POLLIN, 0};
  (void)::poll(&p, 1, -1);
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The child: `held` lookups of the silent name, a byte on standard output once they are asked,
// and the end of the process (return from main, as the window's close does) at the first byte
// on standard input.
int Child(int held) {
  const auto names = Names();
  std::vector<std::unique_ptr<platform::AddressRequest>> pending;
  for (int i = 0; i < held; ++i) {
    pending.push_back(names.AddressOf("silent.example", AddressFamily::Ipv4));
  }
  while (platform::ResolverPoolThreads() < held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  char byte = 1;
  if (::write(STDOUT_FILENO, &byte, 1) != 1 || ::read(STDIN_FILENO, &byte, 1) < 0) return 1;
  return 0;
}

// From the byte that tells the child to end to its exit, as the parent's wait sees it.
double TimeToEnd(const char* self, int held) {
  int toChild[2];
  int fromChild[2];
  if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) std::exit(1);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(toChild[0], STDIN_FILENO);
    ::dup2(fromChild[1], STDOUT_FILENO);
    const std::string count = std::to_string(held);
    ::execl(self, self, "--child", count.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(toChild[0]);
  ::close(fromChild[1]);
  char byte = 0;
  if (::read(fromChild[0], &byte, 1) != 1) std::exit(1);
  const auto told = Clock::now();
  if (::write(toChild[1], &byte, 1) != 1) std::exit(1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  const auto ended = Clock::now();
  ::close(toChild[1]);
  ::close(fromChild[0]);
  return Ms(ended - told);
}

// How soon a lookup that needs no wait answers while `held` others wait (or were given up).
double TimeToAnswer(const platform::NameService& names) {
  const auto asked = Clock::now();
  const auto request = names.Resolve("fresh.example");
  WaitFor(*request);
  return Ms(Clock::now() - asked);
}

std::string Row(const char* what, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  char line[200];
  std::snprintf(line, sizeof line, "| %s | %zu | %.2f / %.2f / %.2f |", what, ms.size(),
                ms.front(), ms[ms.size() / 2], ms.back());
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--child") return Child(std::atoi(argv[2]));
  int runs = kDefaultRuns;
  if (argc == 3 && std::string_view(argv[1]) == "--runs") runs = std::max(1, std::atoi(argv[2]));

  std::vector<double> idleEnd;
  std::vector<double> heldEnd;
  for (int i = 0; i < runs; ++i) {
    idleEnd.push_back(TimeToEnd(argv[0], 0));
    heldEnd.push_back(TimeToEnd(argv[0], kHeld));
  }

  const auto names = Names();
  std::vector<double> quiet;
  for (int i = 0; i < runs; ++i) quiet.push_back(TimeToAnswer(names));
  // Held, then given up: their calls stay blocked.
  std::vector<std::unique_ptr<platform::AddressRequest>> waiting;
  for (int i = 0; i < kHeld; ++i) {
    waiting.push_back(names.AddressOf("silent.example", AddressFamily::Ipv4));
  }
  while (platform::ResolverPoolThreads() < kHeld) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::vector<double> whileHeld;
  for (int i = 0; i < runs; ++i) whileHeld.push_back(TimeToAnswer(names));
  waiting.clear();
  std::vector<double> afterGivenUp;
  for (int i = 0; i < runs; ++i) afterGivenUp.push_back(TimeToAnswer(names));

  std::printf("| process end, from the word to exit | runs | ms min / median / max |\n");
  std::printf("|---|---:|---:|\n");
  std::printf("%s\n", Row("no lookup pending", idleEnd).c_str());
  std::printf("%s\n", Row("64 lookups pending on a silent name server", heldEnd).c_str());
  std::printf("\n| a lookup answered at once, asked to answered | runs | ms min / median / max |\n");
  std::printf("|---|---:|---:|\n");
  std::printf("%s\n", Row("nothing else pending", quiet).c_str());
  std::printf("%s\n", Row("64 lookups held by a silent name server", whileHeld).c_str());
  std::printf("%s\n", Row("64 lookups given up, their calls still blocked", afterGivenUp).c_str());
  return 0;
}

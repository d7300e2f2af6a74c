#include "app/checked_output.h"

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

namespace app {

namespace {

using Failure = std::pair<std::FILE*, int>;

// The first failure of each stream that had one, until the stream is closed.
std::vector<Failure>& Failures() {
  static std::vector<Failure> failures;
  return failures;
}

std::vector<Failure>::iterator FailureOf(std::FILE* out) {
  return std::ranges::find(Failures(), out, &Failure::first);
}

// errno after a failed stdio call; EIO when the call left none to say why.
int LastError() { return errno != 0 ? errno : EIO; }

}  // namespace

bool WriteOut(std::FILE* out, std::string_view text) {
  if (FailureOf(out) != Failures().end()) return false;
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), out) == text.size() && std::fflush(out) == 0) {
    return true;
  }
  Failures().emplace_back(out, LastError());
  return false;
}

int CloseOut(std::FILE* out) {
  int error = 0;
  if (const auto failure = FailureOf(out); failure != Failures().end()) {
    error = failure->second;
    Failures().erase(failure);
  }
  // A failure of a write that did not come through WriteOut is known by its flag alone.
  const bool unnoticed = std::ferror(out) != 0;
  errno = 0;
  const bool closeFailed = std::fclose(out) != 0;
  if (error == 0 && closeFailed) error = LastError();
  if (error == 0 && unnoticed) error = EIO;
  return error;
}

}  // namespace app

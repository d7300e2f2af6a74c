#include "platform/system/profile_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/system/trimmed.h"
#include "platform/system/unique_fd.h"

namespace platform {

namespace {

// Debian's libinih reads a line into a 200-byte buffer and parses the rest of a longer line as
// a line of its own, so a value could neither be longer than about 197 characters nor a long
// comment be kept from turning into a key. Lines are therefore read here whole.

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kSeparators = "=:";

// Names compare without regard to ASCII case.
bool SameName(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return std::tolower(static_cast<unsigned char>(c)); };
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [&](char x, char y) { return lower(x) == lower(y); });
}

// A ';' that follows a blank starts a comment that runs to the end of the line.
std::string_view WithoutInlineComment(std::string_view value) {
  for (std::size_t i = 1; i < value.size(); ++i) {
    if (value[i] == ';' && kBlanks.find(value[i - 1]) != std::string_view::npos) {
      return value.substr(0, i);
    }
  }
  return value;
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

struct LineFreer {
  void operator()(char* line) const { std::free(line); }
};

}  // namespace

std::optional<std::string> ReadProfileString(std::string_view section, std::string_view key,
                                             const std::string& path) {
  // O_NONBLOCK so that a FIFO in the file's place cannot stall start-up; only regular files
  // are read.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat info {};
  if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  std::unique_ptr<std::FILE, FileCloser> file(::fdopen(fd.get(), "r"));
  if (!file) return std::nullopt;
  (void)fd.release();  // the FILE owns the descriptor now

  std::unique_ptr<char, LineFreer> buffer;
  std::size_t capacity = 0;
  std::string currentSection;
  bool firstLine = true;
  for (;;) {
    char* raw = buffer.release();
    const ssize_t length = ::getline(&raw, &capacity, file.get());
    buffer.reset(raw);
    if (length < 0) break;

    std::string_view line(raw, static_cast<std::size_t>(length));
    if (firstLine && line.starts_with(kUtf8Bom)) line.remove_prefix(kUtf8Bom.size());
    firstLine = false;
    line = Trimmed(line);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;

    if (line.front() == '[') {
      const auto close = line.find(']');
      if (close != std::string_view::npos) currentSection = Trimmed(line.substr(1, close - 1));
      continue;
    }
    const auto separator = line.find_first_of(kSeparators);
    if (separator == std::string_view::npos) continue;
    if (SameName(currentSection, section) && SameName(Trimmed(line.substr(0, separator)), key)) {
      return std::string(Trimmed(WithoutInlineComment(line.substr(separator + 1))));
    }
  }
  return std::nullopt;
}

}  // namespace platform

/*
 * Reads one value from an INI file: inih's parser calls OnEntry for every key, and OnEntry keeps
 * the first value whose section and key match without regard to case. Query carries the wanted
 * names and the result between them.
 */
#include "platform/profile_file.h"

#include <fcntl.h>
#include <ini.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>

#include "platform/unique_fd.h"

namespace platform {

namespace {

struct Query {
  std::string section;
  std::string key;
  std::optional<std::string> value;
};

int OnEntry(void* user, const char* section, const char* name, const char* value) {
  auto* query = static_cast<Query*>(user);
  // A value already held makes later matches skip, so the first occurrence wins.
  if (!query->value && ::strcasecmp(section, query->section.c_str()) == 0 &&
      ::strcasecmp(name, query->key.c_str()) == 0) {
    query->value = value;
  }
  return 1;
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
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

  Query query{std::string(section), std::string(key), std::nullopt};
  ::ini_parse_file(file.get(), OnEntry, &query);
  // The parser's return is ignored: a value matched before a malformed line still counts.
  return query.value;
}

}  // namespace platform

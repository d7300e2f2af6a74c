#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Small location databases of the tests' own, written with libloc's writer into a file that
// goes when its owner does.
namespace owners_tests {

struct AsEntry {
  std::uint32_t number = 0;
  std::string name;  // empty: the AS has no name
};

struct NetworkEntry {
  std::string prefix;     // "5.1.0.0/16"
  std::uint32_t asn = 0;  // 0: none
  std::string country;    // empty: none
};

struct LocationDbContents {
  std::vector<AsEntry> ases;
  std::vector<NetworkEntry> networks;
  // When the database says it was made (seconds since the epoch); none: now, as the writer
  // sets it.
  std::optional<std::int64_t> createdAt;
};

// A file in /tmp, removed when this goes.
class TempFile {
 public:
  TempFile();
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  [[nodiscard]] const std::string& path() const { return path_; }
  [[nodiscard]] std::string Read() const;
  void Write(const std::string& bytes) const;

 private:
  std::string path_;
};

// Writes the database `contents` into `file`; the problem when libloc's writer failed.
std::optional<std::string> WriteLocationDb(const LocationDbContents& contents, const TempFile& file);

// The tests' usual database: public networks of both families, one of an AS with a name and
// one of an AS without, one without AS, and networks over special-purpose addresses that a
// lookup must never reach.
LocationDbContents SampleDb();

}  // namespace owners_tests

/*
 * Builds small location databases for the tests with libloc's writer. WriteLocationDb adds each AS
 * and network of a LocationDbContents to one writer and writes the result to a TempFile's path.
 * When a creation time is given, it then overwrites that header field in the finished file through
 * SetCreatedAt. TempFile reserves a unique name in /tmp when built and removes the file when
 * destroyed, so a database lasts only as long as its TempFile. SampleDb supplies the contents most
 * tests open.
 */
#include "platform/owners/location_db_maker.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

extern "C" {
#include <libloc/as.h>
#include <libloc/libloc.h>
#include <libloc/network.h>
#include <libloc/writer.h>
}

namespace owners_tests {

namespace {

// Where the header keeps the time the database was made: after the 8 bytes of magic and
// version, 8 bytes, big-endian.
constexpr std::streamoff kCreatedAtOffset = 8;

// Log callback that drops every message, so libloc prints nothing while tests run.
void Quiet(loc_ctx*, int, const char*, int, const char*, const char*, va_list) {}

// Patches the written file in place, most significant byte first; in-and-out mode keeps the rest
// of the file. For seconds 0x0102030405060708, bytes 8 to 15 become 01 02 03 04 05 06 07 08. A
// failed seek or put shows only in the stream state, which is checked once after all eight bytes.
std::optional<std::string> SetCreatedAt(const std::string& path, std::int64_t seconds) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(kCreatedAtOffset);
  for (int shift = 56; shift >= 0; shift -= 8) {
    file.put(static_cast<char>((static_cast<std::uint64_t>(seconds) >> shift) & 0xff));
  }
  if (!file) return "could not set the creation time";
  return std::nullopt;
}

}  // namespace

// mkstemp both creates the file and fills in the XXXXXX of pattern, so the descriptor is closed at
// once and only the name is kept; Read, Write and the writer reopen the file by path.
TempFile::TempFile() {
  char pattern[] = "/tmp/ipdns-location-XXXXXX";
  const int fd = mkstemp(pattern);
  if (fd >= 0) close(fd);
  path_ = pattern;
}

TempFile::~TempFile() { std::remove(path_.c_str()); }

// Reads every byte in binary mode, so nothing is translated and a database round-trips unchanged.
std::string TempFile::Read() const {
  std::ifstream file(path_, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void TempFile::Write(const std::string& bytes) const {
  std::ofstream file(path_, std::ios::binary | std::ios::trunc);
  file << bytes;
}

// A failure to add one AS or network is recorded and the loop goes on, so only the last such
// problem is returned. A failure to create the context or the writer returns at once, after
// releasing what was already made.
std::optional<std::string> WriteLocationDb(const LocationDbContents& contents, const TempFile& target) {
  loc_ctx* context = nullptr;
  if (loc_new(&context) != 0) return "loc_new failed";
  loc_set_log_fn(context, Quiet);
  loc_writer* writer = nullptr;
  std::optional<std::string> problem;
  if (loc_writer_new(context, &writer, nullptr, nullptr) != 0) {
    loc_unref(context);
    return "loc_writer_new failed";
  }
  // owners_test reads this vendor string back through Owners::vendor.
  loc_writer_set_vendor(writer, "ipdns tests");
  for (const AsEntry& entry : contents.ases) {
    loc_as* as = nullptr;
    if (loc_writer_add_as(writer, &as, entry.number) != 0) {
      problem = "could not add AS" + std::to_string(entry.number);
      continue;
    }
    // An empty name is not set at all, so the AS is written without a name.
    if (!entry.name.empty()) loc_as_set_name(as, entry.name.c_str());
    loc_as_unref(as);
  }
  for (const NetworkEntry& entry : contents.networks) {
    loc_network* network = nullptr;
    if (loc_writer_add_network(writer, &network, entry.prefix.c_str()) != 0) {
      problem = "could not add " + entry.prefix;
      continue;
    }
    // Zero and empty mean none here, so those fields are left unset rather than written as values.
    if (entry.asn != 0) loc_network_set_asn(network, entry.asn);
    if (!entry.country.empty()) loc_network_set_country_code(network, entry.country.c_str());
    loc_network_unref(network);
  }
  // w+ truncates whatever the TempFile held before.
  std::FILE* file = std::fopen(target.path().c_str(), "w+");
  if (!file) {
    problem = "could not open " + target.path();
  } else {
    if (loc_writer_write(writer, file, LOC_DATABASE_VERSION_1) != 0) problem = "loc_writer_write failed";
    std::fclose(file);
  }
  loc_writer_unref(writer);
  loc_unref(context);
  // The creation time is patched only after the writer is done and the file is closed, and only
  // when writing succeeded; without createdAt the writer's own time stays.
  if (!problem && contents.createdAt) problem = SetCreatedAt(target.path(), *contents.createdAt);
  return problem;
}

LocationDbContents SampleDb() {
  return {{{64500, "Example Org"}, {64501, ""}, {64502, "Must Not Show"}},
          {{"5.1.0.0/16", 64500, "US"},
           {"5.1.2.0/24", 64501, "DE"},
           {"5.3.0.0/16", 0, "FR"},
           {"2a05:1::/32", 64500, "US"},
           {"2a05:2::/32", 64501, ""},
           {"10.0.0.0/8", 64502, "ZZ"},
           {"198.18.0.0/15", 64502, "ZZ"},
           {"fc00::/7", 64502, "ZZ"}},
          std::nullopt};
}

}  // namespace owners_tests

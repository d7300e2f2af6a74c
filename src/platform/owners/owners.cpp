#include "platform/owners/owners.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

extern "C" {
#include <libloc/as.h>
#include <libloc/database.h>
#include <libloc/libloc.h>
#include <libloc/network.h>
}

#include "platform/owners/location_file.h"
#include "platform/owners/special_address.h"
#include "platform/system/sys_error.h"
#include "platform/system/unique_fd.h"

namespace platform {

namespace {

constexpr auto kStaleAfter = std::chrono::days(365);

// libloc writes its complaints to standard error; ours is the one line that the caller says.
void Quiet(loc_ctx*, int, const char*, int, const char*, const char*, va_list) {}

// A read-only mapping of a whole file, unmapped when it goes.
class Mapping {
 public:
  Mapping(int fd, std::size_t size) : size_(size) {
    if (size_ == 0) return;
    void* at = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
    if (at != MAP_FAILED) data_ = static_cast<const std::byte*>(at);
  }
  ~Mapping() {
    if (data_) munmap(const_cast<std::byte*>(data_), size_);
  }
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;

  [[nodiscard]] bool failed() const { return size_ > 0 && !data_; }
  [[nodiscard]] std::span<const std::byte> bytes() const { return {data_, data_ ? size_ : 0}; }

 private:
  const std::byte* data_ = nullptr;
  std::size_t size_;
};

std::optional<std::string> Text(const char* text) {
  if (!text || *text == '\0') return std::nullopt;
  return std::string(text);
}

// A country is two capital letters; anything else the database may hold is none.
std::optional<std::string> CountryOf(const char* code) {
  if (!code || std::strlen(code) != 2) return std::nullopt;
  for (int i = 0; i < 2; ++i) {
    if (code[i] < 'A' || code[i] > 'Z') return std::nullopt;
  }
  return std::string(code, 2);
}

in6_addr LookupKey(const IpAddress& address) {
  in6_addr key{};
  if (address.IsIpv6()) {
    std::memcpy(key.s6_addr, address.ipv6().data(), sizeof key.s6_addr);
  } else {
    // libloc keeps IPv4 networks as IPv4-mapped IPv6 ones.
    key.s6_addr[10] = 0xff;
    key.s6_addr[11] = 0xff;
    const std::uint32_t value = address.ipv4();
    std::memcpy(key.s6_addr + 12, &value, sizeof value);
  }
  return key;
}

}  // namespace

struct Owners::Database {
  std::string path;
  std::chrono::system_clock::time_point created;
  loc_ctx* context = nullptr;
  loc_database* database = nullptr;

  ~Database() {
    if (database) loc_database_unref(database);
    if (context) loc_unref(context);
  }
};

std::string LocationDatabasePath(std::optional<std::string_view> given) {
  if (given) return std::string(*given);
  if (const char* named = std::getenv(kLocationDatabaseVariable); named && *named) return named;
  return std::string(kSystemLocationDatabase);
}

std::string OwnersProblem::Describe() const {
  switch (kind) {
    case Kind::Missing:
      if (path == kSystemLocationDatabase) {
        return "no location database at " + path + ": install the package " +
               std::string(kLocationDatabasePackage) + " for the owners of addresses";
      }
      return "location database " + path + ": " + detail;
    case Kind::Unreadable: return "location database " + path + ": " + detail;
    case Kind::Damaged: break;
  }
  return "location database " + path + " is damaged: " + detail;
}

std::variant<Owners, OwnersProblem> Owners::Open(const std::string& path) {
  using Kind = OwnersProblem::Kind;
  // Not blocking: a FIFO in its place would otherwise wait for a writer.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) {
    const int error = errno;
    return OwnersProblem{error == ENOENT ? Kind::Missing : Kind::Unreadable, path,
                         LastSysError("open").Reason()};
  }
  struct stat status{};
  if (fstat(fd.get(), &status) != 0) {
    return OwnersProblem{Kind::Unreadable, path, LastSysError("fstat").Reason()};
  }
  if (!S_ISREG(status.st_mode)) return OwnersProblem{Kind::Unreadable, path, "not a regular file"};

  // The bytes checked are those of the file now; one that is rewritten while it is opened
  // could differ from what libloc maps a moment later. The system's database changes only when
  // its package is upgraded, and a file given by hand is the user's own.
  std::chrono::system_clock::time_point created;
  {
    const Mapping mapping(fd.get(), static_cast<std::size_t>(status.st_size));
    if (mapping.failed()) return OwnersProblem{Kind::Unreadable, path, LastSysError("mmap").Reason()};
    const auto checked = CheckLocationFile(mapping.bytes());
    if (const auto* problem = std::get_if<std::string>(&checked)) {
      return OwnersProblem{Kind::Damaged, path, *problem};
    }
    created = std::chrono::system_clock::time_point(
        std::chrono::seconds(std::get<LocationFileFacts>(checked).createdAt));
  }

  auto database = std::make_unique<Database>();
  database->path = path;
  database->created = created;
  if (loc_new(&database->context) != 0) {
    return OwnersProblem{Kind::Unreadable, path, LastSysError("loc_new").Reason()};
  }
  loc_set_log_fn(database->context, Quiet);
  // libloc keeps a descriptor of its own (it duplicates this one) and maps the file itself.
  std::FILE* file = fdopen(fd.get(), "rb");
  if (!file) return OwnersProblem{Kind::Unreadable, path, LastSysError("fdopen").Reason()};
  (void)fd.release();
  const int opened = loc_database_new(database->context, &database->database, file);
  const int error = errno;
  std::fclose(file);
  if (opened != 0) {
    database->database = nullptr;
    errno = error;
    return OwnersProblem{Kind::Unreadable, path, LastSysError("loc_database_new").Reason()};
  }
  return Owners(std::move(database));
}

Owners::Owners(std::unique_ptr<Database> database) : database_(std::move(database)) {}
Owners::Owners(Owners&&) noexcept = default;
Owners& Owners::operator=(Owners&&) noexcept = default;
Owners::~Owners() = default;

std::optional<Owner> Owners::Find(const IpAddress& address) const {
  if (const auto special = SpecialAddressName(address)) {
    Owner owner;
    owner.special = *special;
    return owner;
  }
  const in6_addr key = LookupKey(address);
  loc_network* found = nullptr;
  const int status = loc_database_lookup(database_->database, &key, &found);
  // libloc may hand back a network with a failure too: it is ours to release either way.
  const std::unique_ptr<loc_network, decltype(&loc_network_unref)> network(found, loc_network_unref);
  if (status != 0 || !network) return std::nullopt;
  Owner owner;
  owner.network = loc_network_str(network.get());
  const std::uint32_t asn = loc_network_get_asn(network.get());
  // AS 0 is reserved: a network with it has no AS.
  if (asn != 0) {
    owner.asn = asn;
    loc_as* as = nullptr;
    if (loc_database_get_as(database_->database, &as, asn) == 0 && as) {
      owner.asName = Text(loc_as_get_name(as));
      loc_as_unref(as);
    }
  }
  owner.country = CountryOf(loc_network_get_country_code(network.get()));
  return owner;
}

std::chrono::system_clock::time_point Owners::created() const { return database_->created; }

std::string Owners::vendor() const {
  return Text(loc_database_get_vendor(database_->database)).value_or("");
}

const std::string& Owners::path() const { return database_->path; }

bool IsStale(std::chrono::system_clock::time_point created,
             std::chrono::system_clock::time_point now) {
  return now - created > kStaleAfter;
}

std::string DayText(std::chrono::system_clock::time_point at) {
  const std::time_t whole = std::chrono::system_clock::to_time_t(at);
  std::tm utc{};
  if (!gmtime_r(&whole, &utc)) return "an unknown day";
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday);
  return text;
}

}  // namespace platform

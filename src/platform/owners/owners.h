#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/address/ip_address.h"
#include "platform/owners/owner.h"

namespace platform {

// Where Debian's package libloc-database puts the database, and the package's name for those
// who lack it.
inline constexpr std::string_view kSystemLocationDatabase = "/usr/share/libloc-location/location.db";
inline constexpr std::string_view kLocationDatabasePackage = "libloc-database";
// The window has no command line: this variable names another database for it.
inline constexpr const char* kLocationDatabaseVariable = "IPDNS_LOCATION_DB";

// The database to open: `given` when there is one, else the file that IPDNS_LOCATION_DB names,
// else the system's.
[[nodiscard]] std::string LocationDatabasePath(std::optional<std::string_view> given = std::nullopt);

// Why a database could not be opened.
struct OwnersProblem {
  enum class Kind {
    Missing,     // no file at the path
    Unreadable,  // the system refused to open or map it
    Damaged,     // its content is not a sound database
  };
  Kind kind = Kind::Missing;
  std::string path;
  std::string detail;  // the system's text, or what is wrong with the content

  // One line, without "ipdns: " or a line break: what is wrong, and what to do. A missing
  // system database names the package to install.
  [[nodiscard]] std::string Describe() const;
};

// The owners of addresses, from a location database on this machine: opened once, read-only,
// mapped, checked whole before its first use (CheckLocationFile), and asked nothing but the
// file. A lookup walks the database's prefix tree, a few microseconds; nothing leaves the
// machine. Move-only; one thread at a time.
class Owners {
 public:
  static std::variant<Owners, OwnersProblem> Open(const std::string& path);
  Owners(Owners&&) noexcept;
  Owners& operator=(Owners&&) noexcept;
  ~Owners();

  // The owner of `address`: the word of a special-purpose address (without a lookup), else
  // the most specific network of the database that holds it; none when the database covers
  // it not.
  [[nodiscard]] std::optional<Owner> Find(const IpAddress& address) const;

  // When the database was made, as it says.
  [[nodiscard]] std::chrono::system_clock::time_point created() const;
  // Who made it, as it says; may be empty.
  [[nodiscard]] std::string vendor() const;
  [[nodiscard]] const std::string& path() const;

 private:
  struct Database;
  explicit Owners(std::unique_ptr<Database> database);
  std::unique_ptr<Database> database_;
};

// Whether a database made at `created` is more than a year old at `now`: the networks of the
// Internet change hands, so its owners may be out of date.
[[nodiscard]] bool IsStale(std::chrono::system_clock::time_point created,
                           std::chrono::system_clock::time_point now);

// "2022-10-29", the day (UTC) of `at`.
[[nodiscard]] std::string DayText(std::chrono::system_clock::time_point at);

}  // namespace platform

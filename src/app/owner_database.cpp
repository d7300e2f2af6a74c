/*
 * Opens the database at the path LocationDatabasePath chooses, turning a problem into one line on
 * standard error and an empty result, and warns when it is stale.
 */
#include "app/owner_database.h"

#include <cstdio>
#include <variant>

namespace app {

std::optional<platform::Owners> OpenOwnerDatabase(const std::optional<std::string>& given) {
  auto opened = platform::Owners::Open(platform::LocationDatabasePath(given));
  if (const auto* problem = std::get_if<platform::OwnersProblem>(&opened)) {
    std::fprintf(stderr, "ipdns: %s\n", problem->Describe().c_str());
    return std::nullopt;
  }
  auto& owners = std::get<platform::Owners>(opened);
  if (platform::IsStale(owners.created(), std::chrono::system_clock::now())) {
    std::fprintf(stderr,
                 "ipdns: the location database %s was made on %s, over a year ago: owners may "
                 "have changed since\n",
                 owners.path().c_str(), platform::DayText(owners.created()).c_str());
  }
  // Moved out of the variant rather than copied.
  return std::move(owners);
}

}  // namespace app

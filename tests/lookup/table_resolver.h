#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/address/ip_address.h"
#include "platform/names/name_service.h"

namespace lookup_test {

// A resolver that knows only the pairs it is given, gives no answer at all for the names and
// addresses in `unanswered`, holds the lookups of those in `held` until Release (as a silent
// name server would), and records what it was asked. A name may have addresses of both
// families; the first of the family asked for is its answer. Its lookups run on the resolver
// pool's threads, so what they share with the test is behind a lock, and they keep it alive.
class TableResolver {
 public:
  struct Tables {
    std::multimap<std::string, std::string> addressOfName;  // name -> address text, in order
    std::map<std::string, std::string> nameOfAddress;       // canonical address text -> name
    std::set<std::string> unanswered;                       // names and canonical addresses
    std::set<std::string> held;                             // names and canonical addresses
  };

  explicit TableResolver(Tables tables) : state_(std::make_shared<State>()) {
    state_->tables = std::move(tables);
  }
  TableResolver(const TableResolver&) = delete;
  TableResolver& operator=(const TableResolver&) = delete;
  ~TableResolver() { Release(); }

  platform::NameService Seam() const {
    auto state = state_;
    return platform::NameService(
        [state](const std::string& name, platform::AddressFamily family) {
          const bool ipv6 = family == platform::AddressFamily::Ipv6;
          if (!state->Asked((ipv6 ? "IPv6 address of " : "address of ") + name, name)) {
            return platform::AddressLookup::NoAnswer();
          }
          const auto [first, last] = state->tables.addressOfName.equal_range(name);
          for (auto it = first; it != last; ++it) {
            const auto address = platform::ParseIpAddress(it->second);
            if (address && address->family() == family) {
              return platform::AddressLookup::Found(*address);
            }
          }
          return platform::AddressLookup::NotFound();
        },
        [state](const platform::IpAddress& address) {
          const std::string text = platform::FormatIpAddress(address);
          if (!state->Asked("name of " + text, text)) return platform::NameLookup::NoAnswer();
          const auto found = state->tables.nameOfAddress.find(text);
          if (found == state->tables.nameOfAddress.end()) return platform::NameLookup::NotFound();
          return platform::NameLookup::Found(found->second);
        });
  }

  // What was asked so far, in order.
  std::vector<std::string> asked() const {
    const std::lock_guard lock(state_->mutex);
    return state_->asked;
  }
  // Lets the held lookups answer: with no answer.
  void Release() {
    {
      const std::lock_guard lock(state_->mutex);
      state_->released = true;
    }
    state_->wake.notify_all();
  }

 private:
  struct State {
    Tables tables;
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<std::string> asked;
    bool released = false;

    // Records the question; false when `key` gets no answer (after waiting while it is held).
    bool Asked(std::string question, const std::string& key) {
      std::unique_lock lock(mutex);
      asked.push_back(std::move(question));
      if (tables.held.contains(key)) {
        wake.wait(lock, [this] { return released; });
        return false;
      }
      return !tables.unanswered.contains(key);
    }
  };
  std::shared_ptr<State> state_;
};

// The names and addresses the unit tests look up: gw.example has an address of each family,
// v6.example only an IPv6 one; slow.example and 192.0.2.99 get no answer, gone.example and
// 192.0.2.98 none until released.
inline TableResolver::Tables ExampleTables() {
  TableResolver::Tables tables;
  tables.addressOfName = {
      {"gw.example", "192.0.2.7"}, {"gw.example", "2001:db8::7"}, {"v6.example", "2001:db8::6"}};
  tables.nameOfAddress = {{"192.0.2.7", "gw.example"}, {"2001:db8::7", "gw.example"}};
  tables.unanswered = {"slow.example", "192.0.2.99"};
  tables.held = {"gone.example", "192.0.2.98"};
  return tables;
}

}  // namespace lookup_test

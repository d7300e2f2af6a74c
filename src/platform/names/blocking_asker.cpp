#include "platform/names/blocking_asker.h"

#include "platform/names/resolver_pool.h"

namespace platform {

namespace {

// Runs `call` on the resolver pool and hands its answer to `reply`, unless its asker has given
// up by the time a thread comes to it. Whether the asker still waited is read as the call
// returns, before the answer goes out: once it has, the asker may drop the request any moment.
template <typename T, typename Call>
void OnThePool(Reply<T> reply, Call call) {
  auto interest = reply.interest();
  RunOnResolverPool(
      [reply = std::move(reply), call = std::move(call)] {
        if (reply.GivenUp()) return JobEnd::GivenUp;
        T answer = call();
        if (reply.GivenUp()) return JobEnd::GivenUp;
        reply(std::move(answer));
        return JobEnd::Answered;
      },
      std::move(interest));
}

}  // namespace

void BlockingAsker::AddressOf(const std::string& name, AddressFamily family,
                              Reply<AddressLookup> reply) {
  OnThePool(std::move(reply), [forward = forward_, name, family] { return forward(name, family); });
}

void BlockingAsker::NameOf(const IpAddress& address, Reply<NameLookup> reply) {
  OnThePool(std::move(reply), [reverse = reverse_, address] { return reverse(address); });
}

}  // namespace platform

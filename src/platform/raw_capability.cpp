#include "platform/raw_capability.h"

#include <sys/capability.h>
#include <sys/socket.h>

#include <cerrno>
#include <initializer_list>
#include <memory>
#include <type_traits>

namespace platform {

namespace {

// libcap hands out capability states that only cap_free releases.
struct CapFree {
  void operator()(cap_t caps) const { cap_free(caps); }
};
using Caps = std::unique_ptr<std::remove_pointer_t<cap_t>, CapFree>;

constexpr cap_value_t kRaw[] = {CAP_NET_RAW};

// The calling thread's capability state, or why it could not be read.
std::variant<Caps, SysError> CurrentCaps() {
  Caps caps(cap_get_proc());
  if (!caps) return LastSysError("cap_get_proc");
  return caps;
}

bool Holds(const Caps& caps, cap_flag_t set) {
  cap_flag_value_t value = CAP_CLEAR;
  return cap_get_flag(caps.get(), CAP_NET_RAW, set, &value) == 0 && value == CAP_SET;
}

// Sets CAP_NET_RAW in `sets` of `caps` to `value` and applies the result to the thread.
std::optional<SysError> Apply(const Caps& caps, std::initializer_list<cap_flag_t> sets,
                              cap_flag_value_t value, const char* call) {
  for (const cap_flag_t set : sets) {
    if (cap_set_flag(caps.get(), set, 1, kRaw, value) != 0) return LastSysError("cap_set_flag");
  }
  if (cap_set_proc(caps.get()) != 0) return LastSysError(call);
  return std::nullopt;
}

}  // namespace

std::optional<SysError> ClearEffectiveCapabilities() {
  auto current = CurrentCaps();
  if (auto* error = std::get_if<SysError>(&current)) return *error;
  const Caps& caps = std::get<Caps>(current);
  Caps cleared(cap_dup(caps.get()));
  if (!cleared) return LastSysError("cap_dup");
  if (cap_clear_flag(cleared.get(), CAP_EFFECTIVE) != 0) return LastSysError("cap_clear_flag");
  // Most users start with nothing in effect: no system call then, which also spares them a
  // failure where a sandbox forbids capset.
  if (cap_compare(caps.get(), cleared.get()) == 0) return std::nullopt;
  if (cap_set_proc(cleared.get()) != 0) return LastSysError("cap_set_proc(clear effective)");
  return std::nullopt;
}

std::variant<UniqueFd, SysError> OpenWithRawCapability(const SocketRequest& request) {
  auto current = CurrentCaps();
  if (auto* error = std::get_if<SysError>(&current)) return *error;
  const Caps& caps = std::get<Caps>(current);
  const bool raise = Holds(caps, CAP_PERMITTED) && !Holds(caps, CAP_EFFECTIVE);
  if (raise) {
    if (auto error = Apply(caps, {CAP_EFFECTIVE}, CAP_SET, "cap_set_proc(raise CAP_NET_RAW)")) {
      return *error;
    }
  }
  UniqueFd fd(::socket(request.domain, request.type, request.protocol));
  const auto socketError = fd ? std::nullopt : std::optional(LastSysError(request.call));
  if (raise) {
    if (auto error = Apply(caps, {CAP_EFFECTIVE}, CAP_CLEAR, "cap_set_proc(lower CAP_NET_RAW)")) {
      return *error;
    }
  }
  if (socketError) return *socketError;
  return fd;
}

std::optional<SysError> DropRawCapability() {
  auto current = CurrentCaps();
  if (auto* error = std::get_if<SysError>(&current)) return *error;
  const Caps& caps = std::get<Caps>(current);
  if (!Holds(caps, CAP_PERMITTED) && !Holds(caps, CAP_EFFECTIVE)) return std::nullopt;
  return Apply(caps, {CAP_EFFECTIVE, CAP_PERMITTED}, CAP_CLEAR, "cap_set_proc(drop CAP_NET_RAW)");
}

}  // namespace platform

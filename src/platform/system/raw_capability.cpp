#include "platform/system/raw_capability.h"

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

bool Holds(const Caps& caps, cap_value_t capability, cap_flag_t set) {
  cap_flag_value_t value = CAP_CLEAR;
  return cap_get_flag(caps.get(), capability, set, &value) == 0 && value == CAP_SET;
}

bool Holds(const Caps& caps, cap_flag_t set) { return Holds(caps, CAP_NET_RAW, set); }

// Takes every capability but CAP_NET_RAW out of the bounding set, with CAP_SETPCAP, which that
// needs, in effect for it. `caps` is the thread's state, with CAP_SETPCAP permitted.
std::optional<SysError> NarrowBoundingSet(const Caps& caps) {
  if (!Holds(caps, CAP_SETPCAP, CAP_EFFECTIVE)) {
    Caps raised(cap_dup(caps.get()));
    if (!raised) return LastSysError("cap_dup");
    constexpr cap_value_t kSetpcap[] = {CAP_SETPCAP};
    if (cap_set_flag(raised.get(), CAP_EFFECTIVE, 1, kSetpcap, CAP_SET) != 0) {
      return LastSysError("cap_set_flag");
    }
    if (cap_set_proc(raised.get()) != 0) return LastSysError("cap_set_proc(raise CAP_SETPCAP)");
  }
  const cap_value_t known = cap_max_bits();
  for (cap_value_t capability = 0; capability < known; ++capability) {
    // 1: in the set; 0: out of it already; -1: a capability this kernel does not have.
    if (capability == CAP_NET_RAW || cap_get_bound(capability) != 1) continue;
    if (cap_drop_bound(capability) != 0) return LastSysError("cap_drop_bound");
  }
  return std::nullopt;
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

std::optional<SysError> NarrowToRawCapability() {
  auto current = CurrentCaps();
  if (auto* error = std::get_if<SysError>(&current)) return *error;
  const Caps& caps = std::get<Caps>(current);
  const bool rawPermitted = Holds(caps, CAP_PERMITTED);
  if (Holds(caps, CAP_SETPCAP, CAP_PERMITTED)) {
    if (auto error = NarrowBoundingSet(caps)) return *error;
  }

  Caps narrowed(cap_init());  // every set empty
  if (!narrowed) return LastSysError("cap_init");
  if (rawPermitted && cap_set_flag(narrowed.get(), CAP_PERMITTED, 1, kRaw, CAP_SET) != 0) {
    return LastSysError("cap_set_flag");
  }
  // The state now, which raising CAP_SETPCAP may have changed.
  auto now = CurrentCaps();
  if (auto* error = std::get_if<SysError>(&now)) return *error;
  // Most users start with nothing: no system call then, which also spares them a failure
  // where a sandbox forbids capset.
  if (cap_compare(std::get<Caps>(now).get(), narrowed.get()) == 0) return std::nullopt;
  // Lowering the inheritable set lowers the ambient set with it.
  if (cap_set_proc(narrowed.get()) != 0) return LastSysError("cap_set_proc(narrow to CAP_NET_RAW)");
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

std::optional<SysError> DropEveryCapability() {
  auto current = CurrentCaps();
  if (auto* error = std::get_if<SysError>(&current)) return *error;
  const Caps none(cap_init());
  if (!none) return LastSysError("cap_init");
  // A thread that holds nothing need not ask: a sandbox may forbid capset altogether.
  if (cap_compare(std::get<Caps>(current).get(), none.get()) == 0) return std::nullopt;
  if (cap_set_proc(none.get()) != 0) return LastSysError("cap_set_proc(drop every capability)");
  return std::nullopt;
}

}  // namespace platform

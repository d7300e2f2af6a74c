#include <sys/eventfd.h>

#include "platform/names/lookup_request.h"

namespace platform {

Completion::Completion() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void Completion::Signal() {
  // Cannot fail on a fresh counter that is written once.
  (void)::eventfd_write(fd_.get(), 1);
}

}  // namespace platform

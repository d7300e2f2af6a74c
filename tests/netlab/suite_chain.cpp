/*
 * Builds a suite's shared chain once, and hands it back restored before each test.
 */
#include "netlab/suite_chain.h"

namespace netlab {

void SuiteChain::Build(const ChainOptions& options) {
  // Where chains cannot be made, nothing is built and SkipReason skips the tests before Ready
  // runs.
  if (NetnsChain::Unavailable()) return;
  chain_ = NetnsChain::Build(options, buildError_);
}

testing::AssertionResult SuiteChain::Ready() {
  if (!chain_)
    return testing::AssertionFailure() << "the namespace chain was not built:\n" << buildError_;
  return chain_->Restore();
}

}  // namespace netlab

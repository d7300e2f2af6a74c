#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "netlab/netns_chain.h"

namespace netlab {

// One chain shared by the tests of a suite: built in SetUpTestSuite, handed back to its
// built state before each test, removed in TearDownTestSuite. In the fixture's SetUp:
//   if (auto why = shared.SkipReason()) GTEST_SKIP() << *why;
//   ASSERT_TRUE(shared.Ready());
class SuiteChain {
 public:
  void Build(const ChainOptions& options);
  void Remove() { chain_.reset(); }

  // Why this machine cannot run the suite at all; nullopt when it can.
  [[nodiscard]] std::optional<std::string> SkipReason() const { return NetnsChain::Unavailable(); }
  // The chain, restored to the options it was built with; a failure says why it is not there.
  testing::AssertionResult Ready();

  NetnsChain& operator*() const { return *chain_; }
  NetnsChain* operator->() const { return chain_.get(); }

 private:
  std::unique_ptr<NetnsChain> chain_;
  std::string buildError_;
};

}  // namespace netlab

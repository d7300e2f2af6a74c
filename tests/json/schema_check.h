#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <utility>
#include <string>
#include <unistd.h>

#include "netlab/command.h"

// Checks what ipdns wrote against the schemas in schema/, with a real validator
// (python3-jsonschema, through validate_json.py).
namespace json_tests {

// Which schema: "trace" (a document), "lookup" (a document) or "events" (a line each).
inline testing::AssertionResult MatchesSchema(const std::string& kind, const std::string& text) {
  char path[] = "/tmp/ipdns-json-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return testing::AssertionFailure() << "mkstemp failed";
  close(fd);
  {
    std::ofstream file(path, std::ios::binary);
    file << text;
  }
  const auto check = netlab::RunCommand(
      netlab::Command({"python3", IPDNS_VALIDATE_JSON, IPDNS_SCHEMA_DIR, kind, path}));
  std::remove(path);
  if (check.exitCode == 0) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "not a valid " << kind << ":\n"
                                     << check.out << check.err << "in:\n" << text;
}

// The stop reasons a suite reached, each with the case that reached it; printed as a table.
class ReasonTable {
 public:
  void Reached(const std::string& reason, const std::string& how) { reached_.emplace(reason, how); }
  void Print(const char* where) const {
    std::printf("stop_reason reached %s:\n", where);
    for (const auto& [reason, how] : reached_) {
      std::printf("  %-17s %s\n", reason.c_str(), how.c_str());
    }
  }

 private:
  std::set<std::pair<std::string, std::string>> reached_;
};

}  // namespace json_tests

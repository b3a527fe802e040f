// A table of command lines run against a program, each checked for its exit
// status, the start of its standard output and a text in its standard error.
//
//   testsupport::ExpectProgramCases({{{"-bogus"}, 2, "", "flag provided but not defined"}},
//                                   [&](const std::vector<std::string>& args) { return rig.Run(args); });
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/program_run.h"

namespace testsupport {

struct ProgramCase {
  std::vector<std::string> args;
  int status;
  std::string out;  // the standard output starts with it
  std::string err;  // standard error holds it
};

template <class Run>
void ExpectProgramCases(const std::vector<ProgramCase>& cases, Run run) {
  for (const ProgramCase& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    Outcome o = run(c.args);
    EXPECT_EQ(o.status, c.status) << o.out << o.err;
    EXPECT_EQ(o.out.substr(0, c.out.size()), c.out) << o.out;
    EXPECT_NE(o.err.find(c.err), std::string::npos) << o.err;
  }
}

}  // namespace testsupport

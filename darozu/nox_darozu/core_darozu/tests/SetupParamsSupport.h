// The setup-parameter file tests' fixture: a folder used as the library's root, and a child
// process that starts the library there and checks what it read.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ChildFaults.h"
#include "tests/support/Child.h"

namespace darozu_test {

class SetupFile : public FolderTest {
 protected:
  std::string Read(const std::string &path) { return "Read NOX/Darozu setup parameters from " + path; }
  std::string Found(const std::string &path) { return "DO NOT RELEASE TO OEM: Found internal file " + path + "!"; }
  // Runs the child with the folder as its root.
  void Expect(const std::string &line, const std::string &internal, std::vector<std::string> values = {}) {
    std::vector<std::string> args = {"r:" + dir, line, internal};
    args.insert(args.end(), values.begin(), values.end());
    TestSupport::Child child("setup_params", args);
    ASSERT_TRUE(child.Started());
    EXPECT_EQ(child.End(30000), 0u) << line;
  }
  const std::string kNotFound = "Attempted to read NOX/Darozu setup parameters from nox_params.txt [file not found]";
  const std::string kHeader = "NOX/DAROZU PARAMS";
};

}  // namespace darozu_test

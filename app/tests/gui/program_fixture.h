#pragma once
// What the tests of the real program share: a home and a working folder of the test's own (so
// the program finds no workspace file of the machine's and makes its own there), the private
// display, and the program started in that folder with its output in output.txt and its
// standard error in errors.txt (shown when the test fails). The folder goes with the fixture.

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>
#include <string>
#include <vector>

#include "x_session.h"

namespace vorn_app_test {

// Sanitized builds start slowly; these bound the waits, they are not expectations.
constexpr std::chrono::seconds PROGRAM_START_TIMEOUT{60};
constexpr std::chrono::seconds PROGRAM_EXIT_TIMEOUT{30};

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The program with these arguments, its home, documents and working folder the test's, and
    // these environment variables besides (NAME=VALUE, replacing the test's own).
    ChildProcess Start(std::vector<std::string> args, const std::vector<std::string> &environment = {});
    // A file's whole content (empty when it cannot be read).
    static std::string Read(const std::string &path);
    // What the program wrote to its standard output so far.
    std::string Output() const { return Read(folder + "/output.txt"); }
    // What it wrote to its standard error so far: the toolkit's and its libraries' complaints.
    std::string Errors() const { return Read(folder + "/errors.txt"); }

    std::string folder;
    Display *display = nullptr;
};

}  // namespace vorn_app_test

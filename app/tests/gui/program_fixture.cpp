/*
 * Gives a test a temporary folder and an X connection of its own, and starts the program with its
 * home, documents and output files inside that folder. SetUp has to succeed before Start, which
 * builds its paths from the folder made there.
 */
#include "program_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace vorn_app_test {

void ProgramTest::SetUp() {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array.
    char pattern[] = "/tmp/vorn_app_program_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
    fs::create_directories(folder + "/home");
    display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
}

void ProgramTest::TearDown() {
    // The error file must be read before the folder is removed below.
    if (HasFailure()) {
        std::fprintf(stderr, "standard error of the program:\n%s\n", Errors().c_str());
    }
    if (display != nullptr) {
        XCloseDisplay(display);
    }
    // With an error code given, a failed removal does not throw out of TearDown.
    std::error_code error;
    fs::remove_all(folder, error);
}

ChildProcess ProgramTest::Start(std::vector<std::string> args, const std::vector<std::string> &environment) {
    args.insert(args.begin(), VORN_QAV_TESSEL);
    std::vector<std::string> variables = {
        "HOME=" + folder + "/home", "XDG_DOCUMENTS_DIR=" + folder + "/docs",
        std::string("LSAN_OPTIONS=suppressions=") + VORN_APP_TEST_SUPPRESSIONS};
    variables.insert(variables.end(), environment.begin(), environment.end());
    return ChildProcess(args, variables, folder, folder + "/output.txt", folder + "/errors.txt");
}

std::string ProgramTest::Read(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

}  // namespace vorn_app_test

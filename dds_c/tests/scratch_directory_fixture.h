#pragma once
// A test that reads a setting from an environment variable or from a file of the same name in
// the working directory: it runs in a fresh temporary working directory with the variable unset,
// and puts back the directory and the variable (or its absence) whatever the test did.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

class ScratchDirectoryFixture : public ::testing::Test {
protected:
    // variable: the name the test reads; prefix: the start of the temporary directory's name.
    ScratchDirectoryFixture(const char *variable, const char *prefix)
        : variable_(variable), prefix_(prefix) {}

    void SetUp() override {
        if (const char *value = getenv(variable_)) {
            previousValue_ = value;
        }
        unsetenv(variable_);
        previousDirectory_ = std::filesystem::current_path();
        std::string pattern = "/tmp/" + prefix_ + "-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        directory_ = pattern;
        std::filesystem::current_path(directory_);
    }
    void TearDown() override {
        if (!previousDirectory_.empty()) {
            std::filesystem::current_path(previousDirectory_);
        }
        if (!directory_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(directory_, ignored);
        }
        if (previousValue_) {
            setenv(variable_, previousValue_->c_str(), 1);
        } else {
            unsetenv(variable_);
        }
    }

private:
    const char *variable_;
    std::string prefix_;
    std::filesystem::path previousDirectory_;
    std::filesystem::path directory_;
    std::optional<std::string> previousValue_;
};

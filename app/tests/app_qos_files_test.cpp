/*
 * Checks which lists of QoS files reach a participant factory, and what becomes of the entries
 * when a file is refused. The function under test takes the entries, a folder and two callbacks,
 * so no DDS is needed: one callback plays the factory, the other collects the refusals. Each test
 * fills the entries, runs the load once, then reads back the changed flags, the reported names and
 * the lists the factory was given.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/workspace/qos_file_list.h"

using namespace qav::tessel;

namespace {

// A participant factory that refuses any list holding one of the given files, and records
// every list it is given and every refusal reported.
struct Factory {
    std::set<std::string> broken;
    std::vector<std::vector<std::string>> lists;
    std::vector<std::string> reports;

    bool Load(std::vector<QosFileEntry> &files) {
        return QosFiles_load(
            files, "/ws/",
            [this](const std::vector<std::string> &urls) {
                // Recorded before the verdict, so refused lists are kept too and the last one
                // recorded is the last one tried.
                lists.push_back(urls);
                for (const std::string &url : urls) {
                    if (broken.count(url) != 0) {
                        // The answer covers the whole list and names no file, so the code under
                        // test has to find the refused one itself.
                        return false;
                    }
                }
                return true;
            },
            [this](const std::string &name) { reports.push_back(name); });
    }
};

}  // namespace

TEST(AppQosFiles, RefusedFileIsReportedOnceUncheckedAndTheOthersStayLoaded) {
    Factory factory;
    factory.broken = {"/ws/bad.xml"};
    std::vector<QosFileEntry> files{
        {"a.xml", true}, {"off.xml", false}, {"bad.xml", true}, {"/abs/c.xml", true}};
    EXPECT_FALSE(factory.Load(files));
    EXPECT_EQ(factory.reports, std::vector<std::string>{"/ws/bad.xml"});
    EXPECT_TRUE(files[0].load);
    EXPECT_FALSE(files[1].load);
    EXPECT_FALSE(files[2].load);
    EXPECT_TRUE(files[3].load);
    ASSERT_FALSE(factory.lists.empty());
    EXPECT_EQ(factory.lists.back(), (std::vector<std::string>{"/ws/a.xml", "/abs/c.xml"}));
}

TEST(AppQosFiles, UncheckedFirstAndRefusedSecondLeaveAnEmptyList) {
    Factory factory;
    factory.broken = {"/ws/second.xml"};
    std::vector<QosFileEntry> files{{"first.xml", false}, {"second.xml", true}};
    EXPECT_FALSE(factory.Load(files));
    EXPECT_EQ(factory.reports.size(), 1u);
    EXPECT_FALSE(files[0].load);
    EXPECT_FALSE(files[1].load);
    EXPECT_TRUE(factory.lists.back().empty());

    Factory quiet;
    std::vector<QosFileEntry> none{{"x.xml", false}};
    EXPECT_TRUE(quiet.Load(none));
    // With nothing checked the factory is still called, exactly once, with an empty list.
    EXPECT_EQ(quiet.lists, std::vector<std::vector<std::string>>{{}});
    EXPECT_TRUE(quiet.reports.empty());
}

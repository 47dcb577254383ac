/*
 * Builds the task pane's HTML for two opposite states and checks that the pause and history links
 * offer the change away from the current state, while the links for shapes, deletion and settings
 * are there in both.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/frame/tasks_page.h"

using namespace qav::tessel;

TEST(AppTasksPage, LinksAreWordedAfterThePauseAndHistoryState) {
    struct Case {
        bool paused, historyShown;
        const char *pause, *history, *notPause, *notHistory;
    };
    const Case cases[] = {
        {false, true, ">Pause Publishing<", ">Hide History<", "Resume", "Show History"},
        {true, false, ">Resume Publishing<", ">Show History<", "Pause Publishing", "Hide History"},
    };
    for (const Case &c : cases) {
        std::string page = TasksPane_buildPage(c.paused, c.historyShown);
        // Address and wording are searched as one piece, which ties the text to its own link.
        EXPECT_NE(page.find(std::string("\"pause_all\"") + c.pause), std::string::npos) << page;
        EXPECT_NE(page.find(std::string("\"admin_history\"") + c.history), std::string::npos) << page;
        // The opposite wording must be nowhere on the page.
        EXPECT_EQ(page.find(c.notPause), std::string::npos);
        EXPECT_EQ(page.find(c.notHistory), std::string::npos);
        for (const char *address : {"pub_square", "pub_circle", "pub_triangle", "sub_square", "sub_circle",
                                    "sub_triangle", "delete_all", "dds_settings"}) {
            EXPECT_NE(page.find(std::string("href=\"") + address + "\""), std::string::npos) << address;
        }
    }
}

/*
 * Builds the HTML of the task pane as one string: a fixed head, then three sections of links to
 * publish, subscribe and control. The page keeps no state, so it has to be built again whenever
 * the pause or history flag changes.
 */
#include "app/frame/tasks_page.h"

#include <initializer_list>
#include <utility>

namespace qav::tessel {

namespace {

using Link = std::pair<const char *, const char *>;  // address, text

// The name, addresses and texts are inserted as they stand, without escaping, so they must already
// be valid HTML.
void AppendSection(std::string &page, const char *name, std::initializer_list<Link> links) {
    page += "<table width=\"100%\"><tr><td align=\"left\" bgcolor=\"#AABBCC\"><b><font color=\"#000066\">";
    page += name;
    page += "</font></b></td></tr></table>\n";
    for (const Link &link : links) {
        page += std::string("&nbsp;&nbsp;&nbsp;<a href=\"") + link.first + "\">" + link.second + "</a><br>\n";
    }
}

}  // namespace

std::string TasksPane_buildPage(bool paused, bool historyShown) {
    std::string page =
        "<html><head><title>Tasks Pane</title><style type=\"text/css\">"
        "A:link {text-decoration: none} A:visited {text-decoration: none} "
        "A:active {text-decoration: none} A:hover {text-decoration: underline}"
        "</style></head><body>\n";
    AppendSection(page, "Publish",
                  {{"pub_square", "Square"}, {"pub_circle", "Circle"}, {"pub_triangle", "Triangle"}});
    page += "<br>\n";
    AppendSection(page, "Subscribe",
                  {{"sub_square", "Square"}, {"sub_circle", "Circle"}, {"sub_triangle", "Triangle"}});
    page += "<br>\n";
    // Only the wording follows the flags. The address "pause_all" is the same for pausing and
    // resuming, so a click does not tell which of the two was shown.
    AppendSection(page, "Controls",
                  {{"delete_all", "Delete All"},
                   {"pause_all", paused ? "Resume Publishing" : "Pause Publishing"},
                   {"admin_history", historyShown ? "Hide History" : "Show History"},
                   {"dds_settings", "DDS Configuration"}});
    page += "</body></html>\n";
    return page;
}

}  // namespace qav::tessel

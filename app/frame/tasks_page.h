#pragma once
// The page of the task pane: links that repeat the most used commands, worded after the
// current pause and history state.

#include <string>

namespace qav::tessel {

std::string TasksPane_buildPage(bool paused, bool historyShown);

}  // namespace qav::tessel

#pragma once
// The program's own command ids (6000 to 6072); where the toolkit has a stock id it is used.

namespace qav::tessel {

enum CommandId : int {
    ID_PAUSE = 6000,
    ID_DELETE_ALL = 6001,
    ID_PUBLISH_SQUARE = 6003,
    ID_PUBLISH_CIRCLE = 6004,
    ID_PUBLISH_TRIANGLE = 6005,
    ID_SUBSCRIBE_SQUARE = 6006,
    ID_SUBSCRIBE_CIRCLE = 6007,
    ID_SUBSCRIBE_TRIANGLE = 6008,
    ID_HISTORY = 6009,
    ID_PUBLISH_TIMER = 6024,
    ID_SUBSCRIBE_TIMER = 6025,
    ID_LOG_EVENT = 6036,
    ID_REPAINT = 6037,
    ID_VIEW_TASK = 6047,
    ID_VIEW_INFO = 6050,
    ID_DDS_CONFIGURATION = 6051,
    ID_SLOW_DOWN = 6052,
    ID_HELP_OK = 6072,
};

}  // namespace qav::tessel

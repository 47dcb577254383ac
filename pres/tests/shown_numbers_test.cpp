// The window of numbers shown that both reader queues keep per virtual writer and per instance:
// each move of the last number shown, small or large, against a plain model of what was shown.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>

#include "pres/reader/virtual_writer_list.h"

namespace {

constexpr int64_t WINDOW = PRES_READER_QUEUE_VIRTUAL_WRITER_HOLE_WINDOW;

// What was shown, as the window should tell it: the last number and those before it, except
// the ones passed over and not shown since while they lie within the window; everything further
// back reads as shown, and so does everything before the first number shown.
struct ShownModel {
    int64_t last = 0;
    std::set<int64_t> passedOver;

    void markShown(int64_t n) {
        if (n > last) {
            for (int64_t k = last == 0 ? n : last + 1; k < n; ++k) {
                passedOver.insert(k);
            }
            last = n;
        } else if (last - 1 - n < WINDOW) {
            passedOver.erase(n);
        }
    }
    bool wasShown(int64_t n) const {
        return n <= last && (last - 1 - n >= WINDOW || passedOver.count(n) == 0);
    }
};

struct ShownWindow {
    REDASequenceNumber lastSn = {0, 0};
    uint64_t holes[PRES_READER_QUEUE_VIRTUAL_WRITER_HOLE_WORDS] = {};

    static REDASequenceNumber sn(int64_t n) {
        return {static_cast<int32_t>(n >> 32), static_cast<uint32_t>(n)};
    }
    void markShown(int64_t n) {
        const REDASequenceNumber s = sn(n);
        PRESReaderQueueShownNumbers_markShown(&lastSn, holes, &s);
    }
    bool wasShown(int64_t n) const {
        const REDASequenceNumber s = sn(n);
        return PRESReaderQueueShownNumbers_wasShown(&lastSn, holes, &s);
    }
};

}  // namespace

// Steps forward by one with and without holes behind, by less than a word across the word
// boundaries, by a whole word and more, past the whole window, and numbers shown late: after
// each, every number from beyond the window's far end to past the last agrees with the model.
TEST(ShownNumbers, EveryMoveOfTheWindowKeepsWhatWasShownAndWhatWasPassedOver) {
    const int64_t moves[] = {100,  101,  102, 104,  105,  106,  103,  107,  170,  171,  150,  172, 235,
                             236,  300,  301, 120,  302,  303,  365,  366,  367,  460,  461,  462, 1000,
                             1001, 1002, 999, 1003, 1064, 1065, 1129, 1130, 1194, 1195, 1100, 1196};
    ShownModel model;
    ShownWindow window;
    for (const int64_t n : moves) {
        model.markShown(n);
        window.markShown(n);
        ASSERT_EQ(window.lastSn.low, static_cast<uint32_t>(model.last));
        for (int64_t k = std::max<int64_t>(1, model.last - WINDOW - 3); k <= model.last + 2; ++k) {
            ASSERT_EQ(window.wasShown(k), model.wasShown(k)) << "after " << n << ", number " << k;
        }
    }
}

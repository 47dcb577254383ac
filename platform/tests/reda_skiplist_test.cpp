/*
 * Runs the skiplist, its default node allocator and the hashed skiplist through scripted and
 * random operations and compares them with a std::set ordered by the same compare function. After
 * changes, expectConsistent walks each level of the list, and nodesOut counts the nodes taken from
 * the allocator's pools, so both broken links and leaked nodes show. The fixture owns one
 * description that lists draw nodes from; a list has to be deleted before its allocator, since its
 * nodes live in those pools. Level functions with chosen answers and a node source that runs dry
 * produce shapes and failures that random levels would rarely give.
 */
#include "platform/reda/skiplist.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/reda/bucket_hash.h"
#include "platform/reda/fast_buffer_pool.h"
#include "platform/reda/hashed_skiplist.h"
#include "platform/tests/log_capture.h"

namespace {

// Distinct 32-bit keys with stable addresses, half of them with the top bit set so that
// signed and unsigned orders differ.
std::vector<uint32_t> makeKeys(size_t count) {
    // The vector gets its full size up front and is not resized afterwards, so nodes can hold
    // pointers into it. The multiplier is odd, so multiplying modulo 2^32 maps different indexes
    // to different keys: index 1 gives 2654435761, with the top bit set, and index 2 wraps to
    // 1013904226, without it.
    std::vector<uint32_t> keys(count);
    for (size_t i = 0; i < count; ++i) {
        keys[i] = (uint32_t)(i * 2654435761u);
    }
    return keys;
}

// Gives 0 for both 0 and 1, so the bound on a new node's level also holds for an empty list; 5
// goes to 2, then 1, and gives 2.
int floorLog2(int32_t n) {
    int level = 0;
    while (n > 1) {
        n >>= 1;
        ++level;
    }
    return level;
}

// The order the list must keep, computed with the real compare function (so that an inline
// evaluation in the list that disagrees with the function shows up).
struct ModelOrder {
    REDAOrderedDataTypeCompareFunction compare;
    bool operator()(const void *left, const void *right) const { return compare(left, right) < 0; }
};
// Holds pointers but treats equal data as one entry, whatever the address, because only the
// compare function decides. Inserting an equal key therefore keeps the pointer already held, as
// the list does.
typedef std::set<const void *, ModelOrder> Model;

// Every structural invariant the list must keep between operations.
void expectConsistent(const REDASkiplist *list, const Model &model) {
    // The ASSERT macros only leave this function, not the test that called it, so the long random
    // tests look at HasFatalFailure afterwards.
    std::vector<const void *> chain;
    int maxLevel = 0;
    for (const REDASkiplistNode *node = REDASkiplist_getFirstNode(list); node != NULL;
         node = REDASkiplistNode_getNext(node)) {
        chain.push_back(node->userData);
        maxLevel = std::max(maxLevel, (int)node->level);
    }
    // Compares addresses, not key values: a node that carries equal data from another address
    // counts as wrong.
    ASSERT_EQ(std::vector<const void *>(model.begin(), model.end()), chain);
    EXPECT_EQ((int32_t)model.size(), list->nodeCount);
    EXPECT_EQ(maxLevel, list->topLevel);
    EXPECT_LE(list->topLevel, list->description->maximumLevel);
    // Goes up to the head's own level rather than topLevel, so that a head pointer left behind
    // above the top level after a removal is caught.
    for (int level = 0; level <= list->head->level; ++level) {
        const REDASkiplistNode *previous = NULL;
        for (const REDASkiplistNode *node = REDASkiplistNode_getForward(list->head, level); node != NULL;
             node = REDASkiplistNode_getForward(node, level)) {
            ASSERT_LE(level, list->topLevel) << "head points past the top level";
            ASSERT_GE(node->level, level);
            if (previous != NULL) {
                // Strict order at each level also rules out duplicates and loops, since a node
                // reached twice could not compare below itself.
                ASSERT_LT(list->compareFunction(previous->userData, node->userData), 0) << "level " << level;
            }
            previous = node;
        }
        // The kept tail of the level: the node just walked last, or the head when none.
        if (level < REDASkiplist_TAIL_LEVEL_COUNT) {
            ASSERT_EQ(previous != NULL ? previous : list->head, list->lastNodes[level])
                << "tail of level " << level;
        }
    }
}

// A default allocator (plain or safe) and lists on it.
class SkiplistTest : public ::testing::Test {
protected:
    void makeDescription(uint8_t maximumLevel, bool safe = false, int32_t expectedNodes = 16) {
        safe_ = safe;
        // A failing ASSERT returns here before haveDescription_ is set, so TearDown does not
        // delete an allocator that was not made.
        ASSERT_EQ(1, safe ? REDASkiplist_newDefaultAllocatorSafe(&description_, maximumLevel, expectedNodes)
                          : REDASkiplist_newDefaultAllocator(&description_, maximumLevel, expectedNodes));
        haveDescription_ = true;
    }
    // The plain and the safe allocator have their own delete functions, so safe_ records which one
    // made the description. Tests that delete the allocator themselves clear haveDescription_ to
    // keep this from running on it again.
    void TearDown() override {
        if (haveDescription_) {
            safe_ ? REDASkiplist_deleteDefaultAllocatorSafe(&description_)
                  : REDASkiplist_deleteDefaultAllocator(&description_);
        }
    }
    // Nodes currently out of the allocator's pools (heads included).
    int32_t nodesOut() const {
        const REDASkiplistDefaultAllocator *allocator =
            static_cast<const REDASkiplistDefaultAllocator *>(description_.createNodeParameter);
        // Each pool's share is its buffers minus those on its free stack: 20 buffers with 18 free
        // means 2 out. Pools not yet made are null and have given out nothing. This reads the
        // default allocator's own record, so it does not work with a custom node source, and it
        // has to run before the allocator is deleted.
        int32_t out = 0;
        for (int level = 0; level <= description_.maximumLevel; ++level) {
            const REDAFastBufferPool *pool = allocator->pools[level];
            if (pool != nullptr) {
                out += pool->bufferCount - (int32_t)(pool->freeStackTop - pool->freeStack);
            }
        }
        return out;
    }

    REDASkiplistDescription description_ = {};
    bool safe_ = false;
    bool haveDescription_ = false;
};

// A level's pool is made at the first node of that level asked for, with the level's share of
// the expected nodes (at least one); only the top level's, for the heads, is there from the start.
TEST_F(SkiplistTest, DefaultAllocatorMakesEachLevelsPoolAtItsFirstNodeSizedForItsShare) {
    makeDescription(3, false, 20);
    const REDASkiplistDefaultAllocator *allocator =
        static_cast<const REDASkiplistDefaultAllocator *>(description_.createNodeParameter);
    for (int level = 0; level < 3; ++level) {
        EXPECT_EQ(nullptr, allocator->pools[level]) << level;
    }
    ASSERT_NE(nullptr, allocator->pools[3]);
    // 20 expected nodes are halved per level and rounded down: 20, 10, 5 and 2. Level 3 is the top
    // level, so its pool exists before the first request here but has the size of its share all
    // the same.
    const int32_t expectedInitial[] = {20, 10, 5, 2};
    for (int level = 0; level <= 3; ++level) {
        SCOPED_TRACE(level);
        REDASkiplistNode *node = description_.createNodeFnc(level, description_.createNodeParameter);
        ASSERT_NE(nullptr, node);
        ASSERT_NE(nullptr, allocator->pools[level]);
        EXPECT_EQ((int32_t)REDASkiplistNode_getSize(level),
                  REDAFastBufferPool_getBufferSize(allocator->pools[level]));
        EXPECT_EQ(expectedInitial[level], allocator->pools[level]->bufferCount);
        // The create function is called directly, without a list, so the test fills in the level
        // itself; the destroy function receives only the node and no level.
        node->level = (uint8_t)level;
        description_.destroyNodeFnc(description_.destroyNodeParameter, node);
    }
    EXPECT_EQ(0, nodesOut());
    // 64-bit layout: userData, level and bucketIndex, then one pointer per level.
    EXPECT_EQ(24u + 8u * 3u, REDASkiplistNode_getSize(3));
    EXPECT_EQ(nullptr, description_.levelFnc);
    EXPECT_EQ(3, description_.maximumLevel);
}

// A list expecting a few nodes has 32 levels, most of which never hold one, and most lists of a
// participant stay empty: no level but the top one has a pool before a node of it is made.
TEST_F(SkiplistTest, DefaultAllocatorMakesALevelsPoolOnlyWhenANodeOfItIsMade) {
    for (const bool safe : {false, true}) {
        SCOPED_TRACE(safe ? "safe" : "plain");
        makeDescription(31, safe, 16);
        const REDASkiplistDefaultAllocator *allocator =
            static_cast<const REDASkiplistDefaultAllocator *>(description_.createNodeParameter);
        for (int level = 0; level <= 30; ++level) {
            EXPECT_EQ(nullptr, allocator->pools[level]) << level;
        }
        ASSERT_NE(nullptr, allocator->pools[31]);
        // 16 expected nodes halved 31 times is 0, which is raised to 1 so that a head can be made.
        EXPECT_EQ(1, allocator->pools[31]->bufferCount);

        std::vector<uint32_t> keys = makeKeys(4096);
        REDASkiplist *list = REDASkiplist_new(&description_, REDAOrderedDataType_compareUInt, NULL, 0, 0);
        ASSERT_NE(nullptr, list);
        bool levelMade[32] = {};
        Model model(ModelOrder{REDAOrderedDataType_compareUInt});
        for (uint32_t &key : keys) {
            const REDASkiplistNode *node = REDASkiplist_assertNodeEA(list, NULL, &key, 0, 0);
            ASSERT_NE(nullptr, node);
            levelMade[node->level] = true;
            model.insert(&key);
        }
        // 4096 nodes reach level 8 or so: the levels that got a node got a pool of their own,
        // each holding nodes of its size, and no other level did.
        EXPECT_TRUE(levelMade[5]);
        // Level 31 is left out of this loop, because its pool exists for the heads whether or not
        // a node reaches that level.
        for (int level = 0; level <= 30; ++level) {
            ASSERT_EQ(levelMade[level], allocator->pools[level] != nullptr) << level;
            if (levelMade[level]) {
                EXPECT_EQ((int32_t)REDASkiplistNode_getSize(level),
                          REDAFastBufferPool_getBufferSize(allocator->pools[level]));
            }
        }
        expectConsistent(list, model);
        REDASkiplist_delete(list);
        EXPECT_EQ(0, nodesOut());
        // The fixture's TearDown is called by hand to free this pass's allocator before the next
        // pass makes another. It reads haveDescription_, so the flag is cleared after the call;
        // left set after the last pass, it would make the fixture delete the same allocator again.
        TearDown();
        haveDescription_ = false;
    }
}

// A new node's level is bounded by log2 of the count before it, which is 0 for counts 0 and 1
// alike. Levels are random, so 64 fresh lists are built to make a wrong bound show.
TEST_F(SkiplistTest, FirstTwoInsertionsGetLevelZeroWhateverTheRandomNumbers) {
    makeDescription(7);
    std::vector<uint32_t> keys = makeKeys(3);
    for (int run = 0; run < 64; ++run) {
        REDASkiplist *list = REDASkiplist_new(&description_, REDAOrderedDataType_compareUInt, NULL, 0, 0);
        ASSERT_NE(nullptr, list);
        EXPECT_EQ(0, REDASkiplist_assertNodeEA(list, NULL, &keys[0], 0, 0)->level);
        EXPECT_EQ(0, REDASkiplist_assertNodeEA(list, NULL, &keys[1], 0, 0)->level);
        EXPECT_EQ(0, list->topLevel);
        REDASkiplist_delete(list);
    }
    EXPECT_EQ(0, nodesOut());
}

TEST_F(SkiplistTest, RandomLevelsStayWithinTheMaximumAndLog2OfTheCount) {
    makeDescription(4, false, 1024);
    std::vector<uint32_t> keys = makeKeys(4096);
    REDASkiplist *list = REDASkiplist_new(&description_, REDAOrderedDataType_compareUInt, NULL, 0, 0);
    ASSERT_NE(nullptr, list);
    int32_t nodesAboveZero = 0;
    for (uint32_t &key : keys) {
        const int32_t countBefore = list->nodeCount;
        const REDASkiplistNode *node = REDASkiplist_assertNodeEA(list, NULL, &key, 0, 0);
        ASSERT_NE(nullptr, node);
        // The count before the insertion sets the bound: with 5 nodes listed a new one gets level
        // 2 at most, and from 16 nodes on the maximum of 4 takes over.
        ASSERT_LE(node->level, std::min(4, floorLog2(countBefore))) << "count " << countBefore;
        nodesAboveZero += node->level > 0 ? 1 : 0;
    }
    EXPECT_EQ(4, list->topLevel);
    // Bit 0 decides level 0 against the rest: about half the nodes.
    EXPECT_GT(nodesAboveZero, 4096 * 4 / 10);
    EXPECT_LT(nodesAboveZero, 4096 * 6 / 10);
    REDASkiplist_delete(list);
}

struct ModelCase {
    const char *name;
    REDAOrderedDataTypeCompareFunction compare;
    bool safeAllocator;
};

TEST_F(SkiplistTest, RandomInsertionsAndRemovalsKeepTheModelsOrder) {
    const ModelCase cases[] = {
        {"unsigned words, inline", REDAOrderedDataType_compareUInt, false},
        {"signed words, called", REDAOrderedDataType_compareInt, true},
        {"addresses, inline", REDAOrderedDataType_comparePointer, false},
    };
    for (const ModelCase &c : cases) {
        SCOPED_TRACE(c.name);
        description_ = {};
        haveDescription_ = false;
        makeDescription(6, c.safeAllocator);
        std::vector<uint32_t> keys = makeKeys(300);
        std::mt19937 random(12345);
        REDASkiplist *list = REDASkiplist_new(&description_, c.compare, NULL, 0, 0);
        ASSERT_NE(nullptr, list);
        Model model(ModelOrder{c.compare});
        for (int step = 0; step < 4000; ++step) {
            uint32_t *key = &keys[random() % keys.size()];
            const bool present = model.count(key) != 0;
            // Two operations in three insert. A key's last operation decides whether it is
            // present, so about 200 of the 300 keys are listed at a time, and new and repeated
            // insertions as well as hits and misses on removal come up often.
            if (random() % 3 != 0) {
                int existed = -1;
                const int32_t countBefore = list->nodeCount;
                REDASkiplistNode *node = REDASkiplist_assertNodeEA(list, &existed, key, 0, 0);
                ASSERT_NE(nullptr, node);
                EXPECT_EQ(key, node->userData);
                EXPECT_EQ(present ? 1 : 0, existed);
                EXPECT_EQ(countBefore + (present ? 0 : 1), list->nodeCount);
                model.insert(key);
            } else {
                // Removal only unlinks: the node is handed over with its userData still readable,
                // and it stays out of the pool until deleteNode gives it back. Leaving that call
                // out would show in the nodesOut check at the end.
                REDASkiplistNode *node = REDASkiplist_removeNodeEA(list, key);
                if (present) {
                    ASSERT_NE(nullptr, node);
                    EXPECT_EQ(key, node->userData);
                    REDASkiplist_deleteNode(list, node);
                    model.erase(key);
                } else {
                    EXPECT_EQ(nullptr, node);
                }
            }
            if (step % 50 == 0) {
                expectConsistent(list, model);
                // Searches without insertion against the model, for present and absent keys.
                for (int probe = 0; probe < 20; ++probe) {
                    const uint32_t *target = &keys[random() % keys.size()];
                    const REDASkiplistNode *found = REDASkiplist_findNodeEA(list, target);
                    EXPECT_EQ(model.count(target) ? target : nullptr, found ? found->userData : nullptr);
                    // Expected is the last node strictly below the target, or the head when there
                    // is none. With keys 10, 20 and 30, target 20 gives 10, target 5 gives the
                    // head, and target 40 gives 30.
                    const REDASkiplistNode *below = REDASkiplist_findGreatestNodeBelowEA(list, target);
                    EXPECT_NE(below, nullptr) << "the head at least is below every key";
                    if (below == nullptr) {
                        continue;
                    }
                    auto lower = model.lower_bound(target);
                    EXPECT_EQ(lower == model.begin() ? list->head->userData : *std::prev(lower),
                              below->userData);
                    const REDASkiplistNode *notBelow = REDASkiplistNode_getNext(below);
                    EXPECT_EQ(lower == model.end() ? nullptr : *lower,
                              notBelow ? notBelow->userData : nullptr);
                }
            }
            // Stops at the first fatal failure, including one inside expectConsistent, instead of
            // repeating it over the remaining steps on a broken list.
            if (HasFatalFailure()) {
                return;
            }
        }
        expectConsistent(list, model);
        // The head is a node from the same allocator, which accounts for the one extra.
        EXPECT_EQ(list->nodeCount + 1, nodesOut());
        REDASkiplist_delete(list);
        EXPECT_EQ(0, nodesOut());
        safe_ ? REDASkiplist_deleteDefaultAllocatorSafe(&description_)
              : REDASkiplist_deleteDefaultAllocator(&description_);
        haveDescription_ = false;
    }
}

// Levels drawn uniformly from 0..maximum by the test's generator: nodes above the kept tails
// are then common rather than one in 2^8.
int32_t uniformLevel(void *parameter, int32_t maximumLevel, int32_t) {
    // The remainder is taken by the maximum plus one so that the maximum itself can come up: 12
    // gives 0 to 12. The third argument is ignored, so unlike with the built-in choice even the
    // first node may get a high level.
    return (int32_t)((*static_cast<std::mt19937 *>(parameter))() % (uint32_t)(maximumLevel + 1));
}

struct QueueModelCase {
    const char *name;
    uint8_t maximumLevel;
    bool uniformLevels;
};

// A list used mostly as a queue (appends at the tail, removals at either end) with inserts and
// removals in the middle, against a model, over many seeds. An append links after the kept
// last node of each level, so a tail left on a removed node loses the appended node from the
// chain (or links it into freed memory).
TEST_F(SkiplistTest, QueueUseWithMiddleChangesKeepsTheModelsOrder) {
    const QueueModelCase cases[] = {
        {"random levels, head above the kept tails", 16, false},
        {"uniform levels, most above the kept tails", 12, true},
        {"head below the kept tails", 2, false},
    };
    for (const QueueModelCase &c : cases) {
        for (uint32_t seed = 1; seed <= 25; ++seed) {
            SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(seed));
            makeDescription(c.maximumLevel);
            std::mt19937 random(seed);
            if (c.uniformLevels) {
                // Levels and actions come from one generator, so the seed fixes both. The list
                // keeps drawing from it through a pointer, so the generator is declared before the
                // list and outlives it.
                description_.levelFnc = uniformLevel;
                description_.levelParameter = &random;
            }
            REDASkiplist *list = REDASkiplist_new(&description_, REDAOrderedDataType_compareUInt, NULL, 0, 0);
            ASSERT_NE(nullptr, list);
            // push_back on a deque leaves references to its elements valid, where a growing vector
            // would move the keys that nodes point to.
            std::deque<uint32_t> keys;  // stable addresses for every key ever used
            Model model(ModelOrder{REDAOrderedDataType_compareUInt});
            // Stays above each key made so far: a tail key takes its value and moves it up by 1 to
            // 3, and a middle key is a remainder below it. Appending without a search relies on
            // this, since addNonExistingNodeAtEndEA needs data greater than the last node's.
            // Starting at 1000 leaves room for keys inserted lower down.
            uint32_t nextTailKey = 1000;
            int32_t appended = 0;
            for (int step = 0; step < 1500; ++step) {
                // Below 200 nodes, 0 to 24 asserts a key at the tail, 25 to 34 appends without a
                // search, 35 to 54 inserts anywhere, and the rest removes.
                const uint32_t action = random() % 100;
                // Past 200 nodes, removals only, so the list also drains and refills.
                const bool grow = model.size() < 200 && action < 55;
                if (grow && action < 35) {
                    keys.push_back(nextTailKey);
                    nextTailKey += 1 + random() % 3;
                    int existed = -1;
                    REDASkiplistNode *node =
                        action < 25 ? REDASkiplist_assertNodeEA(list, &existed, &keys.back(), 0, 0)
                                    : REDASkiplist_addNonExistingNodeAtEndEA(list, &keys.back(), 0, 0);
                    ASSERT_NE(nullptr, node);
                    EXPECT_EQ(&keys.back(), node->userData);
                    EXPECT_EQ(action < 25 ? 0 : -1, existed);
                    appended += action < 25 ? 0 : 1;
                    model.insert(&keys.back());
                } else if (grow) {
                    // Anywhere from below the first to the last key: new or already there.
                    keys.push_back(random() % nextTailKey);
                    const bool present = model.count(&keys.back()) != 0;
                    int existed = -1;
                    REDASkiplistNode *node = REDASkiplist_assertNodeEA(list, &existed, &keys.back(), 0, 0);
                    ASSERT_NE(nullptr, node);
                    EXPECT_EQ(present ? 1 : 0, existed);
                    // Compared by value: when the key was present, the node keeps the older
                    // element's address, not that of keys.back(). The model's insert keeps the
                    // older pointer in the same way, so both still agree by address.
                    EXPECT_EQ(keys.back(), *static_cast<const uint32_t *>(node->userData));
                    model.insert(&keys.back());
                } else if (!model.empty()) {
                    const uint32_t which = random() % 3;  // first, last, any
                    auto victim = which == 0   ? model.begin()
                                  : which == 1 ? std::prev(model.end())
                                               : std::next(model.begin(), random() % model.size());
                    // A copy at another address, so a removal by key has to find the node by
                    // value; the check below then compares the node's userData with the model's
                    // pointer.
                    const uint32_t victimKey = *static_cast<const uint32_t *>(*victim);
                    REDASkiplistNode *node = which == 0 ? REDASkiplist_removeFirstNodeEA(list)
                                                        : REDASkiplist_removeNodeEA(list, &victimKey);
                    ASSERT_NE(nullptr, node);
                    EXPECT_EQ(*victim, node->userData);
                    REDASkiplist_deleteNode(list, node);
                    model.erase(victim);
                } else {
                    EXPECT_EQ(nullptr, REDASkiplist_removeFirstNodeEA(list));
                }
                // Reaches up to one past the next tail key, so searches beyond the last node are
                // probed too.
                const uint32_t probe = random() % (nextTailKey + 2);
                const REDASkiplistNode *found = REDASkiplist_findNodeEA(list, &probe);
                auto expected = model.find(&probe);
                EXPECT_EQ(expected == model.end() ? nullptr : *expected, found ? found->userData : nullptr);
                // The full walk runs on one step in ten to save time, but after each step that
                // leaves fewer than three nodes, where the tails fall back to the head.
                if (step % 10 == 0 || model.size() < 3) {
                    expectConsistent(list, model);
                }
                if (HasFatalFailure()) {
                    return;
                }
            }
            expectConsistent(list, model);
            // Only addNonExistingNodeAtEndEA adds to appendedCount; tail keys put in by
            // assertNodeEA do not, and removals do not take it back down.
            EXPECT_EQ(appended, list->appendedCount);
            EXPECT_EQ(list->nodeCount + 1, nodesOut());
            REDASkiplist_delete(list);
            EXPECT_EQ(0, nodesOut());
            REDASkiplist_deleteDefaultAllocator(&description_);
            haveDescription_ = false;
            if (HasFailure()) {
                return;
            }
        }
    }
}

// Levels from a script, to build exact shapes.
struct LevelScript {
    std::deque<int32_t> levels;
};

int32_t scriptedLevel(void *parameter, int32_t, int32_t) {
    LevelScript *script = static_cast<LevelScript *>(parameter);
    if (script->levels.empty()) {
        ADD_FAILURE() << "a level asked for beyond the script";
        return 0;
    }
    const int32_t level = script->levels.front();
    script->levels.pop_front();
    return level;
}

TEST_F(SkiplistTest, RemovingTheTopNodeLowersTheTopLevelToTheHighestInUse) {
    makeDescription(5);
    // The keys 10, 20, 30 and 40 get levels 0, 3, 1 and 9 in that order, the 9 being held to the
    // maximum of 5. The limit by log2 of the count is not applied to a level function's answer, as
    // the second node gets level 3.
    LevelScript script{{0, 3, 1, 9}};
    description_.levelFnc = scriptedLevel;
    description_.levelParameter = &script;
    std::vector<uint32_t> keys = {10, 20, 30, 40};
    REDASkiplist *list = REDASkiplist_new(&description_, REDAOrderedDataType_compareUInt, NULL, 0, 0);
    ASSERT_NE(nullptr, list);
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(nullptr, REDASkiplist_assertNodeEA(list, NULL, &keys[(size_t)i], 0, 0));
    }
    EXPECT_EQ(3, list->topLevel);
    // A level function's answer above the maximum level is held to the maximum.
    EXPECT_EQ(5, REDASkiplist_assertNodeEA(list, NULL, &keys[3], 0, 0)->level);
    EXPECT_EQ(5, list->topLevel);

    // Each entry gives the highest level left: without 40 (level 5) it is 20's 3, without 20 it is
    // 30's 1, removing 10 at level 0 changes nothing, and without 30 the list is empty at 0.
    struct {
        uint32_t key;
        int topLevelAfter;
    } const removals[] = {{40, 3}, {20, 1}, {10, 1}, {30, 0}};
    Model model(ModelOrder{REDAOrderedDataType_compareUInt});
    for (uint32_t &key : keys) {
        model.insert(&key);
    }
    for (const auto &removal : removals) {
        SCOPED_TRACE(removal.key);
        const uint32_t *key = &*std::find(keys.begin(), keys.end(), removal.key);
        REDASkiplistNode *node = REDASkiplist_removeNodeEA(list, key);
        ASSERT_NE(nullptr, node);
        REDASkiplist_deleteNode(list, node);
        model.erase(key);
        EXPECT_EQ(removal.topLevelAfter, list->topLevel);
        expectConsistent(list, model);
    }
    EXPECT_EQ(nullptr, REDASkiplist_removeNodeEA(list, &keys[0]));
    EXPECT_EQ(0, list->topLevel);
    REDASkiplist_delete(list);
}

TEST_F(SkiplistTest, DrainingFromTheFrontKeepsEveryLevelLinkedAndLowersTheTopLevel) {
    makeDescription(5);
    // The levels go to the keys in order, so 40 has the highest, 5, and 50 has 2. The top level
    // therefore stays at 5 while 10, 20 and 30 leave, drops to 2 with 40 and to 0 with 50.
    LevelScript script{{0, 3, 1, 5, 2, 0}};
    description_.levelFnc = scriptedLevel;
    description_.levelParameter = &script;
    std::vector<uint32_t> keys = {10, 20, 30, 40, 50, 60};
    REDASkiplist *list = REDASkiplist_new(&description_, REDAOrderedDataType_compareUInt, NULL, 0, 0);
    ASSERT_NE(nullptr, list);
    Model model(ModelOrder{REDAOrderedDataType_compareUInt});
    for (uint32_t &key : keys) {
        ASSERT_NE(nullptr, REDASkiplist_addNonExistingNodeAtEndEA(list, &key, 0, 0));
        model.insert(&key);
    }
    // The top level after each removal: the highest level of the nodes still listed.
    const int topLevelAfter[] = {5, 5, 5, 2, 0, 0};
    for (size_t i = 0; i < keys.size(); ++i) {
        SCOPED_TRACE(keys[i]);
        REDASkiplistNode *node = REDASkiplist_removeFirstNodeEA(list);
        ASSERT_NE(nullptr, node);
        EXPECT_EQ(&keys[i], node->userData);
        REDASkiplist_deleteNode(list, node);
        model.erase(&keys[i]);
        EXPECT_EQ(topLevelAfter[i], list->topLevel);
        EXPECT_EQ((int32_t)(keys.size() - i - 1), list->nodeCount);
        expectConsistent(list, model);
        // A search after the removal finds what is left, and only that.
        EXPECT_EQ(nullptr, REDASkiplist_findNodeEA(list, &keys[i]));
        if (i + 1 < keys.size()) {
            EXPECT_EQ(&keys[i + 1], REDASkiplist_findNodeEA(list, &keys[i + 1])->userData);
        }
    }
    EXPECT_EQ(nullptr, REDASkiplist_removeFirstNodeEA(list));
    REDASkiplist_delete(list);
    EXPECT_EQ(0, nodesOut());
}

TEST_F(SkiplistTest, AppendedNodesLinkAfterTheLastOnEveryLevel) {
    makeDescription(4);
    std::vector<uint32_t> keys(200);
    Model model(ModelOrder{REDAOrderedDataType_compareUInt});
    REDASkiplist *list = REDASkiplist_new(&description_, REDAOrderedDataType_compareUInt, NULL, 0, 0);
    ASSERT_NE(nullptr, list);
    for (size_t i = 0; i < keys.size(); ++i) {
        keys[i] = (uint32_t)(10 * i);
        if (i % 4 == 3) {
            continue;  // left for assert below
        }
        REDASkiplistNode *node = REDASkiplist_addNonExistingNodeAtEndEA(list, &keys[i], 0, 0);
        ASSERT_NE(nullptr, node);
        model.insert(&keys[i]);
    }
    EXPECT_EQ(150, list->appendedCount);
    EXPECT_GT(list->topLevel, 0);
    expectConsistent(list, model);
    // Fills the gaps with searched insertions, 30 between 20 and 40 for instance, and 1990 after
    // the last node. Levels built by appending have to serve the search and take new links in the
    // middle.
    for (size_t i = 3; i < keys.size(); i += 4) {
        int existed = -1;
        ASSERT_NE(nullptr, REDASkiplist_assertNodeEA(list, &existed, &keys[i], 0, 0));
        EXPECT_EQ(0, existed);
        model.insert(&keys[i]);
    }
    // Equal data asserted again: the same node, flag 1, count unchanged.
    uint32_t equalToFirst = keys[0];
    int existed = -1;
    REDASkiplistNode *first = REDASkiplist_getFirstNode(list);
    EXPECT_EQ(first, REDASkiplist_assertNodeEA(list, &existed, &equalToFirst, 0, 0));
    EXPECT_EQ(1, existed);
    EXPECT_EQ(200, list->nodeCount);
    EXPECT_EQ(150, list->appendedCount);
    expectConsistent(list, model);
    REDASkiplist_delete(list);
}

TEST_F(SkiplistTest, ClearAndFinalizeGiveEveryNodeBack) {
    makeDescription(4);
    std::vector<uint32_t> keys = makeKeys(100);
    REDASkiplist list;
    // Here the list structure is the test's own and init only fills it in, so it ends with
    // finalize rather than delete. The 7 and the key address go to the head node, as the next
    // checks show.
    ASSERT_EQ(1, REDASkiplist_init(&list, &description_, REDAOrderedDataType_compareUInt, &keys[0], 7, 0));
    EXPECT_EQ(&keys[0], list.head->userData);
    EXPECT_EQ(7, list.head->bucketIndex);
    EXPECT_EQ(4, list.head->level);
    for (uint32_t &key : keys) {
        REDASkiplist_assertNodeEA(&list, NULL, &key, 0, 0);
    }
    // 100 nodes and the head; clear gives back the nodes and keeps the head.
    EXPECT_EQ(101, nodesOut());
    REDASkiplist_clear(&list);
    EXPECT_EQ(1, nodesOut());
    EXPECT_EQ(0, list.nodeCount);
    EXPECT_EQ(0, list.topLevel);
    expectConsistent(&list, Model(ModelOrder{REDAOrderedDataType_compareUInt}));
    REDASkiplist_assertNodeEA(&list, NULL, &keys[5], 0, 0);  // usable after clear
    EXPECT_EQ(2, nodesOut());
    REDASkiplist_finalize(&list);
    EXPECT_EQ(0, nodesOut());
    EXPECT_EQ(nullptr, list.head);
}

// A node source that runs dry after a number of nodes.
struct LimitedNodes {
    int remaining;
    int destroyed = 0;
};

REDASkiplistNode *createLimited(int32_t level, void *parameter) {
    LimitedNodes *limit = static_cast<LimitedNodes *>(parameter);
    if (limit->remaining == 0) {
        return NULL;
    }
    --limit->remaining;
    return static_cast<REDASkiplistNode *>(
        aligned_alloc(alignof(REDASkiplistNode), REDASkiplistNode_getSize(level)));
}

void destroyLimited(void *parameter, REDASkiplistNode *node) {
    ++static_cast<LimitedNodes *>(parameter)->destroyed;
    free(node);
}

TEST(SkiplistAllocationTest, ListsFailCleanlyWhenTheDescriptionGivesNoNode) {
    LogCapture capture;
    LimitedNodes limit{0};
    REDASkiplistDescription description;
    REDASkiplist_initDescription(&description, createLimited, &limit, destroyLimited, &limit, NULL, NULL, 3);
    EXPECT_EQ(nullptr, REDASkiplist_new(&description, REDAOrderedDataType_compareUInt, NULL, 0, 0));
    EXPECT_EQ("REDASkiplist_init:!create head\nREDASkiplist_new:!init list\n", capture.text());

    capture.clear();
    // Enough for the head and one node, so the second insertion is the first to fail.
    limit.remaining = 2;
    REDASkiplist *list = REDASkiplist_new(&description, REDAOrderedDataType_compareUInt, NULL, 0, 0);
    ASSERT_NE(nullptr, list);
    uint32_t keys[] = {1, 2};
    ASSERT_NE(nullptr, REDASkiplist_assertNodeEA(list, NULL, &keys[0], 0, 0));
    int existed = -1;
    EXPECT_EQ(nullptr, REDASkiplist_assertNodeEA(list, &existed, &keys[1], 0, 0));
    // On failure the flag keeps the caller's value, so only the null return tells of it.
    EXPECT_EQ(-1, existed);
    EXPECT_EQ(nullptr, REDASkiplist_addNonExistingNodeAtEndEA(list, &keys[1], 0, 0));
    EXPECT_EQ(nullptr, REDASkiplistNode_new(list, 0, &keys[1], 0, 0));
    EXPECT_EQ(
        "REDASkiplist_assertNodeEA:!create node\nREDASkiplist_addNonExistingNodeAtEndEA:!create node\n"
        "REDASkiplistNode_new:!create node\n",
        capture.text());
    EXPECT_EQ(1, list->nodeCount);
    EXPECT_EQ(0, list->appendedCount);
    // The failed calls must leave the list intact: the head still comes before the first key, and
    // that key is still found.
    EXPECT_EQ(list->head->userData, REDASkiplist_findGreatestNodeBelowEA(list, &keys[0])->userData);
    EXPECT_EQ(&keys[0], REDASkiplist_findNodeEA(list, &keys[0])->userData);
    REDASkiplist_delete(list);
    EXPECT_EQ(2, limit.destroyed);
}

// ---------------------------------------------------------------------------------------
// Hashed skiplists

class HashedSkiplistTest : public SkiplistTest {
protected:
    void SetUp() override { makeDescription(5); }

    REDAHashedSkiplist *newList(REDAHashedSkiplistHashFunction hash, int32_t bucketCount) {
        const REDAHashedSkiplistHashDescription hashDescription = {hash, bucketCount};
        return REDAHashedSkiplist_new(&description_, REDAOrderedDataType_compareUInt, &hashDescription);
    }

    // The whole walk: bucket 0's head, level-0 successors, then the next non-empty bucket.
    static std::vector<uint32_t> walk(const REDAHashedSkiplist *list) {
        std::vector<uint32_t> visited;
        REDASkiplistNode *node = list->buckets[0].head;
        for (;;) {
            REDASkiplistNode *next = REDASkiplistNode_getNext(node);
            if (next == NULL) {
                // nextBucketNode takes the node it leaves from and replaces it with the first node
                // of the next non-empty bucket, or with null and a return of 0 when there is none.
                // This works from a head too, so an empty bucket 0 needs no special case.
                next = node;
                if (!REDAHashedSkiplist_nextBucketNode(list, &next)) {
                    EXPECT_EQ(nullptr, next);
                    return visited;
                }
            }
            node = next;
            visited.push_back(*static_cast<const uint32_t *>(node->userData));
        }
    }
};

TEST_F(HashedSkiplistTest, BucketsAreUsedOnlyFromFourWithAHashFunction) {
    // With fewer than four buckets requested or no hash function, the list falls back to a single
    // bucket and stores a null hash function, even if one was given.
    struct {
        bool withDescription;
        REDAHashedSkiplistHashFunction hash;
        int32_t requested;
        int32_t buckets;
    } const cases[] = {
        {false, NULL, 0, 1},
        {true, REDAHashedSkiplist_hashUInt, 3, 1},
        {true, REDAHashedSkiplist_hashUInt, 4, 4},
        {true, REDAHashedSkiplist_hashUInt2, 31, 31},
        {true, NULL, 8, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.requested);
        const REDAHashedSkiplistHashDescription hashDescription = {c.hash, c.requested};
        REDAHashedSkiplist *list = REDAHashedSkiplist_new(&description_, REDAOrderedDataType_compareUInt,
                                                          c.withDescription ? &hashDescription : NULL);
        ASSERT_NE(nullptr, list);
        EXPECT_EQ(c.buckets, list->bucketCount);
        EXPECT_EQ(c.buckets == 1 ? nullptr : c.hash, list->hashFunction);
        for (int32_t i = 0; i < list->bucketCount; ++i) {
            EXPECT_EQ(i, list->buckets[i].head->bucketIndex);
        }
        REDAHashedSkiplist_delete(list);
    }
    EXPECT_EQ(0, nodesOut());
}

TEST_F(HashedSkiplistTest, WalkVisitsEveryNodeOnceInBucketThenKeyOrder) {
    for (auto hash : {REDAHashedSkiplist_hashUInt, REDAHashedSkiplist_hashUInt2}) {
        REDAHashedSkiplist *list = newList(hash, 7);
        ASSERT_NE(nullptr, list);
        // Two words per key so that the two-word hash (called, not inlined) has its input.
        std::vector<uint32_t> keys(2 * 300);
        for (size_t i = 0; i < keys.size(); ++i) {
            keys[i] = (uint32_t)((i / 2) * 2654435761u + (i % 2));
        }
        // Map and sets are both ordered, so reading them out in sequence gives the order the walk
        // must have: bucket by bucket, ascending keys in each.
        std::map<int32_t, std::set<uint32_t>> expected;  // by bucket
        for (size_t i = 0; i < keys.size(); i += 2) {
            int existed = -1;
            REDASkiplistNode *node = REDAHashedSkiplist_assertNodeEA(list, &existed, &keys[i], 0);
            ASSERT_NE(nullptr, node);
            EXPECT_EQ(0, existed);
            EXPECT_EQ(hash(&keys[i], 7), node->bucketIndex);
            expected[node->bucketIndex].insert(keys[i]);
        }
        EXPECT_EQ(300, list->nodeCount);
        int existed = -1;
        REDAHashedSkiplist_assertNodeEA(list, &existed, &keys[0], 0);
        EXPECT_EQ(1, existed);
        EXPECT_EQ(300, list->nodeCount);

        // Remove every third key, giving the node back through its bucket.
        for (size_t i = 0; i < keys.size(); i += 6) {
            REDASkiplistNode *node = REDAHashedSkiplist_removeNodeEA(list, &keys[i]);
            ASSERT_NE(nullptr, node);
            // The bucket index is read before deleteNode, after which the node may no longer be
            // used. deleteNode gets no key, so the node itself has to tell which bucket it came
            // from.
            expected[node->bucketIndex].erase(keys[i]);
            REDAHashedSkiplist_deleteNode(list, node);
            EXPECT_EQ(nullptr, REDAHashedSkiplist_findNodeEA(list, &keys[i]));
        }
        EXPECT_EQ(nullptr, REDAHashedSkiplist_removeNodeEA(list, &keys[0]));
        // Stepping 6 words at two words per key takes 100 of the 300 keys. The key at word 2 is
        // not among them and must still be found.
        EXPECT_EQ(200, list->nodeCount);
        EXPECT_EQ(&keys[2], REDAHashedSkiplist_findNodeEA(list, &keys[2])->userData);

        std::vector<uint32_t> order;
        for (const auto &[bucket, members] : expected) {
            order.insert(order.end(), members.begin(), members.end());
        }
        EXPECT_EQ(order, walk(list));
        // Seven buckets have seven heads, which stay out through clear and come back with delete.
        EXPECT_EQ(200 + 7, nodesOut());

        REDAHashedSkiplist_clear(list);
        EXPECT_EQ(0, list->nodeCount);
        EXPECT_TRUE(walk(list).empty());
        EXPECT_EQ(7, nodesOut());
        REDAHashedSkiplist_delete(list);
        EXPECT_EQ(0, nodesOut());
    }
}

TEST_F(HashedSkiplistTest, NextBucketNodeSkipsEmptyBucketsAndEndsAfterTheLast) {
    REDAHashedSkiplist *list = newList(REDAHashedSkiplist_hashUInt, 6);
    ASSERT_NE(nullptr, list);
    uint32_t keys[] = {1, 4, 5, 11};  // buckets 1, 4, 5, 5
    for (uint32_t &key : keys) {
        ASSERT_NE(nullptr, REDAHashedSkiplist_assertNodeEA(list, NULL, &key, 0));
    }
    // Buckets 2 and 3 are empty, so from key 1 the next stop is key 4 in bucket 4, and from there
    // key 5 in bucket 5.
    REDASkiplistNode *node = REDAHashedSkiplist_findNodeEA(list, &keys[0]);
    ASSERT_EQ(1, REDAHashedSkiplist_nextBucketNode(list, &node));
    EXPECT_EQ(&keys[1], node->userData);
    ASSERT_EQ(1, REDAHashedSkiplist_nextBucketNode(list, &node));
    EXPECT_EQ(&keys[2], node->userData);  // the first node of bucket 5
    // Key 11 shares bucket 5 with key 5, and no bucket follows, so the call returns 0 and sets the
    // node to null.
    REDASkiplistNode *last = REDAHashedSkiplist_findNodeEA(list, &keys[3]);
    EXPECT_EQ(0, REDAHashedSkiplist_nextBucketNode(list, &last));
    EXPECT_EQ(nullptr, last);
    // From the head of the last bucket as well.
    REDASkiplistNode *lastHead = list->buckets[5].head;
    EXPECT_EQ(0, REDAHashedSkiplist_nextBucketNode(list, &lastHead));
    EXPECT_EQ(nullptr, lastHead);
    REDAHashedSkiplist_delete(list);
}

TEST_F(HashedSkiplistTest, ReportListsTheNonEmptyBucketsAndTheMemoryAtRealSizes) {
    REDAHashedSkiplist *list = newList(REDAHashedSkiplist_hashUInt, 8);
    ASSERT_NE(nullptr, list);
    uint32_t keys[] = {5, 13};  // both in bucket 5
    for (uint32_t &key : keys) {
        ASSERT_NE(nullptr, REDAHashedSkiplist_assertNodeEA(list, NULL, &key, 0));
    }
    REDAHashedSkiplistInfo *info = REDAHashedSkiplist_getInfo(list);
    ASSERT_NE(nullptr, info);
    EXPECT_EQ(list, info->list);
    EXPECT_EQ(2, info->nodeCount);
    EXPECT_EQ(8, info->bucketCount);
    const REDAHashedSkiplistBucketInfo &bucket = info->buckets[5];
    EXPECT_EQ(&list->buckets[5], bucket.list);
    EXPECT_EQ(2, bucket.nodeCount);
    EXPECT_EQ(2, bucket.nodeCountByLevel[0]);  // the first two nodes of a list are on level 0
    EXPECT_EQ(0, bucket.topLevel);
    EXPECT_EQ(5, bucket.maximumLevel);
    // An empty bucket still costs its list structure and a head of the maximum level, 5. Nodes are
    // counted at the size of their own level, so the two level-0 nodes add getSize(0) each.
    const int32_t emptyBucket = (int32_t)(sizeof(REDASkiplist) + REDASkiplistNode_getSize(5));
    EXPECT_EQ(emptyBucket, info->buckets[0].memory);
    EXPECT_EQ(emptyBucket + 2 * (int32_t)REDASkiplistNode_getSize(0), bucket.memory);
    EXPECT_EQ(
        (int32_t)sizeof(REDAHashedSkiplist) + 8 * emptyBucket + 2 * (int32_t)REDASkiplistNode_getSize(0),
        info->memory);

    for (int indent : {0, 2}) {
        LogCapture capture;
        REDAHashedSkiplist_printInfo(info, indent, NULL);
        // Here one unit of indent is one blank, and the same prefix goes before each printed line.
        const std::string blanks((size_t)indent, ' ');
        char header[64];
        snprintf(header, sizeof(header), "HASHEDSKIPLISTINFO FOR LIST 0x%p\n", (const void *)list);
        EXPECT_EQ(blanks + header + blanks + "  number of nodes        : 2\n" + blanks +
                      "  number of buckets      : 8\n" + blanks + "    (nodes@bucket : 2@5)\n" + blanks +
                      "  memory consumption     : " + std::to_string(info->memory) +
                      " bytes (list overhead and current nodes)\n",
                  capture.text());
    }
    // The report points to the list and its buckets, so it goes first; the delete function also
    // accepts null.
    REDAHashedSkiplist_deleteInfo(info);
    REDAHashedSkiplist_deleteInfo(NULL);
    REDAHashedSkiplist_delete(list);
}

}  // namespace

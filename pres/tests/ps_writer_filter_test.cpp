// Writer-side filtering of remote readers: the filter indexes of a writer (limit, reuse, the
// history's refilter), when a pair gets one, the table of filtered pairs, the release of the
// remote readers' filters of an unregistered filter type, and a local reader's change of its
// own content filter.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "commend/writer/writer_service.h"
#include "platform/event/event_generator.h"
#include "platform/reda/cursor.h"
#include "platform/reda/fast_buffer_pool.h"
#include "platform/reda/worker.h"
#include "platform/tests/log_capture.h"
#include "pres/reader/cst_reader_collator_records.h"
#include "pres/service/ps_enable.h"
#include "pres/service/ps_match.h"
#include "pres/service/ps_service_internal.h"
#include "pres/service/ps_writer_filter.h"
#include "pres/tests/ps_enable_fakes.h"
#include "pres/tests/ps_enable_reader_fakes.h"
#include "pres/tests/ps_endpoint_fixture.h"
#include "pres/tests/ps_match_support.h"
#include "pres/tests/ps_service_fixture.h"
#include "pres/writer/ps_writer.h"
#include "writer_history/driver/driver.h"
#include "writer_history/plugin/plugin.h"

namespace prestest {
namespace {

// ---- filter indexes ----

std::unique_ptr<PRESPsServiceWriterRW> writerWithLimit(int32_t maximum) {
    // The record is value-initialized and gets no history driver, so this writer serves tests that
    // look only at the index bookkeeping. A test that needs a history attaches its own driver and
    // overrides the refilter kind.
    auto writer = std::make_unique<PRESPsServiceWriterRW>();
    writer->writerResourceLimits.maxRemoteReaderFilters = maximum;
    // On demand, a new index asks nothing of the history's samples. With another kind the
    // allocation iterates over the history, which needs a driver and a plug-in behind it.
    writer->history.refilterKind = PRES_WRITER_HISTORY_DRIVER_REFILTER_ON_DEMAND;
    return writer;
}

// Takes an index for no particular remote reader, which works because these writers refilter on
// demand. It also checks on each call that the return value and the index agree: a refused
// allocation returns false and reports the NONE value.
int32_t take(PRESPsServiceWriterRW *writer) {
    // Starts at a value that is no index, so a call that forgot to write its result could not pass
    // for index 0.
    int32_t index = -1;
    const bool taken = PRESPsService_allocateWriterFilterIndex(writer, nullptr, &index);
    EXPECT_EQ(taken, index != PRES_PS_WRITER_FILTER_INDEX_NONE);
    return index;
}

// Bit i of filterIndexMask stands for index i being in use. Three takes therefore give binary 111,
// or 0x7, and the refused fourth take must leave the mask as it is.
TEST(PsWriterFilterIndexTest, IndexesUpToTheMaximumGoLowestFirstAndComeBackWhenFreed) {
    auto writer = writerWithLimit(3);
    EXPECT_EQ(take(writer.get()), 0);
    EXPECT_EQ(take(writer.get()), 1);
    EXPECT_EQ(take(writer.get()), 2);
    EXPECT_EQ(take(writer.get()), PRES_PS_WRITER_FILTER_INDEX_NONE);  // the one at the limit
    EXPECT_EQ(writer->filterIndexMask, 0x7u);

    // Freeing index 1 clears bit 1 only: 0x7 becomes 0x5. The next take must fill that gap instead
    // of going on past 2, as the limit of 3 leaves no other index.
    PRESPsService_freeWriterFilterIndex(writer.get(), 1);
    EXPECT_EQ(writer->filterIndexMask, 0x5u);
    EXPECT_EQ(take(writer.get()), 1);
    EXPECT_EQ(take(writer.get()), PRES_PS_WRITER_FILTER_INDEX_NONE);

    // A free with a value that is no index must leave the mask alone. The range has to be checked
    // before the shift, since shifting a 32-bit value by 32 or by a negative count is undefined in
    // C++.
    for (const int32_t ignored : {PRES_PS_WRITER_FILTER_INDEX_NONE, 32, -1}) {
        PRESPsService_freeWriterFilterIndex(writer.get(), ignored);
        EXPECT_EQ(writer->filterIndexMask, 0x7u) << ignored;
    }

    // A limit of 0 turns writer-side filtering off altogether: the first take is already refused
    // and no bit is set.
    auto none = writerWithLimit(0);
    EXPECT_EQ(take(none.get()), PRES_PS_WRITER_FILTER_INDEX_NONE);
    EXPECT_EQ(none->filterIndexMask, 0u);

    // A limit beyond the mask's width stops at 32 indexes.
    auto wide = writerWithLimit(40);
    // The mask has one bit per index, so indexes 0 to 31 fill it to 0xffffffff. The next take is
    // refused by the mask's width, although the limit of 40 would still allow it.
    for (int32_t i = 0; i < PRES_PS_WRITER_FILTER_INDEX_COUNT; ++i) {
        ASSERT_EQ(take(wide.get()), i);
    }
    EXPECT_EQ(take(wide.get()), PRES_PS_WRITER_FILTER_INDEX_NONE);
    EXPECT_EQ(wide->filterIndexMask, 0xffffffffu);
}

// A history of a few samples behind a driver made by hand: what a refilter does to them.
struct RefilterHistory {
    WriterHistoryPlugin plugin = {};  // first: the plug-in's address is the history's
    std::vector<WriterHistorySample> samples;
    size_t next = 0;
    int32_t iterations = 0;
    std::vector<int32_t> sessions;
};

// The plug-in callbacks get only the plug-in's address, so this cast is their way back to the
// samples and counters. It holds only as long as the plug-in stays the first member of
// RefilterHistory.
RefilterHistory *historyOf(WriterHistoryPlugin *plugin) {
    return reinterpret_cast<RefilterHistory *>(plugin);
}

// Gives a writer a third filter index under each refilter setting, then looks at how often the
// history was iterated and at each sample's pending mask. A set bit in that mask means that the
// sample has not been evaluated for the index.
TEST(PsWriterFilterIndexTest, TheRefilterSettingDecidesWhatTheHistoryDoesForANewIndex) {
    struct Case {
        const char *what;
        int32_t refilterKind;
        int32_t iterations;
        uint32_t pendingAfter;  // from all bits set
    };
    // The new index is 2, so evaluating a sample clears bit 2: 0xffffffff becomes 0xfffffffb. The
    // other two settings both leave the mask full, and the iteration count is what tells them
    // apart: marking the samples takes one pass, on demand takes none.
    const Case cases[] = {
        {"every sample evaluated with the reader's filter", PRES_WRITER_HISTORY_DRIVER_REFILTER_ALL, 1,
         0xfffffffbu},
        {"every sample marked unevaluated", PRES_WRITER_HISTORY_DRIVER_REFILTER_NONE, 1, 0xffffffffu},
        {"nothing now", PRES_WRITER_HISTORY_DRIVER_REFILTER_ON_DEMAND, 0, 0xffffffffu},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RefilterHistory history;
        // These lambdas capture nothing, because the plug-in holds plain function pointers.
        // Whatever they record has to go through the plug-in pointer.
        history.plugin.beginSampleIteration = [](WriterHistoryPlugin *plugin, WriterHistoryPluginHistory *,
                                                 int32_t session, const REDASequenceNumber *) -> int32_t {
            // Each iteration starts again at the first sample, so a second pass would see them all
            // and raise the count as well.
            historyOf(plugin)->next = 0;
            ++historyOf(plugin)->iterations;
            historyOf(plugin)->sessions.push_back(session);
            return WRITERHISTORY_RETCODE_OK;
        };
        history.plugin.nextSample = [](WriterHistoryPlugin *plugin, WriterHistorySample **sample,
                                       WriterHistoryPluginHistory *, int32_t) -> int32_t {
            // The end of the samples is reported by a null sample together with the OK code, not
            // by an error code. A caller has to test the sample pointer as well as the return
            // value.
            RefilterHistory *h = historyOf(plugin);
            *sample = h->next < h->samples.size() ? &h->samples[h->next++] : nullptr;
            return WRITERHISTORY_RETCODE_OK;
        };
        history.plugin.endSampleIteration = [](WriterHistoryPlugin *, WriterHistoryPluginHistory *,
                                               int32_t) -> int32_t { return WRITERHISTORY_RETCODE_OK; };
        history.samples.assign(2, WriterHistorySample{});
        for (WriterHistorySample &sample : history.samples) {
            sample.kind = WRITERHISTORY_SAMPLE_KIND_WRITE;
            // The accessor returns a reference, so it serves to write the mask here and to read it
            // below. Starting with every bit set makes a bit cleared for the wrong index visible
            // too.
            PRESWriterHistoryDriver_pendingMask(&sample) = 0xffffffffu;
        }
        PRESTypePlugin typePlugin = {};
        typePlugin.tag = PRES_TYPEPLUGIN_TAG_DEFAULT;
        auto driver = std::make_unique<PRESWriterHistoryDriver>();
        // The driver keeps raw pointers to the plug-in and the type plug-in, and the writer keeps
        // one to the driver. All of them live until the end of this pass of the loop.
        driver->plugin = &history.plugin;
        driver->typePlugin = &typePlugin;

        auto writer = writerWithLimit(4);
        // Indexes 0 and 1 are already in use, so the allocation has to hand out 2, still below the
        // limit of 4.
        writer->filterIndexMask = 0x3;
        writer->history.refilterKind = c.refilterKind;
        writer->historyDriver = driver.get();
        PRESContentFilterPolicy policy = {};
        // The compiled filter has no evaluation function, only the flag that says it filters. The
        // case that evaluates every sample must cope with that and still clear the pending bit.
        policy.doFilter = 1;
        PRESPsServiceRemoteReaderRW reader = {};
        reader.contentFilterPolicy = &policy;
        int32_t index = -1;
        ASSERT_TRUE(PRESPsService_allocateWriterFilterIndex(writer.get(), &reader, &index));
        EXPECT_EQ(index, 2);
        EXPECT_EQ(history.iterations, c.iterations);
        // Exactly one iteration, in session 0. In the on-demand case no iteration begins, so there
        // is no session to compare.
        if (c.iterations > 0) {
            EXPECT_EQ(history.sessions, std::vector<int32_t>{0});
        }
        for (WriterHistorySample &sample : history.samples) {
            EXPECT_EQ(PRESWriterHistoryDriver_pendingMask(&sample), c.pendingAfter);
        }
    }
}

// Starts from a pair for which every condition holds and lets each case alter it through a
// callback. A refusal can then be put down to that case's change alone.
TEST(PsWriterFilterIndexTest, APairFiltersOnTheWriterSideOnlyWhenEveryConditionHolds) {
    PRESTypePlugin serializedOnly = {};
    serializedOnly.tag = PRES_TYPEPLUGIN_TAG_SERIALIZED_FILTER;
    // An address that belongs to no object. It stands for a flow controller being set, so the
    // decision may compare the pointer with null but must not follow it.
    PRESFlowController *someController = reinterpret_cast<PRESFlowController *>(0x10);
    struct Case {
        const char *what;
        std::function<void(PRESPsServiceWriterRW &, int32_t &, PRESPsServiceRemoteReaderRO &,
                           PRESPsServiceRemoteReaderRW &)>
            change;
        bool filtered;
    };
    const Case cases[] = {
        {"all hold", [](auto &, auto &, auto &, auto &) {}, true},
        {"a multicast reader", [](auto &, auto &, auto &ro, auto &) { ro.multicast.locators.count = 1; },
         false},
        {"a writer with channels",
         [](auto &, int32_t &f, auto &, auto &) { f = PRES_PS_FILTER_MATCH_SOME_CHANNELS; }, false},
        {"a reader without compiled filter",
         [](auto &, auto &, auto &, auto &rw) { rw.contentFilterPolicy = nullptr; }, false},
        {"a compiled flag of 0",
         [](auto &, auto &, auto &, auto &rw) { rw.contentFilterPolicy->doFilter = 0; }, false},
        {"a finite lease",
         [](PRESPsServiceWriterRW &w, auto &, auto &, auto &) {
             w.livelinessLeaseDuration = {30, 0};
         },
         false},
        {"a batching writer", [](PRESPsServiceWriterRW &w, auto &, auto &, auto &) { w.batch.enable = 1; },
         false},
        {"a type filtered only serialized",
         [&](PRESPsServiceWriterRW &w, auto &, auto &, auto &) { w.typePlugin = &serializedOnly; }, false},
        {"a type filtered only serialized, which the writer allows",
         [&](PRESPsServiceWriterRW &w, auto &, auto &, auto &) {
             // The same type as in the case before, now with the writer's permission. Together the
             // two cases show that the flag alone lifts the refusal.
             w.typePlugin = &serializedOnly;
             w.serializedFilterAllowed = 1;
         },
         true},
        {"a flow controller",
         [&](PRESPsServiceWriterRW &w, auto &, auto &, auto &) { w.flowController = someController; }, false},
        {"no index left", [](PRESPsServiceWriterRW &w, auto &, auto &, auto &) { w.filterIndexMask = 0x3; },
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // With a limit of 2, the last case's mask of 0x3 means that both indexes are taken. In the
        // other cases the mask is empty and index 0 is free.
        auto writer = writerWithLimit(2);
        // A finite lease rules writer-side filtering out, and the zeroed record would have a lease
        // of zero. The starting point therefore needs the infinite one set explicitly.
        writer->livelinessLeaseDuration = QAVClockTime_INFINITE;
        PRESContentFilterPolicy policy = {};
        policy.doFilter = 1;
        PRESPsServiceRemoteReaderRO ro = {};
        PRESPsServiceRemoteReaderRW rw = {};
        rw.contentFilterPolicy = &policy;
        int32_t filterResult = PRES_PS_FILTER_MATCH_NO_CHANNELS;
        c.change(*writer, filterResult, ro, rw);
        // Read after the change, because one case sets the mask itself. A refused pair must leave
        // exactly this value, so that no index stays marked as used without a reader to free it.
        const uint32_t maskBefore = writer->filterIndexMask;
        const int32_t index =
            PRESPsService_getWriterFilterIndexForRemoteReader(writer.get(), filterResult, &ro, &rw);
        if (c.filtered) {
            EXPECT_EQ(index, 0);
            EXPECT_EQ(writer->filterIndexMask, maskBefore | 1u);
        } else {
            EXPECT_EQ(index, PRES_PS_WRITER_FILTER_INDEX_NONE);
            EXPECT_EQ(writer->filterIndexMask, maskBefore);
        }
    }
}

// ---- the table of filtered pairs ----

// References of records the table never looks into: it only orders them.
REDAWeakReference readerReference(int32_t index) {
    // All references share an invented manager address and the same last field, so the index alone
    // tells the readers apart.
    return {reinterpret_cast<REDAWeakReferenceManager *>(0x4000), index, 1};
}

// Four writers each get records for the same three readers. The checks go from refusing a
// duplicate, through removing one pair, to removing all of one writer's pairs, and each step
// relies on the records left by the one before.
TEST(PsWriterFilterTableTest, PairsAreRecordedOnceRemovedWithTheirIndexAndRemovedWholePerWriter) {
    PsServiceFixture f;
    ASSERT_NE(f.create(), nullptr);
    LogCapture capture(&QAVLog_g_maskPres);
    // Writer b shares a's group and c has a's object id in another group; with four buckets
    // d's key sums to a's bucket.
    const PRESPsServiceEndpointKey a = {0x108, 0x800002};
    const PRESPsServiceEndpointKey b = {0x108, 0x800102};
    const PRESPsServiceEndpointKey c = {0x208, 0x800002};
    // The sums match: 0x108 + 0x800002 and 0x10c + 0x7ffffe are both 0x80010a. A removal that went
    // by the bucket without comparing the whole key would take d's records along with a's.
    const PRESPsServiceEndpointKey d = {0x10c, 0x7ffffe};
    // The writers take turns, so no writer's records are inserted in one run. The stored index is
    // offset by 10 per writer, which lets a later check see whose record it got: 11 can only be
    // writer b with reader 1.
    for (int32_t i = 0; i < 3; ++i) {
        const REDAWeakReference reader = readerReference(i);
        ASSERT_TRUE(PRESPsService_assertFilteredwrrRecord(f.service, &a, &reader, i, f.worker));
        ASSERT_TRUE(PRESPsService_assertFilteredwrrRecord(f.service, &b, &reader, 10 + i, f.worker));
        ASSERT_TRUE(PRESPsService_assertFilteredwrrRecord(f.service, &c, &reader, 20 + i, f.worker));
        ASSERT_TRUE(PRESPsService_assertFilteredwrrRecord(f.service, &d, &reader, 30 + i, f.worker));
    }
    // A pair recorded again, with its own index or another one.
    const REDAWeakReference first = readerReference(0);
    // The pair is the key and the index is only its data, so a different index does not make a new
    // record. The capture is cleared in each pass, so the first refusal's message cannot satisfy
    // the second check.
    for (const int32_t again : {0, 5}) {
        capture.clear();
        EXPECT_FALSE(PRESPsService_assertFilteredwrrRecord(f.service, &a, &first, again, f.worker));
        EXPECT_TRUE(capture.contains(
            "PRESPsService_assertFilteredwrrRecord:pres filtered writer remote reader already created\n"))
            << capture.text();
    }
    EXPECT_EQ(PsMatch_filteredPairs(f.service, f.worker).size(), 12u);

    // Removing a pair that is not recorded counts as success and reports the NONE value. The
    // caller can tell from the index alone whether there is a bit to give back to the writer.
    int32_t index = -1;
    const REDAWeakReference absent = readerReference(7);
    EXPECT_TRUE(PRESPsService_remoteFilteredwrrRecord(f.service, &a, &absent, &index, f.worker));
    EXPECT_EQ(index, PRES_PS_WRITER_FILTER_INDEX_NONE);
    const REDAWeakReference second = readerReference(1);
    EXPECT_TRUE(PRESPsService_remoteFilteredwrrRecord(f.service, &b, &second, &index, f.worker));
    EXPECT_EQ(index, 11);
    // The index output is optional, and this pair was removed just above. The call must therefore
    // cope with a null pointer and a missing record at once, leaving the count at 11.
    EXPECT_TRUE(PRESPsService_remoteFilteredwrrRecord(f.service, &b, &second, nullptr, f.worker));
    EXPECT_EQ(PsMatch_filteredPairs(f.service, f.worker).size(), 11u);

    // Takes a's three records out of the 11 and leaves 8. Writer b keeps only readers 0 and 2,
    // since its reader 1 went earlier, while c and d keep all three.
    EXPECT_TRUE(PRESPsService_remoteAllFilteredwrrRecord(f.service, &a, f.worker));
    const std::vector<PsMatchFilteredPair> expected = {
        {0x108, 0x800102, 0, 10}, {0x108, 0x800102, 2, 12}, {0x10c, 0x7ffffe, 0, 30},
        {0x10c, 0x7ffffe, 1, 31}, {0x10c, 0x7ffffe, 2, 32}, {0x208, 0x800002, 0, 20},
        {0x208, 0x800002, 1, 21}, {0x208, 0x800002, 2, 22},
    };
    EXPECT_EQ(PsMatch_filteredPairs(f.service, f.worker), expected);
    // A writer without records.
    EXPECT_TRUE(PRESPsService_remoteAllFilteredwrrRecord(f.service, &a, f.worker));
    EXPECT_EQ(PsMatch_filteredPairs(f.service, f.worker).size(), 8u);
}

// ---- filter types going away, and a reader's own filter changing ----

struct EngineCall {
    bool reliableService;
    uint32_t writerObjectId;
    MIGGuid reader;
    size_t filtersFinalized;  // before the engine was told
};
// The engine and the filter type call back through plain functions, so what they saw is kept in
// globals. SetUp clears them, because tests of one process share them.
std::vector<EngineCall> g_engineCalls;
std::vector<void *> g_finalizedFilters;

// Each engine gets its own function, and the flag it records shows which of the two was told. The
// number of filters finalized so far is stored with the call, which lets the test check the order
// of the two steps afterwards.
bool PsWriterFilter_invalidateReliable(COMMENDWriterService *, uint32_t writer, const MIGGuid *reader,
                                       REDAWorker *) {
    g_engineCalls.push_back({true, writer, *reader, g_finalizedFilters.size()});
    return true;
}
bool PsWriterFilter_invalidateBestEffort(COMMENDWriterService *, uint32_t writer, const MIGGuid *reader,
                                         REDAWorker *) {
    g_engineCalls.push_back({false, writer, *reader, g_finalizedFilters.size()});
    return true;
}
void PsWriterFilter_finalizeFilter(void *, void *, void *handle) {
    // In these tests the handle is the reader's object id turned into a pointer. Recording it
    // shows whose filter was finalized; it must never be dereferenced.
    g_finalizedFilters.push_back(handle);
}

// The listener has to stay the first member, since the callback receives its address and casts it
// back to the spy. The rest are parallel lists: entry i of each belongs to the same announcement.
struct ChangeSpy {
    PRESLocalEndpointConfigListener listener;
    std::vector<MIGGuid> guids;
    std::vector<std::string> expressions;
    std::vector<std::string> topicNames;
    std::vector<std::string> partitions;
    std::vector<std::vector<std::string>> propertyNames;
};

// Copies what it needs into strings during the call, so the later checks do not depend on how long
// the property lives. A null pointer is recorded as "(none)", which keeps it apart from a string
// that is present but empty.
int ChangeSpy_onChanged(PRESLocalEndpointConfigListener *listener, const MIGGuid *guid, const void *property,
                        REDAWorker *) {
    auto *spy = reinterpret_cast<ChangeSpy *>(listener);
    const auto *p = static_cast<const PRESPsReaderProperty *>(property);
    spy->guids.push_back(*guid);
    spy->expressions.emplace_back(
        p->contentFilter.filterExpression != nullptr ? p->contentFilter.filterExpression : "(none)");
    spy->topicNames.emplace_back(p->topicName != nullptr ? p->topicName : "(none)");
    spy->partitions.emplace_back(
        p->partition.buffer != nullptr ? std::string(p->partition.buffer, p->partition.length) : "(none)");
    std::vector<std::string> names;
    for (int32_t i = 0; i < p->propertyList.length; ++i) {
        names.emplace_back(p->propertyList.entries[i].name);
    }
    spy->propertyNames.push_back(names);
    return 0;
}

class PsWriterFilterServiceTest : public PsEndpointTest {
protected:
    void SetUp() override {
        PsEndpointTest::SetUp();
        // A fatal failure in the base class only returns from its own SetUp. Without this check
        // the set-up would go on with a service or topic that may not exist.
        ASSERT_FALSE(HasFatalFailure());
        g_engineCalls.clear();
        g_finalizedFilters.clear();
        ASSERT_TRUE(PRESTopic_enable(topic, nullptr, worker()));
    }

    // Only the reliability differs from the defaults. It decides which writer engine, reliable or
    // best effort, is told about the writer's remote readers.
    PRESLocalEndpoint *writer(PRESGroup *group, int32_t reliability) {
        PRESPsWriterProperty property = PRES_PS_WRITER_PROPERTY_DEFAULT;
        property.reliability.kind = reliability;
        return create(group, PRES_ENTITY_KIND_WRITER_WITH_KEY, &property);
    }
    PRESPsServiceEndpointKey keyOf(PRESLocalEndpoint *endpoint) {
        // Writers and readers have records of different types, fetched by different helpers, so
        // the kind is taken from the object id first. The key then pairs the group's object id
        // with the endpoint's, as the table of filtered pairs expects.
        const bool isWriter =
            PRESPsService_getEndpointKind(endpoint->guid.objectId) == PRES_ENDPOINT_KIND_WRITER;
        const PRESGroup &group = isWriter ? writerRecord(endpoint)->handleStorage.group->head
                                          : readerRecord(endpoint)->handleStorage.group->head;
        return {group.guid.objectId, endpoint->guid.objectId};
    }

    // The filter expression of a reader kept among the service's own remote readers ("" when
    // it has none, "<missing>" when it is not kept there).
    std::string remoteReaderFilterExpression(const MIGGuid &guid) {
        REDACursor *cursor = PRESPsService_startCursor(
            &service()->remoteReaderTable, 1, PRES_PS_SERVICE_REMOTE_READER_TABLE, false, "test", worker());
        if (cursor == nullptr) {
            return "<missing>";
        }
        const PRESPsServiceRemoteEndpointKey key = PRESPsServiceRemoteEndpointKey_fromGuid(guid);
        std::string expression = "<missing>";
        if (REDACursor_gotoKeyEqual(cursor, nullptr, &key)) {
            // The text is copied into the string while the area is still held, because the pointer
            // belongs to the record. The area is then given back before the cursor is finished,
            // and a reader that was not found skips this part but still reaches the finish.
            const auto *rw =
                static_cast<const PRESPsServiceRemoteReaderRW *>(REDACursor_modifyReadWriteArea(cursor));
            if (rw != nullptr) {
                expression =
                    rw->contentFilter.filterExpression != nullptr ? rw->contentFilter.filterExpression : "";
                REDACursor_finishReadWriteArea(cursor);
            }
        }
        REDACursor_finish(cursor);
        return expression;
    }

    // A remote reader record as discovery leaves it, its compiled filter of the given type
    // (none: no filter); the filter's handle is the reader's object id.
    REDAWeakReference remoteReader(uint32_t objectId, bool reliable, const REDAWeakReference *filterType) {
        const PRESPsServiceRemoteEndpointKey key = {0x0A000001, 0x2, 0x3, objectId};
        PRESPsServiceRemoteReaderRO ro = {};
        ro.reliable = reliable ? 1 : 0;
        return PsMatch_writeRemoteRecord(
            service(), service()->remoteReaderTable, key, &ro,
            [&](void *area) {
                auto *rw = static_cast<PRESPsServiceRemoteReaderRW *>(area);
                if (filterType == nullptr) {
                    return;
                }
                // The buffer has to come from the service's own pool, because releasing the
                // reader's filter gives it back there. It is reset before use, since a pool
                // buffer's earlier contents cannot be relied on.
                rw->contentFilterPolicy = static_cast<PRESContentFilterPolicy *>(
                    REDAFastBufferPool_getBuffer(service()->readerContentFilterPolicyPool));
                *rw->contentFilterPolicy = PRESContentFilterPolicy{};
                rw->contentFilterPolicy->handle = reinterpret_cast<void *>((uintptr_t)objectId);
                rw->contentFilterPolicy->finalize = PsWriterFilter_finalizeFilter;
                rw->contentFilterPolicy->filterClassWR = *filterType;
                rw->contentFilterPolicy->doFilter = 1;
            },
            worker());
    }
    bool remoteReaderFiltered(const REDAWeakReference &reference) {
        REDACursor *cursor = PRESPsService_startCursor(
            &service()->remoteReaderTable, 1, PRES_PS_SERVICE_REMOTE_READER_TABLE, false, "test", worker());
        PRESPsServiceRemoteReaderRW rw = {};
        EXPECT_TRUE(REDACursor_gotoWeakReference(cursor, nullptr, &reference));
        // Copies the whole area into a local, so the cursor can be finished before the answer is
        // worked out. Only whether the policy pointer is null is looked at; the buffer behind it
        // is not touched.
        EXPECT_TRUE(REDACursor_copyReadWriteArea(cursor, nullptr, &rw, (int32_t)sizeof(rw), 0, 0));
        REDACursor_finish(cursor);
        return rw.contentFilterPolicy != nullptr;
    }
    // The modify event posted for the reader, taken out of the passive generator.
    bool takeModifyEvent(const REDAWeakReference &readerWR, uint32_t objectId) {
        auto *generator = reinterpret_cast<QAVEventPassiveGenerator *>(service()->facade->eventGenerator);
        // The event is found by its listener and by the bytes of the reader's reference, so an
        // event for another reader does not match. Not finding one is a normal answer, which the
        // test of a disabled reader relies on.
        QAVEventGeneratorEvent *event = QAVEventGenerator_findEvent(
            &generator->pendingList, &service()->eventListeners.modifyLocalEndpointInMatchingTable, &readerWR,
            (int32_t)sizeof(readerWR));
        if (event == nullptr) {
            return false;
        }
        PRESPsServiceLocalEndpointEventStorage storage;
        // The event carries its data as raw storage, so it is copied into a proper structure
        // before a field is read.
        memcpy(&storage, event->storage, sizeof(storage));
        EXPECT_EQ(storage.objectId, objectId);
        EXPECT_EQ(event->time.sec, 0);
        // Handing the event back ends its life here. A second call then finds an event only if
        // another change posted one.
        QAVEventGenerator_returnEvent(generator->eventPool, event);
        return true;
    }

    PRESContentFilterPolicy compiledPolicy() {
        // Builds a policy whose bytes are easy to recognize, with a signature running from 0xA0 to
        // 0xAF. The handle is just a non-null address; comparing it and the signature shows that
        // the whole structure was copied.
        PRESContentFilterPolicy policy = {};
        policy.handle = &text;
        policy.doFilter = 1;
        for (int i = 0; i < 16; ++i) {
            policy.signature[i] = (unsigned char)(0xA0 + i);
        }
        return policy;
    }

    std::string text;
    // The service's endpoint configuration listener, for the tests that set it: a member, so that
    // it outlives the tear-down, which destroys the endpoints and tells the listener.
    ChangeSpy spy = {};
};

// Two readers with the going type have writers filtering for them, a third has none, and one
// reader uses a type that stays. This covers the release of a filter with and without recorded
// pairs.
TEST_F(PsWriterFilterServiceTest, AGoingFilterTypeTakesTheReadersFiltersAndTheWritersIndexesForThem) {
    PRESGroup *publisher = writerGroup();
    PRESLocalEndpoint *w1 = writer(publisher, PRES_RELIABILITY_RELIABLE);
    PRESLocalEndpoint *w2 = writer(publisher, PRES_RELIABILITY_BEST_EFFORT);
    PRESLocalEndpoint *w3 = writer(publisher, PRES_RELIABILITY_RELIABLE);
    ASSERT_TRUE(w1 != nullptr && w2 != nullptr && w3 != nullptr);

    // The manager address is invented. Filter types are only compared by their references here, so
    // nothing behind it is needed.
    auto *manager = reinterpret_cast<REDAWeakReferenceManager *>(0x3000);
    const REDAWeakReference going = {manager, 1, 1};
    const REDAWeakReference staying = {manager, 2, 1};
    const REDAWeakReference r1 = remoteReader(0x107, true, &going);
    const REDAWeakReference r2 = remoteReader(0x207, false, &going);
    const REDAWeakReference r3 = remoteReader(0x307, true, &staying);
    const REDAWeakReference r4 = remoteReader(0x407, true, &going);  // no writer filters for it

    // w1 filters for r1 (index 0) and r3 (1), w3 for r1 too (0), w2 for r2 (2).
    const struct {
        PRESLocalEndpoint *writer;
        REDAWeakReference reader;
        int32_t index;
    } pairs[] = {{w1, r1, 0}, {w1, r3, 1}, {w3, r1, 0}, {w2, r2, 2}};
    for (const auto &pair : pairs) {
        const PRESPsServiceEndpointKey key = keyOf(pair.writer);
        ASSERT_TRUE(
            PRESPsService_assertFilteredwrrRecord(service(), &key, &pair.reader, pair.index, worker()));
        // The pairs are recorded directly, without matching, so the bits must be set by hand to
        // agree with them. This gives w1 0x3, w3 0x1 and w2 0x4.
        writerRecord(pair.writer)->filterIndexMask |= 1u << pair.index;
    }

    COMMENDWriterService reliable = {};
    COMMENDWriterService bestEffort = {};
    reliable.invalidateRemoteFilterPolicy = PsWriterFilter_invalidateReliable;
    bestEffort.invalidateRemoteFilterPolicy = PsWriterFilter_invalidateBestEffort;
    COMMENDWriterService *realReliable = service()->srWriterService;
    COMMENDWriterService *realBestEffort = service()->beWriterService;
    service()->srWriterService = &reliable;
    service()->beWriterService = &bestEffort;
    EXPECT_TRUE(table()->finalizeFilteredRemoteReader(table(), &going, worker()));
    service()->srWriterService = realReliable;
    service()->beWriterService = realBestEffort;

    EXPECT_FALSE(remoteReaderFiltered(r1));
    EXPECT_FALSE(remoteReaderFiltered(r2));
    EXPECT_TRUE(remoteReaderFiltered(r3));
    EXPECT_FALSE(remoteReaderFiltered(r4));
    // The order in which the readers are visited is not part of the contract, so the handles are
    // sorted. The one for 0x407 shows that a filter is finalized even when no writer filtered for
    // its reader.
    std::sort(g_finalizedFilters.begin(), g_finalizedFilters.end());
    EXPECT_EQ(g_finalizedFilters, (std::vector<void *>{(void *)0x107, (void *)0x207, (void *)0x407}));

    // Both writers of r1 gave its index back.
    EXPECT_EQ(writerRecord(w1)->filterIndexMask, 0x2u);
    // The two writers number their readers separately, so r1 had index 0 in both. In w1 only bit 0
    // goes, 0x3 becoming 0x2, because bit 1 still belongs to r3.
    EXPECT_EQ(writerRecord(w3)->filterIndexMask, 0u);
    EXPECT_EQ(writerRecord(w2)->filterIndexMask, 0u);
    const PRESPsServiceEndpointKey k1 = keyOf(w1);
    EXPECT_EQ(PsMatch_filteredPairs(service(), worker()),
              (std::vector<PsMatchFilteredPair>{{k1.groupObjectId, k1.objectId, r3.index, 1}}));

    const MIGGuid g1 = {{0x0A000001, 0x2, 0x3}, 0x107};
    const MIGGuid g2 = {{0x0A000001, 0x2, 0x3}, 0x207};
    // One call per removed pair: r1 with w1, r1 with w3, and r2 with w2. The reader without pairs
    // has its filter released without any engine being told.
    ASSERT_EQ(g_engineCalls.size(), 3u);
    std::vector<std::tuple<bool, uint32_t, uint32_t>> calls;
    for (const EngineCall &call : g_engineCalls) {
        calls.emplace_back(call.reliableService, call.writerObjectId, call.reader.objectId);
        EXPECT_TRUE(PsMatch_sameGuid(call.reader, call.reader.objectId == 0x107 ? g1 : g2));
        // The engine lets go of a reader's filter before the filter is finalized and its buffer
        // goes back to the pool.
        EXPECT_EQ(call.filtersFinalized, 0u);
    }
    std::sort(calls.begin(), calls.end());
    std::vector<std::tuple<bool, uint32_t, uint32_t>> expected = {{false, w2->guid.objectId, 0x207},
                                                                  {true, w1->guid.objectId, 0x107},
                                                                  {true, w3->guid.objectId, 0x107}};
    // Sorted as well, because the writers' object ids come from the service and their order is not
    // assumed.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(calls, expected);

    // A type no reader uses leaves everything.
    const REDAWeakReference unused = {manager, 9, 1};
    EXPECT_TRUE(table()->finalizeFilteredRemoteReader(table(), &unused, worker()));
    EXPECT_TRUE(remoteReaderFiltered(r3));
    EXPECT_EQ(PsMatch_filteredPairs(service(), worker()).size(), 1u);
}

TEST_F(PsWriterFilterServiceTest, AnEnabledReaderKeepsItsNewFilterAndIsReMatchedAnnouncedAndAssertedAgain) {
    PRESGroup *subscriber = readerGroup("P1", 0);
    ASSERT_TRUE(table()->enableGroup(table(), nullptr, subscriber, worker()));
    PRESPsReaderProperty property = PRES_PS_READER_PROPERTY_DEFAULT;
    property.readerFlags = PRES_ENDPOINT_FLAG_MATCHED;
    // Makes the service keep this local reader among its own remote readers too. That second copy
    // has to follow a filter change, which is checked through remoteReaderFilterExpression.
    property.assertedAsRemote = 1;
    // The first property holds a credential and must not reach the listener, while the second one
    // must. The spy's property names are later expected to be "app.tag" alone.
    std::vector<PRESProperty> entries = {
        {const_cast<char *>("dds.data_reader.state.odbc.password"), const_cast<char *>("secret"), 0},
        {const_cast<char *>("app.tag"), const_cast<char *>("1"), 0}};
    property.propertyList = {(int32_t)entries.size(), (int32_t)entries.size(), entries.data(), 0, 0, nullptr};
    PRESLocalEndpoint *reader = create(subscriber, PRES_ENTITY_KIND_READER_WITH_KEY, &property);
    ASSERT_NE(reader, nullptr);
    ASSERT_TRUE(table()->enableLocalEndpoint(table(), nullptr, reader, worker()));
    PRESPsServiceReaderRW *record = readerRecord(reader);
    ASSERT_NE(record->collator, nullptr);
    // Set after the reader is enabled, so the single announcement expected below can only come
    // from the filter change.
    spy.listener.onEndpointChanged = ChangeSpy_onChanged;
    ASSERT_TRUE(table()->setLocalEndpointConfigListener(table(), &spy.listener, worker()));

    const PRESContentFilterPolicy policy = compiledPolicy();
    const PRESContentFilterProperty filter = PsMatch_filterProperty(text, "x > %0", {"7"});
    ASSERT_TRUE(table()->notifyOfContentFilterPolicyChange(table(), reader, 1, &policy, &filter, worker()));

    ASSERT_NE(record->contentFilterPolicy, nullptr);
    EXPECT_EQ(memcmp(record->contentFilterPolicy, &policy, sizeof(policy)), 0);
    // The collator points to the reader's own policy buffer and has no copy of its own. A change
    // therefore has to raise the generation too, since results cached under the old filter cannot
    // be told apart by the pointer.
    EXPECT_EQ(record->collator->contentFilter, record->contentFilterPolicy);
    EXPECT_EQ(record->collator->contentFilterGeneration, 2) << "set once: cached filter results went stale";
    ASSERT_NE(record->contentFilter.filterExpression, nullptr);
    EXPECT_STREQ(record->contentFilter.filterExpression, "x > %0");
    EXPECT_EQ(record->contentFilter.parameterCount, 1);
    EXPECT_STREQ(record->contentFilter.parameters, "7");
    // The text must be in the reader's own memory, so the caller may reuse or drop its buffer
    // after the call.
    EXPECT_NE(record->contentFilter.buffer, filter.buffer);

    EXPECT_TRUE(takeModifyEvent(record->handleStorage.recordWR, reader->guid.objectId));
    ASSERT_EQ(spy.guids.size(), 1u);
    EXPECT_TRUE(PsMatch_sameGuid(spy.guids[0], reader->guid));
    EXPECT_EQ(spy.expressions[0], "x > %0");
    EXPECT_EQ(spy.topicNames[0], "Topic");
    EXPECT_EQ(spy.partitions[0], "P1");
    EXPECT_EQ(spy.propertyNames[0], std::vector<std::string>{"app.tag"});
    // Asserted again among the service's own remote readers, with its new filter.
    EXPECT_EQ(remoteReaderFilterExpression(reader->guid), "x > %0");

    // A second change reuses the reader's buffers.
    const PRESContentFilterPolicy *buffer = record->contentFilterPolicy;
    const PRESContentFilterProperty other = PsMatch_filterProperty(text, "y < 3", {});
    ASSERT_TRUE(table()->notifyOfContentFilterPolicyChange(table(), reader, 1, &policy, &other, worker()));
    // The policy is overwritten in place, which keeps the collator's pointer valid. A new event
    // and a second announcement still follow, although the compiled policy itself is the same and
    // only the text differs.
    EXPECT_EQ(record->contentFilterPolicy, buffer);
    EXPECT_STREQ(record->contentFilter.filterExpression, "y < 3");
    EXPECT_TRUE(takeModifyEvent(record->handleStorage.recordWR, reader->guid.objectId));
    EXPECT_EQ(spy.expressions.size(), 2u);
}

TEST_F(PsWriterFilterServiceTest, ADisabledReaderStoresTheFilterSilentlyAndADestroyedOneIsLeftAlone) {
    PRESGroup *subscriber = readerGroup();
    PRESPsReaderProperty property = PRES_PS_READER_PROPERTY_DEFAULT;
    PRESLocalEndpoint *reader = create(subscriber, PRES_ENTITY_KIND_READER_WITH_KEY, &property);
    ASSERT_NE(reader, nullptr);
    PRESPsServiceReaderRW *record = readerRecord(reader);
    spy.listener.onEndpointChanged = ChangeSpy_onChanged;
    ASSERT_TRUE(table()->setLocalEndpointConfigListener(table(), &spy.listener, worker()));
    const PRESContentFilterPolicy policy = compiledPolicy();

    // Being destroyed: nothing changes.
    const PRESContentFilterProperty filter = PsMatch_filterProperty(text, "x > 1", {});
    // The state is set by hand to reach the early return, which still reports success. It is set
    // back afterwards so that the next steps and the tear-down see an ordinary reader.
    record->handleStorage.head.state = PRES_ENTITY_STATE_BEING_DESTROYED;
    EXPECT_TRUE(table()->notifyOfContentFilterPolicyChange(table(), reader, 1, &policy, &filter, worker()));
    EXPECT_EQ(record->contentFilterPolicy, nullptr);
    EXPECT_EQ(record->contentFilter.buffer, nullptr);
    record->handleStorage.head.state = PRES_ENTITY_STATE_CREATED;

    // Disabled: stored, not announced.
    EXPECT_TRUE(table()->notifyOfContentFilterPolicyChange(table(), reader, 1, &policy, &filter, worker()));
    ASSERT_NE(record->contentFilterPolicy, nullptr);
    EXPECT_STREQ(record->contentFilter.filterExpression, "x > 1");
    EXPECT_FALSE(takeModifyEvent(record->handleStorage.recordWR, reader->guid.objectId));
    EXPECT_TRUE(spy.guids.empty());

    // A property larger than the service's maximum is left out, with a warning; the filter is
    // still taken.
    LogCapture capture(&QAVLog_g_maskPres);
    // The nines alone are as long as the maximum, so with "x > " in front the expression is sure
    // to exceed it.
    const PRESContentFilterProperty large = PsMatch_filterProperty(
        text, "x > " + std::string((size_t)f.property.contentfilterPropertyMaxLength, '9'), {});
    PRESContentFilterPolicy changed = policy;
    // One signature byte goes from 0xA0 to 0x11. This shows that the new compiled policy was taken
    // while the stored text stays "x > 1", so after such a call the two no longer describe the
    // same filter.
    changed.signature[0] = 0x11;
    EXPECT_TRUE(table()->notifyOfContentFilterPolicyChange(table(), reader, 1, &changed, &large, worker()));
    EXPECT_EQ(record->contentFilterPolicy->signature[0], 0x11);
    EXPECT_STREQ(record->contentFilter.filterExpression, "x > 1");
    EXPECT_TRUE(
        capture.contains("PRESPsService_notifyOfContentFilterPolicyChange:!copy sequence for content "
                         "filtered property data. Inconsistent contentfilter_property_max_length\n"))
        << capture.text();
}

// ---- evaluating the filters for one sample ----

// A compiled filter that passes a sample when its handle is non-zero, whether the sample is a
// user sample or a serialized one.
bool PsWriterFilter_evaluate(void *, void *, void *handle, const void *) {
    return handle != nullptr;
}

TEST_F(PsWriterFilterServiceTest, OneSampleIsEvaluatedForEachFilteredReaderOfTheWriterByItsIndex) {
    PRESGroup *publisher = writerGroup();
    PRESLocalEndpoint *w1 = writer(publisher, PRES_RELIABILITY_RELIABLE);
    PRESLocalEndpoint *w2 = writer(publisher, PRES_RELIABILITY_RELIABLE);
    ASSERT_TRUE(w1 != nullptr && w2 != nullptr);
    // Like remoteReader, but with functions that can be evaluated. The handle carries the verdict:
    // any non-null address passes, and the record's own address serves for that. Both functions
    // are set, so either kind of sample can be filtered.
    const auto filtered = [&](uint32_t objectId, bool passes) {
        const PRESPsServiceRemoteEndpointKey key = {0x0A000001, 0x2, 0x3, objectId};
        const PRESPsServiceRemoteReaderRO ro = {};
        return PsMatch_writeRemoteRecord(
            service(), service()->remoteReaderTable, key, &ro,
            [&](void *area) {
                auto *rw = static_cast<PRESPsServiceRemoteReaderRW *>(area);
                rw->contentFilterPolicy = static_cast<PRESContentFilterPolicy *>(
                    REDAFastBufferPool_getBuffer(service()->readerContentFilterPolicyPool));
                *rw->contentFilterPolicy = PRESContentFilterPolicy{};
                rw->contentFilterPolicy->handle = passes ? rw : nullptr;
                rw->contentFilterPolicy->evaluate = PsWriterFilter_evaluate;
                rw->contentFilterPolicy->evaluateOnSerialized = PsWriterFilter_evaluate;
                rw->contentFilterPolicy->doFilter = 1;
            },
            worker());
    };
    const REDAWeakReference passing = filtered(0x107, true);
    const REDAWeakReference failing = filtered(0x207, false);
    const REDAWeakReference beyondTheMask = filtered(0x307, false);
    const REDAWeakReference gone = filtered(0x407, false);
    const REDAWeakReference otherWritersReader = filtered(0x507, false);
    const PRESPsServiceEndpointKey k1 = keyOf(w1);
    const PRESPsServiceEndpointKey k2 = keyOf(w2);
    const struct {
        PRESPsServiceEndpointKey writer;
        REDAWeakReference reader;
        int32_t index;
    } pairs[] = {{k1, passing, 0},
                 {k1, failing, 3},
                 {k1, beyondTheMask, 33},
                 {k1, gone, 5},
                 {k2, otherWritersReader, 7}};
    for (const auto &pair : pairs) {
        ASSERT_TRUE(PRESPsService_assertFilteredwrrRecord(service(), &pair.writer, &pair.reader, pair.index,
                                                          worker()));
    }
    {
        REDACursor *cursor = PRESPsService_startCursor(
            &service()->remoteReaderTable, 1, PRES_PS_SERVICE_REMOTE_READER_TABLE, true, "test", worker());
        ASSERT_NE(cursor, nullptr);
        // These checks are non-fatal on purpose, so the cursor is finished whatever they find. The
        // pair was recorded before its reader's record is removed here, which leaves the table
        // with a reference that no longer leads anywhere.
        EXPECT_TRUE(REDACursor_gotoWeakReference(cursor, nullptr, &gone));
        EXPECT_TRUE(REDACursor_removeRecord(cursor, nullptr, nullptr));
        REDACursor_finish(cursor);
    }

    for (const bool serialized : {false, true}) {
        SCOPED_TRACE(serialized ? "serialized" : "user sample");
        // The cursors are handed to the stack and not finished one by one, and a fresh stack is
        // made for each pass. The pairs are read through one cursor and each pair's reader is
        // looked up through the other.
        PRESPsServiceCursorStack cursors;
        REDACursor *remoteReaders = cursors.push(PRESPsService_startCursor(
            &service()->remoteReaderTable, 0, PRES_PS_SERVICE_REMOTE_READER_TABLE, false, "test", worker()));
        REDACursor *pairsCursor = cursors.push(PRESPsService_startCursor(
            &service()->filteredWriterRemoteReaderTable, 0,
            PRES_PS_SERVICE_FILTERED_WRITER_REMOTE_READER_TABLE, false, "test", worker()));
        ASSERT_TRUE(remoteReaders != nullptr && pairsCursor != nullptr);
        // Both words start with garbage, so the call must overwrite them and not merely add bits.
        // The first receives the indexes whose filter rejected the sample, the second those whose
        // reader could not be reached.
        uint32_t result[2] = {0xdead, 0xbeef};
        const int sample = 0;
        ASSERT_TRUE(
            PRESPsService_filterRemoteReaders(pairsCursor, &k1, remoteReaders, serialized, &sample, result));
        // Index 3 failed; 33 is beyond the bitmaps and never evaluated; the gone reader is marked
        // unreachable only; the other writer's reader is not this writer's business.
        EXPECT_EQ(result[0], 1u << 3);
        // The result is 0x8 for the rejected and 0x20 for the unreachable readers. Index 0 passed
        // and sets no bit in either word, and index 7 belongs to the other writer, so a stray bit
        // 7 would show that the pairs were not limited to k1.
        EXPECT_EQ(result[1], 1u << 5);
    }
}

}  // namespace
}  // namespace prestest

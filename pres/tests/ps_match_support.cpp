/*
 * Gives the tests input for the matching code and reads its results back as plain values. One
 * helper packs a filter property into a string the caller owns; two others open a cursor on a
 * service table, one to write a record and one to walk the records. Both report a null cursor as a
 * test failure and return an empty result, and otherwise finish the cursor before returning.
 */
#include "pres/tests/ps_match_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <tuple>

#include "platform/reda/cursor.h"
#include "pres/service/ps_service_internal.h"

namespace prestest {

bool PsMatch_sameGuid(const MIGGuid &a, const MIGGuid &b) {
    return MIGGuid_compare(&a, &b) == 0;
}

PRESContentFilterProperty PsMatch_filterProperty(std::string &text, const std::string &expression,
                                                 const std::vector<std::string> &parameters,
                                                 const std::string &className) {
    text.clear();
    const std::string names[4] = {"Filtered", "Topic", className, expression};
    // Offsets, not pointers, are kept while packing, because an append may move the string's
    // storage.
    size_t offsets[4];
    for (size_t i = 0; i < 4; ++i) {
        offsets[i] = text.size();
        text += names[i];
        text.push_back('\0');
    }
    const size_t first = text.size();
    for (const std::string &parameter : parameters) {
        text += parameter;
        text.push_back('\0');
    }
    if (parameters.empty()) {
        text.push_back('\0');
    }
    PRESContentFilterProperty property = {};
    // For class DDSSQL, expression "x > 1" and no parameters the length is 9 + 6 + 7 + 6 + 1 = 29
    // and the maximum 30.
    property.length = (int32_t)text.size();
    text.push_back('\0');
    property.maximumLength = (int32_t)text.size();
    // Pointers are taken after the last append. The caller must keep text alive and unchanged for
    // as long as it uses the property.
    property.buffer = text.data();
    property.contentFilteredTopicName = text.data() + offsets[0];
    property.relatedTopicName = text.data() + offsets[1];
    property.filterClassName = text.data() + offsets[2];
    property.filterExpression = text.data() + offsets[3];
    property.parameters = text.data() + first;
    property.parameterCount = (int32_t)parameters.size();
    return property;
}

REDAWeakReference PsMatch_writeRemoteRecord(PRESPsService *service, const PRESPsServiceTable &table,
                                            const PRESPsServiceRemoteEndpointKey &key, const void *ro,
                                            const std::function<void(void *rw)> &fill, REDAWorker *worker) {
    REDAWeakReference reference = REDA_WEAK_REFERENCE_INVALID;
    REDACursor *cursor = PRESPsService_startCursor(&table, 1, "remote", true, "Test", worker);
    EXPECT_NE(cursor, nullptr);
    if (cursor == nullptr) {
        return reference;
    }
    int existed = 0;
    void *rw = REDACursor_assertAndModifyReadWriteArea(cursor, nullptr, &existed, &reference, &key, ro,
                                                       service->remoteEndpointExclusiveArea);
    EXPECT_NE(rw, nullptr);
    if (rw != nullptr) {
        if (fill) {
            fill(rw);
        }
        // The area is finished only if it was obtained; the cursor is finished in both cases.
        REDACursor_finishReadWriteArea(cursor);
    }
    REDACursor_finish(cursor);
    return reference;
}

std::vector<PsMatchFilteredPair> PsMatch_filteredPairs(PRESPsService *service, REDAWorker *worker) {
    std::vector<PsMatchFilteredPair> pairs;
    REDACursor *cursor = PRESPsService_startCursor(&service->filteredWriterRemoteReaderTable, 1,
                                                   PRES_PS_SERVICE_FILTERED_WRITER_REMOTE_READER_TABLE, false,
                                                   "filteredPairs", worker);
    EXPECT_NE(cursor, nullptr);
    if (cursor == nullptr) {
        return pairs;
    }
    while (REDACursor_gotoNext(cursor)) {
        const auto *key = static_cast<const PRESPsServiceFilteredWriterKey *>(REDACursor_getKey(cursor));
        const auto *ro =
            static_cast<const PRESPsServiceFilteredWriterRO *>(REDACursor_getReadOnlyArea(cursor));
        pairs.push_back(
            {key->writerGroupObjectId, key->writerObjectId, key->remoteReaderWR.index, ro->filterIndex});
    }
    REDACursor_finish(cursor);
    // Sorting frees the tests from the order in which the cursor visits records. The filter index
    // takes no part in it.
    std::sort(pairs.begin(), pairs.end(), [](const PsMatchFilteredPair &a, const PsMatchFilteredPair &b) {
        return std::tie(a.group, a.writer, a.readerIndex) < std::tie(b.group, b.writer, b.readerIndex);
    });
    return pairs;
}

}  // namespace prestest

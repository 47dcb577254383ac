// Matches a remote writer's channels against a reader's content filter through the
// publish-subscribe service, as matching does for every pair: the channels' expressions (with no
// parameters) intersected with the reader's expression and parameters, one flag per channel. On
// a service made once per process whose longest channel expression lies above the intersection
// test's own maximum, so that both refusals come up.
//
// Input (read with FuzzedDataProvider): the channel count (mostly up to a few past the service's
// maximum, sometimes anything), each channel's expression text (its length as held), the two
// filter class names, then the reader's expression and parameters packed as discovery hands them
// over, or raw octets with the texts anywhere in them.
//
// What must hold, or the target aborts: the result is one of the five the service defines; with
// some channels matching, the match state holds exactly one flag of 0 or 1 per channel and at
// least one is 1; the match state's buffer goes back to the service's pool.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/pres_support.h"
#include "pres/participant/content_filtered_topic.h"
#include "pres/service/ps_match.h"
#include "pres/service/ps_service.h"
#include "pres/service/ps_service_internal.h"
#include "writer_history/pres_common/pres_sequence.h"

namespace {

constexpr int32_t SERVICE_ID = 1;
constexpr int32_t CHANNEL_MAX = 6;

[[noreturn]] void fail(const char *what) {
    fprintf(stderr, "fuzz_pres_channel_filters: %s\n", what);
    abort();
}

PRESPsService *service() {
    static PRESPsService *made = [] {
        PRESPsServiceProperty property = FuzzPres_serviceProperty();
        property.channelSeqMaxLength = CHANNEL_MAX;
        property.channelFilterExpressionMaxLength = 1100;  // above the intersection test's 1023
        return FuzzPres_enabledService(SERVICE_ID, property);
    }();
    return made;
}

const char *const CLASSES[] = {"QAVSQLFILTER", "DDSSQL", "", "F"};

// The reader's property: packed names, expression and parameters with the lengths discovery
// gives, or raw octets with the texts pointing anywhere in them. storage owns the octets.
PRESContentFilterProperty readerFilter(FuzzedDataProvider &in, std::vector<char> &storage) {
    PRESContentFilterProperty out{};
    if (in.ConsumeBool()) {
        std::vector<std::string> fields = {"CFT", "Square", CLASSES[in.ConsumeIntegralInRange<int>(0, 3)],
                                           in.ConsumeRandomLengthString(200)};
        const int32_t count = in.ConsumeIntegralInRange<int32_t>(0, 6);
        size_t offsets[5] = {};
        for (size_t i = 0; i < 4; ++i) {
            offsets[i] = storage.size();
            storage.insert(storage.end(), fields[i].c_str(), fields[i].c_str() + fields[i].size() + 1);
        }
        offsets[4] = storage.size();
        for (int32_t i = 0; i < count; ++i) {
            const std::string parameter = in.ConsumeRandomLengthString(30);
            storage.insert(storage.end(), parameter.c_str(), parameter.c_str() + parameter.size() + 1);
        }
        if (count == 0) {
            storage.push_back('\0');
        }
        storage.shrink_to_fit();  // a read past the property's octets is caught
        out.maximumLength = (int32_t)storage.size();
        out.length = in.ConsumeBool() ? out.maximumLength : in.ConsumeIntegralInRange<int32_t>(-1, 400);
        out.parameterCount = in.ConsumeBool() ? count : in.ConsumeIntegralInRange<int32_t>(-2, 10);
        char *b = storage.data();
        out.buffer = b;
        out.contentFilteredTopicName = b + offsets[0];
        out.relatedTopicName = b + offsets[1];
        out.filterClassName = b + offsets[2];
        out.filterExpression = b + offsets[3];
        out.parameters = b + offsets[4];
        return out;
    }
    storage = in.ConsumeBytes<char>(in.ConsumeIntegralInRange<size_t>(1, 300));
    if (storage.empty()) {
        storage.push_back('\0');
    }
    storage.shrink_to_fit();
    const size_t size = storage.size();
    char *b = storage.data();
    auto somewhere = [&]() -> char * {
        return in.ConsumeIntegralInRange<int>(0, 7) == 0 ? nullptr
                                                         : b + in.ConsumeIntegralInRange<size_t>(0, size - 1);
    };
    out.maximumLength = (int32_t)size;
    out.length = in.ConsumeIntegralInRange<int32_t>(-1, (int32_t)size + 1);
    out.buffer = b;
    out.contentFilteredTopicName = somewhere();
    out.relatedTopicName = somewhere();
    out.filterClassName = somewhere();
    out.filterExpression = somewhere();
    out.parameters = somewhere();
    out.parameterCount = in.ConsumeIntegralInRange<int32_t>(-1, 8);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    PRESPsService *s = service();
    FuzzedDataProvider in(data, size);
    const int32_t channels = in.ConsumeBool() ? in.ConsumeIntegralInRange<int32_t>(0, CHANNEL_MAX + 2)
                                              : in.ConsumeIntegral<int32_t>();
    // Each expression in a block of exactly its octets; the entries are as many as discovery
    // would have made, the count as the network gave it.
    const int32_t made = channels < 0 ? 0 : (channels > CHANNEL_MAX + 2 ? CHANNEL_MAX + 2 : channels);
    std::vector<std::vector<char>> expressions((size_t)made);
    std::vector<PRESLocatorFilter> entries((size_t)made);
    for (int32_t i = 0; i < made; ++i) {
        const std::string text = in.ConsumeRandomLengthString(in.ConsumeBool() ? 80 : 1200);
        expressions[i].assign(text.begin(), text.end());
        expressions[i].shrink_to_fit();
        entries[i].expression.maximum = (int32_t)text.size();
        entries[i].expression.length = (int32_t)text.size();
        entries[i].expression.buffer = expressions[i].empty() ? nullptr : expressions[i].data();
    }
    char filterName[PRES_LOCATOR_FILTER_NAME_MAX_LENGTH] = {};
    strncpy(filterName, CLASSES[in.ConsumeIntegralInRange<int>(0, 3)], sizeof(filterName) - 1);
    PRESLocatorFilterQosProperty writerChannels{};
    writerChannels.maximum = made;
    writerChannels.length = channels;
    writerChannels.entries = entries.empty() ? nullptr : entries.data();
    writerChannels.filterName = filterName;

    std::vector<char> storage;
    const bool filtered = in.ConsumeIntegralInRange<int>(0, 7) != 0;
    PRESContentFilterProperty reader = filtered ? readerFilter(in, storage) : PRESContentFilterProperty{};
    PRESSequenceOctet matchState{};
    const int32_t result =
        PRESPsService_hasMatchingFilter(s, &writerChannels, filtered ? &reader : nullptr, &matchState);
    if (result < PRES_PS_FILTER_NO_MATCH || result > PRES_PS_FILTER_MATCH_DIFFERENT_CLASSES) {
        fail("no such result");
    }
    if (result == PRES_PS_FILTER_MATCH_SOME_CHANNELS) {
        if (matchState.length != channels || matchState.buffer == nullptr) {
            fail("match state length is not the channel count");
        }
        bool any = false;
        for (int32_t i = 0; i < channels; ++i) {
            uint32_t flag = 0;
            memcpy(&flag, matchState.buffer + (size_t)i * PRES_PS_SERVICE_CHANNEL_MATCH_STATE_SIZE,
                   sizeof(flag));
            if (flag > 1) {
                fail("a flag that is neither 0 nor 1");
            }
            any = any || flag == 1;
        }
        if (!any) {
            fail("some channels match, yet no flag is set");
        }
    }
    if (matchState.buffer != nullptr &&
        !PRESSequenceOctet_finalizeToPool(&matchState, s->locatorFilterMatchStatusPool)) {
        fail("the match state's buffer did not go back");
    }
    return 0;
}

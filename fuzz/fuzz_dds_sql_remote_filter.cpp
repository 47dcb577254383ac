// A remote reader's content filter as discovery hands it to a writer: the content filter property
// (names, class, expression and parameters packed in one buffer, with an announced length, maximum
// and count that need not agree with it) made into a filter policy by the presentation participant,
// which compiles it through the registered "DDSSQL" class and the C API's adapters against
// ShapeType; a policy that compiles then judges a serialized sample made of the rest of the input
// and is finalized.
//
// Input: FuzzedDataProvider; texts from the front, numbers from the back. The buffer and the
// sample are heap blocks of exactly their size, so any read past them is caught.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dds_c/entity/content_filter_impl.h"
#include "dds_c/sql/sql_filter.h"
#include "dds_c/tests/support/sql_filter_types.h"
#include "fuzz/pres_support.h"
#include "pres/participant/content_filtered_topic.h"
#include "wire/cdr/stream.h"

namespace {

DDS_SqlFilterEnvironment environment = DDS_SQLFILTER_ENVIRONMENT_TEMPLATE;
DDS_ContentFilterRecord sqlClass = {
    {DDS_SqlFilter_compile, DDS_SqlFilter_evaluate, DDS_SqlFilter_finalize, &environment},
    DDS_SqlFilter_evaluate_serializedI,
    DDS_SqlFilter_get_program_wordI};

FuzzPresParticipant *participant() {
    static FuzzPresParticipant *p = [] {
        FuzzPresParticipant *made = FuzzPres_participant();
        if (!DDS_ContentFilter_register_presentation_typeI(made->participant, nullptr, "DDSSQL", &sqlClass,
                                                           made->worker)) {
            abort();
        }
        return made;
    }();
    return p;
}

// The property packed as discovery packs it (the four names, the parameters, a final NUL, room
// after), with its length, maximum and count as announced.
PRESContentFilterProperty property(FuzzedDataProvider &in, std::vector<char> &packed) {
    static const char *const CLASSES[] = {"DDSSQL", "DDSSTRINGMATCH", ""};
    const std::string fields[4] = {in.ConsumeRandomLengthString(16), "Square",
                                   CLASSES[in.ConsumeIntegralInRange<int>(0, 2)],
                                   in.ConsumeRandomLengthString(200)};
    const int32_t count = in.ConsumeIntegralInRange<int32_t>(0, 6);
    size_t offsets[5] = {};
    std::string text;
    for (int i = 0; i < 4; ++i) {
        offsets[i] = text.size();
        text.append(fields[i]).push_back('\0');
    }
    offsets[4] = text.size();
    for (int32_t i = 0; i < count; ++i) {
        text.append(in.ConsumeRandomLengthString(24)).push_back('\0');
    }
    if (count == 0) {
        text.push_back('\0');
    }
    const auto used = static_cast<int32_t>(text.size());
    text.resize(text.size() + in.ConsumeIntegralInRange<size_t>(0, 16), '\0');
    packed.assign(text.begin(), text.end());
    PRESContentFilterProperty p = {};
    p.maximumLength = static_cast<int32_t>(packed.size());
    p.length = in.ConsumeBool() ? used : in.ConsumeIntegralInRange<int32_t>(-1, p.maximumLength + 1);
    p.parameterCount = in.ConsumeBool() ? count : in.ConsumeIntegralInRange<int32_t>(-1, 101);
    char *b = packed.data();
    p.buffer = b;
    p.contentFilteredTopicName = b + offsets[0];
    p.relatedTopicName = b + offsets[1];
    p.filterClassName = b + offsets[2];
    p.filterExpression = b + offsets[3];
    p.parameters = b + offsets[4];
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzPresParticipant *p = participant();
    FuzzedDataProvider in(data, size);
    std::vector<char> packed;
    const PRESContentFilterProperty announced = property(in, packed);
    const uint8_t byteOrder = in.ConsumeBool() ? QAVCdr_LITTLE_ENDIAN : QAVCdr_BIG_ENDIAN;
    PRESContentFilterPolicy policy = {};
    int32_t failReason = 0;
    int owner = 0;
    if (!PRESParticipant_createContentFilteredTopicPolicy(
            p->participant, &failReason, &owner, &announced, &policy, nullptr,
            const_cast<DDS_TypeCode *>(SqlFilterTest_shapeType()), p->worker) ||
        !policy.doFilter) {
        return 0;
    }
    if (getenv("FUZZ_CFT_SHOW") != nullptr) {
        fprintf(stderr, "compiled: %s\n", announced.filterExpression);
    }
    std::vector<char> sample = in.ConsumeRemainingBytes<char>();
    sample.shrink_to_fit();
    QAVCdrStream stream{};
    QAVCdrStream_setBuffer(&stream, sample.data(), static_cast<int32_t>(sample.size()));
    QAVCdrStream_setByteOrder(&stream, byteOrder);
    (void)policy.evaluateOnSerialized(policy.owner, policy.filterData, policy.handle, &stream);
    policy.finalize(policy.owner, policy.filterData, policy.handle);
    return 0;
}

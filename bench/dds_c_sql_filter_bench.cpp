// The SQL filter on the shapes' samples: evaluations per second of the rectangle filter
// "x > %0 and x < %1 and y > %2 and y < %3" on serialized ShapeType samples (each decoded into the
// program's buffer, then the program run), beside a hand-written predicate that reads the same
// octets in place. Half the samples fall inside the rectangle. Also the compile time of long
// expressions, n terms ORed ("x = 0 OR x = 2 OR ..."): it should grow about linearly with n.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dds_c/sql/sql_filter.h"
#include "dds_c/tests/support/sql_filter_types.h"
#include "wire/cdr/stream.h"

namespace {

constexpr int SAMPLE_COUNT = 256;

// Little-endian ShapeType samples: color "BLUE" (4-octet length, 5 octets, padding), x, y, size.
std::vector<std::vector<char>> makeSamples() {
    std::vector<std::vector<char>> samples;
    for (int i = 0; i < SAMPLE_COUNT; ++i) {
        std::vector<char> octets(24, 0);
        const int32_t values[] = {5, 0, 0, (i % 2 == 0) ? 50 + i % 40 : 150 + i, 60 + i % 100, 30};
        memcpy(octets.data(), &values[0], 4);
        memcpy(octets.data() + 4, "BLUE", 5);
        memcpy(octets.data() + 12, &values[3], 12);
        samples.push_back(octets);
    }
    return samples;
}

// What an application would write by hand: skip the string, read x and y.
bool insideRectangle(const char *octets, int32_t length) {
    if (length < 4) {
        return false;
    }
    uint32_t colorLength;
    memcpy(&colorLength, octets, 4);
    const int64_t xAt = (4 + static_cast<int64_t>(colorLength) + 3) & ~int64_t{3};
    if (xAt + 8 > length) {
        return false;
    }
    int32_t x, y;
    memcpy(&x, octets + xAt, 4);
    memcpy(&y, octets + xAt + 4, 4);
    return x > 10 && x < 100 && y > 20 && y < 200;
}

void BM_SqlFilterRectangle(benchmark::State &state) {
    const std::vector<std::vector<char>> samples = makeSamples();
    DDS_SqlFilterEnvironment environment = DDS_SQLFILTER_ENVIRONMENT_TEMPLATE;
    const char *parameterTexts[] = {"10", "100", "20", "200"};
    DDS_StringSeq parameters = DDS_SEQUENCE_INITIALIZER;
    DDS_StringSeq_loan_contiguous(&parameters, const_cast<char **>(parameterTexts), 4, 4);
    void *program = nullptr;
    if (DDS_SqlFilter_compile(&environment, &program, "x > %0 and x < %1 and y > %2 and y < %3", &parameters,
                              SqlFilterTest_shapeType(), nullptr, nullptr) != DDS_RETCODE_OK) {
        state.SkipWithError("compile failed");
        return;
    }
    int64_t passed = 0;
    size_t i = 0;
    for (auto _ : state) {
        const std::vector<char> &sample = samples[i++ % SAMPLE_COUNT];
        QAVCdrStream stream{};
        QAVCdrStream_setBuffer(&stream, const_cast<char *>(sample.data()),
                               static_cast<int32_t>(sample.size()));
        QAVCdrStream_setByteOrder(&stream, QAVCdr_LITTLE_ENDIAN);
        passed += DDS_SqlFilter_evaluate_serializedI(&environment, program, &stream) ? 1 : 0;
    }
    state.counters["passed"] =
        benchmark::Counter(static_cast<double>(passed) / static_cast<double>(state.iterations()));
    state.SetItemsProcessed(state.iterations());
    DDS_SqlFilter_finalize(&environment, program);
    DDS_StringSeq_unloan(&parameters);
}
BENCHMARK(BM_SqlFilterRectangle);

void BM_HandWrittenRectangle(benchmark::State &state) {
    const std::vector<std::vector<char>> samples = makeSamples();
    int64_t passed = 0;
    size_t i = 0;
    for (auto _ : state) {
        const std::vector<char> &sample = samples[i++ % SAMPLE_COUNT];
        passed += insideRectangle(sample.data(), static_cast<int32_t>(sample.size())) ? 1 : 0;
        benchmark::DoNotOptimize(passed);
    }
    state.counters["passed"] =
        benchmark::Counter(static_cast<double>(passed) / static_cast<double>(state.iterations()));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HandWrittenRectangle);

void BM_SqlFilterCompileOredTerms(benchmark::State &state) {
    std::string expression;
    for (int64_t i = 0; i < state.range(0); ++i) {
        expression += (i == 0 ? "x = " : " OR x = ") + std::to_string(2 * i);
    }
    DDS_SqlFilterEnvironment environment = DDS_SQLFILTER_ENVIRONMENT_TEMPLATE;
    for (auto _ : state) {
        void *program = nullptr;
        if (DDS_SqlFilter_compile(&environment, &program, expression.c_str(), nullptr,
                                  SqlFilterTest_shapeType(), nullptr, nullptr) != DDS_RETCODE_OK) {
            state.SkipWithError("compile failed");
            return;
        }
        DDS_SqlFilter_finalize(&environment, program);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SqlFilterCompileOredTerms)->Arg(4000)->Arg(16000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

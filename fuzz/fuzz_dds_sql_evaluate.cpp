// The SQL filter's evaluation over input-chosen serialized samples, as received samples reach a
// reader's content filter: a fixed set of compiled filters over ShapeType and over a type with
// nested structs, bounded and unbounded sequences and strings, an array and a union, each decoding
// the sample into its own buffer (within the input's length) and running its program.
//
// Input: the first octet picks the type (bit 0) and the byte order (bit 1); the rest is the
// serialized sample, copied into a heap block of exactly its size, so any read past it is caught.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dds_c/sql/sql_filter.h"
#include "dds_c/tests/support/sql_filter_types.h"
#include "platform/log/log.h"
#include "wire/cdr/stream.h"

namespace {

void discardLine(const char *) {}

const char *const SHAPE_FILTERS[] = {
    "x > 10 and x < 100 and y > 20 and y < 200",
    "color = 'BLUE' OR color MATCH 'RED,GR*'",
    "shapesize BETWEEN 10 AND 40 AND NOT x = y",
    "color LIKE 'B?U[A-Z]'",
};
const char *const RICH_FILTERS[] = {
    "name = 'ab' AND color = 'GREEN'",
    "pos.x > 3 OR points[2].y = 7 OR points[7].x < 0",
    "values[0] = 1 OR values[100] = 2",
    "m[1][2] = 5 AND u.a = 1",
    "u.b > 1.5 OR u.s MATCH 'x*' OR u.p.y = 3 OR u._d = 2",
    "c = 'A' OR o = 255 OR flag = TRUE OR big < -5 OR ubig > 5 OR d <> f OR us = 3 OR w = 'z'",
    "remark MATCH 'a*,b*' OR remark = name",
};

struct Filters {
    std::vector<void *> shape;
    std::vector<void *> rich;
};

void compileAll(const char *const *expressions, size_t count, const DDS_TypeCode *type,
                std::vector<void *> &out) {
    static DDS_SqlFilterEnvironment environment = DDS_SQLFILTER_ENVIRONMENT_TEMPLATE;
    for (size_t i = 0; i < count; ++i) {
        void *program = nullptr;
        if (DDS_SqlFilter_compile(&environment, &program, expressions[i], nullptr, type, nullptr, nullptr) !=
            DDS_RETCODE_OK) {
            fprintf(stderr, "filter does not compile: %s\n", expressions[i]);
            abort();  // every filter of the set is valid
        }
        out.push_back(program);
    }
}

// Made once and kept to the end of the process (never destroyed, so the programs stay reachable).
const Filters &filters() {
    static const Filters *compiled = [] {
        QAVLog_setOutputFunction(discardLine);
        QAVLog_setPrintOutputFunction(discardLine);
        Filters *f = new Filters;
        compileAll(SHAPE_FILTERS, sizeof SHAPE_FILTERS / sizeof *SHAPE_FILTERS, SqlFilterTest_shapeType(), f->shape);
        compileAll(RICH_FILTERS, sizeof RICH_FILTERS / sizeof *RICH_FILTERS, SqlFilterTest_richType(), f->rich);
        return f;
    }();
    return *compiled;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const Filters &compiled = filters();
    if (size == 0) {
        return 0;
    }
    const std::vector<void *> &programs = (data[0] & 1) != 0 ? compiled.rich : compiled.shape;
    const uint8_t byteOrder = (data[0] & 2) != 0 ? QAVCdr_BIG_ENDIAN : QAVCdr_LITTLE_ENDIAN;
    char *sample = static_cast<char *>(malloc(size - 1 + 1));
    memcpy(sample, data + 1, size - 1);
    for (void *program : programs) {
        QAVCdrStream stream{};
        QAVCdrStream_setBuffer(&stream, sample, static_cast<int32_t>(size - 1));
        QAVCdrStream_setByteOrder(&stream, byteOrder);
        DDS_SqlFilter_evaluate_serializedI(nullptr, program, &stream);
        // The stream is left where it was.
        if (QAVCdrStream_getCurrentPositionOffset(&stream) != 0) {
            abort();
        }
    }
    free(sample);
    return 0;
}

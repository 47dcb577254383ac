// The SQL filter's evaluation over input-chosen serialized samples, as received samples reach a
// reader's content filter: a fixed set of compiled filters over ShapeType and over a type with
// nested structs, bounded and unbounded sequences and strings, an array and a union, each decoding
// the sample into its own buffer (within the input's length) and running its program.
//
// Input: the first octet picks the type (bit 0) and the byte order (bit 1); the rest is the
// serialized sample, copied into a heap block of exactly its size, so any read past it is caught.
//
// With bit 2 of the first octet set, the rest instead drives a generator of expressions over
// ShapeType (comparisons of x, y, shapesize and color with literals and with each other,
// BETWEEN and NOT BETWEEN, AND, OR, NOT and parentheses) and of one sample. Each expression is
// compiled and judged on the sample in memory and serialized in both byte orders; the results
// must equal what a hand-written predicate says, and "NOT (e)" must judge the opposite.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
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
        compileAll(SHAPE_FILTERS, sizeof SHAPE_FILTERS / sizeof *SHAPE_FILTERS, SqlFilterTest_shapeType(),
                   f->shape);
        compileAll(RICH_FILTERS, sizeof RICH_FILTERS / sizeof *RICH_FILTERS, SqlFilterTest_richType(),
                   f->rich);
        return f;
    }();
    return *compiled;
}

// ---- generated expressions against a hand-written predicate ----

// The octets that drive the generator; 0 once they run out.
struct Octets {
    const uint8_t *data;
    size_t size;
    size_t at = 0;
    uint8_t next() { return at < size ? data[at++] : 0; }
};

struct Shape {
    std::string color;
    int32_t x, y, shapesize;
};

const char *const COLORS[] = {"RED", "BLUE", "GREEN", ""};
const char *const INTEGER_MEMBERS[] = {"x", "y", "shapesize"};
const char *const RELATIONS[] = {"=", "<>", "<", "<=", ">", ">="};

int32_t integerMember(const Shape &shape, int index) {
    return index == 0 ? shape.x : index == 1 ? shape.y : shape.shapesize;
}

bool relationHolds(int relation, int64_t left, int64_t right) {
    switch (relation) {
        case 0:
            return left == right;
        case 1:
            return left != right;
        case 2:
            return left < right;
        case 3:
            return left <= right;
        case 4:
            return left > right;
        default:
            return left >= right;
    }
}

// A small signed literal, so that generated values meet each other often.
int32_t smallValue(Octets &in) {
    return static_cast<int8_t>(in.next()) / 8;
}

// One comparison: its text, and (into *holds) what the predicate says of shape.
std::string comparison(Octets &in, const Shape &shape, bool *holds) {
    const uint8_t choice = in.next();
    const int member = choice % 3;
    const std::string name = INTEGER_MEMBERS[member];
    const int32_t value = integerMember(shape, member);
    switch ((choice / 3) % 5) {
        case 0: {  // member against a literal, either way round
            const int relation = in.next() % 6;
            const int32_t literal = smallValue(in);
            if ((choice & 0x80) != 0) {
                *holds = relationHolds(relation, literal, value);
                return std::to_string(literal) + " " + RELATIONS[relation] + " " + name;
            }
            *holds = relationHolds(relation, value, literal);
            return name + " " + RELATIONS[relation] + " " + std::to_string(literal);
        }
        case 1: {  // member against member
            const int other = in.next() % 3;
            const int relation = in.next() % 6;
            *holds = relationHolds(relation, value, integerMember(shape, other));
            return name + " " + RELATIONS[relation] + " " + INTEGER_MEMBERS[other];
        }
        case 2:
        case 3: {  // BETWEEN and NOT BETWEEN, bounds in either order
            const int32_t low = smallValue(in);
            const int32_t high = smallValue(in);
            const bool inside = value >= low && value <= high;
            const bool negated = (choice / 3) % 5 == 3;
            *holds = negated ? !inside : inside;
            return name + (negated ? " NOT BETWEEN " : " BETWEEN ") + std::to_string(low) + " AND " +
                   std::to_string(high);
        }
        default: {  // the color against one of a few texts
            const char *color = COLORS[in.next() % 4];
            const bool equal = (choice & 0x80) == 0;
            *holds = (shape.color == color) == equal;
            return std::string("color ") + (equal ? "= '" : "<> '") + color + "'";
        }
    }
}

std::string expression(Octets &in, const Shape &shape, int depth, bool *holds) {
    const uint8_t choice = in.next();
    if (depth >= 6 || choice % 8 < 3) {
        return comparison(in, shape, holds);
    }
    bool left = false;
    bool right = false;
    switch (choice % 8) {
        case 3:
        case 4: {
            std::string text =
                expression(in, shape, depth + 1, &left) + " AND " + expression(in, shape, depth + 1, &right);
            *holds = left && right;
            return (choice & 0x80) != 0 ? "(" + text + ")" : text;
        }
        case 5:
        case 6: {
            std::string text =
                expression(in, shape, depth + 1, &left) + " OR " + expression(in, shape, depth + 1, &right);
            *holds = left || right;
            return "(" + text + ")";
        }
        default: {
            std::string text = "NOT (" + expression(in, shape, depth + 1, &left) + ")";
            *holds = !left;
            return text;
        }
    }
}

// ShapeType as the filter's in-memory layout holds it.
struct ShapeInMemory {
    const char *color;
    int32_t x, y, shapesize;
};

std::vector<char> serialize(const Shape &shape, uint8_t byteOrder) {
    std::vector<char> octets(256, 0);
    QAVCdrStream stream{};
    QAVCdrStream_setBuffer(&stream, octets.data(), static_cast<int32_t>(octets.size()));
    QAVCdrStream_setByteOrder(&stream, byteOrder);
    if (!QAVCdrStream_serializeString(&stream, shape.color.c_str(), 129) ||
        !QAVCdrStream_serializeLong(&stream, shape.x) || !QAVCdrStream_serializeLong(&stream, shape.y) ||
        !QAVCdrStream_serializeLong(&stream, shape.shapesize)) {
        abort();
    }
    octets.resize(static_cast<size_t>(QAVCdrStream_getCurrentPositionOffset(&stream)));
    return octets;
}

// The program's judgement of shape, the same in memory and serialized in either byte order.
bool judge(void *program, const Shape &shape, const std::string &text) {
    const ShapeInMemory inMemory = {shape.color.c_str(), shape.x, shape.y, shape.shapesize};
    const bool result = DDS_SqlFilter_evaluate(nullptr, program, &inMemory) != 0;
    for (uint8_t byteOrder : {QAVCdr_LITTLE_ENDIAN, QAVCdr_BIG_ENDIAN}) {
        std::vector<char> octets = serialize(shape, byteOrder);
        QAVCdrStream stream{};
        QAVCdrStream_setBuffer(&stream, octets.data(), static_cast<int32_t>(octets.size()));
        QAVCdrStream_setByteOrder(&stream, byteOrder);
        if ((DDS_SqlFilter_evaluate_serializedI(nullptr, program, &stream) != 0) != result) {
            fprintf(stderr, "serialized and in-memory judgements differ: %s\n", text.c_str());
            abort();
        }
    }
    return result;
}

void checkGenerated(const uint8_t *data, size_t size) {
    static DDS_SqlFilterEnvironment environment = DDS_SQLFILTER_ENVIRONMENT_TEMPLATE;
    Octets in{data, size};
    Shape shape;
    shape.color = COLORS[in.next() % 4];
    shape.x = smallValue(in);
    shape.y = smallValue(in);
    shape.shapesize = smallValue(in);
    bool holds = false;
    const std::string text = expression(in, shape, 0, &holds);
    for (const bool negated : {false, true}) {
        const std::string compiled = negated ? "NOT (" + text + ")" : text;
        void *program = nullptr;
        if (DDS_SqlFilter_compile(&environment, &program, compiled.c_str(), nullptr,
                                  SqlFilterTest_shapeType(), nullptr, nullptr) != DDS_RETCODE_OK) {
            fprintf(stderr, "generated filter does not compile: %s\n", compiled.c_str());
            abort();
        }
        const bool result = judge(program, shape, compiled);
        DDS_SqlFilter_finalize(&environment, program);
        if (result != (negated ? !holds : holds)) {
            fprintf(stderr, "filter says %d, predicate %d: %s on {%s, %d, %d, %d}\n", result,
                    negated ? !holds : holds, compiled.c_str(), shape.color.c_str(), shape.x, shape.y,
                    shape.shapesize);
            abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const Filters &compiled = filters();
    if (size == 0) {
        return 0;
    }
    if ((data[0] & 4) != 0) {
        checkGenerated(data + 1, size - 1);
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

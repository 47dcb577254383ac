// The SQL filter's compiler over input-chosen expressions and parameters, as a remote reader's
// content filter brings them: the scanner, the parser, member-path lookup, the type checks and
// code generation, against ShapeType and against a type with nested structs, sequences, arrays
// and a union. A program that compiles is run on two fixed serialized
// samples, and finalized.
//
// Input: the first octet picks the type; the rest is split at '\n' into the expression and up to
// eight parameters, each copied into a heap block of exactly its length plus the NUL.

#include <cstdint>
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

// ShapeType {"BLUE", 10, 20, 30}, little-endian; then a Rich sample, big-endian, cut short.
const unsigned char SHAPE_SAMPLE[] = {5,  0, 0, 0, 'B', 'L', 'U', 'E', 0,  0, 0, 0,
                                      10, 0, 0, 0, 20,  0,   0,   0,   30, 0, 0, 0};
const unsigned char RICH_SAMPLE[] = {0, 0, 0, 3, 'a', 'b', 0, 0, 0, 0, 0, 2, 0, 0,
                                     0, 7, 0, 0, 0,   9,   0, 0, 0, 2, 0, 0, 0, 1};

void runOn(void *program, const unsigned char *octets, size_t size, uint8_t byteOrder) {
    std::vector<char> copy(octets, octets + size);
    QAVCdrStream stream{};
    QAVCdrStream_setBuffer(&stream, copy.data(), static_cast<int32_t>(copy.size()));
    QAVCdrStream_setByteOrder(&stream, byteOrder);
    DDS_SqlFilter_evaluate_serializedI(nullptr, program, &stream);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool ready = [] {
        QAVLog_setOutputFunction(discardLine);
        QAVLog_setPrintOutputFunction(discardLine);
        return true;
    }();
    (void)ready;
    if (size == 0) {
        return 0;
    }
    const DDS_TypeCode *type = (data[0] & 1) != 0 ? SqlFilterTest_richType() : SqlFilterTest_shapeType();
    std::vector<std::string> pieces(1);
    for (size_t i = 1; i < size; ++i) {
        if (data[i] == '\n' && pieces.size() < 9) {
            pieces.emplace_back();
        } else {
            pieces.back().push_back(static_cast<char>(data[i]));
        }
    }
    // Each text in a block of its own size, so a read past its NUL is caught.
    std::vector<char *> texts;
    for (const std::string &piece : pieces) {
        char *text = static_cast<char *>(malloc(piece.size() + 1));
        memcpy(text, piece.c_str(), piece.size() + 1);
        texts.push_back(text);
    }
    // The parameters lent to the sequence, which never owns them.
    DDS_StringSeq parameters = DDS_SEQUENCE_INITIALIZER;
    const DDS_Long count = static_cast<DDS_Long>(texts.size()) - 1;
    if (count > 0) {
        DDS_StringSeq_loan_contiguous(&parameters, &texts[1], count, count);
    }
    DDS_SqlFilterEnvironment environment = DDS_SQLFILTER_ENVIRONMENT_TEMPLATE;
    void *program = nullptr;
    if (DDS_SqlFilter_compile(&environment, &program, texts[0], &parameters, type, nullptr, nullptr) ==
        DDS_RETCODE_OK) {
        if (program == nullptr) {
            abort();
        }
        DDS_SqlFilter_get_program_wordI(nullptr, program);
        runOn(program, SHAPE_SAMPLE, sizeof SHAPE_SAMPLE, QAVCdr_LITTLE_ENDIAN);
        runOn(program, RICH_SAMPLE, sizeof RICH_SAMPLE, QAVCdr_BIG_ENDIAN);
        DDS_SqlFilter_finalize(nullptr, program);
    } else if (program != nullptr) {
        abort();  // a failed compile hands out nothing
    }
    if (count > 0) {
        DDS_StringSeq_unloan(&parameters);
    }
    for (char *text : texts) {
        free(text);
    }
    return 0;
}

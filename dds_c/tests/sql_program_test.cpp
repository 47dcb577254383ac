// A program with a filter sample type of its own: evaluating serialized samples in the program's
// sample buffer, and releasing everything the program owns. These need the filter sample type
// (filter_sample.h), and build as soon as it is part of the library.

#if __has_include("dds_c/sql/filter_sample.h")

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "dds_c/dds_typecode.h"
#include "dds_c/sql/filter_sample.h"
#include "dds_c/tests/sql_program_builder.h"
#include "wire/cdr/stream.h"

namespace {

struct TcDeleter {
    void operator()(DDS_TypeCode *tc) const {
        DDS_ExceptionCode_t ex;
        DDS_TypeCodeFactory_delete_tc(DDS_TypeCodeFactory_get_instance(), tc, &ex);
    }
};
using TcPtr = std::unique_ptr<DDS_TypeCode, TcDeleter>;

// ShapeType {color string<128> key, x, y, shapesize long}.
TcPtr shapeTypeCode() {
    DDS_TypeCodeFactory *factory = DDS_TypeCodeFactory_get_instance();
    DDS_ExceptionCode_t ex = DDS_EXCEPTION_NONE;
    TcPtr string(DDS_TypeCodeFactory_create_string_tc(factory, 128, &ex));
    TcPtr shape(DDS_TypeCodeFactory_create_struct_tc(factory, "ShapeType", nullptr, &ex));
    DDS_TypeCode_add_member(shape.get(), "color", DDS_TypeCodeMember_ID_INVALID, string.get(),
                            DDS_TypeCodeMember_FLAG_KEY, 0, DDS_BOOLEAN_FALSE,
                            DDS_TypeCodeMember_NOT_BITFIELD, &ex);
    for (const char *name : {"x", "y", "shapesize"}) {
        DDS_TypeCode_add_member(shape.get(), name, DDS_TypeCodeMember_ID_INVALID, &DDS_PrimitiveTc_long, 0, 0,
                                DDS_BOOLEAN_FALSE, DDS_TypeCodeMember_NOT_BITFIELD, &ex);
    }
    return shape;
}

// "x > 10 AND color = 'RED'" over ShapeType (color at 0, x at 8), with the filter sample type's
// registry, plug-in and sample buffer attached as the compile attaches them.
DDS_SqlFilterProgram *shapeProgram(const DDS_TypeCode *tc) {
    SqlProgram built = allConditions({{member(DDS_TK_LONG, 8), DDS_SQLFILTER_REL_GT, longImmediate(10)},
                                      {member(DDS_TK_STRING, 0), DDS_SQLFILTER_REL_EQ, poolString("RED")}});
    DDS_SqlFilterProgram *program = built.release();
    program->registry = DDS_SqlTypeSupport_Registry_new();
    DDS_SqlTypeSupport_DynamicType *type =
        DDS_SqlTypeSupport_create_dynamic_type(tc, DDS_SQLFILTER_DEFAULT_ALIGNMENTS, program->registry);
    EXPECT_NE(type, nullptr);
    program->plugin = DDS_SqlTypeSupport_create_dynamic_plugin(type);
    EXPECT_NE(program->plugin, nullptr);
    const uint32_t size = DDS_SqlTypeSupport_DynamicPlugin_get_sample_size(program->plugin);
    program->sample = aligned_alloc(8, (size + 7) / 8 * 8);
    DDS_SqlTypeSupport_initialize_sample(program->plugin, program->sample);
    DDS_SqlTypeSupport_delete_dynamic_type(type);
    return program;
}

struct SerializedShape {
    SerializedShape(const char *color, int32_t x) {
        QAVCdrStream_setBuffer(&stream, buffer, sizeof(buffer));
        QAVCdrStream_setByteOrder(&stream, QAVCdr_LITTLE_ENDIAN);
        QAVCdrStream_serializeString(&stream, color, 129);
        for (int32_t value : {x, 0, 30}) {
            QAVCdrStream_serializeLong(&stream, value);
        }
        QAVCdrStream_resetPosition(&stream);
    }
    char buffer[256] = {};
    QAVCdrStream stream{};
};

TEST(SqlProgram, EvaluatesSerializedSamplesInItsOwnBufferAndLeavesTheStreamAlone) {
    TcPtr tc = shapeTypeCode();
    DDS_SqlFilterProgram *program = shapeProgram(tc.get());
    struct Case {
        const char *color;
        int32_t x;
        bool expected;
    } cases[] = {{"RED", 20, true}, {"RED", 5, false}, {"BLUE", 20, false}, {"RED", 11, true}};
    for (const Case &c : cases) {
        SerializedShape shape(c.color, c.x);
        EXPECT_EQ(DDS_SqlFilter_evaluate_serializedI(nullptr, program, &shape.stream) == DDS_BOOLEAN_TRUE,
                  c.expected)
            << c.color << " " << c.x;
        EXPECT_EQ(QAVCdrStream_getCurrentPositionOffset(&shape.stream), 0);
    }
    DDS_SqlFilter_finalize(nullptr, program);  // the leak checker sees anything left behind
}

TEST(SqlProgram, SerializedEvaluationNeedsTheProgramsPluginAndBuffer) {
    SerializedShape shape("RED", 20);
    SqlProgramBuilder b;
    b.ret(true);
    SqlProgram bare = b.build();
    EXPECT_EQ(DDS_SqlFilter_evaluate_serializedI(nullptr, nullptr, &shape.stream), DDS_BOOLEAN_FALSE);
    EXPECT_EQ(DDS_SqlFilter_evaluate_serializedI(nullptr, bare.get(), &shape.stream), DDS_BOOLEAN_FALSE);
    DDS_SqlFilter_finalize(nullptr, nullptr);
    DDS_SqlFilter_finalize(nullptr, bare.release());
}

}  // namespace

#endif

// Reading, a data type of the example's own: struct { long sensor (the key); long count;
// long millidegrees; }. A type other than the built-in ones needs four things, all here: the
// record and its sequence, its type code (what discovery announces and matches on), the type
// plug-in (the table of functions the middleware calls to make, copy, serialize, deserialize and
// hash samples and keys) and, for the C++ API, the type support with the typed writer and reader.
// The shapes program's ShapeType (app/shape_type/ in the sources) is a larger model: a string key
// hashed with MD5, and samples that own a buffer.
#pragma once

#include "dds_c/dds_basic.h"
#include "dds_c/dds_sequence.h"
#include "dds_cpp/dds_typed_data.h"
#include "wire/cdr/dds_typecode.h"

struct Reading {
    DDS_Long sensor;  // the key: one instance per sensor
    DDS_Long count;
    DDS_Long millidegrees;
};

extern "C" {
DDS_SEQUENCE_DECLARE(ReadingSeq, Reading);
}
DDS_TYPED_SEQUENCE_OPS(ReadingSeqOps, ReadingSeq, Reading);

DDS_TypeCode *Reading_get_typecode();

// A new heap table of the type plug-in, or NULL; freed with ReadingPlugin_delete once registered
// (the participant keeps its own copy).
PRESTypePlugin *ReadingPlugin_new();
void ReadingPlugin_delete(PRESTypePlugin *plugin);

class ReadingDataWriter : public DDSTypedDataWriter<Reading> {
public:
    explicit ReadingDataWriter(DDSDataWriter *untyped_writer) : DDSTypedDataWriter<Reading>(untyped_writer) {}
    static ReadingDataWriter *narrow(DDSDataWriter *writer);
};

class ReadingDataReader : public DDSTypedDataReader<Reading, ReadingSeq, ReadingSeqOps> {
public:
    explicit ReadingDataReader(DDSDataReader *untyped_reader)
        : DDSTypedDataReader<Reading, ReadingSeq, ReadingSeqOps>(untyped_reader) {}
    static ReadingDataReader *narrow(DDSDataReader *reader);
};

class ReadingTypeSupport : public DDSTypeSupportOf<ReadingDataReader, ReadingDataWriter> {
public:
    static const char *get_type_name() { return "Reading"; }
    static DDS_ReturnCode_t register_type(DDSDomainParticipant *participant, const char *type_name);
};

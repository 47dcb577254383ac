// Reading in C++: its sequence, typed writer and reader and type support (reading.cpp), over the
// record and the type plug-in of reading_plugin.h. A type other than the built-in ones needs the
// record and its sequence, its type code (what discovery announces), the type plug-in (the table
// of functions the middleware calls to make, copy, serialize, deserialize and hash samples and
// keys) and, for the C++ API, the type support with the typed writer and reader.
// The shapes program's ShapeType (app/shape_type/ in the sources) is a larger model: a string key
// hashed with MD5, and samples that own a buffer.
#pragma once

#include "dds_c/dds_basic.h"
#include "dds_c/dds_sequence.h"
#include "dds_cpp/dds_typed_data.h"
#include "reading_plugin.h"

extern "C" {
DDS_SEQUENCE_DECLARE(ReadingSeq, Reading);
}
DDS_TYPED_SEQUENCE_OPS(ReadingSeqOps, ReadingSeq, Reading);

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

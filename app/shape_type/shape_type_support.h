#pragma once
// ShapeType's C++ face: the type support that registers it with a participant, and the typed
// writer and reader the application writes and reads shapes through.

#include "app/shape_type/shape_type.h"
#include "dds_cpp/dds_typed_data.h"

DDS_TYPED_SEQUENCE_OPS(ShapeTypeSeqOps, ShapeTypeSeq, ShapeType);

class ShapeTypeDataWriter : public DDSTypedDataWriter<ShapeType> {
public:
    explicit ShapeTypeDataWriter(DDSDataWriter *untyped_writer)
        : DDSTypedDataWriter<ShapeType>(untyped_writer) {}
    // The writer as a ShapeType writer; null (logged) for null or a writer of another type.
    static ShapeTypeDataWriter *narrow(DDSDataWriter *writer);
};

class ShapeTypeDataReader : public DDSTypedDataReader<ShapeType, ShapeTypeSeq, ShapeTypeSeqOps> {
public:
    explicit ShapeTypeDataReader(DDSDataReader *untyped_reader)
        : DDSTypedDataReader<ShapeType, ShapeTypeSeq, ShapeTypeSeqOps>(untyped_reader) {}
    static ShapeTypeDataReader *narrow(DDSDataReader *reader);
};

class ShapeTypeTypeSupport : public DDSTypeSupportOf<ShapeTypeDataReader, ShapeTypeDataWriter> {
public:
    // Registers the type under type_name (the program passes "ShapeType"); registering it again
    // with the same participant succeeds. ERROR for a null participant.
    static DDS_ReturnCode_t register_type(DDSDomainParticipant *participant, const char *type_name);
    static DDS_ReturnCode_t register_typeI(DDS_DomainParticipant *c_participant, const char *type_name);
    static const char *get_type_name() { return "ShapeType"; }
    // A sample with its own colour buffer, or null; freed with delete_data.
    static ShapeType *create_data() { return ShapeType_create_data(); }
    static void delete_data(ShapeType *sample) { ShapeTypePlugin_delete_sample(sample); }
    // The one type support of the process, made on first use and kept for its whole life.
    static ShapeTypeTypeSupport *get_instanceI();
};

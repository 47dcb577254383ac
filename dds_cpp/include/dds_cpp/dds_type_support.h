#pragma once
// The language-binding object of a data type: found through the type's plug-in, it makes the
// typed writers and readers that the application holds.

#include "dds_c/dds_basic.h"

class DDSDataReader;
class DDSDataWriter;
class DDSDomainParticipant;

class DDSTypeSupport {
public:
    virtual DDSDataReader *create_datareaderI(DDSDataReader *untyped_reader) = 0;
    virtual DDS_ReturnCode_t destroy_datareaderI(DDSDataReader *typed_reader) = 0;
    virtual DDSDataWriter *create_datawriterI(DDSDataWriter *untyped_writer) = 0;
    virtual DDS_ReturnCode_t destroy_datawriterI(DDSDataWriter *typed_writer) = 0;
    virtual ~DDSTypeSupport() = default;
};

// What a participant's creation and deletion do with the middleware's own data types: the four
// built-in topic types (always), the four predefined string and octet types (unless the
// participant's "dds.builtin_type.auto_register" says no). Each returns the first failing code.
DDS_ReturnCode_t DDSBuiltinTopicTypes_registerI(DDSDomainParticipant *participant);
DDS_ReturnCode_t DDSBuiltinDataTypes_registerI(DDSDomainParticipant *participant);
DDS_ReturnCode_t DDSBuiltinDataTypes_unregisterI(DDSDomainParticipant *participant);
// Deletes the built-in subscriber's readers, the subscriber and the built-in topics, then
// unregisters the built-in topic types.
DDS_ReturnCode_t DDSBuiltinTopics_cleanupI(DDSDomainParticipant *participant);

// Reading's sequence and its C++ type support: the typed writer and reader and register_type,
// over the type plug-in of reading_plugin.cpp.
#include "reading.h"

#include "dds_c/types/sequence_impl.h"

DDS_SEQUENCE_DEFINE(ReadingSeq, Reading, DDSPlainElement<Reading>);

ReadingDataWriter *ReadingDataWriter::narrow(DDSDataWriter *writer) {
    return narrowI<ReadingDataWriter>(writer, ReadingTypeSupport::get_type_name(),
                                      "ReadingDataWriter::narrow");
}

ReadingDataReader *ReadingDataReader::narrow(DDSDataReader *reader) {
    return narrowI<ReadingDataReader>(reader, ReadingTypeSupport::get_type_name(),
                                      "ReadingDataReader::narrow");
}

DDS_ReturnCode_t ReadingTypeSupport::register_type(DDSDomainParticipant *participant, const char *type_name) {
    // Participants keep the type support's address for as long as they live.
    static ReadingTypeSupport instance;
    DDS_DomainParticipant *c_participant = DDSTypeSupport_c_participantI(participant);
    PRESTypePlugin *plugin = c_participant != nullptr ? ReadingPlugin_new() : nullptr;
    if (plugin == nullptr) {
        return DDS_RETCODE_ERROR;
    }
    const DDS_ReturnCode_t result =
        DDSTypeSupport_register_pluginI(c_participant, type_name, plugin, &instance);
    ReadingPlugin_delete(plugin);
    return result;
}

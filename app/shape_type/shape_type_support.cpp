/*
 * Ties ShapeType to the DDS C++ API: register_type unwraps the participant and register_typeI
 * hands it a temporary plug-in along with the process-wide type support, while the two narrow
 * functions turn untyped writers and readers into ShapeType ones.
 */
#include "app/shape_type/shape_type_support.h"

#include "wire/cdr/type_plugin.h"

ShapeTypeDataWriter *ShapeTypeDataWriter::narrow(DDSDataWriter *writer) {
    // The name handed over is the fixed one from get_type_name(), not whatever type_name the
    // caller registered under.
    return narrowI<ShapeTypeDataWriter>(writer, ShapeTypeTypeSupport::get_type_name(), "TDataWriter::narrow");
}

ShapeTypeDataReader *ShapeTypeDataReader::narrow(DDSDataReader *reader) {
    return narrowI<ShapeTypeDataReader>(reader, ShapeTypeTypeSupport::get_type_name(), "TDataReader::narrow");
}

ShapeTypeTypeSupport *ShapeTypeTypeSupport::get_instanceI() {
    // Participants keep its address in their copies of the plug-in for as long as they live.
    static ShapeTypeTypeSupport instance;
    return &instance;
}

DDS_ReturnCode_t ShapeTypeTypeSupport::register_type(DDSDomainParticipant *participant,
                                                     const char *type_name) {
    return register_typeI(DDSTypeSupport_c_participantI(participant), type_name);
}

DDS_ReturnCode_t ShapeTypeTypeSupport::register_typeI(DDS_DomainParticipant *c_participant,
                                                      const char *type_name) {
    // Tested before the plug-in is made, so this return has nothing to free.
    if (c_participant == nullptr) {
        return DDS_RETCODE_ERROR;
    }
    PRESTypePlugin *plugin = ShapeTypePlugin_new();
    if (plugin == nullptr) {
        return DDS_RETCODE_ERROR;
    }
    const DDS_ReturnCode_t result =
        DDSTypeSupport_register_pluginI(c_participant, type_name, plugin, get_instanceI());
    // Runs whether or not registration succeeded: the participant keeps its own copy, so this one
    // stays ours to free.
    ShapeTypePlugin_delete(plugin);
    return result;
}

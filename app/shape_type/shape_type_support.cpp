#include "app/shape_type/shape_type_support.h"

#include "wire/cdr/type_plugin.h"

ShapeTypeDataWriter *ShapeTypeDataWriter::narrow(DDSDataWriter *writer) {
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
    if (participant == nullptr) {
        return DDS_RETCODE_ERROR;
    }
    PRESTypePlugin *plugin = ShapeTypePlugin_new();
    if (plugin == nullptr) {
        return DDS_RETCODE_ERROR;
    }
    const DDS_ReturnCode_t result =
        DDSTypeSupport_register_pluginI(participant, type_name, plugin, get_instanceI());
    ShapeTypePlugin_delete(plugin);
    return result;
}

// What the SQL filter does with a program's own filter sample type: evaluating a serialized
// sample by decoding it into the program's sample buffer, and releasing a program.
//
// A program's block, its sample buffer and the filter sample type's registry and plug-in are
// made by the compile: the block and the sample buffer with the C heap (malloc or realloc), the
// rest by the filter sample type's own functions, which release them here.
//
// The sample buffer is the program's only writable state: calls of
// DDS_SqlFilter_evaluate_serializedI on one program must not overlap.

#include <cstdlib>

#include "dds_c/sql/sql_filter.h"
#include "wire/cdr/stream.h"

DDS_Boolean DDS_SqlFilter_evaluate_serializedI(void *filter_data, void *program, QAVCdrStream *stream) {
    DDS_SqlFilterProgram *self = static_cast<DDS_SqlFilterProgram *>(program);
    if (self == nullptr || self->plugin == nullptr || self->sample == nullptr || stream == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    // The caller reads the same sample on after the filter: leave its stream where it was.
    char *const position = stream->currentPosition;
    DDS_SqlTypeSupport_deserialize_sample(self->plugin, stream, self->sample);
    stream->currentPosition = position;
    return DDS_SqlFilter_evaluate(filter_data, program, self->sample);
}

void DDS_SqlFilter_finalize(void *filter_data, void *program) {
    (void)filter_data;
    DDS_SqlFilterProgram *self = static_cast<DDS_SqlFilterProgram *>(program);
    if (self == nullptr) {
        return;
    }
    if (self->registry != nullptr) {
        DDS_SqlTypeSupport_Registry_delete(self->registry);
    }
    if (self->plugin != nullptr) {
        if (self->sample != nullptr) {
            DDS_SqlTypeSupport_finalize_sample(self->plugin, self->sample);
        }
        DDS_SqlTypeSupport_delete_dynamic_plugin(self->plugin);
    }
    // Without a plug-in the buffer holds nothing of its own to release first.
    free(self->sample);
    free(self);
}

// DDS_SqlFilter_compile: an expression and its parameters, against a type, into a program.
//
// The steps own what they make until the program takes it: the registry (union label tables)
// and the decoding plug-in and sample buffer move into the program's header; the type tree and
// the generator go once the program is built. A failed compile leaves the caller's old program
// untouched, because the caller keeps filtering with it.
#include <cstdlib>
#include <cstring>

#include "dds_c/sql/sql_filter.h"

namespace {

const char *const METHOD_NAME = "DDS_SqlFilter_compile";

// What one compile has made so far.
struct CompileState {
    DDS_SqlFilterEnvironment environment;
    char *parameterText = nullptr;
    DDS_SqlTypeSupport_Registry *registry = nullptr;
    DDS_SqlTypeSupport_DynamicType *type = nullptr;
    DDS_SqlFilterGenerator *generator = nullptr;
    DDS_SqlFilterProgram *program = nullptr;
    int32_t status = DDS_SQLFILTER_STATUS_OK;
};

// Every alignment left 0 takes its default.
void defaultAlignments(CompileState &state) {
    for (int i = 0; i < DDS_SQLFILTER_ALIGN_COUNT; ++i) {
        if (state.environment.alignments[i] == 0) {
            state.environment.alignments[i] = DDS_SQLFILTER_DEFAULT_ALIGNMENTS[i];
        }
    }
}

// The parameters joined with ':' (the form the parameter scanner reads).
DDS_ReturnCode_t joinParameters(CompileState &state, const DDS_StringSeq *parameters) {
    DDS_StringSeq *sequence = const_cast<DDS_StringSeq *>(parameters);
    const DDS_Long count = parameters == nullptr ? 0 : DDS_StringSeq_get_length(sequence);
    size_t size = static_cast<size_t>(count) + 1;
    for (DDS_Long i = 0; i < count; ++i) {
        const char *parameter = DDS_StringSeq_get(sequence, i);
        if (parameter == nullptr) {
            return DDS_RETCODE_ERROR;
        }
        size += strlen(parameter);
    }
    state.parameterText = static_cast<char *>(malloc(size));
    if (state.parameterText == nullptr) {
        return DDS_RETCODE_OUT_OF_RESOURCES;
    }
    state.parameterText[0] = '\0';
    if (count == 0) {
        return DDS_RETCODE_OK;
    }
    return DDS_StringSeq_to_delimited_string(sequence, state.parameterText,
                                             static_cast<DDS_UnsignedLong>(size), ':') == DDS_RETCODE_OK
               ? DDS_RETCODE_OK
               : DDS_RETCODE_ERROR;
}

// Frees whatever the compile still owns (the program only when it was never handed out).
void releaseState(CompileState &state, bool withProgram) {
    if (state.generator != nullptr) {
        int32_t ignored = 0;
        if (withProgram && state.program == nullptr) {
            DDS_SqlFilterGenerator_delete_all(state.generator, &ignored);
        } else {
            DDS_SqlFilterGenerator_delete(state.generator, &ignored);
        }
        state.generator = nullptr;
    }
    if (withProgram && state.program != nullptr) {
        DDS_SqlFilter_finalize(nullptr, state.program);  // frees the registry it holds
        state.program = nullptr;
        state.registry = nullptr;
    }
    if (state.type != nullptr) {
        DDS_SqlTypeSupport_delete_dynamic_type(state.type);
        state.type = nullptr;
    }
    if (state.registry != nullptr) {
        DDS_SqlTypeSupport_Registry_delete(state.registry);
        state.registry = nullptr;
    }
    free(state.parameterText);
    state.parameterText = nullptr;
}

bool makeSampleType(CompileState &state, const DDS_TypeCode *typeCode) {
    state.registry = DDS_SqlTypeSupport_Registry_new();
    if (state.registry == nullptr) {
        return false;
    }
    state.type =
        DDS_SqlTypeSupport_create_dynamic_type(typeCode, state.environment.alignments, state.registry);
    return state.type != nullptr;
}

// Parameters first (the expression refers to them), then the expression.
bool parse(CompileState &state, const char *expression) {
    if (state.parameterText[0] != '\0' &&
        !DDS_SqlFilterGenerator_parse_parameters(state.generator, state.parameterText)) {
        return false;
    }
    return DDS_SqlFilter_parse_expression(state.generator, expression) == DDS_SQLFILTER_PARSE_ACCEPTED;
}

// The program takes the registry; the generator goes (its status is the build's).
void buildProgram(CompileState &state) {
    state.program = DDS_SqlFilterGenerator_build_program(state.generator);
    int32_t status = DDS_SqlFilterGenerator_get_status(state.generator);
    DDS_SqlFilterGenerator_delete(state.generator, &status);
    state.generator = nullptr;
    if (state.program == nullptr) {
        state.status = status != DDS_SQLFILTER_STATUS_OK ? status : DDS_SQLFILTER_STATUS_NO_MEMORY;
        return;
    }
    state.status = status;
    state.program->registry = state.registry;
    state.registry = nullptr;
    state.program->plugin = nullptr;
    state.program->sample = nullptr;
}

// The decoding plug-in and the program's own sample buffer, for evaluate_serializedI.
DDS_ReturnCode_t attachSampleBuffer(CompileState &state) {
    DDS_SqlFilterProgram *program = state.program;
    program->plugin = DDS_SqlTypeSupport_create_dynamic_plugin(state.type);
    if (program->plugin == nullptr) {
        return DDS_RETCODE_ERROR;
    }
    const uint32_t size = DDS_SqlTypeSupport_DynamicPlugin_get_sample_size(program->plugin);
    // malloc's blocks are aligned for any scalar, the 8 octets the layout needs included.
    program->sample = calloc(1, size == 0 ? 1 : size);
    if (program->sample == nullptr) {
        state.status = DDS_SQLFILTER_STATUS_NO_MEMORY;
        return DDS_RETCODE_OK;
    }
    if (!DDS_SqlTypeSupport_initialize_sample(program->plugin, program->sample)) {
        state.status = DDS_SQLFILTER_STATUS_NO_MEMORY;
    }
    return DDS_RETCODE_OK;
}

}  // namespace

DDS_ReturnCode_t DDS_SqlFilter_compile(void *filter_data, void **new_program, const char *expression,
                                       const DDS_StringSeq *parameters, const DDS_TypeCode *type_code,
                                       const char * /*type_class_name*/, void *old_program) {
    if (new_program != nullptr) {
        *new_program = nullptr;
    }
    if (filter_data == nullptr || new_program == nullptr) {
        DDSLog_sqlError(METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s,
                        filter_data == nullptr ? "filter_data" : "new_program");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    if (type_code == nullptr) {
        return DDS_RETCODE_BAD_PARAMETER;
    }
    CompileState state;
    state.environment = *static_cast<const DDS_SqlFilterEnvironment *>(filter_data);
    defaultAlignments(state);
    const DDS_ReturnCode_t joined = joinParameters(state, parameters);
    if (joined != DDS_RETCODE_OK) {
        releaseState(state, true);
        return joined;
    }
    if (expression == nullptr) {
        state.status = DDS_SQLFILTER_STATUS_INVALID;
    } else {
        if (!makeSampleType(state, type_code)) {
            releaseState(state, true);
            return DDS_RETCODE_ERROR;
        }
        state.generator = DDS_SqlFilterGenerator_new(&state.environment, state.type, &state.status);
        if (state.generator == nullptr || !parse(state, expression)) {
            // The lookups and the generator have logged what was wrong with the expression.
            releaseState(state, true);
            return DDS_RETCODE_ERROR;
        }
        buildProgram(state);
        if (state.program != nullptr && state.environment.build_sample_type != 0 &&
            attachSampleBuffer(state) != DDS_RETCODE_OK) {
            releaseState(state, true);
            return DDS_RETCODE_ERROR;
        }
    }
    if (state.status != DDS_SQLFILTER_STATUS_OK) {
        DDSLog_sqlError(METHOD_NAME, &DDS_LOG_SQLFILTER_COMPILER_FAILED_d, static_cast<int>(state.status));
        releaseState(state, true);
        return DDS_RETCODE_ERROR;
    }
    *new_program = state.program;
    state.program = nullptr;
    releaseState(state, false);
    if (old_program != nullptr) {
        DDS_SqlFilter_finalize(filter_data, old_program);
    }
    return DDS_RETCODE_OK;
}

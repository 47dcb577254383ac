#pragma once
// The settings that the type classes of one parser share (the classes' user data) and that an
// <include> hands to the parser of the included file.

#include <cstdint>

struct QAVXMLExtensionClass;

// Owned by the parser that registered the classes; the classes only point to it.
struct DDS_XMLTypeDefinitionSettings {
    int32_t default_string_max_length;         // bound of a string without stringMaxLength (or < 0)
    int32_t default_sequence_max_length;       // bound of a sequence whose sequenceMaxLength is < 0
    const char *const *include_paths;          // NULL-terminated folders searched for <include>, or NULL
    QAVXMLExtensionClass **extension_classes;  // NULL-terminated, at most 10: the type classes
};

// The type classes: types, module, enum, struct, valuetype, sparse_valuetype, union, typedef,
// const, include.
constexpr int DDS_XMLTypes_CLASS_COUNT = 10;

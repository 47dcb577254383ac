#pragma once
// String sequences from and to lists of texts, for tests that hand parameters over and read
// them back.

#include <string>
#include <vector>

#include "dds_c/dds_string.h"
#include "dds_c/dds_string_seq.h"

// An owned sequence of copies of the values; the caller finalizes it.
inline DDS_StringSeq StringSeq_of(const std::vector<std::string> &values) {
    DDS_StringSeq sequence = DDS_SEQUENCE_INITIALIZER;
    const auto count = static_cast<DDS_Long>(values.size());
    if (DDS_StringSeq_ensure_length(&sequence, count, count)) {
        for (DDS_Long i = 0; i < count; ++i) {
            *DDS_StringSeq_get_reference(&sequence, i) =
                DDS_String_dup(values[static_cast<size_t>(i)].c_str());
        }
    }
    return sequence;
}

inline std::vector<std::string> StringSeq_values(const DDS_StringSeq *sequence) {
    std::vector<std::string> values;
    auto *s = const_cast<DDS_StringSeq *>(sequence);
    for (DDS_Long i = 0; i < DDS_StringSeq_get_length(s); ++i) {
        const char *value = DDS_StringSeq_get(s, i);
        values.emplace_back(value != nullptr ? value : "");
    }
    return values;
}

/*
 * Cuts the input at line ends and hands every line to the property policy as a name and value
 * split at the first '=', so an empty line still reaches the add call with an empty name, while
 * empty input adds nothing.
 */
#include "fuzz/property_lines.h"

void FuzzDds_addPropertyLines(DDS_PropertyQosPolicy *policy, const uint8_t *data, size_t size,
                              FuzzDds_PropertyValue value) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        const size_t equals = line.find('=');
        const std::string name = line.substr(0, equals);
        std::string given = equals == std::string::npos ? std::string() : line.substr(equals + 1);
        if (value != nullptr) {
            given = value(name, given);
        }
        DDS_PropertyQosPolicyHelper_add_property(policy, name.c_str(), given.c_str(), DDS_BOOLEAN_FALSE);
    }
}

#pragma once
// How the transport fuzz targets read their input: lines "name=value" (the first '=' splits; a
// line without one is a name with an empty value), each added to a property QoS; the last line
// may lack its line end.

#include <cstddef>
#include <cstdint>
#include <string>

#include "dds_c/dds_property.h"

// What a target makes of a value before it is added (the property's name beside it).
using FuzzDds_PropertyValue = std::string (*)(const std::string &name, const std::string &value);

// Adds a property for each line of the input, its value passed through `value` when one is given.
// Texts end at their first NUL, as a C string of the property QoS does.
void FuzzDds_addPropertyLines(DDS_PropertyQosPolicy *policy, const uint8_t *data, size_t size,
                              FuzzDds_PropertyValue value = nullptr);

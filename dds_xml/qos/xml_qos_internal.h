#pragma once
// What the QoS objects, the profiles and the base lookup share inside the library.

#include <cstdint>

#include "dds_xml/qos/xml_qos.h"

// The qosKind of a *_qos tag (letter case ignored), -1 for any other tag.
int32_t DDS_XMLQos_kindOfTag(const char *tagName);
// The qosKind of the object's tag, -1 for objects that are no QoS object (or NULL).
int32_t DDS_XMLQos_kindOfObject(const QAVXMLObject *object);
bool DDS_XMLQos_isProfile(const QAVXMLObject *object);
// Reads the boolean attribute name (absent: FALSE). A text that is no boolean prints "boolean
// expected for attribute '<name>'" under methodName, raises the error flag and gives false.
bool DDS_XMLQos_parseBooleanAttribute(const char **attributes, const char *name, DDS_Boolean *value,
                                      QAVXMLContext *context, const char *methodName);

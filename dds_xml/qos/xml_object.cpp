// The tree accessors the participant factory uses to find libraries, profiles and QoS objects.

#include "dds_xml/parser/dds_xml_log.h"
#include "dds_xml/qos/xml_qos.h"

namespace {

// Gives null-checked read access to an XML object's tree links, names and children. Each public
// accessor first passes self through this check together with its own name, so the logged message
// names the function that was called. After a failed check the accessor returns NULL, or 0 for the
// child count; otherwise it reads a field of the object or forwards to the matching QAVXMLObject
// function. The code changes nothing in the tree and hands back the stored pointers as they are,
// null ones included.
bool DDS_XMLObject_checkSelf(const QAVXMLObject *self, const char *methodName) {
    if (self == nullptr) {
        DDSXMLLog_error(methodName, &DDS_LOG_BAD_PARAMETER_s, "self");
        return false;
    }
    return true;
}

}  // namespace

// Checks name as well as self, each with its own message, before the search. A NULL caused by a
// bad argument therefore comes with a log entry from here.
QAVXMLObject *DDS_XMLObject_lookup(QAVXMLObject *self, const char *name) {
    const char *const METHOD_NAME = "DDS_XMLObject_lookup";
    if (!DDS_XMLObject_checkSelf(self, METHOD_NAME)) {
        return nullptr;
    }
    if (name == nullptr) {
        DDSXMLLog_error(METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "name");
        return nullptr;
    }
    return QAVXMLObject_lookup(self, name);
}

QAVXMLObject *DDS_XMLObject_get_first_child(QAVXMLObject *self) {
    return DDS_XMLObject_checkSelf(self, "DDS_XMLObject_get_first_child") ? QAVXMLObject_getFirstChild(self)
                                                                          : nullptr;
}

QAVXMLObject *DDS_XMLObject_get_next_sibling(QAVXMLObject *self) {
    return DDS_XMLObject_checkSelf(self, "DDS_XMLObject_get_next_sibling") ? QAVXMLObject_getNextSibling(self)
                                                                           : nullptr;
}

// The 0 for a null object equals the count of an object without children; only the logged message
// tells the two apart.
int32_t DDS_XMLObject_get_child_count(QAVXMLObject *self) {
    return DDS_XMLObject_checkSelf(self, "DDS_XMLObject_get_child_count") ? QAVXMLObject_getChildCount(self)
                                                                          : 0;
}

QAVXMLObject *DDS_XMLObject_get_root(QAVXMLObject *self) {
    return DDS_XMLObject_checkSelf(self, "DDS_XMLObject_get_root") ? self->root : nullptr;
}

QAVXMLObject *DDS_XMLObject_get_parent(QAVXMLObject *self) {
    return DDS_XMLObject_checkSelf(self, "DDS_XMLObject_get_parent") ? self->parent : nullptr;
}

// A null result may just mean that the object has no base, so callers following the chain must
// test each step.
QAVXMLObject *DDS_XMLObject_get_base(QAVXMLObject *self) {
    return DDS_XMLObject_checkSelf(self, "DDS_XMLObject_get_base") ? self->base : nullptr;
}

const char *DDS_XMLObject_get_tag_name(QAVXMLObject *self) {
    return DDS_XMLObject_checkSelf(self, "DDS_XMLObject_get_tag_name") ? QAVXMLObject_getTagName(self)
                                                                       : nullptr;
}

// No copy is made: the caller gets the object's own string and must not free it.
const char *DDS_XMLObject_get_name(QAVXMLObject *self) {
    return DDS_XMLObject_checkSelf(self, "DDS_XMLObject_get_name") ? self->name : nullptr;
}

const char *DDS_XMLObject_get_fully_qualified_name(QAVXMLObject *self) {
    return DDS_XMLObject_checkSelf(self, "DDS_XMLObject_get_fully_qualified_name") ? self->fullyQualifiedName
                                                                                   : nullptr;
}

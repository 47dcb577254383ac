// <union>: the TypeCode is created at the <discriminator>, each <caseDiscriminator> adds a label
// to the pending list, and the <member> that closes a <case> is appended and receives those
// labels. The grammar's order (discriminator first, at least one label per member) is not
// checked by the DTD reader, so it is checked here.

#include <cstring>

#include "dds_xml/qos/qos_values.h"
#include "dds_xml/types/types_log.h"
#include "dds_xml/types/xml_types.h"
#include "platform/osapi/heap.h"
#include "xml/reader/helper.h"

namespace {

// Errors from the handlers below are logged under the public entry point's name, since that
// function only dispatches to them.
const char *const METHOD_NAME = "DDS_XMLUnion_on_start_tag";

// Pointer and count are reset together because DDSXMLUnion_appendLabel chooses between a first
// allocation and a growth by the pointer alone, and writes at the index held in the count.
void DDSXMLUnion_clearLabels(DDS_XMLUnion *self) {
    QAVOsapiHeap_freeArray(self->pendingLabels);
    self->pendingLabels = nullptr;
    self->pendingCount = 0;
}

// Grows the pending array by one slot per label. The work is done on a local pointer, and
// self->pendingLabels changes only after success, so after a failure the union still owns its
// earlier labels and DDS_XMLUnion_delete can free them.
bool DDSXMLUnion_appendLabel(DDS_XMLUnion *self, int32_t label) {
    int32_t *grown = self->pendingLabels;
    const bool ok = grown == nullptr
                        ? QAVOsapiHeap_allocateArray(&grown, 1, int32_t) != nullptr
                        : QAVOsapiHeap_reallocateArray(&grown, self->pendingCount + 1, int32_t) != nullptr;
    if (!ok) {
        return false;
    }
    self->pendingLabels = grown;
    self->pendingLabels[self->pendingCount++] = label;
    return true;
}

// The discriminator's TypeCode named by a <discriminator>; NULL (reported).
DDS_TypeCode *DDSXMLUnion_discriminatorType(DDS_XMLUnion *self, const char **attributes,
                                            QAVXMLContext *context) {
    const char *type = QAVXMLHelper_getAttributeValue(attributes, "type");
    if (type == nullptr) {
        DDS_XMLTypes_reportMissing(METHOD_NAME, context, "type");
        return nullptr;
    }
    // Basic types are matched against a closed list, so "long" gives its type code while "float"
    // is reported as invalid. Only the literal "nonBasic" goes on to look up a named type.
    if (strcmp(type, "nonBasic") != 0) {
        static const char *const VALID[] = {"boolean", "char",         "short",    "unsignedShort",
                                            "long",    "unsignedLong", "longLong", "unsignedLongLong"};
        for (const char *valid : VALID) {
            if (strcmp(type, valid) == 0) {
                return DDS_XMLTypes_basic_typecode(type);
            }
        }
        DDS_XMLTypes_report(METHOD_NAME, context, "discriminator type not valid");
        return nullptr;
    }
    const char *typeName = QAVXMLHelper_getAttributeValue(attributes, "nonBasicTypeName");
    if (typeName == nullptr) {
        DDS_XMLTypes_reportMissing(METHOD_NAME, context, "nonBasicTypeName");
        return nullptr;
    }
    // The lookup starts at this union's own object and may find an object of another kind, so its
    // tag has to be checked before it is used as a type.
    QAVXMLObject *found = QAVXMLObject_lookup(&self->base.object, typeName);
    if (found == nullptr) {
        DDS_XMLTypes_reportNamed(METHOD_NAME, context, "type '%s' not found", typeName, "type not found");
        return nullptr;
    }
    const char *tag = QAVXMLObject_getTagName(found);
    if (strcmp(tag, "typedef") != 0 && strcmp(tag, "enum") != 0) {
        DDS_XMLTypes_reportNamed(METHOD_NAME, context, "type '%s' is not a valid discriminator type",
                                 typeName, "discriminator type is not valid");
        return nullptr;
    }
    // The cast relies on the tag check above: only typedef and enum objects get here.
    return reinterpret_cast<DDS_XMLTypeCode *>(found)->typeCode;
}

void DDSXMLUnion_onDiscriminator(DDS_XMLUnion *self, const char **attributes, QAVXMLContext *context) {
    // A type code that already exists doubles as the mark that the discriminator was seen, so a
    // second one is refused and the first stays in force.
    if (self->base.typeCode != nullptr) {
        DDS_XMLTypes_report(METHOD_NAME, context, "a union has one discriminator");
        return;
    }
    DDS_TypeCode *discriminator = DDSXMLUnion_discriminatorType(self, attributes, context);
    if (discriminator == nullptr) {
        return;
    }
    const char *name = DDS_XMLTypeCode_get_type_name(&self->base);
    if (name == nullptr) {
        DDSXMLLog_error(METHOD_NAME, &DDS_LOG_INIT_FAILURE_s, "XML union object");
        context->errorFlag = 1;
        return;
    }
    // The union starts without members, as DDSXMLUnion_onMember adds them one at a time. The
    // default index of -1 stands until a "default" label replaces it.
    DDS_UnionMemberSeq members;
    DDS_UnionMemberSeq_initialize(&members);
    self->base.typeCode =
        DDS_TypeCodeFactory_create_union_tc(self->base.factory, name, discriminator, -1, &members, nullptr);
    if (self->base.typeCode == nullptr) {
        DDSXMLLog_error(METHOD_NAME, &DDS_LOG_CREATE_FAILURE_s, "union typecode");
        context->errorFlag = 1;
    }
}

void DDSXMLUnion_onCaseDiscriminator(DDS_XMLUnion *self, const char **attributes, QAVXMLContext *context) {
    const char *value = QAVXMLHelper_getAttributeValue(attributes, "value");
    if (value == nullptr) {
        DDS_XMLTypes_reportMissing(METHOD_NAME, context, "value");
        return;
    }
    // This must come before the label is evaluated, because the "default" branch writes into the
    // type code.
    if (self->base.typeCode == nullptr) {
        DDS_XMLTypes_report(METHOD_NAME, context, "case label before the union's discriminator");
        return;
    }
    // The label keeps this value for "default"; any other text is evaluated as an expression that
    // overwrites it.
    int32_t label = DDS_XMLUnion_DEFAULT_LABEL;
    if (strcmp(value, "default") == 0) {
        // The member this label belongs to has not been appended yet, so the index it is going to
        // get is stored. After two members nextMemberIndex is 2, and a "default" here makes the
        // third member the default.
        self->base.typeCode->default_index = self->nextMemberIndex;
    } else if (!DDS_XMLTypeCode_evaluate_expression(&self->base, &label, value, context)) {
        DDS_XMLTypes_report(METHOD_NAME, context, "case expression is not valid");
        return;
    }
    // The default label is queued like a numeric one, so a case that has only "default" still
    // meets the one-label rule in DDSXMLUnion_onMember.
    if (!DDSXMLUnion_appendLabel(self, label)) {
        DDSXMLLog_error(METHOD_NAME, &QAVLOG_ANY_s, "error storing case values");
        context->errorFlag = 1;
    }
}

// Gives the member just appended the pending labels (the first was its label when added).
bool DDSXMLUnion_storeLabels(DDS_XMLUnion *self) {
    // The caller must have set nextMemberIndex to the new member's index, and at least one label
    // must be pending, since the first is read unconditionally.
    DDS_TypeCodeMember *member = &self->base.typeCode->members[self->nextMemberIndex];
    member->label_count = (uint32_t)self->pendingCount;
    member->label = self->pendingLabels[0];
    // A single label lives in member->label alone. Labels 1, 2 and 3 give a count of 3, a label of
    // 1 and a separate array {1, 2, 3}. The array is a copy because the pending one is freed right
    // afterwards.
    if (self->pendingCount > 1) {
        if (QAVOsapiHeap_allocateArray(&member->labels, self->pendingCount, int32_t) == nullptr) {
            return false;
        }
        memcpy(member->labels, self->pendingLabels, sizeof(int32_t) * (size_t)self->pendingCount);
    }
    return true;
}

void DDSXMLUnion_onMember(DDS_XMLUnion *self, const char **attributes, QAVXMLContext *context) {
    if (self->base.typeCode == nullptr || self->pendingCount == 0) {
        DDS_XMLTypes_report(METHOD_NAME, context, "a union member needs a case label before it");
        return;
    }
    // The count before the call is the index the new member gets. It is valid only if exactly one
    // member was added, which is why the condition below checks the count as well as the result.
    const uint32_t before = self->base.typeCode->member_count;
    if (!DDS_XMLTypeCode_process_member(&self->base, attributes, context) ||
        self->base.typeCode->member_count != before + 1) {
        DDSXMLLog_fault(METHOD_NAME, "%s", "error processing union member");
        context->errorFlag = 1;
        return;
    }
    self->nextMemberIndex = (int32_t)before;
    if (!DDSXMLUnion_storeLabels(self)) {
        DDSXMLLog_error(METHOD_NAME, &QAVLOG_ANY_s, "error storing case values");
        context->errorFlag = 1;
        return;
    }
    // The labels are dropped only once the member has its copy, so the next case starts with an
    // empty list and a member without a label of its own is refused.
    DDSXMLUnion_clearLabels(self);
    // From here the index names the member still to come, which is what a following "default"
    // label needs.
    self->nextMemberIndex += 1;
}

}  // namespace

QAVXMLObject *DDS_XMLUnion_new(QAVXMLExtensionClass *extensionClass, QAVXMLObject *parent,
                               const char **attributes, QAVXMLContext *context) {
    const char *const NEW_METHOD = "DDS_XMLUnion_new";
    DDS_XMLUnion *self = nullptr;
    if (QAVOsapiHeap_allocateStructure(&self, DDS_XMLUnion) == nullptr) {
        DDSXMLLog_error(NEW_METHOD, &QAVOSAPI_HEAP_STRUCTURE_FAILURE_d, (int)sizeof(DDS_XMLUnion));
        return nullptr;
    }
    // Zeroing gives the null label array, zero count and zero member index that the tag handlers
    // start from.
    memset(static_cast<void *>(self), 0, sizeof(*self));
    if (!DDS_XMLTypeCode_initialize(&self->base, extensionClass, parent,
                                    QAVXMLHelper_getAttributeValue(attributes, "name"))) {
        DDSXMLLog_error(NEW_METHOD, &DDS_LOG_INIT_FAILURE_s, "XML union object");
        // The base was not initialized, so only the structure is freed. Once initialization has
        // succeeded, failures go through DDS_XMLUnion_delete, which finalizes the base too.
        QAVOsapiHeap_freeStructure(self);
        return nullptr;
    }
    const char *topLevel = QAVXMLHelper_getAttributeValue(attributes, "topLevel");
    if (topLevel != nullptr) {
        DDS_Boolean value = 0;
        if (!DDS_XMLQos_textToBoolean(topLevel, &value)) {
            DDS_XMLTypes_report("DDS_XMLUnion_initialize", context, "boolean expected");
            DDS_XMLUnion_delete(&self->base.object);
            return nullptr;
        }
        self->base.topLevel = value;
    }
    return &self->base.object;
}

void DDS_XMLUnion_delete(QAVXMLObject *object) {
    if (object == nullptr) {
        return;
    }
    // The cast needs base to stay the first member of the union and object the first member of
    // base, as DDS_XMLUnion_new hands out the address of that inner object.
    auto *self = reinterpret_cast<DDS_XMLUnion *>(object);
    // The structure goes last because it holds both the label pointer and the base being
    // finalized.
    DDSXMLUnion_clearLabels(self);
    DDS_XMLTypeCode_finalize(&self->base);
    QAVOsapiHeap_freeStructure(self);
}

void DDS_XMLUnion_on_start_tag(QAVXMLObject *object, const char *tagName, const char **attributes,
                               QAVXMLContext *context) {
    // A reused object takes no changes from its child tags; handling them again would run into the
    // check for a second discriminator.
    if (object->reused) {
        return;
    }
    auto *self = reinterpret_cast<DDS_XMLUnion *>(object);
    if (strcmp(tagName, "discriminator") == 0) {
        DDSXMLUnion_onDiscriminator(self, attributes, context);
    } else if (strcmp(tagName, "caseDiscriminator") == 0) {
        DDSXMLUnion_onCaseDiscriminator(self, attributes, context);
    } else if (strcmp(tagName, "member") == 0) {
        DDSXMLUnion_onMember(self, attributes, context);
    }
}

// Finding a policy element's row.

#include "dds_xml/qos/policy_elements.h"

#include "platform/reda/string.h"

namespace {

// Sets *known but never clears it, so the caller must start it at 0 and may pass the same flag for
// several tables.
const DDS_XMLQosPolicyElement *DDS_XMLQos_findInTable(const DDS_XMLQosPolicyElement *table, int count,
                                                      const char *tagName, int32_t kind, DDS_Boolean *known) {
    for (int i = 0; i < count; ++i) {
        if (REDAString_compareNoCase(table[i].tagName, tagName) != 0) {
            continue;
        }
        *known = 1;
        // The range test comes first because shifting by a negative or too large kind is
        // undefined. A row that does not admit the kind is passed over, as a later row with the
        // same tag may.
        if (kind >= 0 && kind <= DDS_XMLQos_KIND_DATAREADER && (table[i].admittedKinds & (1u << kind)) != 0) {
            return &table[i];
        }
    }
    return nullptr;
}

}  // namespace

const DDS_XMLQosPolicyElement *DDS_XMLQos_findPolicyElement(const char *tagName, int32_t kind,
                                                            DDS_Boolean *known) {
    DDS_Boolean found = 0;
    const DDS_XMLQosPolicyElement *row = nullptr;
    if (tagName != nullptr) {
        row = DDS_XMLQos_findInTable(DDS_XMLQos_g_standardPolicyElements,
                                     DDS_XMLQos_g_standardPolicyElementCount, tagName, kind, &found);
        // Also searched when the standard table has the tag for other kinds only; found then stays
        // 1 although no row may be returned.
        if (row == nullptr) {
            row = DDS_XMLQos_findInTable(DDS_XMLQos_g_extensionPolicyElements,
                                         DDS_XMLQos_g_extensionPolicyElementCount, tagName, kind, &found);
        }
    }
    // Written for a NULL tag too, as 0.
    if (known != nullptr) {
        *known = found;
    }
    return row;
}

// Standard rows win over extension rows. For a tag with several rows the result may not admit the
// caller's kind.
const DDS_XMLQosPolicyElement *DDS_XMLQos_findPolicyElementByTag(const char *tagName) {
    if (tagName == nullptr) {
        return nullptr;
    }
    const DDS_XMLQosPolicyElement *tables[] = {DDS_XMLQos_g_standardPolicyElements,
                                               DDS_XMLQos_g_extensionPolicyElements};
    const int counts[] = {DDS_XMLQos_g_standardPolicyElementCount, DDS_XMLQos_g_extensionPolicyElementCount};
    for (int t = 0; t < 2; ++t) {
        for (int i = 0; i < counts[t]; ++i) {
            if (REDAString_compareNoCase(tables[t][i].tagName, tagName) == 0) {
                return &tables[t][i];
            }
        }
    }
    return nullptr;
}

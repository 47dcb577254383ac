#pragma once
// The policy elements a *_qos element may hold: for each, the kinds that admit it, the code the
// start-tag dispatch records at elementCodes[1] (the policy's QoS policy id: the DDS standard's
// numbers, 1000 and above for the extension policies) and the end-element handler it installs.
//
// Two tables: the standard policies (standard_policy_elements.cpp) and the extension policies
// (extension_policy_elements.cpp). To give a policy element its handler, name the handler in its
// row. A tag may have several rows for disjoint kinds (resource_limits, protocol); a row whose
// handler is NULL accepts the element and leaves the record as it is.

#include <cstdint>

#include "dds_xml/qos/xml_qos.h"

// Bits of DDS_XMLQosPolicyElement::admittedKinds, one per qosKind.
constexpr uint32_t DDS_XMLQos_KIND_BIT_PARTICIPANT = 1u << DDS_XMLQos_KIND_PARTICIPANT;
constexpr uint32_t DDS_XMLQos_KIND_BIT_TOPIC = 1u << DDS_XMLQos_KIND_TOPIC;
constexpr uint32_t DDS_XMLQos_KIND_BIT_PUBLISHER = 1u << DDS_XMLQos_KIND_PUBLISHER;
constexpr uint32_t DDS_XMLQos_KIND_BIT_SUBSCRIBER = 1u << DDS_XMLQos_KIND_SUBSCRIBER;
constexpr uint32_t DDS_XMLQos_KIND_BIT_DATAWRITER = 1u << DDS_XMLQos_KIND_DATAWRITER;
constexpr uint32_t DDS_XMLQos_KIND_BIT_DATAREADER = 1u << DDS_XMLQos_KIND_DATAREADER;
constexpr uint32_t DDS_XMLQos_KIND_BITS_ALL = 0x3f;

struct DDS_XMLQosPolicyElement {
    const char *tagName;
    uint32_t admittedKinds;  // DDS_XMLQos_KIND_BIT_* of the kinds whose record has the policy
    int32_t code;
    DDS_XMLQos_OnEndPolicyElementFunction handler;  // NULL: no handler
    DDS_Boolean clearsSequenceStarted;              // the policy holds a sequence it replaces
    // The dispatch keeps the end of the policy element itself from its handler, except here.
    DDS_Boolean handlerTakesOwnEnd;
};

extern const DDS_XMLQosPolicyElement DDS_XMLQos_g_standardPolicyElements[];
extern const int DDS_XMLQos_g_standardPolicyElementCount;
extern const DDS_XMLQosPolicyElement DDS_XMLQos_g_extensionPolicyElements[];
extern const int DDS_XMLQos_g_extensionPolicyElementCount;

// The row of tagName (compared without letter case) that admits kind; NULL when none does.
// *known tells whether any row has that tag (whatever its kinds); known may be NULL.
const DDS_XMLQosPolicyElement *DDS_XMLQos_findPolicyElement(const char *tagName, int32_t kind,
                                                            DDS_Boolean *known);
// The first row of tagName whatever its kinds, or NULL.
const DDS_XMLQosPolicyElement *DDS_XMLQos_findPolicyElementByTag(const char *tagName);

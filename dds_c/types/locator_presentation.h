#pragma once
// Conversions between the C API's locators and the presentation layer's locator lists and
// locator-filter property.
//
// A presentation locator list holds at most four locators; its count is trusted no further
// than that. The locator-filter property comes in two shapes: one aligned block set up here for
// the presentation layer to fill when a publication's filters are read (name area, entries,
// expression area), and a view of a multi-channel writer's channels whose strings stay the
// policy's (see dds_c/types/locator_channel.cpp).

#include "dds_c/dds_locator.h"
#include "writer_history/pres_common/pres_sequence.h"

// Fills self from list without growing it: a count above self's maximum fails (1, "length").
// A count below 1 empties self. A count above four, or a locator with more than eight
// encapsulations, is refused (1) before anything is read past the list. An element whose
// locator has no encapsulations keeps the ones it held. 0 OK, 1 ERROR, 3 NULL argument.
DDS_ReturnCode_t DDS_LocatorSeq_from_presentation_qos_policy(DDS_LocatorSeq *self,
                                                             const PRESLocatorQosPolicy *list);

// The counts a list claims (locators, encapsulations of each) within its room; false, logged
// under methodName, otherwise.
bool DDSLocatorList_isWithinBounds(const PRESLocatorQosPolicy *list, const char *methodName);

// One aligned block for count filters with expressions of up to expressionMaximum characters:
// the 256-octet filter name area, the entries, then count * (expressionMaximum + 1) octets of
// expressions. Every entry starts with no locators, capacity expressionMaximum and no
// expression. first is not read. 0 OK, 1 ERROR (negative or oversized request, no memory).
DDS_ReturnCode_t DDS_LocatorFilterSeq_setup_presentation_qosI(void *first,
                                                              PRESLocatorFilterQosProperty *property,
                                                              DDS_Long count, DDS_Long expressionMaximum);
// Clears the property and releases the block the setup allocated. 0.
DDS_ReturnCode_t DDS_LocatorFilterSeq_finalize_presentation_qosI(PRESLocatorFilterQosProperty *property);
// Fills self from the property's entries (not its filter name). An owned sequence grows as
// needed; a lent one must hold the entries (else 1, "not enough space in sequence") and receives
// the expressions in its buffer after the elements in use, which the lender sizes for them.
// A property whose length or entries contradict its own bounds, an expression longer than its
// entry's capacity or without its terminator is refused (1). 0 OK, 1 ERROR.
DDS_ReturnCode_t DDS_LocatorFilterSeq_from_presentation_sequence(
    DDS_LocatorFilterSeq *self, const PRESLocatorFilterQosProperty *property);

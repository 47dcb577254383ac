// The publisher and subscriber QoS in the service's writer and reader group properties, both
// ways. Each direction is a table of steps in the order the members are converted; the first
// that fails is logged under its member's name and ends the conversion with its code. The
// exclusive area has no place in the group properties: entity creation reads it from the QoS.

#include "dds_c/qos/data_qos_presentation.h"
#include "dds_c/qos/qos_policy_presentation.h"
#include "dds_c/qos/topic_qos_presentation.h"
#include "dds_c/types/dds_log.h"

namespace {

// Converts the publisher and subscriber QoS records into group properties and back by walking
// tables of small adapter functions. A public conversion hands one table to the runner for its
// direction, which calls the steps in array order until one does not return DDS_RETCODE_OK.
// Adapters for shared members are templates used with both record and property pairs; the
// asynchronous publisher has steps in the publisher tables alone. The service id and the exempt
// flag bypass the tables: they are written on the way to the property and not read on the way
// back.
#define DDSGroupQos_error(METHOD, TEMPLATE, ARG) \
    DDSLog_logIf(DDS_SUBMODULE_MASK_PUBLICATION, QAVLog_LEVEL_ERROR, METHOD, &TEMPLATE, ARG)

// One row of a table towards the property. The name serves the failure log; convert takes the
// record by non-const reference even though it is the source, so a const record cannot be passed
// through.
template <typename Qos, typename Property>
struct DDSGroupQosToStep {
    const char *name;
    DDS_ReturnCode_t (*convert)(Qos &qos, Property &property);
};

// The row for the way back, where the property is const. The differing function pointer type keeps
// a step of one direction from compiling in a table of the other.
template <typename Qos, typename Property>
struct DDSGroupQosFromStep {
    const char *name;
    DDS_ReturnCode_t (*convert)(Qos &qos, const Property &property);
};

// N is deduced from the array, so a new row runs without a count to update. Steps already done are
// not undone on failure: the property then holds converted members next to earlier values.
template <typename Qos, typename Property, size_t N>
DDS_ReturnCode_t DDSGroupQos_runTo(Qos &qos, Property &property,
                                   const DDSGroupQosToStep<Qos, Property> (&steps)[N],
                                   const char *methodName) {
    for (const auto &step : steps) {
        const DDS_ReturnCode_t result = step.convert(qos, property);
        if (result != DDS_RETCODE_OK) {
            DDSGroupQos_error(methodName, DDS_LOG_SET_FAILURE_s, step.name);
            // The step's own code is passed on unchanged. If group_data fails in the publisher
            // table, the caller gets DDS_RETCODE_ERROR, and partition and asynchronous_publisher
            // are not attempted.
            return result;
        }
    }
    return DDS_RETCODE_OK;
}

// Works like runTo with the record as the target, so after a failure the record keeps the members
// converted so far. The log uses the get template instead of the set one.
template <typename Qos, typename Property, size_t N>
DDS_ReturnCode_t DDSGroupQos_runFrom(Qos &qos, const Property &property,
                                     const DDSGroupQosFromStep<Qos, Property> (&steps)[N],
                                     const char *methodName) {
    for (const auto &step : steps) {
        const DDS_ReturnCode_t result = step.convert(qos, property);
        if (result != DDS_RETCODE_OK) {
            DDSGroupQos_error(methodName, DDS_LOG_GET_FAILURE_s, step.name);
            return result;
        }
    }
    return DDS_RETCODE_OK;
}

// ---- the members both records share, for either group property ----

template <typename Qos, typename Property>
DDS_ReturnCode_t toPresentation(Qos &q, Property &p) {
    // Compiles for both pairs because the two property types name this field alike; renaming it in
    // one of them breaks that instantiation.
    return PresentationQosPolicy_to_presentation_qos_policy(&q.presentation, &p.presentation);
}
template <typename Qos, typename Property>
DDS_ReturnCode_t fromPresentation(Qos &q, const Property &p) {
    return PresentationQosPolicy_from_presentation_qos_policy(&q.presentation, &p.presentation);
}
template <typename Qos, typename Property>
DDS_ReturnCode_t toEntityFactory(Qos &q, Property &p) {
    // The policy maps to a single field of the property, so its address is passed rather than that
    // of a nested policy.
    return DDS_EntityFactoryQosPolicy_to_presentation_qos_policy(&q.entity_factory,
                                                                 &p.autoenableCreatedEntities);
}
template <typename Qos, typename Property>
DDS_ReturnCode_t fromEntityFactory(Qos &q, const Property &p) {
    return DDS_EntityFactoryQosPolicy_from_presentation_qos_policy(&q.entity_factory,
                                                                   &p.autoenableCreatedEntities);
}
template <typename Qos, typename Property>
DDS_ReturnCode_t toGroupData(Qos &q, Property &p) {
    // The sequence call signals success with 0 and is not taken as a return code: any other result
    // becomes DDS_RETCODE_ERROR.
    return DDS_OctetSeq_to_presentation_sequenceI(&q.group_data.value, &p.groupData) == 0 ? DDS_RETCODE_OK
                                                                                          : DDS_RETCODE_ERROR;
}
template <typename Qos, typename Property>
DDS_ReturnCode_t fromGroupData(Qos &q, const Property &p) {
    // Goes through the policy function, which already answers a return code, so no mapping is
    // needed as in toGroupData.
    return DDS_GroupDataQosPolicy_from_presentation_qos_policy(&q.group_data, &p.groupData);
}
template <typename Qos, typename Property>
DDS_ReturnCode_t toPartition(Qos &q, Property &p) {
    return DDS_PartitionQosPolicy_to_presentation_policy(&q.partition, &p.partition);
}
template <typename Qos, typename Property>
DDS_ReturnCode_t fromPartition(Qos &q, const Property &p) {
    return DDS_PartitionQosPolicy_from_presentation_policy(&q.partition, &p.partition);
}

// ---- publisher ----

using Pub = DDS_PublisherQos;
using WriterGroup = PRESPsWriterGroupProperty;

// A plain function for the one pair that needs it, since the subscriber tables have no such step.
DDS_ReturnCode_t toAsynchronousPublisher(Pub &q, WriterGroup &p) {
    return AsynchronousPublisherQosPolicy_to_presentation_qos_policy(&q.asynchronous_publisher,
                                                                     &p.asynchronousPublisher);
}
DDS_ReturnCode_t fromAsynchronousPublisher(Pub &q, const WriterGroup &p) {
    return AsynchronousPublisherQosPolicy_from_presentation_qos_policy(&q.asynchronous_publisher,
                                                                       &p.asynchronousPublisher);
}

// The order decides which member is reported when several would fail: a failing group_data hides a
// failing partition.
const DDSGroupQosToStep<Pub, WriterGroup> DDS_PUBLISHER_QOS_TO_STEPS[] = {
    {"presentation", toPresentation<Pub, WriterGroup>},
    {"entity_factory", toEntityFactory<Pub, WriterGroup>},
    {"group_data", toGroupData<Pub, WriterGroup>},
    {"partition", toPartition<Pub, WriterGroup>},
    {"asynchronous_publisher", toAsynchronousPublisher},
};

const DDSGroupQosFromStep<Pub, WriterGroup> DDS_PUBLISHER_QOS_FROM_STEPS[] = {
    {"presentation", fromPresentation<Pub, WriterGroup>},
    {"entity_factory", fromEntityFactory<Pub, WriterGroup>},
    {"group_data", fromGroupData<Pub, WriterGroup>},
    {"partition", fromPartition<Pub, WriterGroup>},
    {"asynchronous_publisher", fromAsynchronousPublisher},
};

// ---- subscriber ----

using Sub = DDS_SubscriberQos;
using ReaderGroup = PRESPsReaderGroupProperty;

// Here group_data comes before entity_factory, the reverse of the publisher table, so a group data
// failure leaves autoenableCreatedEntities unwritten.
const DDSGroupQosToStep<Sub, ReaderGroup> DDS_SUBSCRIBER_QOS_TO_STEPS[] = {
    {"presentation", toPresentation<Sub, ReaderGroup>},
    {"group_data", toGroupData<Sub, ReaderGroup>},
    {"entity_factory", toEntityFactory<Sub, ReaderGroup>},
    {"partition", toPartition<Sub, ReaderGroup>},
};

// Partition comes before group data on the way back, so a partition failure leaves the record's
// group data and entity factory as they were.
const DDSGroupQosFromStep<Sub, ReaderGroup> DDS_SUBSCRIBER_QOS_FROM_STEPS[] = {
    {"presentation", fromPresentation<Sub, ReaderGroup>},
    {"partition", fromPartition<Sub, ReaderGroup>},
    {"group_data", fromGroupData<Sub, ReaderGroup>},
    {"entity_factory", fromEntityFactory<Sub, ReaderGroup>},
};

}  // namespace

// Both pointers are dereferenced without a check and must not be null.
DDS_ReturnCode_t DDS_PublisherQos_to_presentation_qos(DDS_PublisherQos *qos,
                                                      PRESPsWriterGroupProperty *property,
                                                      DDS_Long service_id) {
    // Written before the steps run, so it stays set even when the conversion fails.
    property->serviceId = service_id;
    const DDS_ReturnCode_t result = DDSGroupQos_runTo(*qos, *property, DDS_PUBLISHER_QOS_TO_STEPS,
                                                      "DDS_PublisherQos_to_presentation_qos");
    // Returning here leaves isExempt as the caller set it, whatever the record's protocol says.
    if (result != DDS_RETCODE_OK) {
        return result;
    }
    // Only ever raised: a caller that made the property for a vendor-specific group keeps it so.
    if (qos->protocol.vendor_specific_entity) {
        property->isExempt = 1;
    }
    return DDS_RETCODE_OK;
}

// No step writes the record's protocol, so vendor_specific_entity is not recovered from isExempt;
// it keeps the value it had before the call.
DDS_ReturnCode_t DDS_PublisherQos_from_presentation_qos(DDS_PublisherQos *qos,
                                                        const PRESPsWriterGroupProperty *property) {
    return DDSGroupQos_runFrom(*qos, *property, DDS_PUBLISHER_QOS_FROM_STEPS,
                               "DDS_PublisherQos_from_presentation_qos");
}

// Passes only the group data and its maximum on, and returns the helper's int as it is, not a
// DDS_ReturnCode_t.
int DDS_PublisherQos_setup_presentation_qosI(DDS_PublisherQos *qos, PRESPsWriterGroupProperty *property,
                                             DDS_Long group_data_max) {
    return DDS_GroupDataQosPolicy_setup_presentation_policyI(&qos->group_data, &property->groupData,
                                                             group_data_max);
}

// The vendor-specific choice comes from the argument; the record's own
// protocol.vendor_specific_entity is not consulted, unlike for the publisher.
DDS_ReturnCode_t DDS_SubscriberQos_to_presentation_qos(DDS_SubscriberQos *qos, DDS_Boolean vendor_specific,
                                                       PRESPsReaderGroupProperty *property,
                                                       DDS_Long service_id) {
    property->serviceId = service_id;
    // Assigned both ways: a property that came in with 1 goes back to 0 when vendor_specific is
    // false. It is set before the steps, so a failed conversion has changed it too.
    property->isExempt = vendor_specific ? 1 : 0;
    return DDSGroupQos_runTo(*qos, *property, DDS_SUBSCRIBER_QOS_TO_STEPS,
                             "DDS_SubscriberQos_to_presentation_qos");
}

// The record must be usable before the call, since the steps write into its existing members;
// protocol and exclusive_area are left alone.
DDS_ReturnCode_t DDS_SubscriberQos_from_presentation_qos(DDS_SubscriberQos *qos,
                                                         const PRESPsReaderGroupProperty *property) {
    return DDSGroupQos_runFrom(*qos, *property, DDS_SUBSCRIBER_QOS_FROM_STEPS,
                               "DDS_SubscriberQos_from_presentation_qos");
}

// An overload of the publisher's function, chosen by the record and property types. Because the
// two share one name, they cannot both be given C linkage.
int DDS_PublisherQos_setup_presentation_qosI(DDS_SubscriberQos *qos, PRESPsReaderGroupProperty *property,
                                             DDS_Long group_data_max) {
    return DDS_GroupDataQosPolicy_setup_presentation_policyI(&qos->group_data, &property->groupData,
                                                             group_data_max);
}

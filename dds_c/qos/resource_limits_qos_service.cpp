// The resource limits and user objects as the publish-subscribe service's sizes, back, and the
// comparison that tells whether a new participant QoS would size the service differently.

#include "dds_c/qos/resource_limits_qos_presentation.h"
#include "dds_c/types/dds_log.h"
#include "pres/service/ps_service.h"

namespace {

using Limits = DDS_DomainParticipantResourceLimitsQosPolicy;

// Below these the endpoints' own properties would not fit in what the service keeps.
constexpr DDS_Long DDS_SERVICE_PROPERTY_LIST_MIN = 10;
// Applied together with the list minimum in DDS_SERVICE_PROPERTY_LENGTH_RULES, so a smaller limit
// is raised without a log message or an error.
constexpr DDS_Long DDS_SERVICE_PROPERTY_STRING_MIN = 640;

// Inclusive upper bound: 256 characters pass the check in the conversion to the service, 257 are
// refused. Unlike the property minimums, a value out of range is not adjusted but fails the
// conversion.
constexpr DDS_Long DDS_PARTITION_CHARACTERS_MAX = 256;

// Raises and never lowers: with a minimum of 10, a value of 4 gives 10 and 32 stays 32. Any
// negative value also ends up as the minimum, so it does not reach the service as a negative
// length.
DDS_Long DDSResourceLimits_atLeast(DDS_Long value, DDS_Long minimum) {
    return value > minimum ? value : minimum;
}

// The braces fill the pool's growth record by position: initial, maximal, increment.
// DDSResourceLimits_allocation is the inverse, and the two must keep the same order or a round
// trip would swap counts.
REDAFastBufferPoolGrowthProperty DDSResourceLimits_growth(const DDS_AllocationSettings_t &allocation) {
    return {allocation.initial_count, allocation.max_count, allocation.incremental_count};
}

// Inverse of DDSResourceLimits_growth. The three counts are carried over unchanged, so an
// allocation that went to the service comes back with the values it had.
DDS_AllocationSettings_t DDSResourceLimits_allocation(const REDAFastBufferPoolGrowthProperty &growth) {
    return {growth.initial, growth.maximal, growth.increment};
}

// One table of the service and the limits it is sized from.
struct DDSServiceTableRule {
    // Pointers to members, not to data: a rule names a field, and the loops apply it to whichever
    // property and limits object they are given. That lets one table serve both directions of the
    // conversion.
    PRESPsServiceAllocation PRESPsServiceProperty::*table;
    DDS_AllocationSettings_t Limits::*allocation;
    // Kept beside the allocation because the service stores both in one PRESPsServiceAllocation,
    // while the limits hold them as two separate fields.
    DDS_Long Limits::*hashBuckets;
};

// Drives the conversion in both directions and the comparison of hash buckets. The allocations are
// compared elsewhere, by the member list in DDSResourceLimits_equalServiceAllocations, so a table
// added here needs its own entry there or a change to its allocation goes unnoticed.
constexpr DDSServiceTableRule DDS_SERVICE_TABLE_RULES[] = {
    {&PRESPsServiceProperty::localWriter, &Limits::local_writer_allocation,
     &Limits::local_writer_hash_buckets},
    {&PRESPsServiceProperty::localReader, &Limits::local_reader_allocation,
     &Limits::local_reader_hash_buckets},
    {&PRESPsServiceProperty::remoteWriter, &Limits::remote_writer_allocation,
     &Limits::remote_writer_hash_buckets},
    {&PRESPsServiceProperty::remoteReader, &Limits::remote_reader_allocation,
     &Limits::remote_reader_hash_buckets},
    {&PRESPsServiceProperty::matchingReaderWriterPair, &Limits::matching_reader_writer_pair_allocation,
     &Limits::matching_reader_writer_pair_hash_buckets},
    {&PRESPsServiceProperty::matchingWriterReaderPair, &Limits::matching_writer_reader_pair_allocation,
     &Limits::matching_writer_reader_pair_hash_buckets},
    {&PRESPsServiceProperty::localPublisher, &Limits::local_publisher_allocation,
     &Limits::local_publisher_hash_buckets},
    {&PRESPsServiceProperty::localSubscriber, &Limits::local_subscriber_allocation,
     &Limits::local_subscriber_hash_buckets},
};

// A length the service keeps as it is.
struct DDSServiceLengthRule {
    // Destination when converting to the service and source when converting back.
    int32_t PRESPsServiceProperty::*length;
    DDS_Long Limits::*field;
};

// Lengths without a minimum or a range check. Both conversions and
// DDSResourceLimits_equalServiceCounts walk this list, so an entry added here is converted and
// compared with no further code.
constexpr DDSServiceLengthRule DDS_SERVICE_DATA_LENGTH_RULES[] = {
    {&PRESPsServiceProperty::maxGatherDestinations, &Limits::max_gather_destinations},
    {&PRESPsServiceProperty::subscriberGroupDataMaxLength, &Limits::subscriber_group_data_max_length},
    {&PRESPsServiceProperty::publisherGroupDataMaxLength, &Limits::publisher_group_data_max_length},
    {&PRESPsServiceProperty::readerUserDataMaxLength, &Limits::reader_user_data_max_length},
    {&PRESPsServiceProperty::writerUserDataMaxLength, &Limits::writer_user_data_max_length},
    {&PRESPsServiceProperty::topicDataMaxLength, &Limits::topic_data_max_length},
};

// Written only once the partition characters have passed their check.
constexpr DDSServiceLengthRule DDS_SERVICE_LATE_LENGTH_RULES[] = {
    {&PRESPsServiceProperty::partitionMaxCumulativeCharacters, &Limits::max_partition_cumulative_characters},
    {&PRESPsServiceProperty::contentfilterPropertyMaxLength, &Limits::contentfilter_property_max_length},
    {&PRESPsServiceProperty::channelSeqMaxLength, &Limits::channel_seq_max_length},
    {&PRESPsServiceProperty::channelFilterExpressionMaxLength, &Limits::channel_filter_expression_max_length},
};

// A length rule with a floor. It is a type of its own because the minimum is applied on the way to
// the service only; on the way back the value is copied as it stands.
struct DDSServicePropertyLengthRule {
    // Receives the raised value, so it can differ from the limit it came from.
    int32_t PRESPsServiceProperty::*length;
    DDS_Long Limits::*field;
    // Smallest length handed to the service, whatever the limit says.
    DDS_Long minimum;
};

// Not used by the comparison, which names these four limits itself: the list lengths in
// DDSResourceLimits_equalServiceCounts, the string lengths in
// DDSResourceLimits_equalPropertyStrings. A new entry has to be added to one of them by hand.
constexpr DDSServicePropertyLengthRule DDS_SERVICE_PROPERTY_LENGTH_RULES[] = {
    {&PRESPsServiceProperty::writerPropertyListMaxLength, &Limits::writer_property_list_max_length,
     DDS_SERVICE_PROPERTY_LIST_MIN},
    {&PRESPsServiceProperty::writerPropertyStringMaxLength, &Limits::writer_property_string_max_length,
     DDS_SERVICE_PROPERTY_STRING_MIN},
    {&PRESPsServiceProperty::readerPropertyListMaxLength, &Limits::reader_property_list_max_length,
     DDS_SERVICE_PROPERTY_LIST_MIN},
    {&PRESPsServiceProperty::readerPropertyStringMaxLength, &Limits::reader_property_string_max_length,
     DDS_SERVICE_PROPERTY_STRING_MIN},
};

// The service's user object slots and the record each is sized as.
struct DDSServiceUserObjectRule {
    // Index into the property's userObject array. Two rules with the same slot would overwrite
    // each other, and the later one would win.
    int32_t slot;
    DDS_UserObjectSettings_t DDS_UserObjectQosPolicy::*settings;
    // Names the field of DDSEntityRecordSizes with the entity's own record size, which is passed
    // on together with the user's settings to work out the size of the slot.
    int32_t DDSEntityRecordSizes::*recordSize;
};

// Shared by both conversions and the comparison of user objects, so the three cover the same slots
// as long as they all walk this table.
constexpr DDSServiceUserObjectRule DDS_SERVICE_USER_OBJECT_RULES[] = {
    {PRES_PS_SERVICE_USER_OBJECT_PUBLISHER, &DDS_UserObjectQosPolicy::publisher_user_object,
     &DDSEntityRecordSizes::publisher},
    {PRES_PS_SERVICE_USER_OBJECT_DATA_WRITER, &DDS_UserObjectQosPolicy::data_writer_user_object,
     &DDSEntityRecordSizes::dataWriter},
    {PRES_PS_SERVICE_USER_OBJECT_SUBSCRIBER, &DDS_UserObjectQosPolicy::subscriber_user_object,
     &DDSEntityRecordSizes::subscriber},
    {PRES_PS_SERVICE_USER_OBJECT_DATA_READER, &DDS_UserObjectQosPolicy::data_reader_user_object,
     &DDSEntityRecordSizes::dataReader},
    // Both condition kinds share the read condition's record.
    {PRES_PS_SERVICE_USER_OBJECT_READ_CONDITION, &DDS_UserObjectQosPolicy::read_condition_user_object,
     &DDSEntityRecordSizes::readCondition},
    {PRES_PS_SERVICE_USER_OBJECT_QUERY_CONDITION, &DDS_UserObjectQosPolicy::query_condition_user_object,
     &DDSEntityRecordSizes::readCondition},
};

// ---- the steps of the comparison ----

bool DDSResourceLimits_equalInitialAndIncrement(const DDS_AllocationSettings_t &a,
                                                const DDS_AllocationSettings_t &b) {
    // Leaves max_count out on purpose: {16, 100, 8} and {16, 200, 8} are equal here, while
    // DDSResourceLimits_equalAllocation tells them apart.
    return a.initial_count == b.initial_count && a.incremental_count == b.incremental_count;
}

// The full comparison, used for the read and query condition allocations, where a different
// maximum does count as a difference.
bool DDSResourceLimits_equalAllocation(const DDS_AllocationSettings_t &a, const DDS_AllocationSettings_t &b) {
    return a.initial_count == b.initial_count && a.max_count == b.max_count &&
           a.incremental_count == b.incremental_count;
}

// The maxima of tables that grow are not compared: a larger or smaller limit does not change
// the tables the running service already made.
bool DDSResourceLimits_equalServiceAllocations(const Limits &a, const Limits &b) {
    // Writer, reader, publisher and subscriber tables are compared by initial count and increment.
    // The two matching pair tables are missing from this list because they follow a looser rule
    // below.
    for (DDS_AllocationSettings_t Limits::*member :
         {&Limits::local_writer_allocation, &Limits::local_reader_allocation,
          &Limits::remote_writer_allocation, &Limits::remote_reader_allocation,
          &Limits::local_publisher_allocation, &Limits::local_subscriber_allocation}) {
        if (!DDSResourceLimits_equalInitialAndIncrement(a.*member, b.*member)) {
            return false;
        }
    }
    // For the matching pairs only the increment counts, so a new initial or maximum count alone
    // still compares equal. The two condition allocations are the strictest case, with all three
    // counts compared.
    return a.matching_writer_reader_pair_allocation.incremental_count ==
               b.matching_writer_reader_pair_allocation.incremental_count &&
           a.matching_reader_writer_pair_allocation.incremental_count ==
               b.matching_reader_writer_pair_allocation.incremental_count &&
           DDSResourceLimits_equalAllocation(a.read_condition_allocation, b.read_condition_allocation) &&
           DDSResourceLimits_equalAllocation(a.query_condition_allocation, b.query_condition_allocation);
}

// Compares the values that have to be identical whether or not the caller asks for a strict
// comparison. The string lengths of properties are left to DDSResourceLimits_equalPropertyStrings,
// which may accept a larger value.
bool DDSResourceLimits_equalServiceCounts(const Limits &a, const Limits &b) {
    for (const DDSServiceTableRule &rule : DDS_SERVICE_TABLE_RULES) {
        if (a.*rule.hashBuckets != b.*rule.hashBuckets) {
            return false;
        }
    }
    for (const DDSServiceLengthRule &rule : DDS_SERVICE_DATA_LENGTH_RULES) {
        if (a.*rule.field != b.*rule.field) {
            return false;
        }
    }
    for (const DDSServiceLengthRule &rule : DDS_SERVICE_LATE_LENGTH_RULES) {
        if (a.*rule.field != b.*rule.field) {
            return false;
        }
    }
    // The list lengths are compared as they are set, before any minimum is applied: 4 against 10
    // is a difference here, although the service is given 10 for both.
    return a.service_option_1 == b.service_option_1 && a.service_option_2 == b.service_option_2 &&
           a.writer_property_list_max_length == b.writer_property_list_max_length &&
           a.reader_property_list_max_length == b.reader_property_list_max_length;
}

// Strings of properties may grow under a running service, which sizes its buffers per entity.
bool DDSResourceLimits_equalPropertyStrings(const Limits &a, const Limits &b, bool strict) {
    // The strict form treats both sides alike. Without it the order of the arguments matters: a
    // holds the current limits and b the new ones. Going from 640 to 1024 passes, going from 1024
    // to 640 does not, and one string length that shrinks is enough to fail.
    if (strict) {
        return a.writer_property_string_max_length == b.writer_property_string_max_length &&
               a.reader_property_string_max_length == b.reader_property_string_max_length;
    }
    return b.writer_property_string_max_length >= a.writer_property_string_max_length &&
           b.reader_property_string_max_length >= a.reader_property_string_max_length;
}

}  // namespace

// Fills the service's property from the limits. Neither pointer is checked, so both must be valid.
// The range check sits in the middle, so after DDS_RETCODE_ERROR the property is partly written:
// tables, data lengths and property lengths are new, while the late lengths, the options and the
// condition allocations keep their old contents. A caller must not use the property after a
// failure.
DDS_ReturnCode_t DDS_DomainParticipantResourceLimitsQosPolicy_to_service_property(
    const DDS_DomainParticipantResourceLimitsQosPolicy *self, PRESPsServiceProperty *property) {
    static const char *const METHOD_NAME = "DDS_DomainParticipantResourceLimitsQosPolicy_to_service_property";
    for (const DDSServiceTableRule &rule : DDS_SERVICE_TABLE_RULES) {
        // Growth and bucket count are set in one assignment, in the order in which
        // PRESPsServiceAllocation takes them.
        property->*rule.table = {DDSResourceLimits_growth(self->*rule.allocation), self->*rule.hashBuckets};
    }
    for (const DDSServiceLengthRule &rule : DDS_SERVICE_DATA_LENGTH_RULES) {
        property->*rule.length = self->*rule.field;
    }
    for (const DDSServicePropertyLengthRule &rule : DDS_SERVICE_PROPERTY_LENGTH_RULES) {
        // A writer_property_list_max_length of 4 is stored as 10, and a string length of 100 as
        // 640; larger values pass unchanged.
        property->*rule.length = DDSResourceLimits_atLeast(self->*rule.field, rule.minimum);
    }
    // Zero is accepted and negative values are not, so an unlimited length cannot be asked for
    // here. The error names the field, since the return code alone does not say which limit was at
    // fault.
    if (self->max_partition_cumulative_characters < 0 ||
        self->max_partition_cumulative_characters > DDS_PARTITION_CHARACTERS_MAX) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s,
                     "max_partition_cumulative_characters");
        return DDS_RETCODE_ERROR;
    }
    for (const DDSServiceLengthRule &rule : DDS_SERVICE_LATE_LENGTH_RULES) {
        property->*rule.length = self->*rule.field;
    }
    // The two numbered options have named counterparts in the service. The reverse conversion and
    // the comparison rely on this same pairing.
    property->defaultPartitionMatchesAll = self->service_option_1;
    property->wildcardsExcludeDefaultPartition = self->service_option_2;
    property->readConditionAllocation = DDSResourceLimits_growth(self->read_condition_allocation);
    property->queryConditionAllocation = DDSResourceLimits_growth(self->query_condition_allocation);
    return DDS_RETCODE_OK;
}

// Reads back what the service was sized with. There is no range check in this direction, and the
// return value is DDS_RETCODE_OK in each case.
DDS_ReturnCode_t DDS_DomainParticipantResourceLimitsQosPolicy_from_service_property(
    DDS_DomainParticipantResourceLimitsQosPolicy *self, const PRESPsServiceProperty *property) {
    for (const DDSServiceTableRule &rule : DDS_SERVICE_TABLE_RULES) {
        self->*rule.allocation = DDSResourceLimits_allocation((property->*rule.table).allocation);
        self->*rule.hashBuckets = (property->*rule.table).hashBucketCount;
    }
    for (const DDSServiceLengthRule &rule : DDS_SERVICE_DATA_LENGTH_RULES) {
        self->*rule.field = property->*rule.length;
    }
    // The property lengths come back with their raised minimums: the service knows no other.
    for (const DDSServicePropertyLengthRule &rule : DDS_SERVICE_PROPERTY_LENGTH_RULES) {
        self->*rule.field = property->*rule.length;
    }
    for (const DDSServiceLengthRule &rule : DDS_SERVICE_LATE_LENGTH_RULES) {
        self->*rule.field = property->*rule.length;
    }
    // Any value other than zero becomes DDS_BOOLEAN_TRUE. DDSResourceLimits_equalServiceCounts
    // compares the options with ==, so a true value in another form would otherwise look like a
    // change.
    self->service_option_1 = property->defaultPartitionMatchesAll != 0 ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    self->service_option_2 =
        property->wildcardsExcludeDefaultPartition != 0 ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    self->read_condition_allocation = DDSResourceLimits_allocation(property->readConditionAllocation);
    self->query_condition_allocation = DDSResourceLimits_allocation(property->queryConditionAllocation);
    return DDS_RETCODE_OK;
}

// Not symmetric unless strict is set: pass the limits in use as a and the proposed ones as b.
// Three groups are tested in turn and the first that differs ends the comparison.
DDS_Boolean DDS_DomainParticipantResourceLimitsQosPolicy_is_service_equal(
    const DDS_DomainParticipantResourceLimitsQosPolicy *a,
    const DDS_DomainParticipantResourceLimitsQosPolicy *b, DDS_Boolean strict) {
    const bool equal = DDSResourceLimits_equalServiceAllocations(*a, *b) &&
                       DDSResourceLimits_equalServiceCounts(*a, *b) &&
                       DDSResourceLimits_equalPropertyStrings(*a, *b, strict != DDS_BOOLEAN_FALSE);
    return equal ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

// ---- user objects ----

DDS_ReturnCode_t DDS_UserObjectQosPolicy_to_service_property(const DDS_UserObjectQosPolicy *self,
                                                             PRESPsServiceProperty *property,
                                                             const DDSEntityRecordSizes *sizes) {
    // Size and alignment are worked out from the user's settings, so the slot holds the resulting
    // values and not the settings themselves. DDS_UserObjectQosPolicy_is_service_equal has to
    // allow for that difference.
    for (const DDSServiceUserObjectRule &rule : DDS_SERVICE_USER_OBJECT_RULES) {
        const DDS_UserObjectSettings_t *settings = &(self->*rule.settings);
        property->userObject[rule.slot] = {
            DDS_UserObjectSettings_get_record_sizeI(settings, sizes->*rule.recordSize),
            DDS_Entity_get_user_object_alignmentI(settings)};
    }
    return DDS_RETCODE_OK;
}

// Gives back the sizes and alignments stored in the slots, which are the computed ones. The
// settings the user first wrote are not recovered, so the result can differ from the original
// policy field by field and still stand for the same service.
DDS_ReturnCode_t DDS_UserObjectQosPolicy_from_service_property(DDS_UserObjectQosPolicy *self,
                                                               const PRESPsServiceProperty *property) {
    for (const DDSServiceUserObjectRule &rule : DDS_SERVICE_USER_OBJECT_RULES) {
        self->*rule.settings = {property->userObject[rule.slot].size,
                                property->userObject[rule.slot].alignment};
    }
    return DDS_RETCODE_OK;
}

// Tells whether two policies would give the service the same slots, accepting settings in either
// form: as the user wrote them, or as DDS_UserObjectQosPolicy_from_service_property read them
// back.
DDS_Boolean DDS_UserObjectQosPolicy_is_service_equal(const DDS_UserObjectQosPolicy *a,
                                                     const DDS_UserObjectQosPolicy *b,
                                                     const DDSEntityRecordSizes *sizes) {
    for (const DDSServiceUserObjectRule &rule : DDS_SERVICE_USER_OBJECT_RULES) {
        const DDS_UserObjectSettings_t &left = a->*rule.settings;
        const DDS_UserObjectSettings_t &right = b->*rule.settings;
        const DDS_Long bareSize = sizes->*rule.recordSize;
        // Equal as they stand, or equal once one side is turned into its record size. If one
        // policy was read back from the service, its size already is the record size of the other,
        // and the second or third test matches.
        const bool sizeEqual = left.size == right.size ||
                               left.size == DDS_UserObjectSettings_get_record_sizeI(&right, bareSize) ||
                               DDS_UserObjectSettings_get_record_sizeI(&left, bareSize) == right.size;
        // The same three tests for the alignment. Size and alignment are judged separately, so one
        // may match as written and the other only after conversion.
        const bool alignmentEqual = left.alignment == right.alignment ||
                                    left.alignment == DDS_Entity_get_user_object_alignmentI(&right) ||
                                    DDS_Entity_get_user_object_alignmentI(&left) == right.alignment;
        if (!sizeEqual || !alignmentEqual) {
            return DDS_BOOLEAN_FALSE;
        }
    }
    return DDS_BOOLEAN_TRUE;
}

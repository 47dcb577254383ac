// The discovery configuration in the terms of the layers below: the properties of the simple
// participant and endpoint discovery plug-ins, of the participant liveliness channel, of the
// publish-subscribe service and of the presentation participant; and the reliable protocol
// records in the service's form.
//
// Only the fields named here are written: the plug-in properties arrive filled with their own
// defaults and the participant's other policies, which these conversions leave alone.

#include <climits>
#include <cstdlib>

#include "dds_c/qos/discovery_config_qos_presentation.h"
#include "dds_c/types/dds_log.h"
#include "dds_c/types/presentation_conversions.h"

// Copies the discovery configuration field by field into the property structs of the lower layers,
// and for some of them back again. Spans pass through a clock time helper and flags through a pair
// of widening and narrowing helpers, while counts are copied as they are. Two endpoint helpers
// build on the reliable protocol conversions and add a writer's publish mode and latency budget or
// a reader's fragmentation limits; the participant and endpoint plug-in conversions use them.
// Ranges are not tested here, except for the one count that can come from a participant property,
// whose failure makes the participant conversion return 1.
const char *const DDS_DISCOVERY_CONFIG_ANNOUNCEMENTS_ON_ENABLE_PROPERTY =
    "dds.participant.discovery_config.initial_participant_announcements_on_enable";

namespace {

// Normalizes as well as widens: any nonzero flag becomes exactly 1.
int32_t DDSQos_widen(DDS_Boolean flag) {
    return flag ? 1 : 0;
}

// The reverse of DDSQos_widen. Any nonzero word reads as true, so the service need not store
// exactly 1.
DDS_Boolean DDSQos_narrow(int32_t word) {
    return word != 0 ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

// Returns by value so that each span can be converted in a single assignment, although the library
// call beneath it fills an out parameter.
QAVClockTime DDSQos_clockTime(const DDS_Duration_t &duration) {
    QAVClockTime clockTime;
    DDS_Duration_to_clock_time(&duration, &clockTime);
    return clockTime;
}

// A decimal number read the way atoi reads one (leading blanks, a sign, the digits up to the
// first other character; no digits read as 0), saturated to 32 bits instead of overflowing.
DDS_Long DDSDiscoveryConfig_decimalValue(const char *text) {
    // A long long has at least 64 bits, and strtoll itself stops at the ends of that type, so even
    // a text of thirty digits arrives here as a large number and is cut by the tests below. The
    // null end pointer means that trailing text is ignored: 12abc gives 12.
    const long long value = std::strtoll(text, nullptr, 10);
    // Example: 3000000000 becomes 2147483647 instead of wrapping to a negative count, which the
    // caller would refuse.
    if (value > INT32_MAX) {
        return INT32_MAX;
    }
    // The result stays negative, so a text far below zero is still refused by the caller.
    if (value < INT32_MIN) {
        return INT32_MIN;
    }
    // Both ends have been cut, so the cast loses nothing.
    return static_cast<DDS_Long>(value);
}

// The endpoint settings a discovery writer takes from the configuration.
void DDSDiscoveryConfig_toWriterProperty(PRESPsWriterProperty *property,
                                         const DDS_RtpsReliableWriterProtocol_t &protocol,
                                         const DDS_Duration_t &latencyBudget,
                                         const DDS_PublishModeQosPolicy &mode, PRESParticipant *participant,
                                         REDAWorker *worker) {
    // Fills only the protocol part of the property; the mode and the latency budget are added
    // below.
    DDS_RtpsReliableWriterProtocol_to_presentation_qos_policy(&protocol, &property->protocol);
    // A missing flow controller is warned and leaves the writer synchronous; discovery still runs.
    DDS_PublishModeQosPolicy_to_presentation_qos_policy(&mode, property, participant, worker);
    property->latencyBudget = DDSQos_clockTime(latencyBudget);
}

// The reader's counterpart, with no need of the participant or worker because a reader has no
// publish mode to resolve.
void DDSDiscoveryConfig_toReaderProperty(
    PRESPsReaderProperty *property, const DDS_RtpsReliableReaderProtocol_t &protocol,
    const DDS_BuiltinReaderFragmentationResourceLimits_t &fragmentation) {
    DDS_RtpsReliableReaderProtocol_to_presentation_qos_policy(&protocol, &property->protocol);
    // Writes the fragmentation fields inside the reader's resource limits. The other limits in
    // that struct are not set from the configuration here.
    DDS_BuiltinReaderFragmentationResourceLimits_to_presentation_qos_policy(&fragmentation,
                                                                            &property->readerResourceLimits);
}

}  // namespace

// ---- the reliable protocol records ----

void DDS_RtpsReliableWriterProtocol_to_presentation_qos_policy(const DDS_RtpsReliableWriterProtocol_t *self,
                                                               PRESPsWriterProtocol *protocol) {
    // Counts go over unchanged, so a high watermark of -1 reaches the service as -1. The function
    // for the opposite direction must be kept in step with this one, field for field.
    protocol->lowWatermark = self->low_watermark;
    protocol->highWatermark = self->high_watermark;
    protocol->heartbeatPeriod = DDSQos_clockTime(self->heartbeat_period);
    protocol->fastHeartbeatPeriod = DDSQos_clockTime(self->fast_heartbeat_period);
    protocol->lateJoinerHeartbeatPeriod = DDSQos_clockTime(self->late_joiner_heartbeat_period);
    // Here -1 is passed on as it is. Only the way back maps other negative counts to it.
    protocol->maxHeartbeatRetries = self->max_heartbeat_retries;
    protocol->inactivateNonprogressingReaders = DDSQos_widen(self->inactivate_nonprogressing_readers);
    protocol->heartbeatsPerMaxSamples = self->heartbeats_per_max_samples;
    protocol->minNackResponseDelay = DDSQos_clockTime(self->min_nack_response_delay);
    protocol->maxNackResponseDelay = DDSQos_clockTime(self->max_nack_response_delay);
    protocol->nackSuppressionDuration = DDSQos_clockTime(self->nack_suppression_duration);
    protocol->maxBytesPerNackResponse = self->max_bytes_per_nack_response;
    // The service's names drop the disable_positive_acks prefix, so match the following fields by
    // meaning: the keep durations, the separation, the adaptive flag and the two factors.
    protocol->minSampleKeepDuration = DDSQos_clockTime(self->disable_positive_acks_min_sample_keep_duration);
    protocol->maxSampleKeepDuration = DDSQos_clockTime(self->disable_positive_acks_max_sample_keep_duration);
    protocol->sampleMinSeparation = DDSQos_clockTime(self->disable_positive_acks_sample_min_separation);
    // The flag goes over together with both keep durations, which are copied whether or not it is
    // set.
    protocol->adaptiveKeepDuration =
        DDSQos_widen(self->disable_positive_acks_enable_adaptive_sample_keep_duration);
    // The word after the adaptive flag is the spin-wait flag.
    protocol->adaptiveKeepDurationSecondFlag = DDSQos_widen(self->disable_positive_acks_enable_spin_wait);
    protocol->keepDurationDecreaseFactor = self->disable_positive_acks_decrease_sample_keep_duration_factor;
    protocol->keepDurationIncreaseFactor = self->disable_positive_acks_increase_sample_keep_duration_factor;
    // Copied without change, negative sizes included.
    protocol->minSendWindowSize = self->min_send_window_size;
    protocol->maxSendWindowSize = self->max_send_window_size;
    protocol->sendWindowUpdatePeriod = DDSQos_clockTime(self->send_window_update_period);
    protocol->sendWindowIncreaseFactor = self->send_window_increase_factor;
    protocol->sendWindowDecreaseFactor = self->send_window_decrease_factor;
}

// Writes back each field that the forward conversion reads, so a record that goes both ways keeps
// its counts. Flags come back as plain true or false.
void DDS_RtpsReliableWriterProtocol_from_presentation_qos_policy(DDS_RtpsReliableWriterProtocol_t *self,
                                                                 const PRESPsWriterProtocol *protocol) {
    self->low_watermark = protocol->lowWatermark;
    self->high_watermark = protocol->highWatermark;
    DDS_Duration_from_clock_time(&self->heartbeat_period, &protocol->heartbeatPeriod);
    DDS_Duration_from_clock_time(&self->fast_heartbeat_period, &protocol->fastHeartbeatPeriod);
    DDS_Duration_from_clock_time(&self->late_joiner_heartbeat_period, &protocol->lateJoinerHeartbeatPeriod);
    // Any negative count comes back as -1, the one negative value the consistency check accepts.
    // So -5 becomes -1, while 7 stays 7.
    self->max_heartbeat_retries = protocol->maxHeartbeatRetries < 0 ? -1 : protocol->maxHeartbeatRetries;
    self->inactivate_nonprogressing_readers = DDSQos_narrow(protocol->inactivateNonprogressingReaders);
    self->heartbeats_per_max_samples = protocol->heartbeatsPerMaxSamples;
    DDS_Duration_from_clock_time(&self->min_nack_response_delay, &protocol->minNackResponseDelay);
    DDS_Duration_from_clock_time(&self->max_nack_response_delay, &protocol->maxNackResponseDelay);
    DDS_Duration_from_clock_time(&self->nack_suppression_duration, &protocol->nackSuppressionDuration);
    self->max_bytes_per_nack_response = protocol->maxBytesPerNackResponse;
    DDS_Duration_from_clock_time(&self->disable_positive_acks_min_sample_keep_duration,
                                 &protocol->minSampleKeepDuration);
    DDS_Duration_from_clock_time(&self->disable_positive_acks_max_sample_keep_duration,
                                 &protocol->maxSampleKeepDuration);
    DDS_Duration_from_clock_time(&self->disable_positive_acks_sample_min_separation,
                                 &protocol->sampleMinSeparation);
    self->disable_positive_acks_enable_adaptive_sample_keep_duration =
        DDSQos_narrow(protocol->adaptiveKeepDuration);
    // Must read the same word that the forward conversion fills from the spin-wait flag, or the
    // two flags would be mixed up on the way back.
    self->disable_positive_acks_enable_spin_wait = DDSQos_narrow(protocol->adaptiveKeepDurationSecondFlag);
    self->disable_positive_acks_decrease_sample_keep_duration_factor = protocol->keepDurationDecreaseFactor;
    self->disable_positive_acks_increase_sample_keep_duration_factor = protocol->keepDurationIncreaseFactor;
    self->min_send_window_size = protocol->minSendWindowSize;
    self->max_send_window_size = protocol->maxSendWindowSize;
    DDS_Duration_from_clock_time(&self->send_window_update_period, &protocol->sendWindowUpdatePeriod);
    self->send_window_increase_factor = protocol->sendWindowIncreaseFactor;
    self->send_window_decrease_factor = protocol->sendWindowDecreaseFactor;
}

// A reader's record holds four spans and nothing else, so no count or flag needs special
// treatment.
void DDS_RtpsReliableReaderProtocol_to_presentation_qos_policy(const DDS_RtpsReliableReaderProtocol_t *self,
                                                               PRESPsReaderProtocol *protocol) {
    protocol->minHeartbeatResponseDelay = DDSQos_clockTime(self->min_heartbeat_response_delay);
    protocol->maxHeartbeatResponseDelay = DDSQos_clockTime(self->max_heartbeat_response_delay);
    protocol->heartbeatSuppressionDuration = DDSQos_clockTime(self->heartbeat_suppression_duration);
    protocol->nackPeriod = DDSQos_clockTime(self->nack_period);
}

// Takes the same four spans back. The clock time conversion writes straight into the record's
// fields.
void DDS_RtpsReliableReaderProtocol_from_presentation_qos_policy(DDS_RtpsReliableReaderProtocol_t *self,
                                                                 const PRESPsReaderProtocol *protocol) {
    DDS_Duration_from_clock_time(&self->min_heartbeat_response_delay, &protocol->minHeartbeatResponseDelay);
    DDS_Duration_from_clock_time(&self->max_heartbeat_response_delay, &protocol->maxHeartbeatResponseDelay);
    DDS_Duration_from_clock_time(&self->heartbeat_suppression_duration,
                                 &protocol->heartbeatSuppressionDuration);
    DDS_Duration_from_clock_time(&self->nack_period, &protocol->nackPeriod);
}

// Only the two flags change form. The counts are copied as given, without any range test.
void DDS_BuiltinReaderFragmentationResourceLimits_to_presentation_qos_policy(
    const DDS_BuiltinReaderFragmentationResourceLimits_t *self, PRESPsReaderResourceLimitsQosPolicy *limits) {
    limits->disableFragmentationSupport = DDSQos_widen(self->disable_fragmentation_support);
    limits->initialFragmentedSamples = self->initial_fragmented_samples;
    limits->maxFragmentedSamples = self->max_fragmented_samples;
    limits->maxFragmentedSamplesPerRemoteWriter = self->max_fragmented_samples_per_remote_writer;
    limits->maxFragmentsPerSample = self->max_fragments_per_sample;
    limits->dynamicallyAllocateFragmentedSamples =
        DDSQos_widen(self->dynamically_allocate_fragmented_samples);
}

// ---- discovery plug-ins and liveliness ----

int DDS_DiscoveryConfigQosPolicy_to_spdp_property(const DDS_DiscoveryConfigQosPolicy *self,
                                                  DISCSimpleParticipantDiscoveryPluginProperty *property,
                                                  DDS_PropertyQosPolicy *participantProperty,
                                                  PRESParticipant *participant, REDAWorker *worker) {
    // Both counts start from the same field. The participant property can then replace the second
    // one alone.
    property->initialAnnouncements = self->initial_participant_announcements;
    property->initialAnnouncementsOnEnable = self->initial_participant_announcements;
    // A null property policy skips the lookup and is treated like a property that was not set: the
    // configuration's count stays in force.
    const DDS_Property_t *onEnable =
        participantProperty == nullptr
            ? nullptr
            : DDS_PropertyQosPolicyHelper_lookup_property(
                  participantProperty, DDS_DISCOVERY_CONFIG_ANNOUNCEMENTS_ON_ENABLE_PROPERTY);
    // A property without a value is ignored too, not refused.
    if (onEnable != nullptr && onEnable->value != nullptr) {
        const DDS_Long count = DDSDiscoveryConfig_decimalValue(onEnable->value);
        // Only a negative number is an error. A value of 0 is a valid count and replaces the
        // configured one.
        if (count < 0) {
            // The level mask decides only whether the message is printed. The conversion fails
            // either way.
            if ((QAVLog_maskWord(QAVLog_g_maskDds.levelMask) & QAVLog_LEVEL_ERROR) != 0) {
                QAVLog_print("%s: the value of the property '%s' is not valid\n",
                             "DDS_DiscoveryConfigQosPolicy_to_spdp_property",
                             DDS_DISCOVERY_CONFIG_ANNOUNCEMENTS_ON_ENABLE_PROPERTY);
            }
            // At this point only the two announcement counts have been written. The lease, the
            // periods and both endpoints are still as the caller passed them, so a caller must not
            // use the property after a nonzero result.
            return 1;
        }
        // Example: with 5 announcements configured and the property set to 2, initialAnnouncements
        // stays 5 and initialAnnouncementsOnEnable becomes 2.
        property->initialAnnouncementsOnEnable = count;
    }
    // The same lease is also given to the presentation participant by
    // DDS_DiscoveryConfigQosPolicy_to_presentation_qos_policy. Change both together, or the two
    // layers would work with different leases.
    property->leaseDuration = DDSQos_clockTime(self->participant_liveliness_lease_duration);
    property->assertPeriod = DDSQos_clockTime(self->participant_liveliness_assert_period);
    property->minInitialAnnouncementPeriod =
        DDSQos_clockTime(self->min_initial_participant_announcement_period);
    property->maxInitialAnnouncementPeriod =
        DDSQos_clockTime(self->max_initial_participant_announcement_period);
    // The participant and worker are needed here to resolve the publish mode of the state writer.
    DDSDiscoveryConfig_toWriterProperty(&property->participantStateWriter, self->participant_state_writer,
                                        self->participant_state_writer_latency_budget,
                                        self->participant_state_writer_publish_mode, participant, worker);
    // The proxy reader takes its protocol and its fragmentation limits from two separate fields of
    // the policy.
    DDSDiscoveryConfig_toReaderProperty(&property->participantProxyReader, self->participant_proxy_reader,
                                        self->participant_proxy_reader_fragmentation);
    return 0;
}

// Unlike the participant plug-in's conversion this has no failing path: it returns 0 in every case
// and has the int result only in common with it.
int DDS_DiscoveryConfigQosPolicy_to_sedp_property(const DDS_DiscoveryConfigQosPolicy *self,
                                                  DISCSimpleEndpointDiscoveryPluginProperty *property,
                                                  PRESParticipant *participant, REDAWorker *worker) {
    property->announcedOnly = DDSQos_widen(self->endpoint_discovery_announced_participants_only);
    // Publications and subscriptions each have a reader and a writer of their own, with separate
    // settings. When changing a call, keep its arguments to one prefix, since a mix would still
    // compile.
    DDSDiscoveryConfig_toReaderProperty(&property->publicationReader, self->publication_reader,
                                        self->publication_reader_fragmentation);
    DDSDiscoveryConfig_toReaderProperty(&property->subscriptionReader, self->subscription_reader,
                                        self->subscription_reader_fragmentation);
    // A mode that cannot be resolved does not show in the result, because the helper returns
    // nothing.
    DDSDiscoveryConfig_toWriterProperty(&property->publicationWriter, self->publication_writer,
                                        self->publication_writer_latency_budget,
                                        self->publication_writer_publish_mode, participant, worker);
    DDSDiscoveryConfig_toWriterProperty(&property->subscriptionWriter, self->subscription_writer,
                                        self->subscription_writer_latency_budget,
                                        self->subscription_writer_publish_mode, participant, worker);
    return 0;
}

// Fills only the protocol part of the two templates from the participant message settings. Publish
// mode, latency budget and fragmentation limits are not set here, which is why neither the
// participant nor the worker is asked for.
int DDS_DiscoveryConfigQosPolicy_to_liveliness_property(const DDS_DiscoveryConfigQosPolicy *self,
                                                        PRESInterParticipantProperty *property) {
    DDS_RtpsReliableReaderProtocol_to_presentation_qos_policy(&self->participant_message_reader,
                                                              &property->readerTemplate.protocol);
    DDS_RtpsReliableWriterProtocol_to_presentation_qos_policy(&self->participant_message_writer,
                                                              &property->writerTemplate.protocol);
    return 0;
}

// ---- service and presentation participant ----

void DDS_DiscoveryConfigQosPolicy_to_service_property(const DDS_DiscoveryConfigQosPolicy *self,
                                                      PRESPsServiceProperty *property) {
    // The period also goes to the presentation participant's property below, as its liveliness
    // check period, so a change to the mapping concerns both places.
    property->maxLivelinessLossDetectionPeriod = DDSQos_clockTime(self->max_liveliness_loss_detection_period);
}

// Reads back into the same field that DDS_DiscoveryConfigQosPolicy_from_presentation_qos_policy
// writes. If both are called on one policy, the later call decides the value.
void DDS_DiscoveryConfigQosPolicy_from_service_property(DDS_DiscoveryConfigQosPolicy *self,
                                                        const PRESPsServiceProperty *property) {
    DDS_Duration_from_clock_time(&self->max_liveliness_loss_detection_period,
                                 &property->maxLivelinessLossDetectionPeriod);
}

// Reduces two enumerations to what the participant stores: the purge kind becomes a 0 or 1 word,
// and the promiscuity kind one of two values.
void DDS_DiscoveryConfigQosPolicy_to_presentation_qos_policy(const DDS_DiscoveryConfigQosPolicy *self,
                                                             PRESParticipantProperty *property) {
    property->leaseDuration = DDSQos_clockTime(self->participant_liveliness_lease_duration);
    // Anything other than the liveliness based kind gives 0. The consistency check lets only two
    // kinds through, so for a checked policy 0 means no purge.
    property->remoteParticipantLivelinessCheck =
        self->remote_participant_purge_kind == DDS_LIVELINESS_BASED_REMOTE_PARTICIPANT_PURGE ? 1 : 0;
    // Written even when the check word above is 0, so the period survives the way back whatever
    // the purge kind.
    property->remoteParticipantLivelinessCheckPeriod =
        DDSQos_clockTime(self->max_liveliness_loss_detection_period);
    // Any value other than the discover-all kind is stored as the matching kind, so an unexpected
    // one falls to the narrower choice.
    property->pluginPromiscuityKind =
        self->plugin_promiscuity_kind == DDS_DISCOVER_ALL_REMOTE_ENTITIES_PROMISCUITY
            ? DDS_DISCOVER_ALL_REMOTE_ENTITIES_PROMISCUITY
            : DDS_DISCOVER_MATCHING_REMOTE_ENTITIES_PROMISCUITY;
}

// Restores the four policy fields that the forward conversion read and touches no others. The
// assert period, for example, is not part of this property and keeps the value the policy already
// had.
void DDS_DiscoveryConfigQosPolicy_from_presentation_qos_policy(DDS_DiscoveryConfigQosPolicy *self,
                                                               const PRESParticipantProperty *property) {
    DDS_Duration_from_clock_time(&self->participant_liveliness_lease_duration, &property->leaseDuration);
    // Any nonzero word, not only 1, reads as the liveliness based purge.
    self->remote_participant_purge_kind = property->remoteParticipantLivelinessCheck != 0
                                              ? DDS_LIVELINESS_BASED_REMOTE_PARTICIPANT_PURGE
                                              : DDS_NO_REMOTE_PARTICIPANT_PURGE;
    DDS_Duration_from_clock_time(&self->max_liveliness_loss_detection_period,
                                 &property->remoteParticipantLivelinessCheckPeriod);
    // Applies the same reduction as the forward conversion, so the policy ends up with one of the
    // two known kinds whatever the property holds.
    self->plugin_promiscuity_kind =
        property->pluginPromiscuityKind == DDS_DISCOVER_ALL_REMOTE_ENTITIES_PROMISCUITY
            ? DDS_DISCOVER_ALL_REMOTE_ENTITIES_PROMISCUITY
            : DDS_DISCOVER_MATCHING_REMOTE_ENTITIES_PROMISCUITY;
}

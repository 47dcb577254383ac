// The discovery configuration record and the reliable protocol records: initial values,
// defaults, copies and finalization.
//
// The record owns only its three publish modes' names. Its initial value names no flow
// controller; its default names the default one through the built-in pointer, so a default
// record owns nothing either, and a copy of it owns three copies of the name.

#include "dds_c/dds_discovery_config_qos.h"
#include "dds_c/types/dds_log.h"

namespace {

// Starting image shared by initialize, which writes it over the whole record, and get_default,
// which writes it and then puts the caller's publish modes back. Both take it by plain structure
// assignment, so a field given a value in the initializer macro reaches both without further code
// here.
const DDS_DiscoveryConfigQosPolicy DDS_DISCOVERY_CONFIG_INITIAL = DDS_DiscoveryConfigQosPolicy_INITIALIZER;

// Logs the bad argument and hands back the matching code, so that a caller can refuse in a single
// return statement. The copy below drops the code, because it reports failure as a null pointer.
DDS_ReturnCode_t DDSDiscoveryConfig_badParameter(const char *methodName, const char *argument) {
    DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, methodName, &DDS_LOG_BAD_PARAMETER_s, argument);
    return DDS_RETCODE_BAD_PARAMETER;
}

}  // namespace

// ---- the reliable protocol records ----

DDS_RtpsReliableWriterProtocol_t *DDS_RtpsReliableWriterProtocol_copy(
    DDS_RtpsReliableWriterProtocol_t *self, const DDS_RtpsReliableWriterProtocol_t *from) {
    // A null on either side is refused without a log entry, unlike in the discovery record's own
    // functions, and nothing is written.
    if (self == nullptr || from == nullptr) {
        return nullptr;
    }
    *self = *from;
    return self;
}

// Same contract as the writer form: null in, null out, otherwise one structure assignment. A field
// added to the type is carried along by itself, but a pointer field would be shared by both
// records, not duplicated.
DDS_RtpsReliableReaderProtocol_t *DDS_RtpsReliableReaderProtocol_copy(
    DDS_RtpsReliableReaderProtocol_t *self, const DDS_RtpsReliableReaderProtocol_t *from) {
    if (self == nullptr || from == nullptr) {
        return nullptr;
    }
    *self = *from;
    return self;
}

// Replaces every field of the record. There is no null check here, so self must point to a real
// record.
void DDS_RtpsReliableReaderProtocol_get_builtin_default(DDS_RtpsReliableReaderProtocol_t *self) {
    const DDS_RtpsReliableReaderProtocol_t builtin = DDS_RtpsReliableReaderProtocol_t_INITIALIZER;
    *self = builtin;
}

// ---- the discovery configuration ----

DDS_ReturnCode_t DDS_DiscoveryConfigQosPolicy_initialize(DDS_DiscoveryConfigQosPolicy *self) {
    // The assignment after this check never looks at what the record held, so it suits raw memory.
    // On a record that already owns publish mode names it would drop their pointers without
    // freeing them; such a record has to be finalized first.
    if (self == nullptr) {
        return DDSDiscoveryConfig_badParameter("DDS_DiscoveryConfigQosPolicy_initialize", "self");
    }
    *self = DDS_DISCOVERY_CONFIG_INITIAL;
    return DDS_RETCODE_OK;
}

// Unlike initialize, this reads the record before writing it, so the three publish modes must
// already hold valid values. On raw memory their name pointers would be garbage and would still be
// passed on to the publish mode defaults.
DDS_ReturnCode_t DDS_DiscoveryConfigQosPolicy_get_default(DDS_DiscoveryConfigQosPolicy *self) {
    if (self == nullptr) {
        return DDSDiscoveryConfig_badParameter("DDS_DiscoveryConfigQosPolicy_get_default", "self");
    }
    // The publish modes keep their names until their own default frees the owned ones.
    const DDS_PublishModeQosPolicy publication = self->publication_writer_publish_mode;
    // A plain structure copy: only the name's pointer is saved, no string is duplicated. The local
    // is a short-lived second holder and must not be finalized itself.
    const DDS_PublishModeQosPolicy subscription = self->subscription_writer_publish_mode;
    const DDS_PublishModeQosPolicy participantState = self->participant_state_writer_publish_mode;
    *self = DDS_DISCOVERY_CONFIG_INITIAL;
    // The modes go back after the whole-record assignment, which has just overwritten them, and
    // before their defaults run. Without this step the defaults would see the initial value's
    // modes, and names owned by the record would leak.
    self->publication_writer_publish_mode = publication;
    self->subscription_writer_publish_mode = subscription;
    self->participant_state_writer_publish_mode = participantState;
    // The participant state writer keeps announcing to a silent reader.
    self->participant_state_writer.max_heartbeat_retries = -1;
    DDS_PublishModeQosPolicy_get_default(&self->publication_writer_publish_mode);
    DDS_PublishModeQosPolicy_get_default(&self->subscription_writer_publish_mode);
    DDS_PublishModeQosPolicy_get_default(&self->participant_state_writer_publish_mode);
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_DiscoveryConfigQosPolicy_finalize(DDS_DiscoveryConfigQosPolicy *self) {
    if (self == nullptr) {
        return DDSDiscoveryConfig_badParameter("DDS_DiscoveryConfigQosPolicy_finalize", "self");
    }
    // Only the publish modes need work, since nothing else in the record is owned. The remaining
    // fields keep their values.
    DDS_PublishModeQosPolicy_finalize(&self->publication_writer_publish_mode);
    DDS_PublishModeQosPolicy_finalize(&self->subscription_writer_publish_mode);
    DDS_PublishModeQosPolicy_finalize(&self->participant_state_writer_publish_mode);
    return DDS_RETCODE_OK;
}

// Goes field by field because assigning the whole structure would lose the names self owns and
// leave both records pointing at the same strings, which finalizing both would then free twice.
// The price is that a field added to the record must also be added here.
DDS_DiscoveryConfigQosPolicy *DDS_DiscoveryConfigQosPolicy_copy(DDS_DiscoveryConfigQosPolicy *self,
                                                                const DDS_DiscoveryConfigQosPolicy *src) {
    static const char *const METHOD_NAME = "DDS_DiscoveryConfigQosPolicy_copy";
    if (self == nullptr || src == nullptr) {
        // When both arguments are null, only self is reported.
        DDSDiscoveryConfig_badParameter(METHOD_NAME, self == nullptr ? "self" : "src");
        return nullptr;
    }
    // Everything that cannot fail is copied first, ahead of the publish modes.
    self->participant_liveliness_lease_duration = src->participant_liveliness_lease_duration;
    self->participant_liveliness_assert_period = src->participant_liveliness_assert_period;
    self->remote_participant_purge_kind = src->remote_participant_purge_kind;
    self->max_liveliness_loss_detection_period = src->max_liveliness_loss_detection_period;
    self->initial_participant_announcements = src->initial_participant_announcements;
    self->min_initial_participant_announcement_period = src->min_initial_participant_announcement_period;
    self->max_initial_participant_announcement_period = src->max_initial_participant_announcement_period;
    self->participant_reader_resource_limits = src->participant_reader_resource_limits;
    // The result needs no check: both arguments are addresses of members of records already known
    // to be non-null, so the helper cannot refuse them.
    DDS_RtpsReliableReaderProtocol_copy(&self->publication_reader, &src->publication_reader);
    self->publication_reader_resource_limits = src->publication_reader_resource_limits;
    DDS_RtpsReliableReaderProtocol_copy(&self->subscription_reader, &src->subscription_reader);
    self->subscription_reader_resource_limits = src->subscription_reader_resource_limits;
    DDS_RtpsReliableWriterProtocol_copy(&self->publication_writer, &src->publication_writer);
    DDS_RtpsReliableWriterProtocol_copy(&self->subscription_writer, &src->subscription_writer);
    self->endpoint_plugin_desired_redundancy = src->endpoint_plugin_desired_redundancy;
    self->builtin_discovery_plugins = src->builtin_discovery_plugins;
    DDS_RtpsReliableReaderProtocol_copy(&self->participant_message_reader, &src->participant_message_reader);
    DDS_RtpsReliableWriterProtocol_copy(&self->participant_message_writer, &src->participant_message_writer);
    self->publication_reader_fragmentation = src->publication_reader_fragmentation;
    self->subscription_reader_fragmentation = src->subscription_reader_fragmentation;
    self->endpoint_discovery_announced_participants_only =
        src->endpoint_discovery_announced_participants_only;
    self->publication_writer_latency_budget = src->publication_writer_latency_budget;
    self->publication_writer_push_on_write = src->publication_writer_push_on_write;
    self->subscription_writer_latency_budget = src->subscription_writer_latency_budget;
    self->subscription_writer_push_on_write = src->subscription_writer_push_on_write;
    // Carries max_heartbeat_retries with it, so the -1 that get_default sets survives a copy.
    DDS_RtpsReliableWriterProtocol_copy(&self->participant_state_writer, &src->participant_state_writer);
    self->participant_state_writer_latency_budget = src->participant_state_writer_latency_budget;
    self->participant_state_writer_push_on_write = src->participant_state_writer_push_on_write;
    DDS_RtpsReliableReaderProtocol_copy(&self->participant_proxy_reader, &src->participant_proxy_reader);
    self->participant_proxy_reader_fragmentation = src->participant_proxy_reader_fragmentation;
    self->plugin_promiscuity_kind = src->plugin_promiscuity_kind;
    // A name that cannot be copied fails the whole copy rather than leave a record that only
    // looks copied.
    if (DDS_PublishModeQosPolicy_copy(&self->publication_writer_publish_mode,
                                      &src->publication_writer_publish_mode) == nullptr ||
        DDS_PublishModeQosPolicy_copy(&self->subscription_writer_publish_mode,
                                      &src->subscription_writer_publish_mode) == nullptr ||
        DDS_PublishModeQosPolicy_copy(&self->participant_state_writer_publish_mode,
                                      &src->participant_state_writer_publish_mode) == nullptr) {
        // The || chain stops at the first failure and nothing is rolled back. If the subscription
        // mode fails, for example, self already has the plain fields and the publication mode of
        // src, while its participant state mode has not been touched. After a null result, self
        // must not be taken for either its old value or a copy of src.
        return nullptr;
    }
    return self;
}

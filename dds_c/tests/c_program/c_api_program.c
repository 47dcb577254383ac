/* A C99 program over the C API: it proves that the public headers compile as C and that the
 * API links and runs from C, from the first call an application makes (the factory) to the last
 * (finalizing it) with nothing left held. Exits 0 when every check holds, else prints each failed
 * check. Makes a participant: run it inside scripts/netns. */

#define _POSIX_C_SOURCE 200809L

#include <dirent.h>
#include <stdio.h>
#include <string.h>

#include "c_check.h"
#include "dds_c/dds_basic.h"
#include "dds_c/dds_builtin_types.h"
#include "dds_c/dds_config.h"
#include "dds_c/dds_data_qos.h"
#include "dds_c/dds_discovery_qos.h"
#include "dds_c/dds_domain_participant.h"
#include "dds_c/dds_domain_participant_factory.h"
#include "dds_c/dds_participant_default_qos.h"
#include "dds_c/dds_participant_qos.h"
#include "dds_c/dds_property.h"
#include "dds_c/dds_qos_policy.h"
#include "dds_c/dds_reader_qos.h"
#include "dds_c/dds_registry.h"
#include "dds_c/dds_sample_info_seq.h"
#include "dds_c/dds_sequence.h"
#include "dds_c/dds_status.h"
#include "dds_c/dds_string.h"
#include "dds_c/dds_string_seq.h"
#include "dds_c/dds_thread_qos.h"
#include "dds_c/dds_transport_qos.h"
#include "dds_c/dds_transport_support.h"
#include "dds_c/dds_writer_qos.h"

/* Takes one sequence through both ways of having storage: a buffer it owns, made by ensure_length
   and released by finalize, then an array lent by the caller, given back by unloan. The owned
   buffer goes first, so the loan starts from a sequence that holds nothing. */
static void sequences(void) {
    DDS_LongSeq longs = DDS_SEQUENCE_INITIALIZER;
    DDS_Long lent[3] = {7, 8, 9};
    /* The arguments are the length, then the maximum: two elements in use, room for four. Only
       indexes 0 and 1 are touched below. */
    CHECK(DDS_LongSeq_ensure_length(&longs, 2, 4));
    CHECK(DDS_LongSeq_get_maximum(&longs) == 4 && DDS_LongSeq_get_length(&longs) == 2);
    *DDS_LongSeq_get_reference(&longs, 1) = 42;
    CHECK(DDS_LongSeq_get(&longs, 1) == 42);
    CHECK(DDS_LongSeq_finalize(&longs));
    /* The elements stay in lent, a local array, so the loan has to end before this function
       returns. While it lasts the sequence reports no ownership, and index 2 reads lent[2], which
       is 9. */
    CHECK(DDS_LongSeq_loan_contiguous(&longs, lent, 3, 3));
    CHECK(!DDS_LongSeq_has_ownership(&longs) && DDS_LongSeq_get(&longs, 2) == 9);
    CHECK(DDS_LongSeq_unloan(&longs));
}

/* Covers single strings, which are duplicated, replaced and freed through the API, and string
   lists, which are split from delimited text and joined back. */
static void strings(void) {
    DDS_StringSeq list = DDS_SEQUENCE_INITIALIZER;
    char joined[32];
    char *s = DDS_String_dup("udpv4");
    CHECK(s != NULL && strcmp(s, "udpv4") == 0);
    /* Takes the address of s because the replacement may be a different block. Whatever s holds
       afterwards is what must be freed, not the pointer that DDS_String_dup returned. */
    CHECK(DDS_String_replace(&s, "builtin.shmem") != NULL && strcmp(s, "builtin.shmem") == 0);
    DDS_String_free(s);
    /* Two adjacent delimiters make an empty element instead of being merged: "udpv4,,shmem" splits
       into "udpv4", "" and "shmem", hence the length of 3. */
    CHECK(DDS_StringSeq_from_delimited_string(&list, "udpv4,,shmem", ',') == DDS_RETCODE_OK);
    CHECK(DDS_StringSeq_get_length(&list) == 3 && DDS_StringSeq_has_empty_elementI(&list));
    /* Joining keeps the empty element, which shows as two adjacent bars. The result has 12
       characters and a terminator, so it fits the 32 bytes whose size is passed along. */
    CHECK(DDS_StringSeq_to_delimited_string(&list, joined, sizeof joined, '|') == DDS_RETCODE_OK);
    CHECK(strcmp(joined, "udpv4||shmem") == 0);
    CHECK(DDS_StringSeq_finalize(&list));
}

/* Follows one property from adding to lookup to removal, on a policy that must be initialized
   first and finalized last. */
static void properties(void) {
    DDS_PropertyQosPolicy policy;
    DDS_Property_t *found;
    CHECK(DDS_PropertyQosPolicy_initialize(&policy) == DDS_RETCODE_OK);
    CHECK(DDS_PropertyQosPolicyHelper_add_property(&policy, "dds.transport.load_plugins", "udpv4",
                                                   DDS_BOOLEAN_FALSE) == DDS_RETCODE_OK);
    /* The result is read only before the removal below, so nothing here relies on the pointer
       outliving the entry. */
    found = DDS_PropertyQosPolicyHelper_lookup_property(&policy, "dds.transport.load_plugins");
    CHECK(found != NULL && strcmp(found->value, "udpv4") == 0);
    CHECK(DDS_PropertyQosPolicyHelper_remove_property(&policy, "dds.transport.load_plugins") ==
          DDS_RETCODE_OK);
    /* A count of zero shows two things: the removal took the entry out, and the initialized policy
       had no entries of its own. */
    CHECK(DDS_PropertyQosPolicyHelper_get_number_of_properties(&policy) == 0);
    CHECK(DDS_PropertyQosPolicy_finalize(&policy) == DDS_RETCODE_OK);
}

static void statusAndTimes(void) {
    DDS_Duration_t second = {1, 0};
    DDS_Duration_t infinite = {DDS_DURATION_INFINITE_SEC, 0};
    DDS_InstanceHandle_t a = DDS_HANDLE_NIL;
    DDS_InstanceHandle_t b = DDS_HANDLE_NIL;
    DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER;
    /* Both tokens start as non-null addresses, so finding them NULL after the call proves that the
       call wrote them. */
    void *token1 = &a;
    void *token2 = &b;
    /* The result is signed: -1 says that the first duration, one second, is shorter than the
       second, the infinite one. */
    CHECK(DDS_Duration_compare(&second, &infinite) == -1);
    CHECK(DDS_InstanceHandle_equals(&a, &b));
    /* Only the validity flag changes, and the handles stop being equal, so equality covers
       is_valid as well as the key. */
    b.is_valid = 1;
    CHECK(!DDS_InstanceHandle_equals(&a, &b));
    DDS_SampleInfoSeq_get_read_tokenI(&infos, &token1, &token2);
    CHECK(token1 == NULL && token2 == NULL);
    CHECK((DDS_DATA_AVAILABLE_STATUS & DDS_STATUS_MASK_ALL) != 0 && DDS_RELIABILITY_QOS_POLICY_ID == 11);
}

/* Checks that the static initializers and the initialize functions agree, and pins the defaults
   that applications rely on: a writer starts reliable, a reader best-effort, and history keeps the
   last sample. */
static void policies(void) {
    DDS_ReliabilityQosPolicy reliability = DDS_ReliabilityQosPolicy_INITIALIZER;
    DDS_HistoryQosPolicy history;
    DDS_DataWriterQos writerQos = DDS_DataWriterQos_INITIALIZER;
    DDS_DataReaderQos readerQos = DDS_DataReaderQos_INITIALIZER;
    DDS_DataWriterQos initializedWriterQos;
    CHECK(DDS_DataWriterQos_initialize(&initializedWriterQos) == DDS_RETCODE_OK);
    CHECK(DDS_DataWriterQos_equals(&writerQos, &initializedWriterQos));
    CHECK(writerQos.reliability.kind == DDS_RELIABLE_RELIABILITY_QOS &&
          readerQos.reliability.kind == DDS_BEST_EFFORT_RELIABILITY_QOS);
    /* QoS set by a static initializer is finalized just like QoS set by the initialize function.
       The && stops at the first call that fails, leaving the later ones unmade. */
    CHECK(DDS_DataWriterQos_finalize(&writerQos) == DDS_RETCODE_OK &&
          DDS_DataWriterQos_finalize(&initializedWriterQos) == DDS_RETCODE_OK &&
          DDS_DataReaderQos_finalize(&readerQos) == DDS_RETCODE_OK);
    CHECK(DDS_ReliabilityQosPolicy_is_consistentI(&reliability));
    /* 365 days of 86400 seconds are 31536000, so this value is one second more. */
    reliability.max_blocking_time.sec = 31536001; /* past one year */
    CHECK(!DDS_ReliabilityQosPolicy_is_consistentI(&reliability));
    DDS_HistoryQosPolicy_get_default(&history);
    CHECK(history.kind == DDS_KEEP_LAST_HISTORY_QOS && history.depth == 1);
}

static void participantSettings(void) {
    DDS_Long maxIndex = -1;
    const char *locator = NULL;
    DDS_ThreadSettings_t thread = DDS_ThreadSettings_t_INITIALIZER;
    DDS_ThreadSettings_t copy = DDS_ThreadSettings_t_INITIALIZER;
    DDS_ResourceLimitsQosPolicy limits = DDS_ResourceLimitsQosPolicy_INITIALIZER;
    DDS_HistoryQosPolicy history = DDS_HistoryQosPolicy_INITIALIZER;
    DDS_RtpsWellKnownPorts_t ports = DDS_RTPS_WELL_KNOWN_PORTS_DEFAULT;
    /* The number before '@' goes to maxIndex and the text after it to locator; a result of 0 means
       success. The start values, -1 and NULL, differ from the expected ones, so the next check
       cannot pass on outputs left unwritten. */
    CHECK(DDS_DiscoveryQosPolicy_parse_peer_descriptor_string(&maxIndex, &locator,
                                                              "4@builtin.udpv4://10.0.0.1", 0) == 0);
    CHECK(maxIndex == 4 && locator != NULL && strcmp(locator, "builtin.udpv4://10.0.0.1") == 0);
    CHECK(ports.port_base == 7400 && ports.user_unicast_port_offset == 11);
    CHECK(DDS_LongSeq_ensure_length(&thread.cpu_list, 2, 2));
    *DDS_LongSeq_get_reference(&thread.cpu_list, 0) = 1;
    *DDS_LongSeq_get_reference(&thread.cpu_list, 1) = 3;
    /* The copy returns its destination, and the equality takes in the CPU list filled above. Each
       of the two settings is then finalized by itself. */
    CHECK(DDS_ThreadSettings_t_copy(&copy, &thread) == &copy && DDS_ThreadSettings_is_equalI(&copy, &thread));
    DDS_ThreadSettings_t_finalize(&thread);
    DDS_ThreadSettings_t_finalize(&copy);
    /* A depth of 5 cannot be held under a limit of 4 samples per instance, so the pair is
       inconsistent. Raising the limit to 5 makes it valid: the depth may equal the limit. */
    history.depth = 5;
    limits.max_samples_per_instance = 4;
    CHECK(!DDS_ResourceLimitsQosPolicy_is_consistent_w_historyI(&limits, &history));
    limits.max_samples_per_instance = 5;
    CHECK(DDS_ResourceLimitsQosPolicy_is_consistent_w_historyI(&limits, &history));
}

static void entityQos(void) {
    DDS_DataWriterQos writer;
    DDS_DataWriterQos copy;
    DDS_DataReaderQos reader;
    DDS_DomainParticipantQos participant;
    CHECK(DDS_DataWriterQos_initialize(&writer) == DDS_RETCODE_OK);
    CHECK(DDS_DataWriterQos_initialize(&copy) == DDS_RETCODE_OK);
    /* The defaults are loaded into a QoS that is already initialized. The blocking time checked
       below, 100000000 nanoseconds, is 100 ms. */
    CHECK(DDS_DataWriterQos_get_defaultI(&writer) == DDS_RETCODE_OK);
    CHECK(writer.reliability.kind == DDS_RELIABLE_RELIABILITY_QOS);
    CHECK(writer.reliability.max_blocking_time.sec == 0 &&
          writer.reliability.max_blocking_time.nanosec == 100000000u);
    CHECK(DDS_PropertyQosPolicyHelper_add_property(&writer.property, "a", "b", DDS_BOOLEAN_FALSE) ==
          DDS_RETCODE_OK);
    /* The destination is initialized before the copy. Looking up "a" in it shows that the property
       list is copied along with the plain fields. */
    CHECK(DDS_DataWriterQos_copy(&copy, &writer) == DDS_RETCODE_OK);
    CHECK(DDS_PropertyQosPolicyHelper_lookup_property(&copy.property, "a") != NULL);
    CHECK(DDS_DataWriterQos_finalize(&writer) == DDS_RETCODE_OK &&
          DDS_DataWriterQos_finalize(&copy) == DDS_RETCODE_OK);
    CHECK(DDS_DataReaderQos_initialize(&reader) == DDS_RETCODE_OK);
    DDS_DataReaderQos_get_defaultI(&reader);
    CHECK(reader.reliability.kind == DDS_BEST_EFFORT_RELIABILITY_QOS);
    CHECK(DDS_DataReaderQos_finalize(&reader) == DDS_RETCODE_OK);
    CHECK(DDS_DomainParticipantQos_initialize(&participant) == DDS_RETCODE_OK);
    CHECK(DDS_DomainParticipantQos_get_defaultI(&participant) == DDS_RETCODE_OK);
    CHECK(DDS_DomainParticipantQos_finalize(&participant) == DDS_RETCODE_OK);
}

static void versions(void) {
    DDS_ProductVersion_t version;
    CHECK(DDS_ProductVersion_get_current(&version) == &version);
    /* The comparison is exact, so a change to either revision in the string needs the same change
       here. */
    CHECK(strcmp(VORN_Config_Version_to_string(), "vorncore1.5d.rev00-vornc1.5d.rev00") == 0);
    CHECK(VORN_Config_Logger_get_instance() != NULL);
}

static void transportSupport(void) {
    VORN_Transport_Handle nil = VORN_TRANSPORT_HANDLE_NIL;
    VORN_Transport_Handle refused;
    DDS_StringSeq aliases = DDS_SEQUENCE_INITIALIZER;
    CHECK(VORN_Transport_Handle_is_nil(&nil));
    CHECK(VORN_TRANSPORT_CLASSID_UDPv6 == 5 && DDS_TRANSPORTBUILTIN_INTRA == 4);
    /* Without a participant nothing is installed and nothing is read. */
    refused = VORN_Transport_Support_register_transport(NULL, NULL, &aliases, NULL);
    CHECK(VORN_Transport_Handle_is_nil(&refused));
    CHECK(VORN_Transport_Support_get_builtin_transport_property(NULL, DDS_TRANSPORTBUILTIN_UDPv4, NULL) ==
          DDS_RETCODE_BAD_PARAMETER);
}

/* Entries of a /proc folder of this process: its descriptors or its threads. */
static int countEntries(const char *folder) {
    int count = 0;
    DIR *dir = opendir(folder);
    struct dirent *entry;
    /* -1 marks a folder that could not be opened; no real count has that value. */
    if (dir == NULL) {
        return -1;
    }
    while ((entry = readdir(dir)) != NULL) {
        /* Skips "." and "..". Threads and descriptors appear in /proc under numeric names, so none
           is lost. For the descriptor folder the count includes the one opendir holds, equally in
           each call, so two counts still compare. */
        count += entry->d_name[0] != '.' ? 1 : 0;
    }
    closedir(dir);
    return count;
}

/* What an application does first and last: a disabled participant enabled by hand, a type, the
 * topic "Square", a publisher and a subscriber, all deleted at once, then the factory itself. Once
 * it is finalized the process has the threads and descriptors it started with. */
static void participantLifecycle(void) {
    /* Both counts are taken before the first factory call, since they are the baseline for the
       comparison after finalizing. */
    const int threadsBefore = countEntries("/proc/self/task");
    const int descriptorsBefore = countEntries("/proc/self/fd");
    DDS_DomainParticipantFactoryQos factoryQos;
    DDS_DomainParticipantFactory *factory = DDS_DomainParticipantFactory_get_instance();
    DDS_DomainParticipant *participant;
    DDS_Topic *topic;
    CHECK(factory != NULL);
    /* CHECK only records a failure and goes on, so a null factory needs its own return before it
       is used. */
    if (factory == NULL) {
        return;
    }
    CHECK(DDS_DomainParticipantFactoryQos_initialize(&factoryQos) == DDS_RETCODE_OK);
    /* The current QoS is read first so that setting it back changes only the one field edited in
       between. */
    CHECK(DDS_DomainParticipantFactory_get_qos(factory, &factoryQos) == DDS_RETCODE_OK);
    /* With this off, the factory creates participants disabled, which is why DDS_Entity_enable is
       called by hand below. */
    factoryQos.entity_factory.autoenable_created_entities = DDS_BOOLEAN_FALSE;
    CHECK(DDS_DomainParticipantFactory_set_qos(factory, &factoryQos) == DDS_RETCODE_OK);
    CHECK(DDS_DomainParticipantFactoryQos_finalize(&factoryQos) == DDS_RETCODE_OK);
    participant = DDS_DomainParticipantFactory_create_participant(factory, 0, DDS_PARTICIPANT_QOS_DEFAULT,
                                                                  NULL, DDS_STATUS_MASK_NONE);
    CHECK(participant != NULL);
    if (participant == NULL) {
        return;
    }
    CHECK(DDS_Entity_enable(DDS_DomainParticipant_as_entity(participant)) == DDS_RETCODE_OK);
    /* The name registered here is the one create_topic must give as its type name. */
    CHECK(DDS_KeyedStringTypeSupport_register_type(participant, "SquareText") == DDS_RETCODE_OK);
    topic = DDS_DomainParticipant_create_topic(participant, "Square", "SquareText", DDS_TOPIC_QOS_DEFAULT,
                                               NULL, DDS_STATUS_MASK_NONE);
    CHECK(topic != NULL);
    /* The publisher and the subscriber are only tested for NULL and not kept, because
       delete_contained_entities later removes them through the participant. */
    CHECK(DDS_DomainParticipant_create_publisher(participant, DDS_PUBLISHER_QOS_DEFAULT, NULL,
                                                 DDS_STATUS_MASK_NONE) != NULL);
    CHECK(DDS_DomainParticipant_create_subscriber(participant, DDS_SUBSCRIBER_QOS_DEFAULT, NULL,
                                                  DDS_STATUS_MASK_NONE) != NULL);
    /* A factory with a participant is not finalized, and stays the process's. */
    CHECK(DDS_DomainParticipantFactory_finalize_instance() == DDS_RETCODE_PRECONDITION_NOT_MET);
    CHECK(DDS_DomainParticipantFactory_get_instance() == factory);
    /* Deletion goes from the inside out: the contained entities, then the participant, then the
       factory, which refused to finalize while the participant existed. */
    CHECK(DDS_DomainParticipant_delete_contained_entities(participant) == DDS_RETCODE_OK);
    CHECK(DDS_DomainParticipantFactory_delete_participant(factory, participant) == DDS_RETCODE_OK);
    CHECK(DDS_DomainParticipantFactory_finalize_instance() == DDS_RETCODE_OK);
    /* Finalizing again when no factory is left also succeeds. */
    CHECK(DDS_DomainParticipantFactory_finalize_instance() == DDS_RETCODE_OK);
    CHECK(countEntries("/proc/self/task") == threadsBefore);
    CHECK(countEntries("/proc/self/fd") == descriptorsBefore);
    /* The next call makes a new factory. */
    factory = DDS_DomainParticipantFactory_get_instance();
    /* The new factory knows no participant in domain 0, the domain used above. */
    CHECK(factory != NULL && DDS_DomainParticipantFactory_lookup_participant(factory, 0) == NULL);
    CHECK(DDS_DomainParticipantFactory_finalize_instance() == DDS_RETCODE_OK);
}

/* The lifecycle runs first, so its baseline counts come from a process that has made no other API
   call. Every group runs even after failures. */
int main(void) {
    participantLifecycle();
    sequences();
    strings();
    properties();
    statusAndTimes();
    policies();
    participantSettings();
    entityQos();
    versions();
    transportSupport();
    /* Returns 1 instead of the count, since an exit status keeps only eight bits and 256 failures
       would read as 0. */
    return failures == 0 ? 0 : 1;
}

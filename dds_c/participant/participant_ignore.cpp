// What discovery found, by instance handle, read as built-in samples, and ignoring it. Discovery fills the
// presentation layer's tables (remote participants, remote writers and readers, topic/type pairs); these
// operations list them and read a participant's entry as a built-in sample without the built-in
// readers. Every list that began an iteration ends it, whatever happened in between: the begin
// call locks the table the end call unlocks.

#include <cstring>
#include <vector>

#include "dds_c/dds_domain_participant.h"
#include "dds_c/dds_string.h"
#include "dds_c/entity/entity_impl.h"
#include "dds_c/participant/participant_accessors.h"
#include "dds_c/participant/participant_entities.h"
#include "dds_c/participant/participant_impl.h"
#include "dds_c/participant/participant_list_fill.h"
#include "dds_c/participant/participant_lookup.h"
#include "dds_c/qos/filter_property_presentation.h"
#include "dds_c/types/builtin_participant_plugin.h"
#include "dds_c/types/builtin_publication_plugin.h"
#include "dds_c/types/builtin_topic_data_plugin.h"
#include "dds_c/types/dds_log.h"
#include "dds_c/types/presentation_conversions.h"
#include "platform/log/advlog.h"
#include "platform/reda/cursor.h"
#include "pres/participant/topic.h"
#include "pres/reader/reader_state.h"
#include "pres/service/ps_remote_endpoint.h"

namespace {

// The message templates whose format has a single %s are still entered with a number, which the
// calls in this file give as 0. The ignore template uses both values: the kind's text and the host
// id in hexadecimal.
const QAVLogMessageTemplate DDS_ACTIVITY_IGNORE_sX = {0x020F4001, "IGNORE %s(hid%X)"};
const QAVLogMessageTemplate DDS_ACTIVITY_GET_DISCOVERED_s = {0x020F4002, "GET_DISCOVERED %s"};
const QAVLogMessageTemplate DDS_ACTIVITY_GET_DISCOVERED_DATA_s = {0x020F4003, "GET_DISCOVERED %s DATA"};
const QAVLogMessageTemplate DDS_IGNORE_LOG_FAILURE_s = {0x020F4004, "ERROR: Failed to ignore remote %s\n"};

// The fourth word of a participant's GUID in RTPS. As octets it is 00 00 01 C1, the pattern
// DDSIgnore_isParticipantHandle tests for, so the two must change together.
constexpr uint32_t DDS_PARTICIPANT_ENTITY_ID = 0x000001c1;
// Longest participant name in characters; the buffer that receives it is declared one octet larger
// for the terminating zero.
constexpr int32_t DDS_ENTITY_NAME_MAX_LENGTH = 255;

// Fixes the submodule mask for the log calls made here, so a caller gives just the level, the
// method, the template and the template's arguments. The arguments must match the template's
// format in number and type.
template <typename... Arguments>
void DDSIgnore_log(int level, const char *methodName, const QAVLogMessageTemplate *messageTemplate,
                   Arguments... arguments) {
    DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, level, methodName, messageTemplate, arguments...);
}

// The participant's entry, then the operation's, popped in reverse order.
class DDSIgnore_Activity {
public:
    // Enters two levels: the participant's entry first, through the initializer of context_, then
    // the operation's. Either step may yield NULL. operation_ is set only after the second step
    // succeeded, so the destructor undoes exactly what was entered. With no context the object
    // does nothing and the operation itself still runs.
    DDSIgnore_Activity(DDS_DomainParticipant *participant, REDAWorker *worker,
                       const QAVLogMessageTemplate *operation, int32_t number, const char *text)
        : context_(DDS_DomainParticipant_push_activity_contextI(participant, worker)) {
        if (context_ != nullptr && ADVLOGLogger_enterContext(context_, operation, number, text) != nullptr) {
            operation_ = operation;
        }
    }
    ~DDSIgnore_Activity() {
        // The operation's entry was pushed last, so it has to leave before the participant's entry
        // below it is popped.
        if (operation_ != nullptr) {
            ADVLOGLogger_leaveContext(context_, operation_);
        }
        if (context_ != nullptr) {
            DDS_DomainParticipant_pop_activity_contextI(context_);
        }
    }
    // A copy would hold the same context and pop the same entries a second time, which would
    // unbalance the worker's activity stack.
    DDSIgnore_Activity(const DDSIgnore_Activity &) = delete;
    DDSIgnore_Activity &operator=(const DDSIgnore_Activity &) = delete;

private:
    // NULL when the participant's entry could not be pushed; then the destructor has nothing to
    // pop.
    REDAWorker *context_;
    const QAVLogMessageTemplate *operation_ = nullptr;
};

// The common checks: the argument, enabling, the legality. DDS_RETCODE_OK to go on.
DDS_ReturnCode_t DDSIgnore_check(DDS_DomainParticipant *self, bool argumentOk, const char *argumentName,
                                 bool legalityCheck, const char *methodName) {
    // The caller works out argumentOk before the call, so its expression must not dereference
    // self. When both are bad the log names "self".
    if (self == nullptr || !argumentOk) {
        DDSIgnore_log(QAVLog_LEVEL_ERROR, methodName, &DDS_LOG_BAD_PARAMETER_s,
                      self == nullptr ? "self" : argumentName);
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // Asked only after the NULL test, since it reads the participant. A valid argument on a
    // participant that is not yet enabled gives DDS_RETCODE_NOT_ENABLED.
    if (!DDS_DomainParticipant_is_enabledI(self)) {
        DDSIgnore_log(QAVLog_LEVEL_ERROR, methodName, &DDS_LOG_NOT_ENABLED);
        return DDS_RETCODE_NOT_ENABLED;
    }
    // The short circuit keeps the legality call from running when legalityCheck is false, as for
    // the two endpoint data reads. Whatever code the check refuses with, the caller gets
    // DDS_RETCODE_ILLEGAL_OPERATION.
    if (legalityCheck &&
        DDS_DomainParticipant_check_entity_legalI(self, nullptr, methodName) != DDS_RETCODE_OK) {
        return DDS_RETCODE_ILLEGAL_OPERATION;
    }
    return DDS_RETCODE_OK;
}

// The values index DDS_IGNORE_ROWS, so the order here and the order of the rows must stay the
// same: DDS_IGNORE_PUBLICATION is 2 and picks the third row, "Writer".
enum DDSIgnore_Kind {
    DDS_IGNORE_PARTICIPANT,
    DDS_IGNORE_TOPIC,
    DDS_IGNORE_PUBLICATION,
    DDS_IGNORE_SUBSCRIPTION
};

// The texts that differ between the four ignore operations: methodName goes to the log as the
// caller's name, kindText into the activity label and failureText into the failure message.
struct DDSIgnore_Row {
    const char *methodName;
    const char *kindText;
    const char *failureText;
};

// One row for each DDSIgnore_Kind, in the enumeration's order. A new kind needs a row at the same
// position as well as a case in the switch of DDSIgnore_ignore.
const DDSIgnore_Row DDS_IGNORE_ROWS[] = {
    {"DDS_DomainParticipant_ignore_participant", "Participant", "participant"},
    {"DDS_DomainParticipant_ignore_topic", "Topic", "ignore topic"},
    {"DDS_DomainParticipant_ignore_publication", "Writer", "publication"},
    {"DDS_DomainParticipant_ignore_subscription", "Reader", "subscription"},
};

// The common body of the four ignore operations: check the handle, label the activity, then hand
// the request to the presentation layer call that fits the kind. The calls report success as a
// bool, and a false from any of them becomes DDS_RETCODE_ERROR.
DDS_ReturnCode_t DDSIgnore_ignore(DDS_DomainParticipant *self, const DDS_InstanceHandle_t *handle,
                                  DDSIgnore_Kind kind) {
    const DDSIgnore_Row &row = DDS_IGNORE_ROWS[kind];
    const DDS_ReturnCode_t checked =
        DDSIgnore_check(self, handle != nullptr && handle->is_valid, "handle", true, row.methodName);
    if (checked != DDS_RETCODE_OK) {
        return checked;
    }
    REDAWorker *worker = DDS_DomainParticipant_get_workerI(self);
    // For a participant or an endpoint this GUID names the entity to ignore. For a topic it serves
    // the label alone, because the topic is found by its presentation handle below.
    const MIGGuid guid = DDS_DomainParticipant_guid_from_handleI(handle);
    // The label lives until the function returns, so the failure message further down is still
    // logged under it. The cast to a signed number keeps the 32 bits, which %X prints unchanged.
    DDSIgnore_Activity labels(self, worker, &DDS_ACTIVITY_IGNORE_sX, static_cast<int32_t>(guid.prefix.hostId),
                              row.kindText);
    PRESParticipant *presentation = self->presentation.participant;
    bool ignored = false;
    int32_t failReason = 0;
    switch (kind) {
        case DDS_IGNORE_PARTICIPANT:
            ignored = PRESParticipant_ignoreRemoteParticipant(presentation, &guid, worker);
            break;
        case DDS_IGNORE_TOPIC: {
            // The topic's handle is the presentation layer's own, passed on as it is.
            const PRESInstanceHandle presentationHandle = DDS_InstanceHandle_to_presentationI(*handle);
            ignored =
                PRESParticipant_ignoreTopicByHandle(presentation, &failReason, &presentationHandle, worker);
            break;
        }
        // Writers and readers share one call that gets just the GUID; here the kind changes
        // nothing but the texts taken from the row.
        case DDS_IGNORE_PUBLICATION:
        case DDS_IGNORE_SUBSCRIPTION:
            ignored = PRESParticipant_ignoreRemoteEndpoint(presentation, DDS_DOMAIN_PARTICIPANT_SERVICE_ID,
                                                           &guid, worker);
            break;
    }
    if (!ignored) {
        DDSIgnore_log(QAVLog_LEVEL_ERROR, row.methodName, &DDS_IGNORE_LOG_FAILURE_s, row.failureText);
        return DDS_RETCODE_ERROR;
    }
    return DDS_RETCODE_OK;
}

// Builds a participant's handle from the prefix that discovery yields, by writing the three prefix
// words and the participant entity id most significant octet first. DDSIgnore_keyFromHandle reads
// the words back in the same order, and DDSIgnore_isParticipantHandle accepts the result.
DDS_InstanceHandle_t DDSIgnore_participantHandle(const MIGGuidPrefix &prefix) {
    DDS_InstanceHandle_t handle;
    const uint32_t words[4] = {prefix.hostId, prefix.appId, prefix.instanceId, DDS_PARTICIPANT_ENTITY_ID};
    for (int i = 0; i < 4; ++i) {
        // Word i fills octets 4i to 4i+3. A hostId of 0x0A000001 gives octets 0A 00 00 01 at 0 to
        // 3, and the entity id gives 00 00 01 C1 at 12 to 15. The shifts make the result
        // independent of the machine's byte order.
        handle.value[4 * i] = static_cast<unsigned char>(words[i] >> 24);
        handle.value[4 * i + 1] = static_cast<unsigned char>(words[i] >> 16);
        handle.value[4 * i + 2] = static_cast<unsigned char>(words[i] >> 8);
        handle.value[4 * i + 3] = static_cast<unsigned char>(words[i]);
    }
    // Four words of four octets, so all 16 octets have been written. is_valid must be set, or the
    // operations that take the handle back would refuse it as a bad parameter.
    handle.length = 16;
    handle.is_valid = 1;
    return handle;
}

using DDSIgnore_HandleFill = DDSParticipantListFill<DDS_InstanceHandleSeq, DDS_InstanceHandle_t>;
const DDSIgnore_HandleFill::Family DDS_INSTANCE_HANDLE_FAMILY =
    DDS_PARTICIPANT_LIST_FAMILY(DDS_InstanceHandleSeq);

// One discovered table's walk: its begin and end calls, and the next call that yields a handle.
struct DDSIgnore_Walk {
    // beginText and endText are the call names logged when begin or end fails; inconsistentText is
    // handed to the sequence fill for its own message.
    const char *beginText;
    const char *endText;
    const char *inconsistentText;
    // Opens the walk and gives the iterator and the number of entries, from which DDSIgnore_list
    // prepares the sequence. The iterator is a void pointer because the tables use different
    // types; a walk's three functions must agree on what it points to.
    bool (*begin)(DDS_DomainParticipant *self, void **iterator, int32_t *count, REDAWorker *worker);
    // FALSE at the end; *failed set on a failure.
    bool (*next)(DDS_DomainParticipant *self, void *iterator, bool includeOwn, DDS_InstanceHandle_t *handle,
                 REDAWorker *worker);
    // Must run once for each begin that succeeded, also when the fill failed halfway.
    bool (*end)(DDS_DomainParticipant *self, void *iterator, REDAWorker *worker);
};

// Copies one discovered table into a handle sequence: begin, prepare the sequence for the count,
// append a handle for each successful next, end. Once begin has succeeded there is no early
// return; failures are carried in result so that control reaches end.
DDS_ReturnCode_t DDSIgnore_list(DDS_DomainParticipant *self, DDS_InstanceHandleSeq *handles,
                                const DDSIgnore_Walk &walk, bool includeOwn, const char *methodName) {
    REDAWorker *worker = DDS_DomainParticipant_get_workerI(self);
    void *iterator = nullptr;
    int32_t count = 0;
    // The one path that returns without calling end, because the walk was not opened.
    if (!walk.begin(self, &iterator, &count, worker)) {
        DDSIgnore_log(QAVLog_LEVEL_ERROR, methodName, &DDS_LOG_GET_FAILURE_s, walk.beginText);
        return DDS_RETCODE_ERROR;
    }
    DDSIgnore_HandleFill fill{DDS_INSTANCE_HANDLE_FAMILY, handles, methodName, walk.inconsistentText};
    // A sequence that cannot be prepared for count entries is recorded and not returned at once,
    // since the table still has to be released.
    DDS_ReturnCode_t result = fill.prepare(count) ? DDS_RETCODE_OK : DDS_RETCODE_ERROR;
    DDS_InstanceHandle_t handle;
    // result is tested before next is called, so after a failed prepare or append the walk does
    // not advance again. When next returns false the loop ends with result as it stands.
    while (result == DDS_RETCODE_OK && walk.next(self, iterator, includeOwn, &handle, worker)) {
        result = fill.append(handle);
    }
    // A failure to end replaces any earlier result, so the caller gets DDS_RETCODE_ERROR even when
    // all handles were appended; those handles stay in the sequence.
    if (!walk.end(self, iterator, worker)) {
        DDSIgnore_log(QAVLog_LEVEL_ERROR, methodName, &DDS_LOG_GET_FAILURE_s, walk.endText);
        result = DDS_RETCODE_ERROR;
    }
    return result;
}

// The remote participants' walk. The table yields bare GUID prefixes, so the handle is put
// together here. The includeOwn parameter is unnamed because this walk makes no use of it.
const DDSIgnore_Walk DDS_WALK_PARTICIPANTS = {
    "PRESParticipant_beginGetRemoteParticipants",
    "PRESParticipant_endGetRemoteParticipants",
    "remoteParticipantCount inconsistent with sequenceMaxLength",
    [](DDS_DomainParticipant *self, void **iterator, int32_t *count, REDAWorker *worker) {
        return PRESParticipant_beginGetRemoteParticipants(self->presentation.participant, iterator, count,
                                                          worker);
    },
    [](DDS_DomainParticipant *self, void *iterator, bool, DDS_InstanceHandle_t *handle, REDAWorker *) {
        // The prefix is a local that is converted at once; *handle is written only when an entry
        // was found.
        MIGGuidPrefix prefix;
        int32_t failReason = 0;
        if (!PRESParticipant_getNextRemoteParticipant(self->presentation.participant, &failReason, iterator,
                                                      &prefix)) {
            return false;
        }
        *handle = DDSIgnore_participantHandle(prefix);
        return true;
    },
    [](DDS_DomainParticipant *self, void *iterator, REDAWorker *worker) {
        return PRESParticipant_endGetRemoteParticipants(self->presentation.participant, iterator, worker);
    }};

// The topics' walk. Its handles are the presentation layer's own, converted to the API's type;
// DDS_DomainParticipant_ignore_topic and DDS_DomainParticipant_get_discovered_topic_data convert
// them back the same way.
const DDSIgnore_Walk DDS_WALK_TOPICS = {
    "PRESParticipant_beginGetTopicTypes",
    "PRESParticipant_endGetTopicTypes",
    "topicCount inconsistent with sequenceMaxLength",
    [](DDS_DomainParticipant *self, void **iterator, int32_t *count, REDAWorker *worker) {
        return PRESParticipant_beginGetTopicTypes(self->presentation.participant, iterator, count, worker);
    },
    [](DDS_DomainParticipant *self, void *iterator, bool, DDS_InstanceHandle_t *handle, REDAWorker *worker) {
        PRESInstanceHandle presentationHandle;
        int32_t failReason = 0;
        if (!PRESParticipant_getNextTopicType(self->presentation.participant, &failReason, iterator,
                                              &presentationHandle, worker)) {
            return false;
        }
        *handle = DDS_InstanceHandle_from_presentationI(presentationHandle);
        return true;
    },
    [](DDS_DomainParticipant *self, void *iterator, REDAWorker *worker) {
        return PRESParticipant_endGetTopicTypes(self->presentation.participant, iterator, worker);
    }};

// The remote writers' walk. Unlike the two walks above it goes to the service and not to the
// presentation participant, and it passes includeOwn on.
const DDSIgnore_Walk DDS_WALK_WRITERS = {
    "PRESPsService_beginGetRemoteWriters",
    "PRESPsService_endGetRemoteWriters",
    "remoteWritersCount inconsistent with sequenceMaxLength",
    [](DDS_DomainParticipant *self, void **iterator, int32_t *count, REDAWorker *worker) {
        // The service's iterator is a REDACursor. It is stored through the caller's void pointer
        // here, and next and end cast that pointer back to the same type.
        return PRESPsService_beginGetRemoteWriters(self->service.service,
                                                   reinterpret_cast<REDACursor **>(iterator), count, worker);
    },
    [](DDS_DomainParticipant *self, void *iterator, bool includeOwn, DDS_InstanceHandle_t *handle,
       REDAWorker *worker) {
        PRESInstanceHandle presentationHandle;
        int32_t failReason = 0;
        if (!PRESPsService_getNextRemoteWriter(self->service.service, &failReason, includeOwn,
                                               static_cast<REDACursor *>(iterator), &presentationHandle,
                                               worker)) {
            return false;
        }
        *handle = DDS_InstanceHandle_from_presentationI(presentationHandle);
        return true;
    },
    [](DDS_DomainParticipant *self, void *iterator, REDAWorker *worker) {
        return PRESPsService_endGetRemoteWriters(self->service.service, static_cast<REDACursor *>(iterator),
                                                 worker);
    }};

// The remote readers' walk, the counterpart of DDS_WALK_WRITERS: the same cursor casts and the
// same use of includeOwn, with the service's reader calls.
const DDSIgnore_Walk DDS_WALK_READERS = {
    "PRESPsService_beginGetRemoteReaders",
    "PRESPsService_endGetRemoteReaders",
    "remoteReadersCount inconsistent with sequenceMaxLength",
    [](DDS_DomainParticipant *self, void **iterator, int32_t *count, REDAWorker *worker) {
        return PRESPsService_beginGetRemoteReaders(self->service.service,
                                                   reinterpret_cast<REDACursor **>(iterator), count, worker);
    },
    [](DDS_DomainParticipant *self, void *iterator, bool includeOwn, DDS_InstanceHandle_t *handle,
       REDAWorker *worker) {
        PRESInstanceHandle presentationHandle;
        int32_t failReason = 0;
        if (!PRESPsService_getNextRemoteReader(self->service.service, &failReason, includeOwn,
                                               static_cast<REDACursor *>(iterator), &presentationHandle,
                                               worker)) {
            return false;
        }
        *handle = DDS_InstanceHandle_from_presentationI(presentationHandle);
        return true;
    },
    [](DDS_DomainParticipant *self, void *iterator, REDAWorker *worker) {
        return PRESPsService_endGetRemoteReaders(self->service.service, static_cast<REDACursor *>(iterator),
                                                 worker);
    }};

// Tells a participant's handle from an endpoint's by its last four octets, which must spell
// DDS_PARTICIPANT_ENTITY_ID most significant octet first. NULL and invalid handles are refused
// before any octet is read.
bool DDSIgnore_isParticipantHandle(const DDS_InstanceHandle_t *handle) {
    return handle != nullptr && handle->is_valid && handle->value[12] == 0x00 && handle->value[13] == 0x00 &&
           handle->value[14] == 0x01 && handle->value[15] == 0xC1;
}

// Steps 3 to 7 of reading a discovered participant: the property's views, the read, the copy.
DDS_ReturnCode_t DDSIgnore_readParticipant(DDS_DomainParticipant *self, DDS_ParticipantBuiltinTopicData *data,
                                           const MIGGuid &guid, REDAWorker *worker, const char *methodName) {
    // The participant's own limit decides how much user data can be received. The vector gets at
    // least one octet, so that data() points to real storage even with a limit of 0, while the
    // property is still told the limit itself.
    const int32_t userDataMax = self->participant_user_data_max_length;
    std::vector<unsigned char> userData(static_cast<size_t>(userDataMax > 0 ? userDataMax : 1));
    char name[DDS_ENTITY_NAME_MAX_LENGTH + 1] = {};
    PRESRemoteParticipantProperty property;
    // Clears the fields that are not set below. It has to come before the two assignments that
    // follow, or it would wipe the buffer pointers again.
    memset(static_cast<void *>(&property), 0, sizeof(property));
    property.userData = {userDataMax, 0, userData.data()};
    property.participantName = name;
    // The read writes into userData and name, which are locals of this function; the copy into the
    // sample must therefore be done before it returns. Any failure is answered with
    // DDS_RETCODE_PRECONDITION_NOT_MET and logged as a warning, not an error.
    if (!PRESParticipant_getRemoteParticipantProperty(self->presentation.participant, &property, &guid.prefix,
                                                      worker)) {
        DDSIgnore_log(QAVLog_LEVEL_WARNING, methodName, &DDS_LOG_GET_FAILURE_s,
                      "discovered_participant_data");
        return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    const DDS_ReturnCode_t result =
        DDS_ParticipantBuiltinTopicData_copy_from_presentation_propertyI(data, &property);
    if (result != DDS_RETCODE_OK) {
        DDSIgnore_log(QAVLog_LEVEL_ERROR, methodName, &DDS_LOG_COPY_FAILURE_s, "participant_data");
        return result;
    }
    // Filled in after the copy, and only when it succeeded. The three prefix words and the fixed
    // entity id are the same four words DDSIgnore_participantHandle puts into a handle, so key and
    // handle name the same participant.
    data->key.value[0] = guid.prefix.hostId;
    data->key.value[1] = guid.prefix.appId;
    data->key.value[2] = guid.prefix.instanceId;
    data->key.value[3] = DDS_PARTICIPANT_ENTITY_ID;
    return DDS_RETCODE_OK;
}

// Longest topic or type name in characters. The buffers in DDSIgnore_Names add one octet for the
// terminating zero.
constexpr int32_t DDS_NAME_BUFFER_LENGTH = 255;

// The key of a handle: its four 4-octet groups read most significant octet first.
void DDSIgnore_keyFromHandle(DDS_BuiltinTopicKey_t *key, const DDS_InstanceHandle_t *handle) {
    // The reverse of the octet order in DDSIgnore_participantHandle: octets 00 00 01 C1 at 12 to
    // 15 become 0x000001C1 in value[3].
    for (int i = 0; i < 4; ++i) {
        // The octets are widened to uint32_t before the shift. An unsigned char would be promoted
        // to a signed int, and an octet of 0x80 or more moved up by 24 bits would not fit in it.
        key->value[i] = (uint32_t{handle->value[4 * i]} << 24) | (uint32_t{handle->value[4 * i + 1]} << 16) |
                        (uint32_t{handle->value[4 * i + 2]} << 8) | handle->value[4 * i + 3];
    }
}

// Buffers the presentation layer reads a remote endpoint's octet sequences and partition into;
// the sample's copy takes them over from there.
struct DDSIgnore_EndpointViews {
    // The property gets bare pointers into these vectors, so this object must outlive the read and
    // the copy, and the vectors must not be resized after point has run.
    std::vector<unsigned char> userData;
    std::vector<unsigned char> topicData;
    std::vector<unsigned char> groupData;
    std::vector<char> partition;

    // The four maximums come from the participant's limits; DDSIgnore_size turns each into a
    // buffer length of at least one.
    DDSIgnore_EndpointViews(int32_t userDataMax, int32_t topicDataMax, int32_t groupDataMax,
                            int32_t partitionMax)
        : userData(DDSIgnore_size(userDataMax)),
          topicData(DDSIgnore_size(topicDataMax)),
          groupData(DDSIgnore_size(groupDataMax)),
          partition(DDSIgnore_size(partitionMax)) {}
    template <typename Property>
    void point(Property &property) {
        // Each view is given its vector's size as the maximum and starts with a length of 0. A
        // limit of 0 is therefore announced as 1, the size of the vector made for it. The property
        // must be cleared before this call, since clearing it later would remove the pointers.
        property.userData = {static_cast<int32_t>(userData.size()), 0, userData.data()};
        property.topicData = {static_cast<int32_t>(topicData.size()), 0, topicData.data()};
        property.groupData = {static_cast<int32_t>(groupData.size()), 0, groupData.data()};
        property.partition = {static_cast<int32_t>(partition.size()), 0, partition.data()};
    }
    // Maps a limit to a buffer size: 256 stays 256, while 0 and -1 both become 1. Without the test
    // a negative limit would turn into a huge size_t. It is static so that DDSIgnore_readTopic can
    // size its single buffer the same way.
    static size_t DDSIgnore_size(int32_t maximum) { return static_cast<size_t>(maximum > 0 ? maximum : 1); }
};

// Steps 1 and 2 of reading a remote endpoint: the checks and the sample's names.
template <typename Sample>
DDS_ReturnCode_t DDSIgnore_prepareEndpoint(DDS_DomainParticipant *self, Sample *data,
                                           const DDS_InstanceHandle_t *handle, const char *dataName,
                                           const char *handleName, const char *methodName) {
    // A missing sample is reported here only when self exists; with self NULL the common check
    // below reports "self" first, as it does for the other operations.
    if (self != nullptr && data == nullptr) {
        DDSIgnore_log(QAVLog_LEVEL_ERROR, methodName, &DDS_LOG_BAD_PARAMETER_s, dataName);
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // The false leaves out the legality check, so reading a publication's or subscription's data
    // is not refused here because of a callback in progress. The sample itself is not touched by
    // this step.
    const DDS_ReturnCode_t checked =
        DDSIgnore_check(self, handle != nullptr && handle->is_valid, handleName, false, methodName);
    if (checked != DDS_RETCODE_OK) {
        return checked;
    }
    return DDS_RETCODE_OK;
}

// The service writes the names into areas of 256 octets of ours: a sample's own strings may be
// shorter. They become the sample's when the read succeeded.
struct DDSIgnore_Names {
    // Both buffers start as empty strings, so they are terminated even if the read writes nothing
    // into them.
    char topic[DDS_NAME_BUFFER_LENGTH + 1] = {};
    char type[DDS_NAME_BUFFER_LENGTH + 1] = {};

    // Replaces the sample's two strings, the topic name first. If the second replacement fails,
    // the sample already has the new topic name; the caller then reports an error and does not set
    // the keys.
    bool copyTo(char **topicName, char **typeName, const char *methodName) const {
        if (DDS_String_replace(topicName, topic) == nullptr ||
            DDS_String_replace(typeName, type) == nullptr) {
            DDSIgnore_log(QAVLog_LEVEL_ERROR, methodName, &DDS_LOG_COPY_FAILURE_s, "topic_name");
            return false;
        }
        return true;
    }
};

// The service's read-back failed: a key its table does not hold (passed on as the table's own
// reason) means discovery knows no such endpoint.
DDS_ReturnCode_t DDSIgnore_endpointReadFailed(int32_t failReason, const char *what, const char *methodName) {
    // Logs what could not be read and turns the reason into a return code. The reason may be the
    // service's code or the cursor's, so both forms of "not found" are tested and give
    // DDS_RETCODE_PRECONDITION_NOT_MET; other reasons go through the general conversion.
    DDSIgnore_log(QAVLog_LEVEL_ERROR, methodName, &DDS_LOG_GET_FAILURE_s, what);
    if (failReason == PRES_RETCODE_NOT_FOUND || failReason == REDA_CURSOR_FAIL_REASON_KEY_NOT_FOUND) {
        return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    return DDS_ReturnCode_from_presentation_return_codeI(failReason);
}

// Step 7: the keys the copy leaves to the caller.
template <typename Sample>
void DDSIgnore_setEndpointKeys(Sample *data, DDS_BuiltinTopicKey_t *groupKey,
                               const DDS_InstanceHandle_t *handle) {
    // The endpoint's key is its whole handle. The steps below derive the other two keys from it,
    // so it must be set first.
    DDSIgnore_keyFromHandle(&data->key, handle);
    // An endpoint shares the first three words, the GUID prefix, with its participant and its
    // group. The group key's fourth word is not written here and keeps what the copy left in it.
    for (int i = 0; i < 3; ++i) {
        data->participant_key.value[i] = data->key.value[i];
        groupKey->value[i] = data->key.value[i];
    }
    // Completes the participant's key. An endpoint key of {A, B, C, E} gives the participant key
    // {A, B, C, 0x000001C1}.
    data->participant_key.value[3] = DDS_PARTICIPANT_ENTITY_ID;
}

// Reads a remote writer into a publication sample: local buffers are attached to a property, the
// service fills it, and the copy, the names and the keys follow in that order. Each step runs only
// if the one before succeeded, and the channels set up for the property are finalized at the end
// whatever the outcome.
DDS_ReturnCode_t DDSIgnore_readPublication(DDS_DomainParticipant *self, DDS_PublicationBuiltinTopicData *data,
                                           const DDS_InstanceHandle_t *handle, const char *methodName) {
    // The partition buffer has room for the characters of all partitions together plus one octet
    // for each partition: limits of 256 characters and 64 partitions give 320 octets.
    DDSIgnore_EndpointViews views(self->writer_user_data_max_length, self->topic_data_max_length,
                                  self->publisher_group_data_max_length,
                                  self->max_partition_cumulative_characters + self->max_partitions);
    DDSIgnore_Names names;
    PRESPsRemoteWriterProperty property;
    // Must precede the assignments and the channel setup below, which all store into the property.
    memset(static_cast<void *>(&property), 0, sizeof(property));
    property.topicName = names.topic;
    property.typeName = names.type;
    views.point(property);
    // Prepares the channel part of the property within the participant's channel limits. If this
    // fails the function returns directly, without the finalize call that the later paths go
    // through.
    if (DDS_LocatorFilterQosPolicy_setup_presentation_qosI(
            nullptr, &property.channels, self->channel_seq_max_length,
            self->channel_filter_expression_max_length) != DDS_RETCODE_OK) {
        DDSIgnore_log(QAVLog_LEVEL_ERROR, methodName, &DDS_LOG_GET_FAILURE_s, "locator_filter_data");
        return DDS_RETCODE_ERROR;
    }
    const MIGGuid guid = DDS_DomainParticipant_guid_from_handleI(handle);
    int32_t failReason = PRES_RETCODE_OK;
    DDS_ReturnCode_t result = DDS_RETCODE_OK;
    // From here on there is no early return: the chain of conditions stops at the first failure,
    // leaves its code in result and falls through to the finalize call.
    if (!PRESPsService_getRemoteWriterProperty(self->service.service, &failReason, &property, nullptr, &guid,
                                               DDS_DomainParticipant_get_workerI(self))) {
        result = DDSIgnore_endpointReadFailed(failReason, "publication_data", methodName);
    } else if (DDS_LocatorSeq_ensure_maximumI(&data->unicast_locators, PRES_LOCATOR_QOS_POLICY_MAX_COUNT) !=
               0) {
        DDSIgnore_log(QAVLog_LEVEL_ERROR, methodName, &DDS_LOG_GET_FAILURE_s, "unicast_locators");
        // The assignment inside the condition keeps the copy's own code, which is returned
        // unchanged after the message is logged.
        result = DDS_RETCODE_ERROR;
    } else if ((result = DDS_PublicationBuiltinTopicData_copy_from_presentation_propertyI(data, &property)) !=
               DDS_RETCODE_OK) {
        DDSIgnore_log(QAVLog_LEVEL_ERROR, methodName, &DDS_LOG_COPY_FAILURE_s, "publication_data");
    } else if (!names.copyTo(&data->topic_name, &data->type_name, methodName)) {
        result = DDS_RETCODE_ERROR;
    } else {
        DDSIgnore_setEndpointKeys(data, &data->publisher_key, handle);
    }
    // The counterpart of the channel setup. It comes after the copy, which still reads the
    // property.
    DDS_LocatorFilterQosPolicy_finalize_presentation_qosI(&property.channels);
    return result;
}

// Reads a remote reader into a subscription sample in the same order as DDSIgnore_readPublication.
// It sets up no channels, so nothing has to be finalized by hand and each failure can return at
// once; the buffers go with their scope.
DDS_ReturnCode_t DDSIgnore_readSubscription(DDS_DomainParticipant *self,
                                            DDS_SubscriptionBuiltinTopicData *data,
                                            const DDS_InstanceHandle_t *handle, const char *methodName) {
    DDSIgnore_EndpointViews views(self->reader_user_data_max_length, self->topic_data_max_length,
                                  self->subscriber_group_data_max_length,
                                  self->max_partition_cumulative_characters + self->max_partitions);
    DDSIgnore_Names names;
    PRESPsRemoteReaderProperty property;
    // As for the writer, the property is cleared before the name buffers and views are attached to
    // it.
    memset(static_cast<void *>(&property), 0, sizeof(property));
    property.topicName = names.topic;
    property.typeName = names.type;
    views.point(property);
    const MIGGuid guid = DDS_DomainParticipant_guid_from_handleI(handle);
    int32_t failReason = PRES_RETCODE_OK;
    if (!PRESPsService_getRemoteReaderProperty(self->service.service, &failReason, &property, nullptr, &guid,
                                               DDS_DomainParticipant_get_workerI(self))) {
        return DDSIgnore_endpointReadFailed(failReason, "subscription_data", methodName);
    }
    // A subscription has multicast locators as well as unicast ones, and both sequences need their
    // capacity before the copy. If the second cannot be had, the first stays enlarged, while the
    // sample's names and keys are still as they were before the loop.
    for (DDS_LocatorSeq *locators : {&data->unicast_locators, &data->multicast_locators}) {
        if (DDS_LocatorSeq_ensure_maximumI(locators, PRES_LOCATOR_QOS_POLICY_MAX_COUNT) != 0) {
            // The address tells which of the two sequences failed, so that the message can name
            // it.
            DDSIgnore_log(QAVLog_LEVEL_ERROR, methodName, &DDS_LOG_GET_FAILURE_s,
                          locators == &data->unicast_locators ? "unicast_locators" : "multicast_locators");
            return DDS_RETCODE_ERROR;
        }
    }
    const DDS_ReturnCode_t result =
        DDS_SubscriptionBuiltinTopicData_copy_from_presentation_propertyI(data, &property);
    if (result != DDS_RETCODE_OK) {
        DDSIgnore_log(QAVLog_LEVEL_ERROR, methodName, &DDS_LOG_COPY_FAILURE_s, "subscription_data");
        return result;
    }
    // Comes before the keys: if the names cannot be copied, the function fails without having set
    // the keys from the handle.
    if (!names.copyTo(&data->topic_name, &data->type_name, methodName)) {
        return DDS_RETCODE_ERROR;
    }
    DDSIgnore_setEndpointKeys(data, &data->subscriber_key, handle);
    return DDS_RETCODE_OK;
}

// Steps 3 to 6 of reading a discovered topic.
DDS_ReturnCode_t DDSIgnore_readTopic(DDS_DomainParticipant *self, DDS_TopicBuiltinTopicData *data,
                                     const DDS_InstanceHandle_t *handle, REDAWorker *worker,
                                     const char *methodName) {
    // The names are not attached to the property here, as they are for endpoints; the read takes
    // the two buffers as separate arguments with their lengths.
    DDSIgnore_Names names;
    std::vector<unsigned char> topicData(
        DDSIgnore_EndpointViews::DDSIgnore_size(self->topic_data_max_length));
    PRESTopicProperty property;
    memset(static_cast<void *>(&property), 0, sizeof(property));
    // Follows the memset for the same reason as elsewhere: the view's pointer has to survive until
    // the read.
    property.topicData = {static_cast<int32_t>(topicData.size()), 0, topicData.data()};
    const PRESInstanceHandle presentationHandle = DDS_InstanceHandle_to_presentationI(*handle);
    int32_t failReason = PRES_RETCODE_OK;
    // The topic is looked up by its converted handle and not by a GUID. The length given for each
    // name is 255, one less than the buffer, which leaves an octet for the terminator.
    if (!PRESParticipant_getTopicPropertyByHandle(self->presentation.participant, &failReason, &property,
                                                  names.topic, DDS_NAME_BUFFER_LENGTH, names.type,
                                                  DDS_NAME_BUFFER_LENGTH, &presentationHandle, worker)) {
        // This reason is a partial answer: the sample gets the topic and type names, its other
        // fields are left alone, and the caller still receives DDS_RETCODE_UNSUPPORTED. It is
        // logged as a warning, while the remaining reasons are logged as errors and give
        // DDS_RETCODE_PRECONDITION_NOT_MET.
        if (failReason == PRES_RETCODE_UNSUPPORTED) {
            // A topic only others have made: its names are all there is to read.
            names.copyTo(&data->name, &data->type_name, methodName);
            DDSIgnore_log(QAVLog_LEVEL_WARNING, methodName, &DDS_LOG_GET_FAILURE_s,
                          "discovered_topic_data (remote)");
            return DDS_RETCODE_UNSUPPORTED;
        }
        DDSIgnore_log(QAVLog_LEVEL_ERROR, methodName, &DDS_LOG_GET_FAILURE_s, "discovered_topic_data");
        return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    const DDS_ReturnCode_t result =
        DDS_TopicBuiltinTopicData_copy_from_presentation_propertyI(data, &property);
    if (result != DDS_RETCODE_OK) {
        DDSIgnore_log(QAVLog_LEVEL_ERROR, methodName, &DDS_LOG_COPY_FAILURE_s, "topic_data");
        return result;
    }
    if (!names.copyTo(&data->name, &data->type_name, methodName)) {
        return DDS_RETCODE_ERROR;
    }
    // The topic's key is the four words of its handle. There is no participant or group key to
    // derive, so DDSIgnore_setEndpointKeys is not used.
    DDSIgnore_keyFromHandle(&data->key, handle);
    return DDS_RETCODE_OK;
}

}  // namespace

// The four public ignore operations differ in the kind they pass; checks, labels, logging and
// return codes are those of DDSIgnore_ignore.
DDS_ReturnCode_t DDS_DomainParticipant_ignore_participant(DDS_DomainParticipant *self,
                                                          const DDS_InstanceHandle_t *handle) {
    return DDSIgnore_ignore(self, handle, DDS_IGNORE_PARTICIPANT);
}

// Expects a topic handle in the presentation layer's form, such as
// DDS_DomainParticipant_get_discovered_topics returns.
DDS_ReturnCode_t DDS_DomainParticipant_ignore_topic(DDS_DomainParticipant *self,
                                                    const DDS_InstanceHandle_t *handle) {
    return DDSIgnore_ignore(self, handle, DDS_IGNORE_TOPIC);
}

DDS_ReturnCode_t DDS_DomainParticipant_ignore_publication(DDS_DomainParticipant *self,
                                                          const DDS_InstanceHandle_t *handle) {
    return DDSIgnore_ignore(self, handle, DDS_IGNORE_PUBLICATION);
}

DDS_ReturnCode_t DDS_DomainParticipant_ignore_subscription(DDS_DomainParticipant *self,
                                                           const DDS_InstanceHandle_t *handle) {
    return DDSIgnore_ignore(self, handle, DDS_IGNORE_SUBSCRIPTION);
}

// Lists the remote participants. The handles carry the participant entity id, so they can be
// passed directly to DDS_DomainParticipant_get_discovered_participant_data.
DDS_ReturnCode_t DDS_DomainParticipant_get_discovered_participants(
    DDS_DomainParticipant *self, DDS_InstanceHandleSeq *participant_handles) {
    const char *const METHOD_NAME = "DDS_DomainParticipant_get_discovered_participants";
    const DDS_ReturnCode_t checked =
        DDSIgnore_check(self, participant_handles != nullptr, "participant_handles", true, METHOD_NAME);
    if (checked != DDS_RETCODE_OK) {
        return checked;
    }
    // Declared after the checks, so a refused call leaves no activity entry; it stays in force
    // until the list has been filled and the walk ended.
    DDSIgnore_Activity labels(self, DDS_DomainParticipant_get_workerI(self), &DDS_ACTIVITY_GET_DISCOVERED_s,
                              0, "Participant");
    // The false for includeOwn has no effect, as the participants' walk does not read it.
    return DDSIgnore_list(self, participant_handles, DDS_WALK_PARTICIPANTS, false, METHOD_NAME);
}

DDS_ReturnCode_t DDS_DomainParticipant_get_discovered_topics(DDS_DomainParticipant *self,
                                                             DDS_InstanceHandleSeq *topic_handles) {
    const char *const METHOD_NAME = "DDS_DomainParticipant_get_discovered_topics";
    const DDS_ReturnCode_t checked =
        DDSIgnore_check(self, topic_handles != nullptr, "topic_handles", true, METHOD_NAME);
    if (checked != DDS_RETCODE_OK) {
        return checked;
    }
    DDSIgnore_Activity labels(self, DDS_DomainParticipant_get_workerI(self), &DDS_ACTIVITY_GET_DISCOVERED_s,
                              0, "Topic");
    return DDSIgnore_list(self, topic_handles, DDS_WALK_TOPICS, false, METHOD_NAME);
}

// Lists the remote writers known to the service; include_contained_entities reaches the service as
// includeOwn. Unlike the participant and topic lists, this operation pushes no activity label.
DDS_ReturnCode_t DDS_DomainParticipant_get_publications(DDS_DomainParticipant *self,
                                                        DDS_InstanceHandleSeq *publication_handles,
                                                        DDS_Boolean include_contained_entities) {
    const char *const METHOD_NAME = "DDS_DomainParticipant_get_publications";
    const DDS_ReturnCode_t checked =
        DDSIgnore_check(self, publication_handles != nullptr, "publication_handles", true, METHOD_NAME);
    if (checked != DDS_RETCODE_OK) {
        return checked;
    }
    // The comparison with 0 turns the DDS_Boolean into a bool, so any value other than 0 counts as
    // true.
    return DDSIgnore_list(self, publication_handles, DDS_WALK_WRITERS, include_contained_entities != 0,
                          METHOD_NAME);
}

// The readers' counterpart of DDS_DomainParticipant_get_publications, with the same checks and the
// same meaning of the flag.
DDS_ReturnCode_t DDS_DomainParticipant_get_subscriptions(DDS_DomainParticipant *self,
                                                         DDS_InstanceHandleSeq *subscription_handles,
                                                         DDS_Boolean include_contained_entities) {
    const char *const METHOD_NAME = "DDS_DomainParticipant_get_subscriptions";
    const DDS_ReturnCode_t checked =
        DDSIgnore_check(self, subscription_handles != nullptr, "subscription_handles", true, METHOD_NAME);
    if (checked != DDS_RETCODE_OK) {
        return checked;
    }
    return DDSIgnore_list(self, subscription_handles, DDS_WALK_READERS, include_contained_entities != 0,
                          METHOD_NAME);
}

DDS_ReturnCode_t DDS_DomainParticipant_get_discovered_participant_data(
    DDS_DomainParticipant *self, DDS_ParticipantBuiltinTopicData *participant_data,
    const DDS_InstanceHandle_t *participant_handle) {
    const char *const METHOD_NAME = "DDS_DomainParticipant_get_discovered_participant_data";
    // The sample is tested apart from the handle because DDSIgnore_check reports a single argument
    // name. With self NULL this test is skipped and the check below names "self".
    if (self != nullptr && participant_data == nullptr) {
        DDSIgnore_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "participant_data");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // Stricter than the validity test of the other operations: the handle must end in the
    // participant entity id, so a writer's or reader's handle is refused with
    // DDS_RETCODE_BAD_PARAMETER before discovery's table is consulted.
    const DDS_ReturnCode_t checked = DDSIgnore_check(self, DDSIgnore_isParticipantHandle(participant_handle),
                                                     "participant_handle", true, METHOD_NAME);
    if (checked != DDS_RETCODE_OK) {
        return checked;
    }
    REDAWorker *worker = DDS_DomainParticipant_get_workerI(self);
    DDSIgnore_Activity labels(self, worker, &DDS_ACTIVITY_GET_DISCOVERED_DATA_s, 0, "Participant");
    return DDSIgnore_readParticipant(self, participant_data,
                                     DDS_DomainParticipant_guid_from_handleI(participant_handle), worker,
                                     METHOD_NAME);
}

// Gives the participant's own key, taken from its GUID and not from discovery's tables. There is
// no test for being enabled, and a NULL argument is answered with DDS_RETCODE_ERROR, where the
// other operations here answer DDS_RETCODE_BAD_PARAMETER.
DDS_ReturnCode_t DDS_DomainParticipant_get_builtin_topic_key(DDS_DomainParticipant *self,
                                                             DDS_BuiltinTopicKey_t *key) {
    if (self == nullptr || key == nullptr) {
        DDSIgnore_log(QAVLog_LEVEL_ERROR, "DDS_DomainParticipant_get_builtin_topic_key",
                      &DDS_LOG_BAD_PARAMETER_s, self == nullptr ? "self" : "key");
        return DDS_RETCODE_ERROR;
    }
    MIGGuid guid;
    PRESParticipant_getGuid(self->presentation.participant, &guid);
    // The same word order as in the keys read from handles. The fourth word is the GUID's own
    // object id, not the constant used for remote participants.
    key->value[0] = guid.prefix.hostId;
    key->value[1] = guid.prefix.appId;
    key->value[2] = guid.prefix.instanceId;
    key->value[3] = guid.objectId;
    return DDS_RETCODE_OK;
}

// Reads one discovered topic. DDS_RETCODE_UNSUPPORTED does not mean an untouched sample: the names
// may have been filled in, as DDSIgnore_readTopic describes.
DDS_ReturnCode_t DDS_DomainParticipant_get_discovered_topic_data(DDS_DomainParticipant *self,
                                                                 DDS_TopicBuiltinTopicData *topic_data,
                                                                 const DDS_InstanceHandle_t *topic_handle) {
    const char *const METHOD_NAME = "DDS_DomainParticipant_get_discovered_topic_data";
    if (self != nullptr && topic_data == nullptr) {
        DDSIgnore_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "topic_data");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    const DDS_ReturnCode_t checked = DDSIgnore_check(self, topic_handle != nullptr && topic_handle->is_valid,
                                                     "topic_handle", true, METHOD_NAME);
    if (checked != DDS_RETCODE_OK) {
        return checked;
    }
    REDAWorker *worker = DDS_DomainParticipant_get_workerI(self);
    DDSIgnore_Activity labels(self, worker, &DDS_ACTIVITY_GET_DISCOVERED_DATA_s, 0, "Topic");
    return DDSIgnore_readTopic(self, topic_data, topic_handle, worker, METHOD_NAME);
}

// Reads one remote writer by a handle such as DDS_DomainParticipant_get_publications returns. The
// checks include no legality test, and no activity label is pushed.
DDS_ReturnCode_t DDS_DomainParticipant_get_publication_data(DDS_DomainParticipant *self,
                                                            DDS_PublicationBuiltinTopicData *publication_data,
                                                            const DDS_InstanceHandle_t *publication_handle) {
    const char *const METHOD_NAME = "DDS_DomainParticipant_get_publication_data";
    const DDS_ReturnCode_t prepared = DDSIgnore_prepareEndpoint(
        self, publication_data, publication_handle, "publication_data", "publication_handle", METHOD_NAME);
    if (prepared != DDS_RETCODE_OK) {
        return prepared;
    }
    return DDSIgnore_readPublication(self, publication_data, publication_handle, METHOD_NAME);
}

// The readers' counterpart of DDS_DomainParticipant_get_publication_data. A handle the service
// does not know gives DDS_RETCODE_PRECONDITION_NOT_MET, through DDSIgnore_endpointReadFailed.
DDS_ReturnCode_t DDS_DomainParticipant_get_subscription_data(
    DDS_DomainParticipant *self, DDS_SubscriptionBuiltinTopicData *subscription_data,
    const DDS_InstanceHandle_t *subscription_handle) {
    const char *const METHOD_NAME = "DDS_DomainParticipant_get_subscription_data";
    const DDS_ReturnCode_t prepared =
        DDSIgnore_prepareEndpoint(self, subscription_data, subscription_handle, "subscription_data",
                                  "subscription_handle", METHOD_NAME);
    if (prepared != DDS_RETCODE_OK) {
        return prepared;
    }
    return DDSIgnore_readSubscription(self, subscription_data, subscription_handle, METHOD_NAME);
}

// What the layer above asks of the remote endpoints: one record read back into a property (only
// a match of a given local endpoint, when one is named) and the walks that produce an instance
// handle per discovered endpoint.
//
// Reading back starts its cursors without locking the tables and claims the one record under
// its area, so that a concurrent assertion of it waits. It uses the tables' second cursor slot:
// the first one may be standing in a walk of the same thread. A walk keeps its table locked from
// begin to end, so that its count stays right; records being removed or left by a failed
// assertion (valid 0) and built-in endpoints are never reported.

#include <cstring>

#include <type_traits>

#include "platform/log/common_messages.h"
#include "platform/reda/cursor.h"
#include "platform/reda/table.h"
#include "pres/participant/participant_internal.h"
#include "pres/participant/ps_endpoint.h"
#include "pres/service/ps_local_endpoint.h"
#include "pres/service/ps_remote_endpoint.h"
#include "pres/service/ps_service_internal.h"

namespace {

// A slot is an index into the cursors kept for one table. getProperty may hold two cursors in this
// slot at once, which works because they belong to different tables: the matching table and the
// endpoint table.
constexpr int32_t PRES_PS_SERVICE_QUERY_CURSOR_SLOT = 1;
// begin starts the cursor of this slot and next and end go on with it, so a second walk of the
// same endpoint class would ask for the slot the first one still occupies.
constexpr int32_t PRES_PS_SERVICE_WALK_CURSOR_SLOT = 0;

// A null failReason means that the caller does not want the reason. The functions below report
// through here, so their paths need no null test of their own.
void PRESPsRemoteQuery_setFailReason(int32_t *failReason, int32_t value) {
    if (failReason != nullptr) {
        *failReason = value;
    }
}

// What the templates below need to know of the remote writer class, settled at compile time: they
// take it as their Class parameter and read record types, tables and log texts from it. It holds
// no state. A name that a template uses must exist here and in the reader's struct alike.
struct PRESPsRemoteQueryWriterClass {
    using Property = PRESPsRemoteWriterProperty;
    using RO = PRESPsServiceRemoteWriterRO;
    using RW = PRESPsServiceRemoteWriterRW;
    // Index into service->count, from which begin takes the number it hands out.
    static constexpr PRESPsServiceEntityClass COUNT = PRES_PS_SERVICE_REMOTE_WRITER;
    static constexpr const char *TABLE = PRES_PS_SERVICE_REMOTE_WRITER_TABLE;
    using MatchKey = PRESPsServiceReaderMatchKey;  // channel 0: the writer's own GUID
    // Remote writers are matched by local readers, so the match is looked up in the readers'
    // matching table. getProperty asks it only when a local GUID is given.
    static constexpr const char *MATCH_TABLE = PRES_PS_SERVICE_READER_MATCHING_REMOTE_WRITER_TABLE;
    static constexpr const char *LOOKUP = "look up remote writer";
    static constexpr const char *PROPERTY = "remote writer property";
    // A function and not a constant, because the table lies inside each service. The pointer
    // returned is good only as long as that service.
    static const PRESPsServiceTable *table(const PRESPsService *service) {
        return &service->remoteWriterTable;
    }
    static const PRESPsServiceTable *matchTable(const PRESPsService *service) {
        return &service->readerMatchingRemoteWriterTable;
    }
};

// The same set of names for remote readers, seen from the other side: the matches are those of
// local writers.
struct PRESPsRemoteQueryReaderClass {
    using Property = PRESPsRemoteReaderProperty;
    using RO = PRESPsServiceRemoteReaderRO;
    using RW = PRESPsServiceRemoteReaderRW;
    static constexpr PRESPsServiceEntityClass COUNT = PRES_PS_SERVICE_REMOTE_READER;
    static constexpr const char *TABLE = PRES_PS_SERVICE_REMOTE_READER_TABLE;
    using MatchKey = PRESPsServiceWriterMatchKey;
    static constexpr const char *MATCH_TABLE = PRES_PS_SERVICE_WRITER_MATCHING_REMOTE_READER_TABLE;
    static constexpr const char *LOOKUP = "look up remote reader";
    static constexpr const char *PROPERTY = "remote reader property";
    static const PRESPsServiceTable *table(const PRESPsService *service) {
        return &service->remoteReaderTable;
    }
    static const PRESPsServiceTable *matchTable(const PRESPsService *service) {
        return &service->writerMatchingRemoteReaderTable;
    }
};

// ---- the class-specific fields ----

void PRESPsRemoteQuery_copyReadWrite(PRESPsRemoteWriterProperty *p, PRESPsServiceRemoteWriterRW *rw) {
    // A later assertion of the endpoint may change these fields, so the caller must have claimed
    // the record's read-write area first. Which fields are copied is chosen by overload on the
    // property type, so the template needs no branch for it.
    p->ownershipStrength = rw->ownershipStrength;
    p->legacyDuration = rw->legacyDuration;
    p->deadline = rw->deadline;
    p->lifespan = rw->lifespan;
    p->latencyBudget = rw->latencyBudget;
    p->disablePositiveAcks = rw->disablePositiveAcks;
    // The record's own array: valid while the record lives.
    p->channelLastAvailableSn = rw->channelLastAvailableSn;
}

void PRESPsRemoteQuery_copyReadWrite(PRESPsRemoteReaderProperty *p, PRESPsServiceRemoteReaderRW *rw) {
    p->timeBasedFilterMinimumSeparation = rw->timeBasedFilterMinimumSeparation;
    p->deadline = rw->deadline;
    p->latencyBudget = rw->latencyBudget;
    p->disablePositiveAcks = rw->disablePositiveAcks;
}

// The writer's channels, into a caller's channel buffer when it gave one.
bool PRESPsRemoteQuery_copyChannels(PRESPsRemoteWriterProperty *p, const PRESPsServiceRemoteWriterRW *rw,
                                    const char *methodName) {
    // The entries pointer is an input: the caller sets it to its own buffer, or to null when it
    // wants no channels, before the call. Null counts as success and leaves the channels out.
    if (p->channels.entries == nullptr) {
        return true;
    }
    if (!PRESLocatorFilterQosProperty_copy(&p->channels, &rw->channels)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s,
                          "copyLocatorFilterQosProperty");
        return false;
    }
    return true;
}

// Readers have no channels to report. This overload exists so that getProperty can make the same
// call for both classes.
bool PRESPsRemoteQuery_copyChannels(PRESPsRemoteReaderProperty *, const PRESPsServiceRemoteReaderRW *,
                                    const char *) {
    return true;
}

// The reliability, locators and the fields both classes share.
template <typename Property, typename RO>
void PRESPsRemoteQuery_copyCommonReadOnly(Property *p, const RO *ro) {
    // The record keeps reliability as a number: 0 becomes best effort and any other value becomes
    // reliable.
    p->reliability.kind = ro->reliable != 0 ? PRES_RELIABILITY_RELIABLE : PRES_RELIABILITY_BEST_EFFORT;
    p->reliability.maxBlockingTime = ro->maxBlockingTime;
    // The flag is passed on with the list, so that a caller can tell an endpoint that relies on
    // its participant's locators from one whose own list is empty.
    p->unicastLocators.useParticipantDefault = ro->unicast.isParticipantDefault;
    p->unicastLocators.locators = ro->unicast.locators;
    // An endpoint that announced no locators of its own reports none.
    if (ro->unicast.isParticipantDefault == 1) {
        // Only the property's copy is cut. With the flag at 1 and three locators in the record,
        // the caller sees flag 1 and count 0, while the record still holds its three.
        p->unicastLocators.locators.count = 0;
    }
    p->liveliness = ro->liveliness;
    p->durability = ro->durability;
    p->ownershipKind = ro->ownership.kind;
    p->presentation = ro->presentation;
    // The values are matched by position: kind, access scope, tolerance. Reordering the members of
    // the property type would mix them up without changing this line.
    p->destinationOrder = {ro->destinationOrderKind, ro->destinationOrderAccessScope,
                           ro->sourceTimestampTolerance};
    p->protocolVersion = ro->protocolVersion;
    p->vendorId = ro->vendorId;
    p->productVersion = ro->productVersion;
    p->serviceKind = ro->serviceKind;
    p->groupObjectId = ro->groupObjectId;
    p->virtualGuid = ro->virtualGuid;
    p->dataRepresentation = ro->dataRepresentation;
}

void PRESPsRemoteQuery_copyReadOnly(PRESPsRemoteWriterProperty *p, const PRESPsServiceRemoteWriterRO *ro) {
    PRESPsRemoteQuery_copyCommonReadOnly(p, ro);
    p->sendQueueSize = ro->sendQueueSize;
    p->maxSerializedSampleSize = ro->typeMaxSerializedSize;
    const PRESDurabilityServiceQosPolicy &service = ro->durabilityService;
    // Taken member by member, so a member added to the policy reaches the caller only if it is
    // added here as well.
    p->durabilityService.serviceCleanupDelay = service.serviceCleanupDelay;
    p->durabilityService.historyKind = service.historyKind;
    p->durabilityService.historyDepth = service.historyDepth;
    p->durabilityService.maxSamples = service.maxSamples;
    p->durabilityService.maxInstances = service.maxInstances;
    p->durabilityService.maxSamplesPerInstance = service.maxSamplesPerInstance;
}

void PRESPsRemoteQuery_copyReadOnly(PRESPsRemoteReaderProperty *p, const PRESPsServiceRemoteReaderRO *ro) {
    PRESPsRemoteQuery_copyCommonReadOnly(p, ro);
    // Unlike the unicast list, this one has no participant-default flag to consult and goes out as
    // it was recorded.
    p->multicastLocators = ro->multicast.locators;
    p->expectsInlineQos = ro->expectsInlineQos;
    p->receiveQueueSize = ro->receiveQueueSize;
}

// Copies one octet sequence into the caller's and logs the given text when the copy is refused. A
// refusal makes the whole read fail, so a caller that sees success has all three sequences.
bool PRESPsRemoteQuery_copyOctets(PRESSequenceOctet *destination, const PRESSequenceOctet &source,
                                  const char *what, const char *methodName) {
    if (!PRESSequenceOctet_copy(destination, &source)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s, what);
        return false;
    }
    return true;
}

// Checks the match if a local endpoint is named, finds the record, claims it and copies it out.
// The reason starts as ERROR and is replaced only where a better one is known. The property is
// filled step by step, so after a false return it may hold a mixture of new and earlier values and
// must not be used.
template <typename Class>
bool PRESPsRemoteQuery_getProperty(PRESPsService *service, int32_t *failReason,
                                   typename Class::Property *property, const MIGGuid *localGuid,
                                   const MIGGuid *remoteGuid, const char *methodName, REDAWorker *worker) {
    PRESPsRemoteQuery_setFailReason(failReason, PRES_RETCODE_ERROR);
    if (property == nullptr || remoteGuid == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_PRECONDITION_FAILURE);
        return false;
    }
    // The remote GUID in the form the tables are keyed by. It finds the endpoint's record and is
    // also the first half of the match key.
    const PRESPsServiceRemoteEndpointKey key = PRESPsServiceRemoteEndpointKey_fromGuid(*remoteGuid);
    // Holds the started cursors for the length of the call. The return paths below finish none by
    // hand, so a cursor started here has to be pushed at once.
    PRESPsServiceCursorStack cursors;
    if (localGuid != nullptr) {
        REDACursor *matches = cursors.push(
            PRESPsService_startCursor(Class::matchTable(service), PRES_PS_SERVICE_QUERY_CURSOR_SLOT,
                                      Class::MATCH_TABLE, false, methodName, worker));
        if (matches == nullptr) {
            return false;
        }
        // Only the object id of the local GUID enters the key. Its prefix is not compared, so the
        // caller must name an endpoint of this very participant.
        const typename Class::MatchKey matchKey = {key, localGuid->objectId};
        // No reason is asked of the lookup, so every failure to reach the key is reported as
        // NOT_FOUND: the remote endpoint may exist, but not as a match of this local one.
        if (!REDACursor_gotoKeyEqual(matches, nullptr, &matchKey)) {
            PRESPsService_log(QAVLog_LEVEL_WARNING, methodName, &REDA_TABLE_GOTO_KEY_FAILURE_s, "no match");
            PRESPsRemoteQuery_setFailReason(failReason, PRES_RETCODE_NOT_FOUND);
            return false;
        }
    }
    REDACursor *cursor = cursors.push(PRESPsService_startCursor(
        Class::table(service), PRES_PS_SERVICE_QUERY_CURSOR_SLOT, Class::TABLE, false, methodName, worker));
    if (cursor == nullptr) {
        return false;
    }
    // Preset, so that a lookup that fails without giving a reason is still reported as an error.
    int32_t lookupFailure = PRES_RETCODE_ERROR;
    if (!REDACursor_gotoKeyEqual(cursor, &lookupFailure, &key)) {
        PRESPsService_log(QAVLog_LEVEL_WARNING, methodName, &REDA_TABLE_GOTO_KEY_FAILURE_s, Class::LOOKUP);
        PRESPsRemoteQuery_setFailReason(failReason, lookupFailure);
        return false;
    }
    // Claimed before anything is copied and not given back in this function, so that what is read
    // from rw below belongs to one state of the record.
    auto *rw = static_cast<typename Class::RW *>(REDACursor_modifyReadWriteArea(cursor));
    const auto *ro = static_cast<const typename Class::RO *>(REDACursor_getReadOnlyArea(cursor));
    if (rw == nullptr || ro == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_GET_FAILURE_s, Class::PROPERTY);
        return false;
    }
    // The condition is decided at compile time: the fold takes a remote writer's record, and for
    // the reader class the branch is dropped and never compiled. It runs before copyReadWrite, so
    // the array handed to the caller already contains the noted numbers.
    if constexpr (std::is_same_v<typename Class::RW, PRESPsServiceRemoteWriterRW>) {
        // The numbers the samples noted on the matches count in the record's own array.
        REDAWeakReference recordWR = REDA_WEAK_REFERENCE_INVALID;
        REDACursor_lookupWeakReference(cursor, nullptr, &recordWR);
        if (!PRESPsService_foldMatchNotesIntoRemoteWriter(service, rw, key, recordWR, methodName, worker)) {
            return false;
        }
    }
    PRESPsRemoteQuery_copyReadWrite(property, rw);
    // The chain stops at the first sequence that cannot be copied, so one failure gives one log
    // entry, and it names the sequence.
    if (!PRESPsRemoteQuery_copyOctets(&property->userData, rw->userData, "copy user data", methodName) ||
        !PRESPsRemoteQuery_copyOctets(&property->topicData, rw->topicData, "copy topic data", methodName) ||
        !PRESPsRemoteQuery_copyOctets(&property->groupData, rw->groupData, "copy group data", methodName)) {
        return false;
    }
    // The record has only a weak reference to its partition, so the content has to be fetched
    // through the service.
    if (!PRESPsService_copyPartitionToProperty(service, &property->partition, &rw->partitionWR, worker)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s, "copy partition");
        return false;
    }
    if (!PRESPsRemoteQuery_copyChannels(property, rw, methodName)) {
        return false;
    }
    PRESPsRemoteQuery_copyReadOnly(property, ro);
    // The names are not in the endpoint's record but behind its topic-type reference. They go into
    // two buffers of the property, each taken to be PRES_ENDPOINT_NAME_BUFFER_SIZE long.
    if (!PRESParticipant_copyStringsFromTopicType(
            service->participant, property->topicName, PRES_ENDPOINT_NAME_BUFFER_SIZE, property->typeName,
            PRES_ENDPOINT_NAME_BUFFER_SIZE, nullptr, &ro->topicTypeWR, worker)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_GET_FAILURE_s, "topic name & type name");
        return false;
    }
    // The one place where the reason becomes OK, so OK and a true return come together.
    PRESPsRemoteQuery_setFailReason(failReason, PRES_RETCODE_OK);
    return true;
}

// ---- walks ----

template <typename Class>
bool PRESPsRemoteQuery_begin(PRESPsService *service, REDACursor **cursorOut, int32_t *countOut,
                             const char *methodName, REDAWorker *worker) {
    // Refused before anything is started: without cursorOut the caller could never end the walk
    // and its table would stay locked.
    if (cursorOut == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_PRECONDITION_FAILURE);
        return false;
    }
    // The argument true asks for the table lock, which getProperty passes as false. The lock
    // outlives this function and is held until the cursor is finished.
    REDACursor *cursor = PRESPsService_startCursor(Class::table(service), PRES_PS_SERVICE_WALK_CURSOR_SLOT,
                                                   Class::TABLE, true, methodName, worker);
    if (cursor == nullptr) {
        return false;
    }
    REDACursor_gotoTop(cursor);
    // Read once the lock is held. It is the service's own counter for the class; the filters of
    // next, includeOwn among them, are not applied to it here. On failure neither output is
    // written.
    if (countOut != nullptr) {
        *countOut = service->count[Class::COUNT];
    }
    *cursorOut = cursor;
    return true;
}

// A true return brings one handle. A false return has two meanings that only failReason separates:
// OK says that the walk has reached its end, ERROR that an argument was null or a record could not
// be claimed. A caller looping on the result should therefore look at the reason afterwards.
template <typename Class>
bool PRESPsRemoteQuery_next(PRESPsService *service, int32_t *failReason, bool includeOwn, REDACursor *cursor,
                            PRESInstanceHandle *handleOut, const char *methodName) {
    PRESPsRemoteQuery_setFailReason(failReason, PRES_RETCODE_ERROR);
    if (cursor == nullptr || handleOut == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_PRECONDITION_FAILURE);
        return false;
    }
    // A cursor that stands on no record is placed ahead of the first one, so that gotoNext below
    // delivers the first record and does not skip it.
    if ((cursor->state & REDA_CURSOR_STATE_ON_RECORD) == 0) {
        REDACursor_gotoTop(cursor);
    }
    const MIGGuidPrefix &own = service->participant->guid.prefix;
    while (REDACursor_gotoNext(cursor)) {
        const auto *keyArea = static_cast<const PRESPsServiceRemoteEndpointKey *>(REDACursor_getKey(cursor));
        if (keyArea == nullptr) {
            continue;
        }
        // Copied, because the handle is built from it after the record has been given back.
        const PRESPsServiceRemoteEndpointKey key = *keyArea;
        // The service's own endpoints, asserted as remote ones so that they match each other.
        if (!includeOwn && PRESPsServiceRemoteEndpointKey_hasPrefix(key, own)) {
            continue;
        }
        // Claimed although nothing is written, so that valid is not read in the middle of an
        // assertion or a removal. A record that cannot be claimed ends the walk with ERROR; it is
        // not skipped.
        const auto *rw = static_cast<const typename Class::RW *>(REDACursor_modifyReadWriteArea(cursor));
        if (rw == nullptr) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_MODIFY_FAILURE_s, Class::TABLE);
            return false;
        }
        // Both tests must hold: a record with valid 1 and the built-in bit set in its object id is
        // passed over, and so is a user endpoint with valid 0.
        const bool reported = rw->valid == 1 && (key.objectId & PRES_ENTITY_KIND_BUILTIN_BIT) == 0;
        // Given back before returning or moving on, so that no record stays claimed while the
        // caller works on the handle.
        REDACursor_finishReadWriteArea(cursor);
        if (reported) {
            *handleOut = PRESPsService_instanceHandleOfGuid(PRESPsServiceRemoteEndpointKey_toGuid(key));
            PRESPsRemoteQuery_setFailReason(failReason, PRES_RETCODE_OK);
            return true;
        }
    }
    PRESPsRemoteQuery_setFailReason(failReason, PRES_RETCODE_OK);
    return false;
}

// Needed after every successful begin, also when the walk is given up early, since finishing the
// cursor is what frees the table. Null is accepted and the result is true in either case.
bool PRESPsRemoteQuery_end(REDACursor *cursor) {
    if (cursor != nullptr) {
        REDACursor_finish(cursor);
    }
    return true;
}

}  // namespace

// With a null localWriterGuid the record is returned whether or not any local writer matches it;
// with a GUID, a missing match gives NOT_FOUND.
bool PRESPsService_getRemoteReaderProperty(PRESPsService *service, int32_t *failReason,
                                           PRESPsRemoteReaderProperty *propertyOut,
                                           const MIGGuid *localWriterGuid, const MIGGuid *remoteReaderGuid,
                                           REDAWorker *worker) {
    return PRESPsRemoteQuery_getProperty<PRESPsRemoteQueryReaderClass>(
        service, failReason, propertyOut, localWriterGuid, remoteReaderGuid,
        "PRESPsService_getRemoteReaderProperty", worker);
}

bool PRESPsService_getRemoteWriterProperty(PRESPsService *service, int32_t *failReason,
                                           PRESPsRemoteWriterProperty *propertyOut,
                                           const MIGGuid *localReaderGuid, const MIGGuid *remoteWriterGuid,
                                           REDAWorker *worker) {
    return PRESPsRemoteQuery_getProperty<PRESPsRemoteQueryWriterClass>(
        service, failReason, propertyOut, localReaderGuid, remoteWriterGuid,
        "PRESPsService_getRemoteWriterProperty", worker);
}

bool PRESPsService_beginGetRemoteReaders(PRESPsService *service, REDACursor **cursorOut, int32_t *countOut,
                                         REDAWorker *worker) {
    return PRESPsRemoteQuery_begin<PRESPsRemoteQueryReaderClass>(
        service, cursorOut, countOut, "PRESPsService_beginGetRemoteReaders", worker);
}

// The worker is left unnamed because the cursor was already started for one in begin.
bool PRESPsService_getNextRemoteReader(PRESPsService *service, int32_t *failReason, bool includeOwn,
                                       REDACursor *cursor, PRESInstanceHandle *handleOut, REDAWorker *) {
    return PRESPsRemoteQuery_next<PRESPsRemoteQueryReaderClass>(
        service, failReason, includeOwn, cursor, handleOut, "PRESPsService_getNextRemoteReader");
}

bool PRESPsService_endGetRemoteReaders(PRESPsService *, REDACursor *cursor, REDAWorker *) {
    return PRESPsRemoteQuery_end(cursor);
}

bool PRESPsService_beginGetRemoteWriters(PRESPsService *service, REDACursor **cursorOut, int32_t *countOut,
                                         REDAWorker *worker) {
    return PRESPsRemoteQuery_begin<PRESPsRemoteQueryWriterClass>(
        service, cursorOut, countOut, "PRESPsService_beginGetRemoteWriters", worker);
}

bool PRESPsService_getNextRemoteWriter(PRESPsService *service, int32_t *failReason, bool includeOwn,
                                       REDACursor *cursor, PRESInstanceHandle *handleOut, REDAWorker *) {
    return PRESPsRemoteQuery_next<PRESPsRemoteQueryWriterClass>(
        service, failReason, includeOwn, cursor, handleOut, "PRESPsService_getNextRemoteWriter");
}

bool PRESPsService_endGetRemoteWriters(PRESPsService *, REDACursor *cursor, REDAWorker *) {
    return PRESPsRemoteQuery_end(cursor);
}

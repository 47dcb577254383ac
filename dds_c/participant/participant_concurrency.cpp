/*
 * Creates, reports and destroys the exclusive areas of one participant. The table area is always
 * made. The other four fields either point to it, when the QoS asks for sharing, or get areas of
 * their own from a role table, which creation walks forwards and destruction backwards. A failed
 * creation goes through the same destruction, so the record ends zero-filled. The QoS is read back
 * from the record: sharing from equal pointers, the level from the stored value. Setting it later
 * changes nothing and only reports differences.
 */
#include "dds_c/participant/participant_concurrency.h"

#include "dds_c/types/dds_log.h"

namespace {

const QAVLogMessageTemplate DDS_CONCURRENCY_LOG_IMMUTABLE_POLICY_s = {
    0x020F3510, "ERROR: Trying to change immutable policy %s\n"};

void DDSConcurrency_logCreateFailure(const char *methodName, const char *what) {
    DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_ERROR, methodName, &DDS_LOG_CREATE_FAILURE_s, what);
}

// Pairs a field of the record, as a pointer to member, with the level and log name of its area, so
// that one loop can serve all roles.
struct DDSConcurrency_Role {
    REDAExclusiveArea *DDS_DomainParticipantConcurrency::*field;
    int32_t level;
    const char *name;
};

// The areas a participant has of its own when it does not share one, in creation order.
const DDSConcurrency_Role DDS_CONCURRENCY_ROLES[] = {
    {&DDS_DomainParticipantConcurrency::record_ea, DDS_PARTICIPANT_RECORD_EA_LEVEL, "record EA"},
    {&DDS_DomainParticipantConcurrency::remote_endpoint_ea, DDS_PARTICIPANT_RECORD_EA_LEVEL,
     "remote endpoint EA"},
    {&DDS_DomainParticipantConcurrency::blocking_ea, DDS_PARTICIPANT_RECORD_EA_LEVEL, "blocking EA"},
    {&DDS_DomainParticipantConcurrency::database_ea, DDS_PARTICIPANT_DATABASE_EA_LEVEL, "database EA"},
};

}  // namespace

int DDS_DomainParticipantConcurrency_initialize(DDS_DomainParticipantConcurrency *concurrency,
                                                REDAWorkerFactory *workerFactory,
                                                const DDS_ExclusiveAreaQosPolicy *qos) {
    const char *const METHOD_NAME = "DDS_DomainParticipantConcurrency_initialize";
    *concurrency = DDS_DomainParticipantConcurrency{};
    concurrency->default_publisher_ea_level = DDS_PARTICIPANT_DEFAULT_PUBLISHER_EA_LEVEL;
    concurrency->default_subscriber_ea_level = DDS_PARTICIPANT_DEFAULT_SUBSCRIBER_EA_LEVEL;
    concurrency->qos_level = qos->level;
    // The QoS level moves the table area only. With level 5 and no sharing the areas are 5, 40,
    // 40, 40 and 50; with -1 the first becomes 10.
    const int32_t tableLevel = qos->level == -1 ? DDS_PARTICIPANT_TABLE_EA_LEVEL_DEFAULT : qos->level;
    concurrency->table_ea = REDAWorkerFactory_createExclusiveArea(workerFactory, tableLevel);
    if (concurrency->table_ea == NULL) {
        DDSConcurrency_logCreateFailure(METHOD_NAME, "table EA");
        return DDS_RETCODE_OUT_OF_RESOURCES;
    }
    if (qos->use_shared_exclusive_area) {
        for (const DDSConcurrency_Role &role : DDS_CONCURRENCY_ROLES) {
            concurrency->*role.field = concurrency->table_ea;
        }
        return 0;
    }
    for (const DDSConcurrency_Role &role : DDS_CONCURRENCY_ROLES) {
        concurrency->*role.field = REDAWorkerFactory_createExclusiveArea(workerFactory, role.level);
        if (concurrency->*role.field == NULL) {
            DDSConcurrency_logCreateFailure(METHOD_NAME, role.name);
            // Fields after the failing one are still null here and are handed to the destroy call
            // as they are; the earlier areas and the table area are released.
            DDS_DomainParticipantConcurrency_finalize(concurrency, workerFactory);
            return DDS_RETCODE_OUT_OF_RESOURCES;
        }
    }
    return 0;
}

int DDS_DomainParticipantConcurrency_finalize(DDS_DomainParticipantConcurrency *concurrency,
                                              REDAWorkerFactory *workerFactory) {
    // Database, blocking, remote endpoint, record: the reverse of creation.
    for (int i = (int)(sizeof(DDS_CONCURRENCY_ROLES) / sizeof(DDS_CONCURRENCY_ROLES[0])) - 1; i >= 0; --i) {
        REDAExclusiveArea *area = concurrency->*DDS_CONCURRENCY_ROLES[i].field;
        // A shared field is an alias of the table area. Skipping it keeps that area from being
        // destroyed five times; it is destroyed once, after the loop.
        if (area != concurrency->table_ea) {
            REDAWorkerFactory_destroyExclusiveArea(workerFactory, area);
        }
    }
    REDAWorkerFactory_destroyExclusiveArea(workerFactory, concurrency->table_ea);
    *concurrency = DDS_DomainParticipantConcurrency{};
    return 0;
}

void DDS_DomainParticipantConcurrency_get_qos(const DDS_DomainParticipantConcurrency *concurrency,
                                              DDS_ExclusiveAreaQosPolicy *qos) {
    // No flag is stored. Unshared areas are created separately and so differ, which makes equality
    // proof of sharing. A zero-filled record also reads as shared, with level 0.
    const bool shared = concurrency->record_ea == concurrency->remote_endpoint_ea &&
                        concurrency->record_ea == concurrency->blocking_ea &&
                        concurrency->record_ea == concurrency->database_ea;
    qos->use_shared_exclusive_area = shared ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    qos->level = concurrency->qos_level;
}

DDS_ReturnCode_t DDS_DomainParticipantConcurrency_set_qos(const DDS_DomainParticipantConcurrency *concurrency,
                                                          const DDS_ExclusiveAreaQosPolicy *qos) {
    const char *const METHOD_NAME = "DDS_DomainParticipantConcurrency_set_qos";
    DDS_ExclusiveAreaQosPolicy current;
    DDS_DomainParticipantConcurrency_get_qos(concurrency, &current);
    DDS_ReturnCode_t result = DDS_RETCODE_OK;
    // Both sides are reduced to zero or nonzero, so a true value other than 1 is no change.
    if ((current.use_shared_exclusive_area != 0) != (qos->use_shared_exclusive_area != 0)) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_ERROR, METHOD_NAME,
                     &DDS_CONCURRENCY_LOG_IMMUTABLE_POLICY_s, "use_shared_exclusive_area");
        result = DDS_RETCODE_IMMUTABLE_POLICY;
    }
    // Levels are compared as given, not as resolved: going from -1 to 10 is refused although both
    // give a table area at level 10. No early return above, so both fields get their log line.
    if (current.level != qos->level) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_ERROR, METHOD_NAME,
                     &DDS_CONCURRENCY_LOG_IMMUTABLE_POLICY_s, "level");
        result = DDS_RETCODE_IMMUTABLE_POLICY;
    }
    return result;
}

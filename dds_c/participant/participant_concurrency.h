#pragma once
// A participant's exclusive areas. C++ only, inside the API's sources.
//
// Levels: the table area (the participant's own entity area) at the QoS level, 10 when it is
// -1; the default subscriber's area 20 and publisher's 30 (made by those entities); the
// record, remote-endpoint and blocking areas 40; the database area 50. With a shared area the
// table area serves all five roles.

#include <cstdint>

#include "dds_c/dds_basic.h"
#include "dds_c/dds_status.h"
#include "platform/reda/worker.h"

// The table area's level when the QoS leaves it to the participant (-1).
constexpr int32_t DDS_PARTICIPANT_TABLE_EA_LEVEL_DEFAULT = 10;
constexpr int32_t DDS_PARTICIPANT_DEFAULT_SUBSCRIBER_EA_LEVEL = 20;
constexpr int32_t DDS_PARTICIPANT_DEFAULT_PUBLISHER_EA_LEVEL = 30;
constexpr int32_t DDS_PARTICIPANT_RECORD_EA_LEVEL = 40;  // also remote endpoint and blocking
constexpr int32_t DDS_PARTICIPANT_DATABASE_EA_LEVEL = 50;

struct DDS_DomainParticipantConcurrency {
    REDAExclusiveArea *table_ea;
    REDAExclusiveArea *record_ea;           // table_ea when shared
    REDAExclusiveArea *remote_endpoint_ea;  // table_ea when shared
    REDAExclusiveArea *blocking_ea;         // table_ea when shared
    REDAExclusiveArea *database_ea;         // table_ea when shared
    int32_t default_publisher_ea_level;
    int32_t default_subscriber_ea_level;
    int32_t qos_level;  // the QoS level as given (-1: automatic)
};

// 0, or DDS_RETCODE_OUT_OF_RESOURCES with nothing left made.
int DDS_DomainParticipantConcurrency_initialize(DDS_DomainParticipantConcurrency *concurrency,
                                                REDAWorkerFactory *workerFactory,
                                                const DDS_ExclusiveAreaQosPolicy *qos);
// Destroys the areas (harmless on a record never initialized, zero-filled). 0.
int DDS_DomainParticipantConcurrency_finalize(DDS_DomainParticipantConcurrency *concurrency,
                                              REDAWorkerFactory *workerFactory);
void DDS_DomainParticipantConcurrency_get_qos(const DDS_DomainParticipantConcurrency *concurrency,
                                              DDS_ExclusiveAreaQosPolicy *qos);
// Both fields are immutable: DDS_RETCODE_OK when neither changes, else
// DDS_RETCODE_IMMUTABLE_POLICY with one log line per changed field.
DDS_ReturnCode_t DDS_DomainParticipantConcurrency_set_qos(const DDS_DomainParticipantConcurrency *concurrency,
                                                          const DDS_ExclusiveAreaQosPolicy *qos);

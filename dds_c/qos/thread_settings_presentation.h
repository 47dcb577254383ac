#pragma once
// The thread settings and the event, receiver pool and database policies in the lower layers'
// forms (C++ only, inside the API's sources).
//
// A thread's CPU list travels as the thread factory's CPU bitmap: CPU n is bit n % 32 of word
// n / 32, so only CPUs 0 to 1023 fit. A list entry outside that range (negative numbers
// included) is never written anywhere: it is left out of the bitmap, logged with its index and
// value, and the conversion answers DDS_RETCODE_BAD_PARAMETER once it has set every CPU that
// does fit. The rotation travels as the bitmap's rotation word (0 or 1).
//
// Every conversion returns a DDS_ReturnCode_t; a refusal does not stop it, so the fields after
// the refused one are still written.

#include <cstdint>

#include "dds_c/dds_thread_qos.h"
#include "platform/event/database_cleanup_thread.h"
#include "platform/event/timer.h"
#include "platform/osapi/semaphore.h"
#include "pres/participant/participant.h"

// Clears all 35 words, then sets the bit of every CPU of cpu_list (duplicates counted once in
// the CPU count). rotation 0 or 1 becomes the rotation word; any other rotation leaves it 0.
// DDS_RETCODE_OK, or DDS_RETCODE_BAD_PARAMETER for a bad rotation or a CPU outside 0..1023.
DDS_ReturnCode_t DDS_ThreadSettings_CpuListToBitmap(QAVOsapiCpuBitmap *bitmap, const DDS_LongSeq *cpu_list,
                                                    DDS_ThreadSettingsCpuRotationKind rotation);
// Rebuilds cpu_list (ascending, no duplicates; grown when it is too short) and the rotation.
// A CPU count of 0 gives an empty list and no rotation. DDS_RETCODE_OK,
// DDS_RETCODE_BAD_PARAMETER for a rotation word other than 0 and 1 (the rotation becomes 0),
// DDS_RETCODE_OUT_OF_RESOURCES when cpu_list cannot be grown (a list on loan, for one).
DDS_ReturnCode_t DDS_ThreadSettings_CpuListFromBitmap(const QAVOsapiCpuBitmap *bitmap, DDS_LongSeq *cpu_list,
                                                      DDS_ThreadSettingsCpuRotationKind *rotation);

// Mask, priority and stack size as they stand, the CPU list as a bitmap.
DDS_ReturnCode_t DDS_ThreadSettings_to_presentation_thread_settingsI(const DDS_ThreadSettings_t *self,
                                                                     QAVEventThreadSettings *pres);
DDS_ReturnCode_t DDS_ThreadSettings_from_presentation_thread_settingsI(DDS_ThreadSettings_t *self,
                                                                       const QAVEventThreadSettings *pres);

// The event thread and its event pool: the facade's event generator in the participant
// property (pool {initial_count, max_count, -1}).
DDS_ReturnCode_t DDS_EventQosPolicy_to_presentation_qos_policy(const DDS_EventQosPolicy *self,
                                                               PRESParticipantProperty *pres);
DDS_ReturnCode_t DDS_EventQosPolicy_from_presentation_qos_policy(DDS_EventQosPolicy *self,
                                                                 const PRESParticipantProperty *pres);

// The receive threads, their buffers and their table {initial, max, -1}; use_receive_threads
// TRUE clears the receiver's least-serviced flag (bit 0), FALSE sets it; its other bits stay.
DDS_ReturnCode_t DDS_ReceiverPoolQosPolicy_to_presentation_qos_policy(const DDS_ReceiverPoolQosPolicy *self,
                                                                      PRESParticipantProperty *pres);
DDS_ReturnCode_t DDS_ReceiverPoolQosPolicy_from_presentation_qos_policy(DDS_ReceiverPoolQosPolicy *self,
                                                                        const PRESParticipantProperty *pres);

// The participant database and its cleanup thread. The three words name the cleanup thread
// (the active database's name numbers and name kind). Skiplist levels above 31 are stored as
// 31 and negative weak reference limits as -1; reading back, the weak reference manager's own
// cap (0x0FFFFFFF) is -1 again.
DDS_ReturnCode_t DDS_DatabaseQosPolicy_to_presentation_qos_policy(const DDS_DatabaseQosPolicy *self,
                                                                  QAVEventActiveDatabaseProperty *pres,
                                                                  int32_t nameNumberA, int32_t nameNumberB,
                                                                  int32_t nameKind);
DDS_ReturnCode_t DDS_DatabaseQosPolicy_from_presentation_qos_policy(DDS_DatabaseQosPolicy *self,
                                                                    const QAVEventActiveDatabaseProperty *pres);

// shutdown_cleanup_period: how often a shutting-down facade looks whether its threads ended.
DDS_ReturnCode_t DDS_DatabaseQosPolicy_to_participant_property(const DDS_DatabaseQosPolicy *self,
                                                               PRESParticipantProperty *pres);
DDS_ReturnCode_t DDS_DatabaseQosPolicy_from_participant_property(DDS_DatabaseQosPolicy *self,
                                                                 const PRESParticipantProperty *pres);

#pragma once
// Participant creation, enabling, disabling and deletion over the participant's layers, and the
// participant's built-in flow controllers, filter classes and entities.

#include "dds_c/dds_content_filter.h"
#include "dds_c/dds_domain_participant_factory.h"
#include "dds_c/dds_flow_controller.h"
#include "dds_c/entity/content_filter_impl.h"
#include "dds_c/qos/resource_limits_qos_presentation.h"
#include "dds_c/types/builtin_topics.h"

struct DDS_DomainParticipantGlobals;
struct QAVClock;
struct REDAWorker;

// "dds.clock.<kind>" of the policy: clock names separated by commas ("monotonic", "realtime" or
// "system"), blanks around them ignored, the first available one; without the property the
// system clock. NULL when no name gives one.
QAVClock *DDS_DomainParticipant_choose_clockI(DDS_DomainParticipantGlobals *globals,
                                              const DDS_PropertyQosPolicy *policy, const char *propertyName);

// The sizes of the API's records that the presentation layer lays user areas out for.
DDSEntityRecordSizes DDS_DomainParticipant_get_record_sizesI(void);

// A disabled participant built from its layers, or NULL (logged) with everything made taken
// down again. qos is consistent. Option 1 is the database thread's factory, options 2 to 4 the
// facade's receive, event and job thread factories (NULL: the defaults).
DDS_DomainParticipant *DDS_DomainParticipant_createI(
    DDS_DomainParticipantFactory *factory, DDS_DomainId_t domain_id, const DDS_DomainParticipantQos *qos,
    const struct DDS_DomainParticipantListener *listener, DDS_StatusMask mask,
    DDS_DomainParticipantGlobals *globals, void *create_data, void *option1, void *option2, void *option3,
    void *option4);
// Finalizes the record's default QoS and frees its library and profile names; both the failed
// creation and the deletion end with it.
void DDS_DomainParticipant_free_defaultsI(DDS_DomainParticipant *participant);
// The entity's enable function.
DDS_ReturnCode_t DDS_DomainParticipant_enableI(DDS_Entity *participant);
// Takes the layers down; the record is gone on DDS_RETCODE_OK. DDS_RETCODE_PRECONDITION_NOT_MET
// while publishers, subscribers or topics remain (the steps before the check stay done).
DDS_ReturnCode_t DDS_DomainParticipant_destroyI(DDS_DomainParticipant *participant);
DDS_ReturnCode_t DDS_DomainParticipant_disableI(DDS_DomainParticipant *participant);
DDS_ReturnCode_t DDS_DomainParticipant_checkShutdownPreconditionI(DDS_DomainParticipant *participant,
                                                                  REDAWorker *worker);
DDS_ReturnCode_t DDS_DomainParticipant_prefinalizeI(DDS_DomainParticipant *participant, REDAWorker *worker);
DDS_ReturnCode_t DDS_DomainParticipant_finalizeI(REDAWorker *worker, DDS_DomainParticipant *participant);

// The built-in flow controllers (the rest is in dds_c/dds_flow_controller.h).
// 0, or 1 (logged) at the first failure; those made before stay.
int DDS_DomainParticipant_createBuiltinFlowControllersI(DDS_DomainParticipant *participant);
int DDS_DomainParticipant_deleteBuiltinFlowControllersI(DDS_DomainParticipant *participant);

// Content filter classes.
DDS_ReturnCode_t DDS_DomainParticipant_register_contentfilterI(
    DDS_DomainParticipant *participant, const char *filter_name, const DDS_ContentFilter *filter,
    DDS_ContentFilterEvaluateSerializedFunction evaluate_serialized, DDS_ContentFilterQueryFunction query);
// "DDSSQL" and "DDSSTRINGMATCH" over the SQL filter, each with an environment of its own. 0 or 1.
int DDS_DomainParticipant_register_sql_filterI(DDS_DomainParticipant *participant);
int DDS_DomainParticipant_register_stringmatch_filterI(DDS_DomainParticipant *participant);

// The built-in entities' record.
DDS_Builtin *DDS_DomainParticipant_get_builtinI(DDS_DomainParticipant *participant);
void DDS_DomainParticipant_reset_builtinI(DDS_DomainParticipant *participant);
DDS_Boolean DDS_DomainParticipant_is_builtin_subscriberI(DDS_DomainParticipant *participant,
                                                         DDS_Subscriber *subscriber);
DDS_Boolean DDS_DomainParticipant_get_default_builtin_datareader_qosI(DDS_DomainParticipant *participant,
                                                                      DDS_DataReaderQos *qos,
                                                                      const char *topic_name);
// The built-in subscriber; made (disabled, under the table area) on first demand when create is
// set, with *created set. *created and *need_enable (each may be NULL) are cleared first; NULL
// when there is none and create is not set, or when making it failed (logged).
DDS_Subscriber *DDS_DomainParticipant_get_builtin_subscriberI(DDS_DomainParticipant *participant,
                                                              DDS_Boolean *created, DDS_Boolean *need_enable,
                                                              DDS_Boolean create);
// Make the built-in subscriber, or the built-in topic of a built-in topic name, disabled, and
// store it in the participant's built-in record; NULL (logged) on failure.
DDS_Subscriber *DDS_DomainParticipant_create_builtin_subscriber_disabledI(DDS_DomainParticipant *participant,
                                                                          DDS_Boolean *need_enable);
DDS_Topic *DDS_DomainParticipant_create_builtin_topic_disabledI(DDS_DomainParticipant *participant,
                                                                const char *topic_name,
                                                                DDS_Boolean *need_enable);
// Hands a built-in reader to discovery, which fills it with what it finds under the reader's
// topic name; a name that is not built in registers nothing. The discovery plug-in manager's
// result: 1 registered, 0 not.
int DDS_DomainParticipant_register_builtin_readerI(DDS_DomainParticipant *participant,
                                                   DDS_DataReader *reader);
// Puts every participant, publication or subscription discovery knows now into the participant's
// enabled built-in reader of that kind, which discovery goes on filling from there. Nothing for
// any other reader, for the topic reader, or while the participant is not enabled.
void DDS_DomainParticipant_fill_builtin_readerI(DDS_DomainParticipant *participant, DDS_DataReader *reader);
// 0, or non-zero (logged).
int DDS_DomainParticipant_deleteBuiltinEntities(REDAWorker *worker, DDS_DomainParticipant *participant);

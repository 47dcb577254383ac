#pragma once
// The content-filtered topic record and what the participant creates and deletes content-filtered
// topics with. C++ only, inside the API's sources.
//
// The record is the first member of the presentation layer's content-filtered topic, sized by
// DDS_ContentFilteredTopic_get_record_sizeI; the wrapper's user-object area follows it.

#include "dds_c/dds_entity_types.h"
#include "dds_c/dds_resource_limits_qos.h"
#include "dds_c/entity/entity_impl.h"

struct DDS_StringSeq;
struct PRESLocalEndpoint;
struct REDAWorker;

struct DDS_ContentFilteredTopicImpl {
    DDS_TopicDescription *as_topicdescription;  // &description
    DDS_ContentFilteredTopic *self;
    DDS_TopicDescription description;  // kind DDS_TOPIC_DESCRIPTION_KIND_CONTENT_FILTERED
    void *user_object;                 // NULL without area
    DDS_DomainParticipant *participant;
    DDS_Topic *related_topic;
    DDS_Boolean vendor_specific_entity;  // the related topic is the middleware's own
};

DDS_Long DDS_ContentFilteredTopic_get_record_sizeI(const DDS_UserObjectSettings_t *settings);

// Creates the content-filtered topic; the participant has checked the arguments. The filter
// class filter_name must be registered with the presentation participant, and compile the
// expression. "DDSSTRINGMATCH" expressions are first rewritten into one MATCH against parameter 0
// (the caller's parameters are left as they are). NULL (logged) on failure.
DDS_ContentFilteredTopic *DDS_ContentFilteredTopic_createI(DDS_DomainParticipant *participant,
                                                           const char *name, DDS_Topic *related_topic,
                                                           const char *expression,
                                                           const DDS_StringSeq *parameters,
                                                           const char *filter_name);
// Destroys the presentation content-filtered topic, and with it the record. NULL is
// DDS_RETCODE_OK; readers still on it: DDS_RETCODE_PRECONDITION_NOT_MET.
DDS_ReturnCode_t DDS_ContentFilteredTopic_deleteI(DDS_ContentFilteredTopic *topic);
// The participant's first content-filtered topic that accept takes (called with each and data), or
// NULL: the wrapper layer finds its own by address this way, reading nothing of one deleted already.
DDS_ContentFilteredTopic *DDS_ContentFilteredTopic_findI(
    DDS_DomainParticipant *participant, DDS_Boolean (*accept)(DDS_ContentFilteredTopic *topic, void *data),
    void *data);
// The record finalizer the factory installs with the presentation participant: hook is a
// DDS_EntityOnDeleteHook (or NULL) whose on-delete destroys the wrapper of a topic that is not
// the middleware's own.
void DDS_ContentFilteredTopic_finalizeI(void *hook, void *topic, REDAWorker *argument);
// Tells the reader's service of the topic's filter, so that the reader receives only what it
// passes (and remote writers learn of it through the reader's announcement). TRUE when that
// failed: the reader then receives every sample of the related topic.
DDS_Boolean DDS_ContentFilteredTopic_associate_readerI(DDS_Subscriber *subscriber,
                                                       DDS_TopicDescription *description,
                                                       PRESLocalEndpoint *reader);

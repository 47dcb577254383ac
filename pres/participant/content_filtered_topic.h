#pragma once
// Content-filtered topics: named views of a local topic through a filter expression of a
// content filter type. A content-filtered topic lives in the participant's
// "contentFilteredTopic" table; the readers created on it are listed in
// "contentFilteredGroup". Every association and every parameter change reaches the reader's
// service as a filter policy together with the content filter property, the self-describing
// form of the filter that discovery announces. Remote readers' announced properties are turned
// into filter policies by the same code, so that local writers can evaluate their filters.

#include <cstdint>

#include "platform/reda/weak_reference.h"
#include "pres/participant/participant.h"
#include "pres/participant/topic.h"

struct PRESLocalEndpoint;

// The most parameters a filter may have.
constexpr int32_t PRES_CONTENT_FILTER_MAX_PARAMETERS = 100;

// The handle the layer above holds; part of the record's read-write area.
struct PRESContentFilteredTopic {
    void *userObject;  // the user-object area of the record, or NULL
    PRESTopic *relatedTopic;
    PRESParticipant *participant;
    REDAWeakReference recordWR;  // in "contentFilteredTopic"
};

// The form in which a filter reaches a reader's (or a writer's, for remote readers) service.
struct PRESContentFilterPolicy {
    void *owner;   // the content-filtered topic, or the caller's owner of a remote reader's filter
    void *handle;  // the compiled filter
    PRESContentFilterEvaluateFunction evaluate;
    PRESContentFilterEvaluateOnSerializedFunction evaluateOnSerialized;
    PRESContentFilterFourthFunction fourthFunction;
    PRESContentFilterFinalizeFunction finalize;
    unsigned char signature[16];      // MD5 of the content filter property
    REDAWeakReference filterClassWR;  // none in a content-filtered topic's own policy
    int32_t doFilter;                 // non-zero: the filter applies
    void *filterData;
};

// The filter class's functions as a content-filtered topic keeps them.
struct PRESContentFilterFunctions {
    PRESContentFilterCompileFunction compile;
    PRESContentFilterEvaluateFunction evaluate;
    PRESContentFilterEvaluateOnSerializedFunction evaluateOnSerialized;
    PRESContentFilterFourthFunction fourthFunction;
    PRESContentFilterFinalizeFunction finalize;
    void *filterData;
    int32_t vendorSpecific;  // non-zero: the destroy-all sweep leaves the content-filtered topic
};

// What a creator hands over: the functions and data are replaced by those registered for the
// class, so only the vendor flag and the initial policy are the creator's.
struct PRESContentFilterDescription {
    PRESContentFilterFunctions imutable;
    PRESContentFilterPolicy filterPolicy;
};

// The content filter property, in the order of the protocol's: every string lies in buffer,
// packed in field order; the parameters follow each other, each with its NUL (an empty string
// when there are none). length runs from the buffer's start to the last parameter's NUL.
struct PRESContentFilterProperty {
    int32_t maximumLength;
    int32_t length;
    char *buffer;
    char *contentFilteredTopicName;
    char *relatedTopicName;
    char *filterClassName;
    char *filterExpression;
    char *parameters;
    int32_t parameterCount;
};

// A parameter block as creation and parameter updates take it: one heap string block holding
// the array of count parameter pointers followed by the strings. NULL when it cannot be made.
// Freed with QAVOsapiHeap_freeString.
char **PRESContentFilteredTopic_newParameterBlock(const char *const *parameters, int32_t count);

// filterClassName NULL: "QAVSQLFILTER". On success the content-filtered topic owns the
// parameter block; on failure it is freed, unless the related topic's type could not be found.
PRESContentFilteredTopic *PRESParticipant_createContentFilteredTopic(
    PRESParticipant *participant, int32_t *failReason, const char *name, PRESTopic *relatedTopic,
    const char *expression, char **parameters, int32_t parameterCount, const char *filterClassName,
    const PRESContentFilterDescription *description, REDAWorker *worker);
bool PRESParticipant_destroyContentFilteredTopic(PRESParticipant *participant, int32_t *failReason,
                                                 PRESContentFilteredTopic *topic, REDAWorker *worker);
// The cursor stands on the record, the table locked and the record claimed (record: its
// read-write area).
bool PRESParticipant_destroyOneContentFilteredTopicWithCursor(PRESParticipant *participant,
                                                              int32_t *failReason, REDACursor *cursor,
                                                              void *record, REDAWorker *worker);
// The user object (the record of the layer above) of the participant's first content-filtered
// topic that accept takes (called with each, the table's cursor open), or NULL. The layer above
// finds its own records by address this way, reading nothing of an address that is none of them.
void *PRESParticipant_findContentFilteredTopicUserObject(PRESParticipant *participant,
                                                         bool (*accept)(void *userObject, void *data),
                                                         void *data, REDAWorker *worker);
// Whether one of the participant's content-filtered topics has this user object (the record of
// the layer above), found by address alone: one deleted already has nothing left to read.
bool PRESParticipant_hasContentFilteredTopicWithUserObject(PRESParticipant *participant,
                                                           const void *userObject, REDAWorker *worker);
PRESContentFilteredTopic *PRESParticipant_lookupContentFilteredTopic(PRESParticipant *participant,
                                                                     const char *name, REDAWorker *worker);
void PRESParticipant_finalizeContentFilteredTopicRecord(void *participant, void *key, void *readOnlyArea,
                                                        void *readWriteArea, REDAWorker *worker);

const char *PRESContentFilteredTopic_getFilterExpression(PRESContentFilteredTopic *topic, REDAWorker *worker);
char **PRESContentFilteredTopic_getFilterParameters(PRESContentFilteredTopic *topic, int32_t *failReason,
                                                    int32_t *countOut, REDAWorker *worker);
const char *PRESContentFilteredTopic_getTopicName(PRESContentFilteredTopic *topic, REDAWorker *worker);
const char *PRESContentFilteredTopic_getTypeName(PRESContentFilteredTopic *topic, REDAWorker *worker);
// Takes the new block whatever the outcome.
bool PRESContentFilteredTopic_updateFilterParameters(PRESContentFilteredTopic *topic, int32_t *failReason,
                                                     char **parameters, int32_t parameterCount,
                                                     REDAWorker *worker);

// The reader starts with the PRESLocalEndpoint head: its service is told of the filter.
bool PRESContentFilteredTopic_associateReader(PRESContentFilteredTopic *topic, PRESLocalEndpoint *reader,
                                              int32_t *failReason, REDAWorker *worker);
// True also when the reader was not associated.
bool PRESContentFilteredTopic_disassociateReader(PRESParticipant *participant, PRESLocalEndpoint *reader,
                                                 int32_t *failReason, REDAWorker *worker);
PRESLocalEndpoint *PRESContentFilteredTopic_lookupDataReader(PRESParticipant *participant,
                                                             const char *topicName, bool *foundThroughRelated,
                                                             REDAWorker *worker);

// A remote reader's filter policy from the property it announced. No property, or one without
// a content-filtered topic name: no filter, true. More than 100 parameters, or strings outside
// the property's length, are refused before anything is compiled.
bool PRESParticipant_createContentFilteredTopicPolicy(PRESParticipant *participant, int32_t *failReason,
                                                      void *owner, const PRESContentFilterProperty *property,
                                                      PRESContentFilterPolicy *policyOut,
                                                      const PRESContentFilterPolicy *previousPolicy,
                                                      void *typeCode, REDAWorker *worker);
bool PRESContentFilterProperty_copy(PRESContentFilterProperty *destination,
                                    const PRESContentFilterProperty *source);
// The first member of a record, one pointer wide (a content-filtered topic's user object).
void *PRESUtil_getFirstMember(const void *record);

#pragma once
/* Topics: the inconsistent-topic status and the topic listener a topic keeps a copy of.
 * C99 and C++. */

#include "dds_c/dds_basic.h"
#include "dds_c/dds_entity_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* How often a remote topic of the same name but another type was found. */
typedef struct DDS_InconsistentTopicStatus {
    DDS_Long total_count;
    DDS_Long total_count_change; /* since the status was last read */
} DDS_InconsistentTopicStatus;

typedef void (*DDS_TopicListener_InconsistentTopicCallback)(void *listener_data, DDS_Topic *topic,
                                                            const DDS_InconsistentTopicStatus *status);

/* Copied by value into the topic; both fields NULL when the topic has no listener. */
typedef struct DDS_TopicListener {
    void *listener_data;
    DDS_TopicListener_InconsistentTopicCallback on_inconsistent_topic;
} DDS_TopicListener;

#define DDS_TopicListener_INITIALIZER \
    { NULL, NULL }

#ifdef __cplusplus
}
#endif

#pragma once
/* The entities of the C API as opaque records: callers hold and pass pointers to them only. */

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DDS_DomainParticipantImpl DDS_DomainParticipant;
typedef struct DDS_PublisherImpl DDS_Publisher;
typedef struct DDS_SubscriberImpl DDS_Subscriber;
typedef struct DDS_TopicImpl DDS_Topic;
typedef struct DDS_DataWriterImpl DDS_DataWriter;
typedef struct DDS_DataReaderImpl DDS_DataReader;
typedef struct DDS_ContentFilteredTopicImpl DDS_ContentFilteredTopic;
/* Never made: the participant refuses multi-topics. */
typedef struct DDS_MultiTopicImpl DDS_MultiTopic;

#ifdef __cplusplus
}
#endif

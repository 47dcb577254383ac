/* Takes the greetings of the built-in string type on the topic "Greetings", with the QoS of the
 * profile Examples::Greetings (USER_QOS_PROFILES.xml, read from the working folder), waiting for
 * them on a wait set; exits 0 once it has taken ten. */
#include <stdio.h>

#include "dds_c/dds_c.h"

/* main builds the reader, then alternates between blocking on a wait set and emptying the reader
   through take_greetings, adding each batch to one running count. If the topic, the subscriber or
   the profile cannot be set up, the reader stays NULL, the loop is skipped and the run ends as
   FAILED. Teardown goes from the wait set inwards to the participant. */
#define GREETINGS 10
#define BOUND_SECONDS 30

/* Takes what the reader holds; returns how many greetings it printed. */
static int take_greetings(DDS_StringDataReader *reader) {
    /* Starting with empty sequences makes take lend the reader's own samples rather than copy
       them, so a successful take must be paired with return_loan. */
    DDS_StringSeq greetings = DDS_SEQUENCE_INITIALIZER;
    DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER;
    int taken = 0;
    DDS_Long i;
    /* Having no data is also a result other than OK; nothing is on loan then, so there is nothing
       to return. */
    if (DDS_StringDataReader_take(reader, &greetings, &infos, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE,
                                  DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE) != DDS_RETCODE_OK) {
        return 0;
    }
    for (i = 0; i < DDS_StringSeq_get_length(&greetings); ++i) {
        /* A sample without valid data reports only a change of instance state and has no string to
           print or count. */
        if (DDS_SampleInfoSeq_get_reference(&infos, i)->valid_data) {
            printf("subscriber: %s\n", DDS_StringSeq_get(&greetings, i));
            ++taken;
        }
    }
    /* The strings printed above belong to the loan, so it is given back only after the loop. */
    DDS_StringDataReader_return_loan(reader, &greetings, &infos);
    return taken;
}

int main(void) {
    const DDS_Duration_t bound = {BOUND_SECONDS, 0};
    DDS_DomainParticipantFactory *factory = DDS_DomainParticipantFactory_get_instance();
    DDS_DomainParticipant *participant = DDS_DomainParticipantFactory_create_participant(
        factory, 0, DDS_PARTICIPANT_QOS_DEFAULT, NULL, DDS_STATUS_MASK_NONE);
    DDS_Topic *topic = NULL;
    DDS_Subscriber *subscriber = NULL;
    DDS_StringDataReader *reader = NULL;
    DDS_ReadCondition *arrived = NULL;
    DDS_WaitSet *waitset = DDS_WaitSet_new();
    DDS_ConditionSeq active = DDS_SEQUENCE_INITIALIZER;
    int taken = 0;
    if (participant == NULL || waitset == NULL) {
        fprintf(stderr, "no participant\n");
        return 1;
    }
    DDS_StringTypeSupport_register_type(participant, DDS_StringTypeSupport_get_type_name());
    topic = DDS_DomainParticipant_create_topic(participant, "Greetings", DDS_StringTypeSupport_get_type_name(),
                                               DDS_TOPIC_QOS_DEFAULT, NULL, DDS_STATUS_MASK_NONE);
    subscriber = DDS_DomainParticipant_create_subscriber(participant, DDS_SUBSCRIBER_QOS_DEFAULT, NULL,
                                                         DDS_STATUS_MASK_NONE);
    if (topic != NULL && subscriber != NULL &&
        DDS_Subscriber_set_default_datareader_qos_with_profile(subscriber, "Examples", "Greetings") ==
            DDS_RETCODE_OK) {
        /* The default QoS constant picks up the profile set on the subscriber just above, so that
           call has to come first. */
        reader = DDS_StringDataReader_narrow(DDS_Subscriber_create_datareader(
            subscriber, DDS_Topic_as_topicdescription(topic), DDS_DATAREADER_QOS_DEFAULT, NULL,
            DDS_STATUS_MASK_NONE));
    }
    if (reader != NULL) {
        /* The condition holds while the reader has unread samples; taking them clears it, so the
           next wait blocks instead of spinning. */
        arrived = DDS_DataReader_create_readcondition(reader, DDS_NOT_READ_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                                                      DDS_ANY_INSTANCE_STATE);
        DDS_WaitSet_attach_condition(waitset, DDS_ReadCondition_as_condition(arrived));
        /* The bound covers one wait, not the whole loop: ten greetings arriving singly get up to
           30 seconds each. A timeout ends the loop with the count short. */
        while (taken < GREETINGS && DDS_WaitSet_wait(waitset, &active, &bound) == DDS_RETCODE_OK) {
            taken += take_greetings(reader);
        }
        /* Detached while the condition still exists, since deleting the participant's contained
           entities below deletes it along with the reader. */
        DDS_WaitSet_detach_condition(waitset, DDS_ReadCondition_as_condition(arrived));
    }
    printf("subscriber: %s\n", taken == GREETINGS ? "every greeting taken" : "FAILED");
    DDS_ConditionSeq_finalize(&active);
    DDS_WaitSet_delete(waitset);
    DDS_DomainParticipant_delete_contained_entities(participant);
    DDS_DomainParticipantFactory_delete_participant(factory, participant);
    return taken == GREETINGS ? 0 : 1;
}

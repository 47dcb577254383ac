/* The C subscriber of the example's own type Reading (reading_plugin.h): takes the readings on the
 * topic "Readings", with the QoS of the profile Examples::Greetings (USER_QOS_PROFILES.xml, read
 * from the working folder), waiting for them on a wait set; exits 0 once it has taken ten. */
#include <stdio.h>

#include "dds_c/dds_c.h"
#include "reading_plugin.h"

#define READINGS 10
#define BOUND_SECONDS 30

/* Takes what the reader holds, one sample at a time into a record of the program's own; returns
 * how many readings it printed. */
static int take_readings(DDS_DataReader *reader) {
    Reading reading;
    DDS_SampleInfo info;
    int taken = 0;
    while (DDS_DataReader_read_or_take_next_sample_untypedI(reader, &reading, &info, DDS_BOOLEAN_TRUE) ==
           DDS_RETCODE_OK) {
        if (info.valid_data) {
            printf("subscriber: sensor %d, reading %d: %d.%03d degrees\n", (int)reading.sensor,
                   (int)reading.count, (int)(reading.millidegrees / 1000),
                   (int)(reading.millidegrees % 1000));
            ++taken;
        }
    }
    return taken;
}

int main(void) {
    const DDS_Duration_t bound = {BOUND_SECONDS, 0};
    DDS_DomainParticipantFactory *factory = DDS_DomainParticipantFactory_get_instance();
    DDS_DomainParticipant *participant = DDS_DomainParticipantFactory_create_participant(
        factory, 0, DDS_PARTICIPANT_QOS_DEFAULT, NULL, DDS_STATUS_MASK_NONE);
    DDS_Topic *topic = NULL;
    DDS_Subscriber *subscriber = NULL;
    DDS_DataReader *reader = NULL;
    DDS_ReadCondition *arrived = NULL;
    DDS_WaitSet *waitset = DDS_WaitSet_new();
    DDS_ConditionSeq active = DDS_SEQUENCE_INITIALIZER;
    int taken = 0;
    if (participant == NULL || waitset == NULL) {
        fprintf(stderr, "no participant\n");
        return 1;
    }
    if (Reading_register_type(participant, Reading_get_type_name()) == DDS_RETCODE_OK) {
        topic = DDS_DomainParticipant_create_topic(participant, "Readings", Reading_get_type_name(),
                                                   DDS_TOPIC_QOS_DEFAULT, NULL, DDS_STATUS_MASK_NONE);
        subscriber = DDS_DomainParticipant_create_subscriber(participant, DDS_SUBSCRIBER_QOS_DEFAULT, NULL,
                                                             DDS_STATUS_MASK_NONE);
    }
    if (topic != NULL && subscriber != NULL &&
        DDS_Subscriber_set_default_datareader_qos_with_profile(subscriber, "Examples", "Greetings") ==
            DDS_RETCODE_OK) {
        reader = DDS_Subscriber_create_datareader(subscriber, DDS_Topic_as_topicdescription(topic),
                                                  DDS_DATAREADER_QOS_DEFAULT, NULL, DDS_STATUS_MASK_NONE);
    }
    if (reader != NULL) {
        arrived = DDS_DataReader_create_readcondition(reader, DDS_NOT_READ_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                                                      DDS_ANY_INSTANCE_STATE);
        DDS_WaitSet_attach_condition(waitset, DDS_ReadCondition_as_condition(arrived));
        while (taken < READINGS && DDS_WaitSet_wait(waitset, &active, &bound) == DDS_RETCODE_OK) {
            taken += take_readings(reader);
        }
        DDS_WaitSet_detach_condition(waitset, DDS_ReadCondition_as_condition(arrived));
    }
    printf("subscriber: %s\n", taken == READINGS ? "every reading taken" : "FAILED");
    DDS_ConditionSeq_finalize(&active);
    DDS_WaitSet_delete(waitset);
    DDS_DomainParticipant_delete_contained_entities(participant);
    DDS_DomainParticipantFactory_delete_participant(factory, participant);
    return taken == READINGS ? 0 : 1;
}

/* The C publisher of the example's own type Reading (reading_plugin.h): ten readings on the topic
 * "Readings", one instance per sensor, with the QoS of the profile Examples::Greetings
 * (USER_QOS_PROFILES.xml, read from the working folder), once a subscriber has matched; exits 0
 * when the subscriber has acknowledged them all. Its subscriber may be the C one or the C++ one. */
#define _POSIX_C_SOURCE 200809L /* nanosleep */

#include <stdio.h>
#include <time.h>

#include "dds_c/dds_c.h"
#include "reading_plugin.h"

#define READINGS 10
#define BOUND_SECONDS 30

static int wait_for_subscriber(DDS_DataWriter *writer) {
    const struct timespec pause = {0, 10000000};
    DDS_PublicationMatchedStatus matched;
    int round;
    for (round = 0; round < BOUND_SECONDS * 100; ++round) {
        if (DDS_DataWriter_get_publication_matched_status(writer, &matched) == DDS_RETCODE_OK &&
            matched.current_count > 0) {
            return 1;
        }
        nanosleep(&pause, NULL);
    }
    return 0;
}

int main(void) {
    const DDS_Duration_t bound = {BOUND_SECONDS, 0};
    DDS_DomainParticipantFactory *factory = DDS_DomainParticipantFactory_get_instance();
    DDS_DomainParticipant *participant = DDS_DomainParticipantFactory_create_participant(
        factory, 0, DDS_PARTICIPANT_QOS_DEFAULT, NULL, DDS_STATUS_MASK_NONE);
    DDS_Topic *topic = NULL;
    DDS_Publisher *publisher = NULL;
    DDS_DataWriter *writer = NULL;
    int i, ok = 0;
    if (participant == NULL) {
        fprintf(stderr, "no participant\n");
        return 1;
    }
    if (Reading_register_type(participant, Reading_get_type_name()) == DDS_RETCODE_OK) {
        topic = DDS_DomainParticipant_create_topic(participant, "Readings", Reading_get_type_name(),
                                                   DDS_TOPIC_QOS_DEFAULT, NULL, DDS_STATUS_MASK_NONE);
        publisher = DDS_DomainParticipant_create_publisher(participant, DDS_PUBLISHER_QOS_DEFAULT, NULL,
                                                           DDS_STATUS_MASK_NONE);
    }
    if (topic != NULL && publisher != NULL) {
        writer = DDS_Publisher_create_datawriter_with_profile(publisher, topic, "Examples", "Greetings", NULL,
                                                              DDS_STATUS_MASK_NONE);
    }
    if (writer != NULL && wait_for_subscriber(writer)) {
        ok = 1;
        for (i = 0; i < READINGS && ok; ++i) {
            const Reading reading = {i % 2 + 1, i / 2 + 1, 18000 + 250 * i};
            ok = DDS_DataWriter_write_untyped(writer, &reading, &DDS_HANDLE_NIL) == DDS_RETCODE_OK;
        }
        ok = ok && DDS_DataWriter_wait_for_acknowledgments(writer, &bound) == DDS_RETCODE_OK;
    }
    printf("publisher: %s\n", ok ? "every reading acknowledged" : "FAILED");
    DDS_DomainParticipant_delete_contained_entities(participant);
    DDS_DomainParticipantFactory_delete_participant(factory, participant);
    return ok ? 0 : 1;
}

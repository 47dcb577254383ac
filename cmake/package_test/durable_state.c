/* Asks for a durable writer and a durable reader of the built-in string type, their state in the
 * ODBC data source named on the command line:
 *
 *     durable_state DSN
 *
 * Prints "writer created" or "writer refused", then "reader created" or "reader refused"; exits 0
 * when both were created, 2 when only the writer was refused, 1 otherwise. Makes a participant:
 * run it inside scripts/netns. */
#include <stdio.h>

#include "dds_c/dds_c.h"

/* Requests one persistent writer and one reader with durable state against the same DSN, and turns
   each create call's null or non-null result into a printed line and part of the exit code. Both
   helpers fill a QoS through add and chain the calls with &&, so a refused property skips the
   create call and the entity stays null. main makes the topic, publisher and subscriber before
   calling the helpers, then deletes the contained entities ahead of the participant. */
static int add(DDS_PropertyQosPolicy *policy, const char *name, const char *value) {
    return DDS_PropertyQosPolicyHelper_add_property(policy, name, value, DDS_BOOLEAN_FALSE) == DDS_RETCODE_OK;
}

static DDS_DataWriter *durable_writer(DDS_Publisher *publisher, DDS_Topic *topic, const char *dsn) {
    DDS_DataWriterQos qos = DDS_DataWriterQos_INITIALIZER;
    DDS_DataWriter *writer = NULL;
    qos.durability.kind = DDS_PERSISTENT_DURABILITY_QOS;
    qos.history.kind = DDS_KEEP_ALL_HISTORY_QOS;
    if (add(&qos.property, DDS_DATAWRITER_HISTORY_PLUGIN_PROPERTY, DDS_DATAWRITER_DURABLE_HISTORY_PLUGIN) &&
        add(&qos.property, "dds.data_writer.history.odbc_plugin.builtin.dsn", dsn) &&
        add(&qos.property, "dds.data_writer.history.odbc_plugin.builtin.cleanup_on_destroy", "1")) {
        writer = DDS_Publisher_create_datawriter(publisher, topic, &qos, NULL, DDS_STATUS_MASK_NONE);
    }
    /* Runs whether or not a writer was made, because the QoS holds the memory of the properties
       added so far. */
    DDS_DataWriterQos_finalize(&qos);
    return writer;
}

static DDS_DataReader *durable_reader(DDS_Subscriber *subscriber, DDS_Topic *topic, const char *dsn) {
    DDS_DataReaderQos qos = DDS_DataReaderQos_INITIALIZER;
    DDS_DataReader *reader = NULL;
    qos.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
    if (add(&qos.property, "dds.data_reader.state.odbc.dsn", dsn) &&
        add(&qos.property, "dds.data_reader.state.restore", "0")) {
        /* Reached only when both properties were accepted; a reader is created on a topic
           description, hence the conversion of the topic. */
        reader = DDS_Subscriber_create_datareader(subscriber, DDS_Topic_as_topicdescription(topic), &qos, NULL,
                                                  DDS_STATUS_MASK_NONE);
    }
    DDS_DataReaderQos_finalize(&qos);
    return reader;
}

int main(int argc, char **argv) {
    DDS_DomainParticipantFactory *factory = DDS_DomainParticipantFactory_get_instance();
    DDS_DomainParticipant *participant = DDS_DomainParticipantFactory_create_participant(
        factory, 0, DDS_PARTICIPANT_QOS_DEFAULT, NULL, DDS_STATUS_MASK_NONE);
    DDS_Topic *topic;
    DDS_Publisher *publisher;
    DDS_Subscriber *subscriber;
    int writer, reader;
    /* One message covers both a wrong argument count and a participant that could not be made. */
    if (argc != 2 || participant == NULL) {
        fprintf(stderr, "usage: %s DSN (inside scripts/netns)\n", argv[0]);
        return 1;
    }
    DDS_StringTypeSupport_register_type(participant, DDS_StringTypeSupport_get_type_name());
    topic = DDS_DomainParticipant_create_topic(participant, "Durable", DDS_StringTypeSupport_get_type_name(),
                                               DDS_TOPIC_QOS_DEFAULT, NULL, DDS_STATUS_MASK_NONE);
    publisher = DDS_DomainParticipant_create_publisher(participant, DDS_PUBLISHER_QOS_DEFAULT, NULL,
                                                       DDS_STATUS_MASK_NONE);
    subscriber = DDS_DomainParticipant_create_subscriber(participant, DDS_SUBSCRIBER_QOS_DEFAULT, NULL,
                                                         DDS_STATUS_MASK_NONE);
    /* A missing topic or publisher counts as a refused writer, and the && keeps the helper from
       being called with a null. */
    writer = topic != NULL && publisher != NULL && durable_writer(publisher, topic, argv[1]) != NULL;
    printf("writer %s\n", writer ? "created" : "refused");
    reader = topic != NULL && subscriber != NULL && durable_reader(subscriber, topic, argv[1]) != NULL;
    printf("reader %s\n", reader ? "created" : "refused");
    fflush(stdout);
    /* The factory refuses to delete a participant that still contains entities, so these go first. */
    DDS_DomainParticipant_delete_contained_entities(participant);
    DDS_DomainParticipantFactory_delete_participant(factory, participant);
    /* A refused reader gives 1 whatever became of the writer; writer 0 and reader 1 gives 2. */
    return writer && reader ? 0 : (!writer && reader ? 2 : 1);
}

/* A C99 application that writes ShapeType samples on topic "Square" through the public headers:
 * the tests' type plug-in registered by name, a publisher and a writer of object id 0x123, then
 * samples BLUE (10 i, 20 i, 30) for i below the count, and BLUE disposed. Reliable, the writer
 * is transient-local too: a volatile reader may take a writer's first heartbeat as where live
 * data starts and skip what came before it, and the first heartbeat it hears can follow the
 * first samples when the two sides match at once, so only a transient-local reader is sure to
 * ask for every sample.
 *
 *     c_shape_writer reliable|best_effort COUNT
 *
 * Whoever runs it paces it with SIGUSR1. It prints "matched" once a reader matched its writer
 * and writes on the first signal, so that the reader can first match the writer too (a reader
 * drops what comes from a writer it does not know yet); it prints "written" once the samples are
 * sent (reliable: acknowledged) and disposes on the second signal, so that the reader can first
 * take the samples (a dispose that finds a sample unread marks that sample, and shows as no
 * sample of its own); then it prints "disposed", and leaves on the third signal, so that the
 * reader can first take the dispose (a best-effort dispose races with the writer's removal, which
 * a reader may handle on another thread and then drop the dispose of a writer it no longer
 * knows). It exits 0 when every step held; each failed step goes to standard error. Every wait
 * is bounded. Makes a participant: run it inside
 * scripts/netns. */

#define _POSIX_C_SOURCE 200809L

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "c_check.h"
#include "c_shape_type.h"
#include "dds_c/dds_basic.h"
#include "dds_c/dds_data_writer.h"
#include "dds_c/dds_domain_participant.h"
#include "dds_c/dds_domain_participant_factory.h"
#include "dds_c/dds_participant_default_qos.h"
#include "dds_c/dds_participant_qos.h"
#include "dds_c/dds_property.h"
#include "dds_c/dds_publisher.h"
#include "dds_c/dds_qos_profiles.h"
#include "dds_c/dds_status.h"
#include "dds_c/dds_writer_qos.h"

#define BOUND_SECONDS 20

typedef struct ShapeWriting {
    DDS_Boolean reliable;
    int count;
    DDS_DomainParticipantFactory *factory;
    DDS_DomainParticipant *participant;
    DDS_Publisher *publisher;
    DDS_Topic *topic;
    DDS_DataWriter *writer;
} ShapeWriting;

static void fail(const char *step) {
    fprintf(stderr, "failed: %s\n", step);
    ++failures;
}

static void say(const char *line) {
    fputs(line, stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

/* The private namespace has loopback only, which UDPv4 passes over by default. */
static DDS_DomainParticipant *createParticipant(DDS_DomainParticipantFactory *factory) {
    DDS_DomainParticipantQos qos;
    DDS_DomainParticipant *participant = NULL;
    CHECK(DDS_DomainParticipantQos_initialize(&qos) == DDS_RETCODE_OK);
    CHECK(DDS_DomainParticipantFactory_get_default_participant_qos(factory, &qos) == DDS_RETCODE_OK);
    CHECK(DDS_PropertyQosPolicyHelper_add_property(&qos.property,
                                                   "dds.transport.UDPv4.builtin.ignore_loopback_interface",
                                                   "0", DDS_BOOLEAN_FALSE) == DDS_RETCODE_OK);
    participant =
        DDS_DomainParticipantFactory_create_participant(factory, 0, &qos, NULL, DDS_STATUS_MASK_NONE);
    CHECK(DDS_DomainParticipantQos_finalize(&qos) == DDS_RETCODE_OK);
    return participant;
}

static int createEntities(ShapeWriting *w) {
    DDS_DataWriterQos qos;
    w->factory = DDS_DomainParticipantFactory_get_instance();
    CHECK(w->factory != NULL);
    if (w->factory == NULL || (w->participant = createParticipant(w->factory)) == NULL) {
        fail("participant creation");
        return 0;
    }
    CHECK(DDS_DomainParticipant_register_type(w->participant, "ShapeType", CShapeType_plugin(), NULL) ==
          DDS_RETCODE_OK);
    w->topic = DDS_DomainParticipant_create_topic(w->participant, "Square", "ShapeType",
                                                  DDS_TOPIC_QOS_DEFAULT, NULL, DDS_STATUS_MASK_NONE);
    w->publisher = DDS_DomainParticipant_create_publisher(w->participant, DDS_PUBLISHER_QOS_DEFAULT, NULL,
                                                          DDS_STATUS_MASK_NONE);
    CHECK(w->topic != NULL && w->publisher != NULL);
    if (w->topic == NULL || w->publisher == NULL) {
        return 0;
    }
    CHECK(DDS_DataWriterQos_initialize(&qos) == DDS_RETCODE_OK);
    CHECK(DDS_Publisher_get_default_datawriter_qos(w->publisher, &qos) == DDS_RETCODE_OK);
    qos.reliability.kind = w->reliable ? DDS_RELIABLE_RELIABILITY_QOS : DDS_BEST_EFFORT_RELIABILITY_QOS;
    /* Every sample of the one instance stays until it is acknowledged. */
    qos.history.kind = DDS_KEEP_LAST_HISTORY_QOS;
    qos.history.depth = 10;
    if (w->reliable) {
        qos.durability.kind = DDS_TRANSIENT_LOCAL_DURABILITY_QOS;
    }
    qos.protocol.rtps_object_id = 0x123;
    w->writer = DDS_Publisher_create_datawriter(w->publisher, w->topic, &qos, NULL, DDS_STATUS_MASK_NONE);
    CHECK(DDS_DataWriterQos_finalize(&qos) == DDS_RETCODE_OK);
    CHECK(w->writer != NULL);
    return w->writer != NULL;
}

static int waitForReader(DDS_DataWriter *writer) {
    const struct timespec pause = {0, 10000000};
    DDS_PublicationMatchedStatus matched;
    int round;
    memset(&matched, 0, sizeof matched);
    for (round = 0; round < BOUND_SECONDS * 100; ++round) {
        if (DDS_DataWriter_get_publication_matched_status(writer, &matched) != DDS_RETCODE_OK) {
            fail("publication matched status");
            return 0;
        }
        if (matched.current_count >= 1) {
            return 1;
        }
        nanosleep(&pause, NULL);
    }
    fail("a reader matched within the bound");
    return 0;
}

/* SIGUSR1 is blocked in every thread, so only this wait takes it. */
static int waitForGo(void) {
    sigset_t go;
    const struct timespec bound = {BOUND_SECONDS, 0};
    sigemptyset(&go);
    sigaddset(&go, SIGUSR1);
    if (sigtimedwait(&go, NULL, &bound) != SIGUSR1) {
        fail("SIGUSR1 within the bound");
        return 0;
    }
    return 1;
}

static void waitForAcknowledgments(const ShapeWriting *w) {
    const DDS_Duration_t bound = {BOUND_SECONDS, 0};
    if (w->reliable) {
        CHECK(DDS_DataWriter_wait_for_acknowledgments(w->writer, &bound) == DDS_RETCODE_OK);
    }
}

static void writeShapes(ShapeWriting *w, CShapeType *shape) {
    int i;
    memset(shape, 0, sizeof *shape);
    strcpy(shape->color, "BLUE");
    shape->shapesize = 30;
    for (i = 0; i < w->count; ++i) {
        shape->x = 10 * i;
        shape->y = 20 * i;
        CHECK(DDS_DataWriter_write_untyped(w->writer, shape, &DDS_HANDLE_NIL) == DDS_RETCODE_OK);
    }
    waitForAcknowledgments(w);
}

static void deleteEntities(ShapeWriting *w) {
    if (w->participant != NULL) {
        CHECK(DDS_DomainParticipant_delete_contained_entities(w->participant) == DDS_RETCODE_OK);
        CHECK(DDS_DomainParticipantFactory_delete_participant(w->factory, w->participant) == DDS_RETCODE_OK);
    }
    CHECK(DDS_DomainParticipantFactory_finalize_instance() == DDS_RETCODE_OK);
}

int main(int argc, char **argv) {
    ShapeWriting w;
    CShapeType shape;
    sigset_t go;
    memset(&w, 0, sizeof w);
    if (argc != 3 || (strcmp(argv[1], "reliable") != 0 && strcmp(argv[1], "best_effort") != 0) ||
        atoi(argv[2]) < 1) {
        fprintf(stderr, "usage: %s reliable|best_effort COUNT\n", argv[0]);
        return 2;
    }
    w.reliable = strcmp(argv[1], "reliable") == 0 ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    w.count = atoi(argv[2]);
    /* Blocked before the participant starts its threads, which inherit the mask. */
    sigemptyset(&go);
    sigaddset(&go, SIGUSR1);
    CHECK(sigprocmask(SIG_BLOCK, &go, NULL) == 0);
    if (createEntities(&w) && waitForReader(w.writer)) {
        say("matched");
        if (waitForGo()) {
            writeShapes(&w, &shape);
            say("written");
        }
        if (failures == 0 && waitForGo()) {
            CHECK(DDS_DataWriter_dispose_untyped(w.writer, &shape, &DDS_HANDLE_NIL) == DDS_RETCODE_OK);
            waitForAcknowledgments(&w);
            say("disposed");
            (void)waitForGo();
        }
    }
    deleteEntities(&w);
    return failures == 0 ? 0 : 1;
}

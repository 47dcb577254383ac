/* string_peer: the interoperability peer of the built-in string type, written against an
 * independent RTPS implementation's C API (Cyclone DDS). On the topic of its command line it has a
 * reliable writer and a reliable reader of "DDS::String": it prints what its reader takes and, once
 * its writer has matched a reader, writes "peer <n>" every period.
 *
 * Usage: string_peer TOPIC [-i domain] [-d seconds] [-p period_ms]
 *   -i N  domain id (default 0)
 *   -d S  run for S seconds (default 10; 0: until killed)
 *   -p MS writing period in milliseconds (default 100)
 *
 * Every line on standard output is one event, flushed at once:
 *   "ready"
 *   "writer matched <current count>" / "reader matched <current count>"
 *   "wrote <text>"    (a sample written)
 *   "sample <text>"   (a valid sample taken)
 *   "done <written> <taken>"
 * Errors go to standard error; the exit status is 0 on success, 1 on a failed call, 2 on a usage
 * error. The network is configured as for shape_peer (CYCLONEDDS_URI, loopback with multicast).
 */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "StringType.h"
#include "dds/dds.h"

struct peer_options {
    const char *topic;
    long duration_s;
    long domain;
    long period_ms;
};

static volatile sig_atomic_t g_stop = 0;

static void on_signal(int signal_number) {
    (void)signal_number;
    g_stop = 1;
}

static int parse_number(const char *text, long minimum, long *value) {
    char *end = NULL;
    long parsed = strtol(text, &end, 10);
    if (end == text || *end != '\0' || parsed < minimum) {
        return 0;
    }
    *value = parsed;
    return 1;
}

static int parse_options(int argc, char **argv, struct peer_options *options) {
    int i;
    options->duration_s = 10;
    options->domain = 0;
    options->period_ms = 100;
    if (argc < 2 || argv[1][0] == '-' || argv[1][0] == '\0') {
        return 0;
    }
    options->topic = argv[1];
    for (i = 2; i + 1 < argc; i += 2) {
        const char *option = argv[i];
        const char *value = argv[i + 1];
        if (!((strcmp(option, "-d") == 0 && parse_number(value, 0, &options->duration_s)) ||
              (strcmp(option, "-i") == 0 && parse_number(value, 0, &options->domain) && options->domain <= 232) ||
              (strcmp(option, "-p") == 0 && parse_number(value, 1, &options->period_ms)))) {
            return 0;
        }
    }
    return i == argc;
}

static void on_publication_matched(dds_entity_t writer, const dds_publication_matched_status_t status,
                                   void *arg) {
    (void)writer;
    (void)arg;
    printf("writer matched %u\n", status.current_count);
    fflush(stdout);
}

static void on_subscription_matched(dds_entity_t reader, const dds_subscription_matched_status_t status,
                                    void *arg) {
    (void)reader;
    (void)arg;
    printf("reader matched %u\n", status.current_count);
    fflush(stdout);
}

/* Takes everything the reader holds and prints it; the number of valid samples, or -1. */
static long take_and_print(dds_entity_t reader) {
    enum { BATCH = 16 };
    void *samples[BATCH] = {NULL};
    dds_sample_info_t infos[BATCH];
    long valid = 0;
    dds_return_t count = dds_take(reader, samples, infos, BATCH, BATCH);
    int i;
    if (count < 0) {
        fprintf(stderr, "dds_take: %s\n", dds_strretcode(-count));
        return -1;
    }
    for (i = 0; i < count; i++) {
        if (infos[i].valid_data) {
            const DDS_String *sample = (const DDS_String *)samples[i];
            printf("sample %s\n", sample->value != NULL ? sample->value : "");
            valid++;
        }
    }
    fflush(stdout);
    if (count > 0) {
        dds_return_loan(reader, samples, count);
    }
    return valid;
}

/* Writes "peer <n>" when the writer has a matched reader; 1 unless a call failed. */
static int write_when_matched(dds_entity_t writer, long *written) {
    dds_publication_matched_status_t status;
    char text[32];
    DDS_String sample;
    dds_return_t result;
    if (dds_get_publication_matched_status(writer, &status) < 0) {
        return 0;
    }
    if (status.current_count == 0) {
        return 1;
    }
    snprintf(text, sizeof(text), "peer %ld", *written);
    sample.value = text;
    result = dds_write(writer, &sample);
    if (result != DDS_RETCODE_OK) {
        fprintf(stderr, "dds_write: %s\n", dds_strretcode(-result));
        return 0;
    }
    (*written)++;
    printf("wrote %s\n", text);
    fflush(stdout);
    return 1;
}

static int run(dds_entity_t participant, dds_entity_t writer, dds_entity_t reader,
               const struct peer_options *options) {
    dds_time_t deadline = options->duration_s == 0 ? DDS_NEVER : dds_time() + DDS_SECS(options->duration_s);
    dds_time_t next_write = dds_time();
    dds_entity_t waitset = dds_create_waitset(participant);
    long written = 0;
    long taken = 0;
    if (waitset < 0 || dds_set_status_mask(reader, DDS_DATA_AVAILABLE_STATUS) < 0 ||
        dds_waitset_attach(waitset, reader, reader) < 0) {
        fprintf(stderr, "cannot wait on the reader\n");
        return 1;
    }
    printf("ready\n");
    fflush(stdout);
    while (!g_stop && dds_time() < deadline) {
        long count;
        /* Bounded waits, so that a signal, the deadline or the next write is seen in time. */
        dds_waitset_wait(waitset, NULL, 0, DDS_MSECS(options->period_ms < 100 ? options->period_ms : 100));
        count = take_and_print(reader);
        if (count < 0) {
            return 1;
        }
        taken += count;
        if (dds_time() >= next_write) {
            if (!write_when_matched(writer, &written)) {
                return 1;
            }
            next_write = dds_time() + DDS_MSECS(options->period_ms);
        }
    }
    printf("done %ld %ld\n", written, taken);
    fflush(stdout);
    return 0;
}

/* The reliable writer and reader of the topic; 1 when both were made. */
static int create_endpoints(dds_entity_t participant, dds_entity_t topic, dds_entity_t *writer,
                            dds_entity_t *reader) {
    dds_qos_t *qos = dds_create_qos();
    dds_listener_t *listener = dds_create_listener(NULL);
    dds_qset_reliability(qos, DDS_RELIABILITY_RELIABLE, DDS_MSECS(100));
    dds_qset_history(qos, DDS_HISTORY_KEEP_LAST, 16);
    /* Its own writer is not the reader's peer: only the other participant's count. */
    dds_qset_ignorelocal(qos, DDS_IGNORELOCAL_PARTICIPANT);
    dds_lset_publication_matched(listener, on_publication_matched);
    dds_lset_subscription_matched(listener, on_subscription_matched);
    *writer = dds_create_writer(participant, topic, qos, listener);
    *reader = dds_create_reader(participant, topic, qos, listener);
    dds_delete_listener(listener);
    dds_delete_qos(qos);
    if (*writer < 0 || *reader < 0) {
        fprintf(stderr, "cannot create the endpoints: %s\n", dds_strretcode(-(*writer < 0 ? *writer : *reader)));
        return 0;
    }
    return 1;
}

int main(int argc, char **argv) {
    struct peer_options options;
    dds_entity_t participant;
    dds_entity_t topic;
    dds_entity_t writer;
    dds_entity_t reader;
    int status = 1;
    if (!parse_options(argc, argv, &options)) {
        fprintf(stderr, "usage: %s TOPIC [-i domain] [-d seconds] [-p period_ms]\n", argv[0]);
        return 2;
    }
    signal(SIGINT, on_signal);
    signal(SIGTERM, on_signal);
    participant = dds_create_participant((dds_domainid_t)options.domain, NULL, NULL);
    if (participant < 0) {
        fprintf(stderr, "dds_create_participant: %s\n", dds_strretcode(-participant));
        return 1;
    }
    topic = dds_create_topic(participant, &DDS_String_desc, options.topic, NULL, NULL);
    if (topic < 0) {
        fprintf(stderr, "dds_create_topic: %s\n", dds_strretcode(-topic));
    } else if (create_endpoints(participant, topic, &writer, &reader)) {
        status = run(participant, writer, reader, &options);
    }
    dds_delete(participant);
    return status;
}

/* shape_peer: an interoperability peer of the tests' own, written against an independent RTPS
 * implementation's C API (Cyclone DDS), so that the tests can see what another vendor puts on the
 * wire and check that we talk with it. It publishes or subscribes ShapeType on topic "Square".
 *
 * Usage: shape_peer MODE [OPTIONS]
 *   MODE  pub            write one sample per period, x and y moving, until the duration ends
 *         sub            take what arrives and print one line per sample
 *   -r    reliable (the default)          -b  best effort
 *   -t    transient-local durability (default volatile)
 *   -P P  partition P (default: the default partition)
 *   -N N  participant name N (announced as its entity name; default none)
 *   -d S  run for S seconds (default 10; 0: until killed)
 *   -i N  domain id (default 0)
 *   -c C  colour of the published instance (default "BLUE"); several colours separated by commas
 *         are several instances, each written at every period
 *   -p MS publication period in milliseconds (default 100); 0: the -n samples without pause
 *   -n N  sub: stop as soon as N samples have arrived; exit status 0 only if they did
 *         pub: write N samples, then stay until the duration ends (serving late joiners)
 *   -m N  pub: wait (within the duration) for N matched readers before the first write
 *   -W    pub: then wait for SIGUSR1 before the first write (a benchmark starts its loss between)
 *   -k N  keep-last depth of the writer's and reader's history (default 1); "all": keep all
 *   -x    also make an endpoint of the other kind (a reader for pub, a writer for sub) that does
 *         nothing: a participant with both a writer and a reader
 *   -T T  the type: "shape" (ShapeType on "Square", the default) or "blob" (Blob on "Blob")
 *   -s N  blob: octets of data in each sample (default 1000)
 *   -L S  the participant's lease duration in seconds (default the library's)
 *   -D MS deadline period of the writer or reader in milliseconds (default none)
 *   -G NS the same in nanoseconds (overrides -D); -1 for an infinite period, announced as such
 *   -B MS the reliability's maximum blocking time in milliseconds (default 100); -1 for infinite
 *   -R R  the data representation of the writer or the reader: "xcdr1" or "xcdr2" (default the
 *         library's)
 *   -E E  pub with -n: after the last sample, "dispose" or "unregister" each instance (the writer
 *         does not dispose what it unregisters)
 *   -X X  pub: every sample at x = X instead of a moving x (-Y Y likewise for y), so that a test
 *         knows where a subscriber draws it
 *   -z N  shapesize of the published samples (default 30)
 *   -o N  exclusive ownership (default shared); a writer's strength N
 *   -l MS automatic liveliness with this lease in milliseconds (default the library's: infinite)
 *   -C N  sub: N readers that come and go: each is deleted after a random 0.2 to 3 s and made again
 *         at once, until the duration ends; what they get is taken, not printed, and their matches
 *         are not printed either (the line at the end counts the readers made)
 *
 * Every line on standard output is one event, flushed at once, so a test may read them as they come:
 *   "ready <mode> <participant GUID prefix as 24 hex digits>"
 *   "matched <current count>"                 (a reader or writer of ours matched or unmatched)
 *   "wrote <color> <x> <y> <shapesize>"       (pub)
 *   "sample <color> <x> <y> <shapesize>"      (sub, valid data)
 *   "disposed <color>" / "unregistered <color>" (sub, instance state changes without data; pub
 *                                             with -E, once the writer has done it)
 *   Blob: "wrote <id> <length> <hash>", "sample <id> <length> <hash>", with the FNV-1a hash of the
 *   data as 8 hex digits; "disposed <id>" / "unregistered <id>". Sample n's octet i is (7 i + n) mod 256.
 *   "done <count>"                            (samples written or received)
 *   "churned <readers made> <samples taken>"  (sub with -C, at the end)
 *   "deadline missed <total count>"           (the writer's offered or the reader's requested deadline)
 *   "liveliness <alive count> <not alive count>"  (sub: a writer's liveliness changed)
 *   "incompatible <last policy id>"           (a remote endpoint's QoS cannot match ours)
 * Errors go to standard error; the exit status is 0 on success, 1 on a failed call or too few
 * samples, 2 on a usage error.
 *
 * Network: it uses whatever the CYCLONEDDS_URI environment variable configures; the tests run it only
 * inside the private network namespace of scripts/netns, with loopback named as the interface and
 * multicast allowed on it (Cyclone reads the XML whatever the white space):
 *   CYCLONEDDS_URI='<General><Interfaces>
 *                     <NetworkInterface name="lo" multicast="true"/>
 *                   </Interfaces></General>'
 */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "BlobType.h"
#include "ShapeType.h"
#include "dds/dds.h"

enum peer_mode { PEER_PUB, PEER_SUB };

struct peer_options {
    enum peer_mode mode;
    int reliable;
    int transient_local;
    const char *partition;
    const char *participant_name;
    long duration_s;
    long domain;
    const char *color;
    long period_ms;
    long expect_samples;
    long expect_matches;
    long depth;
    int both;
    int blob;
    long size;
    long lease_s;
    long deadline_ms;           /* 0: none */
    long long deadline_ns;      /* 0: none; -1: infinite */
    const char *representation; /* NULL: the library's default */
    long blocking_ms;           /* -1: infinite */
    int blocking_set;           /* -B given: a keep-all writer otherwise blocks up to 60 s */
    const char *end;            /* NULL, "dispose" or "unregister" */
    long fixed_x;               /* -1: moving */
    long fixed_y;
    long shapesize;
    long strength; /* < 0: shared ownership */
    long lease_ms; /* 0: the default liveliness */
    int wait_go;   /* -W */
    long churn;    /* -C: readers that come and go (0: none) */
};

#define MAX_COLORS 8
#define MAX_CHURN 64

#define BLOB_DATA_BOUND (1024L * 1024L + 64L)

static volatile sig_atomic_t g_stop = 0;
static volatile sig_atomic_t g_go = 0;

static void on_signal(int signal_number) {
    (void)signal_number;
    g_stop = 1;
}

static void on_go(int signal_number) {
    (void)signal_number;
    g_go = 1;
}

static int usage(const char *program) {
    fprintf(
        stderr,
        "usage: %s pub|sub [-r|-b] [-t] [-P partition] [-N name] [-d seconds] [-i domain] [-c color]\n"
        "       [-p period_ms] [-n samples] [-m readers] [-k depth|all] [-x] [-T shape|blob] [-s octets]\n"
        "       [-L seconds] [-D deadline_ms] [-E dispose|unregister] [-z shapesize] [-o strength]\n"
        "       [-l lease_ms] [-G deadline_ns] [-B blocking_ms] [-R xcdr1|xcdr2] [-W] [-C readers]\n",
        program);
    return 2;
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

/* 1 when argv holds a valid command line; the options are filled with it. */
static int parse_options(int argc, char **argv, struct peer_options *options) {
    int i;
    options->reliable = 1;
    options->transient_local = 0;
    options->partition = NULL;
    options->participant_name = NULL;
    options->duration_s = 10;
    options->domain = 0;
    options->color = "BLUE";
    options->period_ms = 100;
    options->expect_samples = 0;
    options->expect_matches = 0;
    options->depth = 1;
    options->both = 0;
    options->blob = 0;
    options->size = 1000;
    options->lease_s = 0;
    options->end = NULL;
    options->deadline_ms = 0;
    options->deadline_ns = 0;
    options->representation = NULL;
    options->blocking_ms = 100;
    options->blocking_set = 0;
    options->fixed_x = -1;
    options->fixed_y = -1;
    options->shapesize = 30;
    options->strength = -1;
    options->lease_ms = 0;
    options->wait_go = 0;
    options->churn = 0;
    if (argc < 2) {
        return 0;
    }
    if (strcmp(argv[1], "pub") == 0) {
        options->mode = PEER_PUB;
    } else if (strcmp(argv[1], "sub") == 0) {
        options->mode = PEER_SUB;
    } else {
        return 0;
    }
    for (i = 2; i < argc; i++) {
        const char *option = argv[i];
        const char *value = i + 1 < argc ? argv[i + 1] : NULL;
        if (strcmp(option, "-r") == 0) {
            options->reliable = 1;
            continue;
        }
        if (strcmp(option, "-b") == 0) {
            options->reliable = 0;
            continue;
        }
        if (strcmp(option, "-t") == 0) {
            options->transient_local = 1;
            continue;
        }
        if (strcmp(option, "-x") == 0) {
            options->both = 1;
            continue;
        }
        if (strcmp(option, "-W") == 0) {
            options->wait_go = 1;
            continue;
        }
        if (value == NULL) {
            return 0;
        }
        i++;
        if (strcmp(option, "-P") == 0) {
            options->partition = value;
        } else if (strcmp(option, "-N") == 0) {
            options->participant_name = value;
        } else if (strcmp(option, "-c") == 0) {
            if (strlen(value) == 0 || strlen(value) > MAX_COLORS * 129) {
                return 0;
            }
            options->color = value;
        } else if (strcmp(option, "-E") == 0) {
            if (strcmp(value, "dispose") != 0 && strcmp(value, "unregister") != 0) {
                return 0;
            }
            options->end = value;
        } else if (strcmp(option, "-k") == 0 && strcmp(value, "all") == 0) {
            options->depth = 0; /* keep all */
        } else if (strcmp(option, "-G") == 0) {
            char *end = NULL;
            options->deadline_ns = strtoll(value, &end, 10);
            if (end == value || *end != '\0' || (options->deadline_ns < 1 && options->deadline_ns != -1)) {
                return 0;
            }
        } else if (strcmp(option, "-R") == 0) {
            if (strcmp(value, "xcdr1") != 0 && strcmp(value, "xcdr2") != 0) {
                return 0;
            }
            options->representation = value;
        } else if (strcmp(option, "-T") == 0) {
            options->blob = strcmp(value, "blob") == 0;
            if (!options->blob && strcmp(value, "shape") != 0) {
                return 0;
            }
        } else if (!((strcmp(option, "-d") == 0 && parse_number(value, 0, &options->duration_s)) ||
                     (strcmp(option, "-i") == 0 && parse_number(value, 0, &options->domain) &&
                      options->domain <= 232) ||
                     (strcmp(option, "-p") == 0 && parse_number(value, 0, &options->period_ms)) ||
                     (strcmp(option, "-n") == 0 && parse_number(value, 0, &options->expect_samples)) ||
                     (strcmp(option, "-m") == 0 && parse_number(value, 0, &options->expect_matches)) ||
                     (strcmp(option, "-k") == 0 && parse_number(value, 1, &options->depth)) ||
                     (strcmp(option, "-s") == 0 && parse_number(value, 0, &options->size) &&
                      options->size <= BLOB_DATA_BOUND) ||
                     (strcmp(option, "-L") == 0 && parse_number(value, 1, &options->lease_s)) ||
                     (strcmp(option, "-D") == 0 && parse_number(value, 1, &options->deadline_ms)) ||
                     (strcmp(option, "-B") == 0 && parse_number(value, -1, &options->blocking_ms) &&
                      (options->blocking_set = 1)) ||
                     (strcmp(option, "-X") == 0 && parse_number(value, 0, &options->fixed_x)) ||
                     (strcmp(option, "-Y") == 0 && parse_number(value, 0, &options->fixed_y)) ||
                     (strcmp(option, "-z") == 0 && parse_number(value, 0, &options->shapesize)) ||
                     (strcmp(option, "-o") == 0 && parse_number(value, 0, &options->strength)) ||
                     (strcmp(option, "-l") == 0 && parse_number(value, 1, &options->lease_ms)) ||
                     (strcmp(option, "-C") == 0 && parse_number(value, 1, &options->churn) &&
                      options->churn <= MAX_CHURN))) {
            return 0;
        }
    }
    return 1;
}

static void print_ready(const char *mode, dds_entity_t participant) {
    dds_guid_t guid;
    int i;
    if (dds_get_guid(participant, &guid) != DDS_RETCODE_OK) {
        memset(&guid, 0, sizeof(guid));
    }
    printf("ready %s ", mode);
    for (i = 0; i < 12; i++) {
        printf("%02x", guid.v[i]);
    }
    printf("\n");
    fflush(stdout);
}

static void on_publication_matched(dds_entity_t writer, const dds_publication_matched_status_t status,
                                   void *arg) {
    (void)writer;
    (void)arg;
    printf("matched %u\n", status.current_count);
    fflush(stdout);
}

static void on_deadline_missed_total(uint32_t total) {
    printf("deadline missed %u\n", total);
    fflush(stdout);
}

static void on_offered_deadline_missed(dds_entity_t writer, const dds_offered_deadline_missed_status_t status,
                                       void *arg) {
    (void)writer;
    (void)arg;
    on_deadline_missed_total(status.total_count);
}

static void on_requested_deadline_missed(dds_entity_t reader,
                                         const dds_requested_deadline_missed_status_t status, void *arg) {
    (void)reader;
    (void)arg;
    on_deadline_missed_total(status.total_count);
}

static void on_liveliness_changed(dds_entity_t reader, const dds_liveliness_changed_status_t status,
                                  void *arg) {
    (void)reader;
    (void)arg;
    printf("liveliness %u %u\n", status.alive_count, status.not_alive_count);
    fflush(stdout);
}

static void on_offered_incompatible_qos(dds_entity_t writer,
                                        const dds_offered_incompatible_qos_status_t status, void *arg) {
    (void)writer;
    (void)arg;
    printf("incompatible %u\n", status.last_policy_id);
    fflush(stdout);
}

static void on_requested_incompatible_qos(dds_entity_t reader,
                                          const dds_requested_incompatible_qos_status_t status, void *arg) {
    (void)reader;
    (void)arg;
    printf("incompatible %u\n", status.last_policy_id);
    fflush(stdout);
}

static void on_subscription_matched(dds_entity_t reader, const dds_subscription_matched_status_t status,
                                    void *arg) {
    (void)reader;
    (void)arg;
    printf("matched %u\n", status.current_count);
    fflush(stdout);
}

/* The absolute time at which the run ends; DDS_NEVER for a duration of 0. */
static dds_time_t deadline_of(const struct peer_options *options) {
    return options->duration_s == 0 ? DDS_NEVER : dds_time() + DDS_SECS(options->duration_s);
}

/* The publisher (or subscriber) of an endpoint: partitions are a group QoS. */
static dds_entity_t create_group(dds_entity_t participant, const struct peer_options *options,
                                 int publisher) {
    dds_qos_t *qos = dds_create_qos();
    dds_entity_t group;
    if (options->partition != NULL) {
        dds_qset_partition1(qos, options->partition);
    }
    group = publisher ? dds_create_publisher(participant, qos, NULL)
                      : dds_create_subscriber(participant, qos, NULL);
    dds_delete_qos(qos);
    if (group < 0) {
        fprintf(stderr, "cannot create the %s: %s\n", publisher ? "publisher" : "subscriber",
                dds_strretcode(-group));
    }
    return group;
}

/* A writer (or reader) of the topic in a group of its own, reporting its matches; < 0 on failure. */
static dds_entity_t create_endpoint(dds_entity_t participant, dds_entity_t topic, const dds_qos_t *qos,
                                    const struct peer_options *options, int writer) {
    dds_listener_t *listener = dds_create_listener(NULL);
    dds_entity_t group = create_group(participant, options, writer);
    dds_entity_t endpoint;
    if (writer) {
        dds_lset_publication_matched(listener, on_publication_matched);
        dds_lset_offered_deadline_missed(listener, on_offered_deadline_missed);
        dds_lset_offered_incompatible_qos(listener, on_offered_incompatible_qos);
    } else {
        dds_lset_subscription_matched(listener, on_subscription_matched);
        dds_lset_requested_deadline_missed(listener, on_requested_deadline_missed);
        dds_lset_liveliness_changed(listener, on_liveliness_changed);
        dds_lset_requested_incompatible_qos(listener, on_requested_incompatible_qos);
    }
    endpoint = group < 0 ? group
                         : (writer ? dds_create_writer(group, topic, qos, listener)
                                   : dds_create_reader(group, topic, qos, listener));
    dds_delete_listener(listener);
    if (endpoint < 0) {
        fprintf(stderr, "cannot create the %s: %s\n", writer ? "writer" : "reader",
                dds_strretcode(-endpoint));
    }
    return endpoint;
}

static int wait_for_readers(dds_entity_t writer, long readers, dds_time_t deadline) {
    dds_publication_matched_status_t status;
    while (!g_stop && dds_time() < deadline) {
        if (dds_get_publication_matched_status(writer, &status) < 0) {
            return 0;
        }
        if ((long)status.current_count >= readers) {
            return 1;
        }
        dds_sleepfor(DDS_MSECS(10));
    }
    return 0;
}

/* FNV-1a over the octets: what the lines of Blob print. */
static uint32_t fnv1a(const uint8_t *octets, uint32_t length) {
    uint32_t hash = 2166136261u;
    uint32_t i;
    for (i = 0; i < length; i++) {
        hash = (hash ^ octets[i]) * 16777619u;
    }
    return hash;
}

static void print_sample(const char *verb, const struct peer_options *options, const void *sample) {
    if (options->blob) {
        const Blob *blob = (const Blob *)sample;
        printf("%s %d %u %08x\n", verb, blob->id, blob->data._length,
               fnv1a(blob->data._buffer, blob->data._length));
    } else {
        const ShapeType *shape = (const ShapeType *)sample;
        printf("%s %s %d %d %d\n", verb, shape->color, shape->x, shape->y, shape->shapesize);
    }
    fflush(stdout);
}

/* The pub's sample number n: x and y moving, or the blob's octets changing with n. */
static void next_sample(long n, ShapeType *shape, Blob *blob) {
    uint32_t i;
    shape->x = (int32_t)(n * 5 % 240);
    shape->y = (int32_t)(n * 3 % 270);
    for (i = 0; i < blob->data._length; i++) {
        blob->data._buffer[i] = (uint8_t)(i * 7 + (uint32_t)n);
    }
}

/* Disposes or unregisters the instance of sample as -E says; 0 on a failed call. */
static int end_instance(dds_entity_t writer, const struct peer_options *options, const void *sample) {
    const int dispose = strcmp(options->end, "dispose") == 0;
    const dds_return_t result =
        dispose ? dds_dispose(writer, sample) : dds_unregister_instance(writer, sample);
    if (result != DDS_RETCODE_OK) {
        fprintf(stderr, "%s: %s\n", options->end, dds_strretcode(-result));
        return 0;
    }
    if (options->blob) {
        printf("%s %d\n", dispose ? "disposed" : "unregistered", (int)((const Blob *)sample)->id);
    } else {
        printf("%s %s\n", dispose ? "disposed" : "unregistered", ((const ShapeType *)sample)->color);
    }
    fflush(stdout);
    return 1;
}

/* Splits the -c list into its colours; the number of colours, 0 when one is empty or too long. */
static int split_colors(const char *list, char colors[MAX_COLORS][129]) {
    int count = 0;
    const char *start = list;
    while (count < MAX_COLORS) {
        const char *comma = strchr(start, ',');
        size_t length = comma != NULL ? (size_t)(comma - start) : strlen(start);
        if (length == 0 || length > 128) {
            return 0;
        }
        memcpy(colors[count], start, length);
        colors[count][length] = '\0';
        count++;
        if (comma == NULL) {
            return count;
        }
        start = comma + 1;
    }
    return 0;
}

/* Writes sample n of every instance (one blob, or each colour); 0 on a failed call. */
static int write_tick(dds_entity_t writer, const struct peer_options *options, long n, int last,
                      ShapeType *shape, Blob *blob, char colors[MAX_COLORS][129], int color_count) {
    int c;
    for (c = 0; c < (options->blob ? 1 : color_count); c++) {
        const void *sample = options->blob ? (const void *)blob : (const void *)shape;
        dds_return_t result;
        strcpy(shape->color, colors[c]);
        next_sample(n, shape, blob);
        if (options->fixed_x >= 0) {
            shape->x = (int32_t)options->fixed_x;
        }
        if (options->fixed_y >= 0) {
            shape->y = (int32_t)options->fixed_y;
        }
        result = dds_write(writer, sample);
        if (result != DDS_RETCODE_OK) {
            fprintf(stderr, "dds_write: %s\n", dds_strretcode(-result));
            return 0;
        }
        print_sample("wrote", options, sample);
        if (last && options->end != NULL && !end_instance(writer, options, sample)) {
            return 0;
        }
    }
    return 1;
}

static int run_publisher(dds_entity_t participant, dds_entity_t writer, const struct peer_options *options) {
    dds_time_t deadline = deadline_of(options);
    ShapeType shape;
    Blob blob;
    char colors[MAX_COLORS][129];
    const int color_count = split_colors(options->color, colors);
    long written = 0;
    int status = 0;
    if (color_count == 0) {
        fprintf(stderr, "bad colour list %s\n", options->color);
        return 1;
    }
    print_ready("pub", participant);
    if (options->expect_matches > 0 && !wait_for_readers(writer, options->expect_matches, deadline)) {
        fprintf(stderr, "fewer than %ld matched readers\n", options->expect_matches);
        return 1;
    }
    while (options->wait_go && !g_go && !g_stop && dds_time() < deadline) {
        dds_sleepfor(DDS_MSECS(1));
    }
    memset(&shape, 0, sizeof(shape));
    shape.shapesize = (int32_t)options->shapesize;
    memset(&blob, 0, sizeof(blob));
    blob.id = 1;
    blob.data._length = blob.data._maximum = (uint32_t)options->size;
    blob.data._buffer = calloc(1, (size_t)options->size + 1);
    if (blob.data._buffer == NULL) {
        return 1;
    }
    /* With -n, that many samples, then the writer stays (its history serves late joiners). */
    while (!g_stop && dds_time() < deadline) {
        if (options->expect_samples == 0 || written < options->expect_samples) {
            if (!write_tick(writer, options, written, written + 1 == options->expect_samples, &shape, &blob,
                            colors, color_count)) {
                status = 1;
                break;
            }
            written++;
            if (options->period_ms == 0) {
                continue; /* as fast as the writer takes them */
            }
        }
        dds_sleepfor(DDS_MSECS(options->period_ms > 0 ? options->period_ms : 100));
    }
    free(blob.data._buffer);
    if (status == 0) {
        printf("done %ld\n", written);
        fflush(stdout);
    }
    return status;
}

/* Takes what the reader holds, BATCH at a time, and prints it; the number of valid samples, or
   -1. All of it: a take clears the data-available status, so what is left behind would wait for
   the next sample to arrive, or for the waitset's timeout. */
static long take_and_print(dds_entity_t reader, const struct peer_options *options) {
    enum { BATCH = 16 };
    long valid = 0;
    dds_return_t count;
    do {
        void *samples[BATCH] = {NULL};
        dds_sample_info_t infos[BATCH];
        int i;
        count = dds_take(reader, samples, infos, BATCH, BATCH);
        if (count < 0) {
            fprintf(stderr, "dds_take: %s\n", dds_strretcode(-count));
            return -1;
        }
        for (i = 0; i < count; i++) {
            const char *state =
                infos[i].instance_state == DDS_IST_NOT_ALIVE_DISPOSED ? "disposed" : "unregistered";
            if (infos[i].valid_data) {
                print_sample("sample", options, samples[i]);
                valid++;
            } else if (options->blob) {
                printf("%s %d\n", state, ((const Blob *)samples[i])->id);
            } else {
                printf("%s %s\n", state, ((const ShapeType *)samples[i])->color);
            }
        }
        fflush(stdout);
        if (count > 0) {
            dds_return_loan(reader, samples, count);
        }
    } while (count == BATCH);
    return valid;
}

static int run_subscriber(dds_entity_t participant, dds_entity_t reader, const struct peer_options *options) {
    dds_entity_t waitset;
    dds_time_t deadline = deadline_of(options);
    long received = 0;
    waitset = dds_create_waitset(participant);
    if (dds_set_status_mask(reader, DDS_DATA_AVAILABLE_STATUS | DDS_SUBSCRIPTION_MATCHED_STATUS) < 0 ||
        dds_waitset_attach(waitset, reader, reader) < 0) {
        fprintf(stderr, "cannot wait on the reader\n");
        return 1;
    }
    print_ready("sub", participant);
    while (!g_stop && dds_time() < deadline &&
           (options->expect_samples == 0 || received < options->expect_samples)) {
        /* Bounded waits, so that a signal or the deadline is seen within 100 ms. */
        long taken;
        dds_waitset_wait(waitset, NULL, 0, DDS_MSECS(100));
        taken = take_and_print(reader, options);
        if (taken < 0) {
            return 1;
        }
        received += taken;
    }
    printf("done %ld\n", received);
    fflush(stdout);
    if (options->expect_samples > 0 && received < options->expect_samples) {
        fprintf(stderr, "received %ld of %ld samples\n", received, options->expect_samples);
        return 1;
    }
    return 0;
}

/* A reader's lifetime under -C: 0.2 to 3 s. */
static dds_time_t churn_lifetime(unsigned *seed) {
    return DDS_MSECS(200 + (long)(rand_r(seed) % 2801));
}

/* Takes and drops what the reader holds; the number of samples, or -1. */
static long take_quietly(dds_entity_t reader) {
    enum { BATCH = 64 };
    long taken = 0;
    dds_return_t count;
    do {
        void *samples[BATCH] = {NULL};
        dds_sample_info_t infos[BATCH];
        count = dds_take(reader, samples, infos, BATCH, BATCH);
        if (count < 0) {
            fprintf(stderr, "dds_take: %s\n", dds_strretcode(-count));
            return -1;
        }
        if (count > 0) {
            taken += count;
            dds_return_loan(reader, samples, count);
        }
    } while (count == BATCH);
    return taken;
}

/* -C: options->churn readers of the topic in one subscriber, each deleted when its lifetime ends and
   made again at once, until the duration ends. */
static int run_churn(dds_entity_t participant, dds_entity_t topic, const dds_qos_t *qos,
                     const struct peer_options *options) {
    dds_entity_t readers[MAX_CHURN];
    dds_time_t ends[MAX_CHURN];
    dds_time_t deadline = deadline_of(options);
    unsigned seed = (unsigned)dds_time() ^ (unsigned)getpid();
    long made = 0;
    long taken = 0;
    long i;
    dds_entity_t subscriber = create_group(participant, options, 0);
    if (subscriber < 0) {
        return 1;
    }
    for (i = 0; i < options->churn; i++) {
        readers[i] = 0;
        ends[i] = 0;
    }
    print_ready("sub", participant);
    while (!g_stop && dds_time() < deadline) {
        dds_time_t now = dds_time();
        for (i = 0; i < options->churn; i++) {
            long got;
            if (readers[i] > 0 && now >= ends[i]) {
                dds_delete(readers[i]);
                readers[i] = 0;
            }
            if (readers[i] == 0) {
                readers[i] = dds_create_reader(subscriber, topic, qos, NULL);
                if (readers[i] < 0) {
                    fprintf(stderr, "cannot create the reader: %s\n", dds_strretcode(-readers[i]));
                    return 1;
                }
                ends[i] = now + churn_lifetime(&seed);
                made++;
            }
            got = take_quietly(readers[i]);
            if (got < 0) {
                return 1;
            }
            taken += got;
        }
        dds_sleepfor(DDS_MSECS(5));
    }
    printf("churned %ld %ld\n", made, taken);
    fflush(stdout);
    return 0;
}

static dds_entity_t create_participant(const struct peer_options *options) {
    dds_qos_t *qos = dds_create_qos();
    dds_entity_t participant;
    if (options->participant_name != NULL) {
        dds_qset_entity_name(qos, options->participant_name);
    }
    if (options->lease_s > 0) {
        /* A participant's liveliness lease is the lease it announces. */
        dds_qset_liveliness(qos, DDS_LIVELINESS_AUTOMATIC, DDS_SECS(options->lease_s));
    }
    participant = dds_create_participant((dds_domainid_t)options->domain, qos, NULL);
    dds_delete_qos(qos);
    if (participant < 0) {
        fprintf(stderr, "dds_create_participant: %s\n", dds_strretcode(-participant));
    }
    return participant;
}

static int run(dds_entity_t participant, const struct peer_options *options) {
    const int pub = options->mode == PEER_PUB;
    dds_entity_t topic = options->blob ? dds_create_topic(participant, &Blob_desc, "Blob", NULL, NULL)
                                       : dds_create_topic(participant, &ShapeType_desc, "Square", NULL, NULL);
    dds_entity_t endpoint;
    dds_qos_t *qos;
    int status = 1;
    if (topic < 0) {
        fprintf(stderr, "dds_create_topic: %s\n", dds_strretcode(-topic));
        return 1;
    }
    qos = dds_create_qos();
    /* A keep-all writer waits for acknowledgements once its history is full: under loss that
       may take seconds, and a write that timed out would end the run. */
    dds_qset_reliability(qos, options->reliable ? DDS_RELIABILITY_RELIABLE : DDS_RELIABILITY_BEST_EFFORT,
                         options->blocking_ms < 0                        ? DDS_INFINITY
                         : options->depth == 0 && !options->blocking_set ? DDS_SECS(60)
                                                                         : DDS_MSECS(options->blocking_ms));
    dds_qset_history(qos, options->depth == 0 ? DDS_HISTORY_KEEP_ALL : DDS_HISTORY_KEEP_LAST,
                     (int32_t)options->depth);
    if (options->deadline_ns != 0) {
        dds_qset_deadline(qos,
                          options->deadline_ns < 0 ? DDS_INFINITY : (dds_duration_t)options->deadline_ns);
    } else if (options->deadline_ms > 0) {
        dds_qset_deadline(qos, DDS_MSECS(options->deadline_ms));
    }
    if (options->representation != NULL) {
        const dds_data_representation_id_t id = strcmp(options->representation, "xcdr2") == 0
                                                    ? DDS_DATA_REPRESENTATION_XCDR2
                                                    : DDS_DATA_REPRESENTATION_XCDR1;
        dds_qset_data_representation(qos, 1, &id);
    }
    if (options->end != NULL) {
        dds_qset_writer_data_lifecycle(qos, 0);
    }
    if (options->strength >= 0) {
        dds_qset_ownership(qos, DDS_OWNERSHIP_EXCLUSIVE);
        dds_qset_ownership_strength(qos, (int32_t)options->strength);
    }
    if (options->lease_ms > 0) {
        dds_qset_liveliness(qos, DDS_LIVELINESS_AUTOMATIC, DDS_MSECS(options->lease_ms));
    }
    if (options->transient_local) {
        dds_qset_durability(qos, DDS_DURABILITY_TRANSIENT_LOCAL);
        /* What a transient-local writer keeps for late joiners is its durability service's
           history (keep last 1 by default), not its own: keep as many as the history holds. */
        dds_qset_durability_service(
            qos, 0, options->depth == 0 ? DDS_HISTORY_KEEP_ALL : DDS_HISTORY_KEEP_LAST,
            (int32_t)options->depth, DDS_LENGTH_UNLIMITED, DDS_LENGTH_UNLIMITED, DDS_LENGTH_UNLIMITED);
    }
    if (options->churn > 0 && !pub) {
        status = run_churn(participant, topic, qos, options);
        dds_delete_qos(qos);
        return status;
    }
    endpoint = create_endpoint(participant, topic, qos, options, pub);
    if (endpoint >= 0 && (!options->both || create_endpoint(participant, topic, qos, options, !pub) >= 0)) {
        status = pub ? run_publisher(participant, endpoint, options)
                     : run_subscriber(participant, endpoint, options);
    }
    dds_delete_qos(qos);
    return status;
}

int main(int argc, char **argv) {
    struct peer_options options;
    dds_entity_t participant;
    int status;
    if (!parse_options(argc, argv, &options)) {
        return usage(argv[0]);
    }
    signal(SIGINT, on_signal);
    signal(SIGTERM, on_signal);
    signal(SIGUSR1, on_go);
    participant = create_participant(&options);
    if (participant < 0) {
        return 1;
    }
    status = run(participant, &options);
    dds_delete(participant);
    return status;
}

/* A reliable, transient-local Cyclone DDS writer with holes in its history, and a late-joining
 * reader of it: the peer whose traffic the strict reliable reader's replay tests were captured
 * from (see capture_reliable_peer.sh beside this file). Not part of the build.
 *
 *   reliable_peer write   writes keys 1, 2, 2, 3, 3, 1 (keep-last 1 keeps sequence numbers
 *                         3, 5 and 6), waits for a reader, writes 7 to 9 and waits for them to
 *                         be acknowledged
 *   reliable_peer read    joins late, takes what it gets for a few seconds
 */
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "dds/dds.h"

typedef struct Sample {
    int32_t key;
    int32_t value;
} Sample;

static const uint32_t SAMPLE_OPS[] = {DDS_OP_ADR | DDS_OP_TYPE_4BY | DDS_OP_FLAG_KEY, offsetof(Sample, key),
                                      DDS_OP_ADR | DDS_OP_TYPE_4BY, offsetof(Sample, value), DDS_OP_RTS};
static const dds_key_descriptor_t SAMPLE_KEYS[] = {{"key", 0, 0}};
static const dds_topic_descriptor_t SAMPLE_DESCRIPTOR = {sizeof(Sample), sizeof(int32_t), DDS_TOPIC_FIXED_KEY, 1,
                                                         "vorn::Sample", SAMPLE_KEYS, 5, SAMPLE_OPS, "",
                                                         {NULL, 0}, {NULL, 0}, 0};

int main(int argc, char **argv) {
    const int writing = argc > 1 && strcmp(argv[1], "write") == 0;
    dds_entity_t participant = dds_create_participant(92, NULL, NULL);
    dds_qos_t *qos = dds_create_qos();
    dds_qset_reliability(qos, DDS_RELIABILITY_RELIABLE, DDS_SECS(1));
    dds_qset_durability(qos, DDS_DURABILITY_TRANSIENT_LOCAL);
    dds_qset_history(qos, DDS_HISTORY_KEEP_LAST, 1);
    dds_entity_t topic = dds_create_topic(participant, &SAMPLE_DESCRIPTOR, "ReliableCapture", qos, NULL);
    if (participant < 0 || topic < 0) {
        fprintf(stderr, "no participant or topic\n");
        return 1;
    }
    if (writing) {
        dds_entity_t writer = dds_create_writer(participant, topic, qos, NULL);
        const int32_t keys[] = {1, 2, 2, 3, 3, 1};
        for (int32_t i = 0; i < 6; ++i) {
            Sample sample = {keys[i], i + 1};
            dds_write(writer, &sample);
        }
        dds_publication_matched_status_t matched;
        for (int tries = 0; tries < 200; ++tries) {
            dds_get_publication_matched_status(writer, &matched);
            if (matched.current_count > 0) {
                break;
            }
            dds_sleepfor(DDS_MSECS(50));
        }
        dds_sleepfor(DDS_MSECS(500));
        for (int32_t i = 7; i <= 9; ++i) {
            Sample sample = {i, i};
            dds_write(writer, &sample);
            dds_sleepfor(DDS_MSECS(100));
        }
        dds_wait_for_acks(writer, DDS_SECS(3));
        dds_sleepfor(DDS_MSECS(500));
    } else {
        dds_entity_t reader = dds_create_reader(participant, topic, qos, NULL);
        for (int i = 0; i < 40; ++i) {
            Sample samples[8];
            void *pointers[8];
            dds_sample_info_t infos[8];
            for (int j = 0; j < 8; ++j) {
                pointers[j] = &samples[j];
            }
            const int n = dds_take(reader, pointers, infos, 8, 8);
            for (int j = 0; j < n; ++j) {
                if (infos[j].valid_data) {
                    printf("key %d value %d\n", samples[j].key, samples[j].value);
                }
            }
            dds_sleepfor(DDS_MSECS(100));
        }
    }
    dds_delete_qos(qos);
    dds_delete(participant);
    return 0;
}

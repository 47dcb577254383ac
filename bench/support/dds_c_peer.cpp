// dds_c_peer: one participant of ours made through the public C API, for what bench/compare
// measures on whole processes: the time from start to a matched writer and reader between two
// processes, and the resident memory of a process holding one participant with a writer and a
// reader.
//
// Usage: dds_c_peer pub|sub|both [DOMAIN [ready|matched|stay [LEASE_MS]]]
//   pub   a reliable writer of "Blob" on "Match"; sub a reliable reader; both one of each
// Prints "ready" once its endpoints exist and "matched <current count>" whenever an endpoint's
// match count changes, each line flushed at once; runs until SIGTERM or SIGINT, exit status 0,
// or 1 when a call failed. A third argument ends it earlier, for profiling one stretch of its
// start: "ready" right after that line (without deleting the participant), "matched" after the
// first match; "stay" runs as without it. LEASE_MS is the participant's lease (its liveliness is
// asserted at a third of it), for peers that are killed and must be found gone soon. The private namespace
// has no interface but loopback: the participant sends over it.

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/support/bench_blob.h"
#include "bench/support/bench_c_participant.h"
#include "dds_c/dds_data_reader.h"
#include "dds_c/dds_data_writer.h"
#include "dds_c/dds_domain_participant.h"
#include "dds_c/dds_domain_participant_factory.h"
#include "dds_c/dds_qos_profiles.h"

namespace {

// Set when the process ends at its first match: the listener then raises SIGTERM, which the main
// thread's sigwait takes.
bool DdsCPeer_exitAtMatch = false;

void DdsCPeer_printMatch(int32_t count) {
    printf("matched %d\n", (int)count);
    fflush(stdout);
    if (DdsCPeer_exitAtMatch && count > 0) {
        kill(getpid(), SIGTERM);
    }
}

void DdsCPeer_onPublicationMatched(void *, DDS_DataWriter *, const DDS_PublicationMatchedStatus *status) {
    DdsCPeer_printMatch(status->current_count);
}

void DdsCPeer_onSubscriptionMatched(void *, DDS_DataReader *, const DDS_SubscriptionMatchedStatus *status) {
    DdsCPeer_printMatch(status->current_count);
}

bool DdsCPeer_writer(DDS_DomainParticipant *p, DDS_Topic *topic) {
    DDS_Publisher *publisher =
        DDS_DomainParticipant_create_publisher(p, DDS_PUBLISHER_QOS_DEFAULT, nullptr, 0);
    if (publisher == nullptr) {
        return false;
    }
    DDS_DataWriterQos qos;
    DDS_DataWriterQos_initialize(&qos);
    DDS_Publisher_get_default_datawriter_qos(publisher, &qos);
    qos.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
    DDS_DataWriterListener listener = DDS_DataWriterListener_INITIALIZER;
    listener.on_publication_matched = &DdsCPeer_onPublicationMatched;
    DDS_DataWriter *writer =
        DDS_Publisher_create_datawriter(publisher, topic, &qos, &listener, DDS_PUBLICATION_MATCHED_STATUS);
    DDS_DataWriterQos_finalize(&qos);
    return writer != nullptr;
}

bool DdsCPeer_reader(DDS_DomainParticipant *p, DDS_Topic *topic) {
    DDS_Subscriber *subscriber =
        DDS_DomainParticipant_create_subscriber(p, DDS_SUBSCRIBER_QOS_DEFAULT, nullptr, 0);
    if (subscriber == nullptr) {
        return false;
    }
    DDS_DataReaderQos qos = DDS_DataReaderQos_INITIALIZER;
    DDS_Subscriber_get_default_datareader_qos(subscriber, &qos);
    qos.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
    DDS_DataReaderListener listener = DDS_DataReaderListener_INITIALIZER;
    listener.on_subscription_matched = &DdsCPeer_onSubscriptionMatched;
    DDS_DataReader *reader = DDS_Subscriber_create_datareader(
        subscriber, DDS_Topic_as_topicdescription(topic), &qos, &listener, DDS_SUBSCRIPTION_MATCHED_STATUS);
    DDS_DataReaderQos_finalize(&qos);
    return reader != nullptr;
}

// The endpoints of the mode on a new participant; false (after a line on standard error) when a
// step failed.
bool DdsCPeer_make(DDS_DomainParticipantFactory *factory, DDS_DomainParticipant *&p, const char *mode,
                   DDS_DomainId_t domain, int32_t leaseMs, PRESTypePlugin *plugin) {
    benchsupport::CParticipantOptions options;
    options.leaseMs = leaseMs;
    p = benchsupport::CParticipant_create(factory, domain, plugin, options);
    DDS_Topic *topic = nullptr;
    if (p == nullptr || (topic = DDS_DomainParticipant_create_topic(p, "Match", "Blob", DDS_TOPIC_QOS_DEFAULT,
                                                                    nullptr, 0)) == nullptr) {
        fprintf(stderr, "dds_c_peer: no participant or topic\n");
        return false;
    }
    const bool pub = strcmp(mode, "pub") == 0 || strcmp(mode, "both") == 0;
    const bool sub = strcmp(mode, "sub") == 0 || strcmp(mode, "both") == 0;
    if ((pub && !DdsCPeer_writer(p, topic)) || (sub && !DdsCPeer_reader(p, topic))) {
        fprintf(stderr, "dds_c_peer: no writer or reader\n");
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2 ||
        (strcmp(argv[1], "pub") != 0 && strcmp(argv[1], "sub") != 0 && strcmp(argv[1], "both") != 0)) {
        fprintf(stderr, "usage: dds_c_peer pub|sub|both [DOMAIN [ready|matched|stay [LEASE_MS]]]\n");
        return 2;
    }
    const char *exitAt = argc > 3 ? argv[3] : "";
    const bool exitAtReady = strcmp(exitAt, "ready") == 0;
    DdsCPeer_exitAtMatch = strcmp(exitAt, "matched") == 0;
    if (argc > 3 && !exitAtReady && !DdsCPeer_exitAtMatch && strcmp(exitAt, "stay") != 0) {
        fprintf(stderr, "dds_c_peer: the third argument is ready, matched or stay\n");
        return 2;
    }
    const int32_t leaseMs = argc > 4 ? (int32_t)atoi(argv[4]) : 0;
    if (argc > 4 && leaseMs <= 0) {
        fprintf(stderr, "dds_c_peer: the lease is a positive number of milliseconds\n");
        return 2;
    }
    const DDS_DomainId_t domain = argc > 2 ? (DDS_DomainId_t)atoi(argv[2]) : 0;
    // The signals wait for sigwait: blocked before the participant's threads exist, which inherit it.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    DDS_DomainParticipantFactory *factory = DDS_DomainParticipantFactory_get_instance();
    PRESTypePlugin plugin = benchsupport::Blob_plugin();
    DDS_DomainParticipant *p = nullptr;
    const bool made = factory != nullptr && DdsCPeer_make(factory, p, argv[1], domain, leaseMs, &plugin);
    if (made) {
        printf("ready\n");
        fflush(stdout);
        if (exitAtReady) {
            _exit(0);
        }
        int signal = 0;
        sigwait(&stop, &signal);
    }
    benchsupport::CParticipant_delete(factory, p);
    return made ? 0 : 1;
}

// A durable writer or reader of ShapeType on "DurableSquare" (domain 23) over the public C API,
// run as a process of its own so that a test can kill it at a chosen point and start it again.
// Every sample is BLUE with x its own number (1, 2, ...).
//
//     odbc_durable_peer write-and-die DSN
//         an ODBC history in DSN (started empty): writes 1-8, then 9 and 10 inside a coherent set
//         it never ends, prints "dying" and kills itself with SIGKILL
//     odbc_durable_peer write-and-close DSN COUNT
//         an ODBC history in DSN (started empty, kept when the writer goes): writes 1 to COUNT, then
//         deletes its entities in order, which disposes and unregisters the instance in the history
//     odbc_durable_peer fill-and-delete DSN
//         an ODBC history in DSN (on a disk that fills up): writes until a write fails, prints
//         "full", then deletes its entities and its participant, which must succeed
//     odbc_durable_peer restored-writer DSN
//         the same writer (same virtual GUID) restored from DSN: writes the next sample (x 11),
//         prints "written", and ends on SIGUSR1 (its tables dropped)
//     odbc_durable_peer writer COUNT
//         a writer whose history is in memory: writes 1 to COUNT, prints "written", ends on SIGUSR1
//     odbc_durable_peer reader DSN|- RESTORE LAST exit|die|die-holding
//         a reader whose state is kept in DSN ("-": none) and restored when RESTORE is 1: takes one
//         sample at a time, printing "sample <writer sequence number> <x>", until it took x LAST;
//         then prints "done" and exits, or prints "dying" and kills itself with SIGKILL (with
//         die-holding, once it printed x LAST, before it returns that sample's loan)
//
// Writers and readers keep every sample (keep all) and are reliable, with transient-local or
// persistent durability, so that a reader that joins late gets what the writer holds. A fixed
// virtual GUID names each one's tables, so that a new process finds them. Exits 0 when every step
// held; each failed step goes to standard error. Every wait is bounded. Makes a participant: run it
// inside scripts/netns.

#include <signal.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dds_c/dds_basic.h"
#include "dds_c/dds_data_reader.h"
#include "dds_c/dds_data_writer.h"
#include "dds_c/dds_domain_participant.h"
#include "dds_c/dds_domain_participant_factory.h"
#include "dds_c/dds_participant_default_qos.h"
#include "dds_c/dds_participant_qos.h"
#include "dds_c/dds_property.h"
#include "dds_c/dds_publisher.h"
#include "dds_c/dds_qos_profiles.h"
#include "dds_c/dds_reader_qos.h"
#include "dds_c/dds_sample_info_seq.h"
#include "dds_c/dds_status.h"
#include "dds_c/dds_subscriber.h"
#include "dds_c/dds_topic.h"
#include "dds_c/dds_topic_qos.h"
#include "dds_c/dds_writer_qos.h"
#include "dds_c/tests/c_program/c_shape_type.h"

namespace {

constexpr int BOUND_SECONDS = 20;
constexpr DDS_DomainId_t DOMAIN_ID = 23;
constexpr const char *TOPIC = "DurableSquare";
int failures = 0;

bool check(bool condition, const char *step) {
    if (!condition) {
        fprintf(stderr, "failed: %s\n", step);
        ++failures;
    }
    return condition;
}

void say(const std::string &line) {
    printf("%s\n", line.c_str());
    fflush(stdout);
}

void dieAtOnce() {
    say("dying");
    raise(SIGKILL);
}

// A fixed GUID per role: the tables of a durable history or reader state are named after it.
DDS_GUID_t virtualGuid(unsigned char role) {
    DDS_GUID_t guid = {};
    const unsigned char words[16] = {0x76, 0x6f, 0x72, 0x6e, 0, 0, 0, 0x17, 0, 0, 0, 1, 0, 0, role, 0x02};
    memcpy(guid.value, words, sizeof(words));
    return guid;
}

struct Peer {
    DDS_DomainParticipantFactory *factory = nullptr;
    DDS_DomainParticipant *participant = nullptr;
    DDS_Topic *topic = nullptr;

    ~Peer() {
        if (participant != nullptr) {
            check(DDS_DomainParticipant_delete_contained_entities(participant) == DDS_RETCODE_OK,
                  "delete contained entities");
            check(DDS_DomainParticipantFactory_delete_participant(factory, participant) == DDS_RETCODE_OK,
                  "delete participant");
        }
        check(DDS_DomainParticipantFactory_finalize_instance() == DDS_RETCODE_OK, "finalize factory");
    }

    // The private namespace has loopback only, which UDPv4 passes over by default.
    bool start() {
        factory = DDS_DomainParticipantFactory_get_instance();
        if (!check(factory != nullptr, "factory")) {
            return false;
        }
        DDS_DomainParticipantQos qos;
        DDS_DomainParticipantQos_initialize(&qos);
        check(DDS_DomainParticipantFactory_get_default_participant_qos(factory, &qos) == DDS_RETCODE_OK,
              "default participant QoS");
        check(DDS_PropertyQosPolicyHelper_add_property(
                  &qos.property, "dds.transport.UDPv4.builtin.ignore_loopback_interface", "0",
                  DDS_BOOLEAN_FALSE) == DDS_RETCODE_OK,
              "loopback property");
        participant = DDS_DomainParticipantFactory_create_participant(factory, DOMAIN_ID, &qos, nullptr,
                                                                      DDS_STATUS_MASK_NONE);
        DDS_DomainParticipantQos_finalize(&qos);
        if (!check(participant != nullptr, "participant")) {
            return false;
        }
        check(DDS_DomainParticipant_register_type(participant, "ShapeType", CShapeType_plugin(), nullptr) ==
                  DDS_RETCODE_OK,
              "register ShapeType");
        topic = DDS_DomainParticipant_create_topic(participant, TOPIC, "ShapeType", DDS_TOPIC_QOS_DEFAULT,
                                                   nullptr, DDS_STATUS_MASK_NONE);
        return check(topic != nullptr, "topic");
    }
};

// ---- writers ----

struct WriterSettings {
    const char *dsn;      // NULL: the history is in memory
    const char *restore;  // "0" or "1"
    bool coherent;        // a publisher with coherent access
    const char *cleanup;  // "1": the tables go with the writer
};

DDS_DataWriter *createWriter(Peer &peer, DDS_Publisher **publisherOut, const WriterSettings &s) {
    DDS_PublisherQos publisherQos;
    DDS_PublisherQos_initialize(&publisherQos);
    check(DDS_DomainParticipant_get_default_publisher_qos(peer.participant, &publisherQos) == DDS_RETCODE_OK,
          "default publisher QoS");
    publisherQos.presentation.access_scope = DDS_TOPIC_PRESENTATION_QOS;
    publisherQos.presentation.coherent_access = s.coherent ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    DDS_Publisher *publisher = DDS_DomainParticipant_create_publisher(peer.participant, &publisherQos,
                                                                      nullptr, DDS_STATUS_MASK_NONE);
    DDS_PublisherQos_finalize(&publisherQos);
    *publisherOut = publisher;
    if (!check(publisher != nullptr, "publisher")) {
        return nullptr;
    }
    DDS_DataWriterQos qos;
    DDS_DataWriterQos_initialize(&qos);
    check(DDS_Publisher_get_default_datawriter_qos(publisher, &qos) == DDS_RETCODE_OK, "default writer QoS");
    qos.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
    qos.durability.kind =
        s.dsn != nullptr ? DDS_PERSISTENT_DURABILITY_QOS : DDS_TRANSIENT_LOCAL_DURABILITY_QOS;
    qos.history.kind = DDS_KEEP_ALL_HISTORY_QOS;
    qos.protocol.virtual_guid = virtualGuid(0x57);
    if (s.dsn != nullptr) {
        const char *const entries[][2] = {
            {DDS_DATAWRITER_HISTORY_PLUGIN_PROPERTY, DDS_DATAWRITER_DURABLE_HISTORY_PLUGIN},
            {"dds.data_writer.history.odbc_plugin.builtin.dsn", s.dsn},
            {"dds.data_writer.history.odbc_plugin.builtin.restore", s.restore},
            // Only an orderly end drops the tables (when asked): a killed writer leaves them to its
            // successor.
            {"dds.data_writer.history.odbc_plugin.builtin.cleanup_on_destroy", s.cleanup},
        };
        for (const auto &entry : entries) {
            check(DDS_PropertyQosPolicyHelper_add_property(&qos.property, entry[0], entry[1],
                                                           DDS_BOOLEAN_FALSE) == DDS_RETCODE_OK,
                  entry[0]);
        }
    }
    DDS_DataWriter *writer =
        DDS_Publisher_create_datawriter(publisher, peer.topic, &qos, nullptr, DDS_STATUS_MASK_NONE);
    DDS_DataWriterQos_finalize(&qos);
    check(writer != nullptr, "writer");
    return writer;
}

bool writeShape(DDS_DataWriter *writer, int x) {
    CShapeType shape;
    memset(&shape, 0, sizeof shape);
    strcpy(shape.color, "BLUE");
    shape.x = x;
    shape.y = 2 * x;
    shape.shapesize = 30;
    return check(DDS_DataWriter_write_untyped(writer, &shape, &DDS_HANDLE_NIL) == DDS_RETCODE_OK, "write");
}

// SIGUSR1 is blocked in every thread, so only this wait takes it. Longer than the readers' bound:
// the test signals once its readers are done.
bool waitForSignal() {
    sigset_t go;
    const struct timespec bound = {3 * BOUND_SECONDS, 0};
    sigemptyset(&go);
    sigaddset(&go, SIGUSR1);
    return check(sigtimedwait(&go, nullptr, &bound) == SIGUSR1, "SIGUSR1 within the bound");
}

int writeAndDie(const char *dsn) {
    Peer peer;
    DDS_Publisher *publisher = nullptr;
    DDS_DataWriter *writer = nullptr;
    if (!peer.start() || (writer = createWriter(peer, &publisher, {dsn, "0", true, "1"})) == nullptr) {
        return 1;
    }
    for (int x = 1; x <= 8; ++x) {
        writeShape(writer, x);
    }
    check(DDS_Publisher_begin_coherent_changes(publisher) == DDS_RETCODE_OK, "begin coherent changes");
    writeShape(writer, 9);
    writeShape(writer, 10);
    if (failures != 0) {
        return 1;
    }
    dieAtOnce();
    return 1;
}

int restoredWriter(const char *dsn) {
    Peer peer;
    DDS_Publisher *publisher = nullptr;
    DDS_DataWriter *writer = nullptr;
    if (peer.start() && (writer = createWriter(peer, &publisher, {dsn, "1", true, "1"})) != nullptr &&
        writeShape(writer, 11)) {
        say("written");
        waitForSignal();
    }
    return failures == 0 ? 0 : 1;
}

int writeAndClose(const char *dsn, int count) {
    Peer peer;
    DDS_Publisher *publisher = nullptr;
    DDS_DataWriter *writer = nullptr;
    if (peer.start() && (writer = createWriter(peer, &publisher, {dsn, "0", false, "0"})) != nullptr) {
        for (int x = 1; x <= count; ++x) {
            writeShape(writer, x);
        }
    }
    return failures == 0 ? 0 : 1;  // the peer's entities go in order as it ends
}

int fillAndDelete(const char *dsn) {
    Peer peer;
    DDS_Publisher *publisher = nullptr;
    DDS_DataWriter *writer = nullptr;
    if (!peer.start() || (writer = createWriter(peer, &publisher, {dsn, "0", false, "1"})) == nullptr) {
        return 1;
    }
    CShapeType shape;
    memset(&shape, 0, sizeof shape);
    strcpy(shape.color, "BLUE");
    bool full = false;
    for (int x = 1; x <= 100000 && !full; ++x) {
        shape.x = x;
        full = DDS_DataWriter_write_untyped(writer, &shape, &DDS_HANDLE_NIL) != DDS_RETCODE_OK;
    }
    if (!check(full, "a write fails once the disk is full")) {
        return 1;
    }
    say("full");
    if (check(DDS_DomainParticipant_delete_contained_entities(peer.participant) == DDS_RETCODE_OK,
              "delete the entities of a writer whose disposals cannot be stored") &&
        check(
            DDS_DomainParticipantFactory_delete_participant(peer.factory, peer.participant) == DDS_RETCODE_OK,
            "delete its participant")) {
        peer.participant = nullptr;
        say("deleted");
    }
    return failures == 0 ? 0 : 1;
}

int memoryWriter(int count) {
    Peer peer;
    DDS_Publisher *publisher = nullptr;
    DDS_DataWriter *writer = nullptr;
    if (peer.start() && (writer = createWriter(peer, &publisher, {nullptr, "0", false, "1"})) != nullptr) {
        for (int x = 1; x <= count; ++x) {
            writeShape(writer, x);
        }
        say("written");
        waitForSignal();
    }
    return failures == 0 ? 0 : 1;
}

// ---- the reader ----

DDS_DataReader *createReader(Peer &peer, const char *dsn, const char *restore) {
    DDS_Subscriber *subscriber = DDS_DomainParticipant_create_subscriber(
        peer.participant, DDS_SUBSCRIBER_QOS_DEFAULT, nullptr, DDS_STATUS_MASK_NONE);
    if (!check(subscriber != nullptr, "subscriber")) {
        return nullptr;
    }
    DDS_DataReaderQos qos;
    DDS_DataReaderQos_initialize(&qos);
    check(DDS_Subscriber_get_default_datareader_qos(subscriber, &qos) == DDS_RETCODE_OK,
          "default reader QoS");
    qos.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
    qos.durability.kind = DDS_TRANSIENT_LOCAL_DURABILITY_QOS;
    qos.history.kind = DDS_KEEP_ALL_HISTORY_QOS;
    qos.protocol.virtual_guid = virtualGuid(0x52);
    if (dsn != nullptr) {
        check(DDS_PropertyQosPolicyHelper_add_property(&qos.property, "dds.data_reader.state.odbc.dsn", dsn,
                                                       DDS_BOOLEAN_FALSE) == DDS_RETCODE_OK &&
                  DDS_PropertyQosPolicyHelper_add_property(&qos.property, "dds.data_reader.state.restore",
                                                           restore, DDS_BOOLEAN_FALSE) == DDS_RETCODE_OK,
              "reader state properties");
    }
    DDS_DataReader *reader = DDS_Subscriber_create_datareader(
        subscriber, DDS_Topic_as_topicdescription(peer.topic), &qos, nullptr, DDS_STATUS_MASK_NONE);
    DDS_DataReaderQos_finalize(&qos);
    check(reader != nullptr, "reader");
    return reader;
}

// Takes one sample and prints it; the x taken, 0 when there was none (or no valid data). Dies
// holding the loan when it took x dieHolding.
int takeOne(DDS_DataReader *reader, int dieHolding) {
    DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER;
    DDS_Boolean isLoan = DDS_BOOLEAN_FALSE;
    void **samples = nullptr;
    DDS_Long count = 0;
    const DDS_ReturnCode_t taken = DDS_DataReader_read_or_take_untypedI(
        reader, &isLoan, &samples, &count, &infos, 0, 0, DDS_BOOLEAN_TRUE, nullptr, sizeof(CShapeType), 1,
        DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE, DDS_BOOLEAN_TRUE);
    int x = 0;
    if (taken == DDS_RETCODE_OK && count == 1) {
        const DDS_SampleInfo *info = DDS_SampleInfoSeq_get_reference(&infos, 0);
        if (info->valid_data) {
            x = static_cast<const CShapeType *>(samples[0])->x;
            say("sample " + std::to_string(info->writer_sn.low) + " " + std::to_string(x));
            if (x == dieHolding) {
                dieAtOnce();
            }
        }
        check(DDS_DataReader_return_loan_untypedI(reader, samples, count, &infos) == DDS_RETCODE_OK,
              "return loan");
    } else {
        check(taken == DDS_RETCODE_NO_DATA, "take");
    }
    DDS_SampleInfoSeq_finalize(&infos);
    return x;
}

int durableReader(const char *dsn, const char *restore, int last, bool die, bool holding) {
    Peer peer;
    DDS_DataReader *reader = nullptr;
    if (!peer.start() || (reader = createReader(peer, dsn, restore)) == nullptr) {
        return 1;
    }
    const struct timespec pause = {0, 10000000};
    int x = 0;
    for (int round = 0; round < BOUND_SECONDS * 100 && x != last && failures == 0; ++round) {
        x = takeOne(reader, holding ? last : 0);
        if (x == 0) {
            nanosleep(&pause, nullptr);
        }
    }
    if (!check(x == last, "the last sample within the bound")) {
        return 1;
    }
    if (die) {
        dieAtOnce();
    }
    say("done");
    return failures == 0 ? 0 : 1;
}

int usage(const char *program) {
    fprintf(stderr,
            "usage: %s write-and-die DSN | write-and-close DSN COUNT | fill-and-delete DSN | restored-writer "
            "DSN | writer COUNT | "
            "reader DSN|- RESTORE LAST "
            "exit|die|die-holding\n",
            program);
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        return usage(argv[0]);
    }
    // Blocked before the participant starts its threads, which inherit the mask.
    sigset_t go;
    sigemptyset(&go);
    sigaddset(&go, SIGUSR1);
    sigprocmask(SIG_BLOCK, &go, nullptr);
    const std::string mode = argv[1];
    if (mode == "write-and-die" && argc == 3) {
        return writeAndDie(argv[2]);
    }
    if (mode == "write-and-close" && argc == 4 && atoi(argv[3]) > 0) {
        return writeAndClose(argv[2], atoi(argv[3]));
    }
    if (mode == "fill-and-delete" && argc == 3) {
        return fillAndDelete(argv[2]);
    }
    if (mode == "restored-writer" && argc == 3) {
        return restoredWriter(argv[2]);
    }
    if (mode == "writer" && argc == 3 && atoi(argv[2]) > 0) {
        return memoryWriter(atoi(argv[2]));
    }
    if (mode == "reader" && argc == 6 && atoi(argv[4]) > 0) {
        const std::string end = argv[5];
        if (end != "exit" && end != "die" && end != "die-holding") {
            return usage(argv[0]);
        }
        return durableReader(strcmp(argv[2], "-") == 0 ? nullptr : argv[2], argv[3], atoi(argv[4]),
                             end == "die", end == "die-holding");
    }
    return usage(argv[0]);
}

#pragma once
// Two participants on one in-process network, each with an active facade: the writing one
// (10.0.0.1) and the reading one (10.0.0.2), and the verbs the anonymous services' tests share.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "commend/anonymous/anon_reader_service.h"
#include "commend/anonymous/anon_writer_service.h"
#include "commend/tests/support/inprocess_transport.h"
#include "commend/tests/support/listeners.h"
#include "commend/tests/support/participant.h"
#include "platform/reda/cursor.h"
#include "platform/reda/database.h"
#include "platform/reda/worker.h"
#include "wire/mig/entity_submessage.h"
#include "wire/mig/submessage_format.h"

constexpr MIGGuidPrefix COMMEND_TEST_WRITING_PREFIX = {0x0A0B0C0D, 0x01020304, 0x00000001};
constexpr MIGGuidPrefix COMMEND_TEST_READING_PREFIX = {0x0A0B0C0D, 0x01020304, 0x00000002};
constexpr MIGEntityId COMMEND_TEST_WRITER_ID = 0x00000102;  // a writer without key
constexpr MIGEntityId COMMEND_TEST_READER_ID = 0x00000107;  // a reader without key

class CommendAnonFixture : public ::testing::Test {
protected:
    explicit CommendAnonFixture(uint32_t seed = 11)
        : network(seed),
          // Messages of many gather entries: what splits an answer is the writer's own bound.
          writingTransport(&network, 1, VORN_TRANSPORT_CLASSID_UDPv4, 65000, 256),
          readingTransport(&network, 2) {}

    void SetUp() override {
        CommendTestParticipantOptions writingOptions;
        writingOptions.prefix = COMMEND_TEST_WRITING_PREFIX;
        writing = std::make_unique<CommendTestParticipant>(writingTransport.plugin(), writingOptions);
        CommendTestParticipantOptions readingOptions;
        readingOptions.prefix = COMMEND_TEST_READING_PREFIX;
        readingOptions.threadNameNumberA = 1;
        reading = std::make_unique<CommendTestParticipant>(readingTransport.plugin(), readingOptions);
        ASSERT_TRUE(writing->ok());
        ASSERT_TRUE(reading->ok());
    }

    void TearDown() override {
        reading.reset();
        writing.reset();
    }

    static std::string octets(std::initializer_list<int> values) {
        std::string text;
        for (int v : values) {
            text.push_back((char)v);
        }
        return text;
    }

    // A reader property with one unicast locator on the reading participant's address.
    static COMMENDReaderProperty readerProperty(uint32_t port) {
        COMMENDReaderProperty property;
        memset(&property, 0, sizeof(property));
        property.unicastLocatorCount = 1;
        property.unicastLocators[0] = CommendTest_locator(10, 0, 0, 2, port);
        return property;
    }

    // Records of the table the handle's cursor reaches, counted on the participant's worker
    // under the table's lock (other threads may be adding records).
    static int32_t recordCount(CommendTestParticipant &p, REDACursorPerWorker *cursorPerWorker) {
        REDACursor *cursor =
            static_cast<REDACursor *>(REDAWorker_assertObject(p.worker, cursorPerWorker->objectPerWorker));
        EXPECT_TRUE(REDACursor_start(cursor, nullptr));
        EXPECT_TRUE(REDACursor_lockTable(cursor));
        const int32_t count = REDACursor_getTableRecordCount(cursor);
        REDACursor_finish(cursor);
        return count;
    }

    // A destination of the writing participant's sender, released at teardown... by the caller.
    REDAWeakReference addDestination(uint8_t hostOctet, uint32_t port) {
        REDAWeakReference destination = REDA_WEAK_REFERENCE_INVALID;
        const QAVNetioLocatorInfo info = CommendTest_locatorInfo(10, 0, 0, hostOctet, port);
        EXPECT_TRUE(QAVNetioSender_addDestination(writing->facade->sender, nullptr, nullptr, nullptr, 0,
                                                  &destination, nullptr, &info, writing->worker));
        return destination;
    }

    // Sends the samples as one message from the writing participant's writer to the
    // destination, each as a DATA for every reader.
    void sendData(const REDAWeakReference &destination, const std::vector<MIGGeneratorSample *> &samples,
                  MIGEntityId writerId = COMMEND_TEST_WRITER_ID) {
        MIGGenerator *generator = writing->facade->generator;
        ASSERT_TRUE(MIGGenerator_beginMessage(generator, MIG_GENERATOR_BYTE_ORDER_DEFAULT, nullptr,
                                              &destination, 1, 0, writing->worker));
        const MIGGuid everyReader = {{0, 0, 0}, 0};
        for (MIGGeneratorSample *sample : samples) {
            ASSERT_TRUE(
                MIGGenerator_addData(generator, nullptr, &everyReader, writerId, sample, 0, writing->worker));
        }
        ASSERT_TRUE(MIGGenerator_finishMessage(generator, writing->worker));
    }

    InProcessNetwork network;
    InProcessTransport writingTransport;
    InProcessTransport readingTransport;
    std::unique_ptr<CommendTestParticipant> writing;
    std::unique_ptr<CommendTestParticipant> reading;
};

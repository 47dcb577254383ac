// The standard policy handlers driven directly, for what a document read with the built-in DTD
// cannot reach: a duration part under an element that names no duration of its policy, and a
// handler met in a QoS kind whose record lacks its policy.

#include <gtest/gtest.h>

#include <string>

#include "dds_xml/qos/standard_policies.h"
#include "dds_xml/qos/xml_qos.h"
#include "platform/tests/log_capture.h"

namespace {

// A reader QoS object as the start-tag dispatch leaves it inside a policy element.
class ReaderQosObject {
public:
    ReaderQosObject() : qos_(new DDS_XMLQos()) {
        qos_->qosKind = DDS_XMLQos_KIND_DATAREADER;
        initialized_ = DDS_DataReaderQos_initialize(&qos_->qos.datareader) == DDS_RETCODE_OK;
    }
    ~ReaderQosObject() {
        if (initialized_) {
            DDS_DataReaderQos_finalize(&qos_->qos.datareader);
        }
        delete qos_;
    }
    ReaderQosObject(const ReaderQosObject &) = delete;
    ReaderQosObject &operator=(const ReaderQosObject &) = delete;
    bool initialized() const { return initialized_; }
    DDS_XMLQos *get() { return qos_; }
    const DDS_DataReaderQos &record() const { return qos_->qos.datareader; }

private:
    DDS_XMLQos *qos_;
    bool initialized_ = false;
};

// The two policies that tell their durations apart by the enclosing element refuse a part that
// names none of them, and write nothing.
TEST(StandardPolicyHandlers, DurationPartGoesToTheDurationItsEnclosingElementNames) {
    struct Case {
        const char *what;
        DDS_XMLQos_OnEndPolicyElementFunction handler;
        int32_t policyCode;
        int32_t enclosingCode;  // at depth 2
        bool refused;
    };
    const Case cases[] = {
        {"destination order, tolerance", &DDS_XMLQos_onEndDestinationOrderElement, 12, 62, false},
        {"destination order, other element", &DDS_XMLQos_onEndDestinationOrderElement, 12, 0, true},
        {"reader lifecycle, nowriter delay", &DDS_XMLQos_onEndReaderDataLifecycleElement, 17, 17, false},
        {"reader lifecycle, disposed delay", &DDS_XMLQos_onEndReaderDataLifecycleElement, 17, 18, false},
        {"reader lifecycle, another policy's duration", &DDS_XMLQos_onEndReaderDataLifecycleElement, 17, 62,
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ReaderQosObject qos;
        ASSERT_TRUE(qos.initialized());
        qos.get()->depth = 2;
        qos.get()->elementCodes[1] = c.policyCode;
        qos.get()->elementCodes[2] = c.enclosingCode;
        DDS_XMLContext context{};
        LogCapture log(&QAVLog_g_maskDds);
        c.handler(qos.get(), "sec", "7", &context);
        EXPECT_EQ(context.errorFlag != 0, c.refused);
        EXPECT_EQ(log.text().find("field does not exist in qos policy") != std::string::npos, c.refused)
            << log.text();
        const DDS_DataReaderQos &reader = qos.record();
        DDS_DataReaderQos untouched = DDS_DataReaderQos_INITIALIZER;
        if (c.refused) {
            EXPECT_TRUE(DDS_DataReaderQos_equals(&reader, &untouched));
            continue;
        }
        auto durationOf = [&c](const DDS_DataReaderQos &record) -> const DDS_Duration_t & {
            return c.enclosingCode == 62   ? record.destination_order.source_timestamp_tolerance
                   : c.enclosingCode == 17 ? record.reader_data_lifecycle.autopurge_nowriter_samples_delay
                                           : record.reader_data_lifecycle.autopurge_disposed_samples_delay;
        };
        EXPECT_EQ(durationOf(reader).sec, 7);
        EXPECT_EQ(durationOf(reader).nanosec, durationOf(untouched).nanosec);  // the other part is kept
    }
}

// A handler reached in a kind whose record lacks its policy (a document read with another DTD)
// must not write into the record it finds there, which is of another type.
TEST(StandardPolicyHandlers, KindWithoutThePolicyIsLeftAlone) {
    struct Case {
        const char *what;
        DDS_XMLQos_OnEndPolicyElementFunction handler;
        const char *tag;
        const char *text;
    };
    const Case cases[] = {
        {"ownership strength", &DDS_XMLQos_onEndOwnershipStrengthElement, "value", "5"},
        {"writer data lifecycle", &DDS_XMLQos_onEndWriterDataLifecycleElement,
         "autodispose_unregistered_instances", "false"},
        {"durability service", &DDS_XMLQos_onEndDurabilityServiceElement, "history_depth", "5"},
        {"transport priority", &DDS_XMLQos_onEndTransportPriorityElement, "value", "5"},
        {"lifespan", &DDS_XMLQos_onEndLifespanElement, "sec", "5"},
        {"presentation", &DDS_XMLQos_onEndPresentationElement, "coherent_access", "true"},
        {"partition", &DDS_XMLQos_onEndPartitionElement, "element", "p"},
        {"entity factory", &DDS_XMLQos_onEndEntityFactoryElement, "autoenable_created_entities", "false"},
        {"topic data", &DDS_XMLQos_onEndTopicDataElement, "value", "1,2"},
        {"group data", &DDS_XMLQos_onEndGroupDataElement, "value", "1,2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ReaderQosObject qos;
        ASSERT_TRUE(qos.initialized());
        qos.get()->depth = 2;
        DDS_XMLContext context{};
        c.handler(qos.get(), c.tag, c.text, &context);
        EXPECT_EQ(context.errorFlag, 0);
        DDS_DataReaderQos untouched = DDS_DataReaderQos_INITIALIZER;
        EXPECT_TRUE(DDS_DataReaderQos_equals(&qos.record(), &untouched));
    }
}

}  // namespace

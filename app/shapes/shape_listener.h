#pragma once
// The reader listener of every subscribed shape: four reader statuses become one line of text
// each, handed to the shape's context to post to the log pane. It runs on middleware threads and
// touches only its locals, the shape's name and the post function.

#include <string>

#include "dds_cpp/dds_listener.h"

namespace qav::tessel {

class Shape;

class ShapeListener : public DDSDataReaderListener {
public:
    explicit ShapeListener(const Shape &shape) : shape(shape) {}

    void on_requested_deadline_missed(DDSDataReader *reader,
                                      const DDS_RequestedDeadlineMissedStatus &status) override;
    void on_liveliness_changed(DDSDataReader *reader, const DDS_LivelinessChangedStatus &status) override;
    void on_requested_incompatible_qos(DDSDataReader *reader,
                                       const DDS_RequestedIncompatibleQosStatus &status) override;
    void on_sample_lost(DDSDataReader *reader, const DDS_SampleLostStatus &status) override;

private:
    void Post(const std::string &text) const;
    const Shape &shape;
};

// The name of a QoS policy id as the log shows it ("Invalid QoS" beyond the known ones).
const char *ShapeListener_policyName(int32_t policyId);

}  // namespace qav::tessel

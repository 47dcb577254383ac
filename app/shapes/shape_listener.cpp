/*
 * Turns reader status callbacks into text for the user. Each callback formats its line on the
 * calling thread and hands it to Post, the one way out to the shape's context. Nothing is kept
 * between calls.
 */
#include "app/shapes/shape_listener.h"

#include "app/shapes/shape.h"

namespace qav::tessel {

const char *ShapeListener_policyName(int32_t policyId) {
    // Indexed directly by the DDS policy id, so the order is fixed: 11 gives Reliability, 12 is
    // past the end.
    static const char *const NAMES[] = {"Invalid",    "Userdata",          "Durability", "Presentation",
                                        "Deadline",   "Latency Budget",    "Ownership",  "Ownership Strength",
                                        "Liveliness", "Time Based Filter", "Partition",  "Reliability"};
    if (policyId < 0 || policyId >= static_cast<int32_t>(sizeof NAMES / sizeof NAMES[0])) {
        return "Invalid QoS";
    }
    return NAMES[policyId];
}

void ShapeListener::Post(const std::string &text) const {
    // Calling an empty std::function throws, so without a post function the text is dropped.
    if (shape.context.post) {
        shape.context.post(text);
    }
}

void ShapeListener::on_requested_deadline_missed(DDSDataReader *, const DDS_RequestedDeadlineMissedStatus &) {
    Post(Format("Requested deadline missed for %s\n", shape.GetName().c_str()));
}

void ShapeListener::on_liveliness_changed(DDSDataReader *, const DDS_LivelinessChangedStatus &status) {
    Post(Format("On liveliness changed for %s (active %i, inactive %i)\n", shape.GetName().c_str(),
                status.alive_count, status.not_alive_count));
}

void ShapeListener::on_requested_incompatible_qos(DDSDataReader *,
                                                  const DDS_RequestedIncompatibleQosStatus &status) {
    // DDS reports one policy here even when several are incompatible.
    Post(Format("Incompatible Qos (%s) on %s\n", ShapeListener_policyName(status.last_policy_id),
                shape.GetName().c_str()));
}

void ShapeListener::on_sample_lost(DDSDataReader *, const DDS_SampleLostStatus &status) {
    // The change since the last report, not the running total.
    Post(Format("Samples lost for %s (count %d)\n", shape.GetName().c_str(), status.total_count_change));
}

}  // namespace qav::tessel

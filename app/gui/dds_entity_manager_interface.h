#pragma once
// What the application object and the main frame ask of the DDS entity manager, the program's
// single owner of DDS entities. The entity manager built on the C++ API implements this; the
// shapes, the shape settings dialog and the DDS configuration dialog reach it directly.
// GUI thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qav::tessel {

class DDSEntityManagerInterface {
public:
    // Deletes every writer, reader (with its content-filtered topic), topic, publisher and
    // subscriber, then the participant.
    virtual ~DDSEntityManagerInterface() = default;

    // Creates (disabled, then enabled once ShapeType is registered) the participant; FALSE after
    // the failure was logged and shown.
    virtual bool CreateParticipant(int32_t domainId, int32_t participantIndex,
                                   const std::vector<std::string> &discoveryPeers, bool noMulticast) = 0;
    // After CreateParticipant failed: TRUE when the chosen QoS profile was refused (and shown so),
    // which no other network setting would mend.
    virtual bool ProfileRefused() const = 0;
    // Readers with their content-filtered topics, writers, topics, subscribers, publishers; the
    // participant stays.
    virtual void DeleteAllEntities() = 0;
    // The partition names offered to the user.
    virtual std::vector<std::string> &PartitionNames() = 0;

    // The participant factory's part, reached through the same owner so that the frame and the
    // application need no other seam: the factory's list of QoS profile files (TRUE when the
    // factory took it), the middleware's log mask and the version line of the About box.
    virtual bool SetQosProfileUrls(const std::vector<std::string> &urls) = 0;
    virtual void SetVerbosity(uint32_t mask) = 0;
    virtual std::string VersionLine() = 0;
};

// Finalizes the participant factory (refused while a participant exists).
void FinalizeParticipantFactory();

// The entity manager of this build, or none: without the C++ API the program runs without DDS,
// and says so in its log and status line.
std::unique_ptr<DDSEntityManagerInterface> CreateDDSEntityManager();

}  // namespace qav::tessel

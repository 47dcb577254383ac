#pragma once
// The application's single owner of DDS entities, over the C++ API. It keeps every publisher,
// subscriber, topic, writer and reader it made in lists, finds publishers, subscribers and topics
// again for reuse, and deletes everything in one fixed order. Failures are logged and shown to the
// user through the reports it is given, so that it runs, and is tested, without a window system.
// GUI thread only; the lists are not locked.

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "app/gui/dds_entity_manager_interface.h"
#include "dds_cpp/dds_cpp.h"
#include "dds_cpp/dds_qos.h"

namespace qav::tessel {

// How the manager tells the user: a line for the log pane, and a message box (its text, its
// caption "ERROR", "QoS ERROR" or "WARNING"; the caption decides the icon).
struct DDSEntityManagerReports {
    std::function<void(const std::string &text)> log;
    std::function<void(const std::string &text, const std::string &caption)> box;
};

struct PublisherEntry {
    DDSPublisher *publisher = nullptr;
    std::vector<std::string> partitions;
};

struct SubscriberEntry {
    DDSSubscriber *subscriber = nullptr;
    std::vector<std::string> partitions;
};

// A plain topic (isFiltered 0), or a content-filtered topic (1) with its related topic.
struct TopicEntry {
    DDSTopic *topic = nullptr;
    std::string name;
    std::string typeName;
    int32_t isFiltered = 0;
    DDSContentFilteredTopic *filteredTopic = nullptr;
    std::string filterName;
    std::string filterExpression;
};

struct WriterEntry {
    DDSDataWriter *writer = nullptr;
    PublisherEntry *publisher = nullptr;
    TopicEntry *topic = nullptr;
};

// Owns its TopicEntry when that is a content-filtered topic's.
struct ReaderEntry {
    DDSDataReader *reader = nullptr;
    SubscriberEntry *subscriber = nullptr;
    TopicEntry *topic = nullptr;
};

class DDSEntityManager : public DDSEntityManagerInterface {
public:
    explicit DDSEntityManager(DDSEntityManagerReports reports);
    // Writers, readers (with their content-filtered topics), topics, publishers, subscribers, then
    // the participant.
    ~DDSEntityManager() override;
    DDSEntityManager(const DDSEntityManager &) = delete;
    DDSEntityManager &operator=(const DDSEntityManager &) = delete;

    bool CreateParticipant(int32_t domainId, int32_t participantIndex,
                           const std::vector<std::string> &discoveryPeers, bool noMulticast) override;
    bool ProfileRefused() const override { return profileRefused; }
    void DeleteAllEntities() override;
    std::vector<std::string> &PartitionNames() override { return partitionNames; }
    bool SetQosProfileUrls(const std::vector<std::string> &urls) override;
    void SetVerbosity(uint32_t mask) override;
    std::string VersionLine() override;

    // The participant's creation as a pointer (none after reporting the failure).
    DDSDomainParticipant *CreateParticipantEntity(int32_t domainId, int32_t participantIndex,
                                                  const std::vector<std::string> &discoveryPeers,
                                                  bool noMulticast);
    // Replaceable so that a failed registration can be shown; ShapeType's registration by default.
    std::function<DDS_ReturnCode_t(DDSDomainParticipant *)> registerTypes;

    PublisherEntry *CreatePublisher(const DDS_PublisherQos &qos);
    SubscriberEntry *CreateSubscriber(const DDS_SubscriberQos &qos);
    TopicEntry *CreateTopic(const std::string &name, const std::string &typeName, const DDS_TopicQos &qos);
    // Not put in the topic list: the reader entry that uses it owns it.
    TopicEntry *CreateContentFilteredTopic(TopicEntry *related, const std::string &name,
                                           const std::string &expression, const DDS_StringSeq &parameters);
    WriterEntry *CreateDataWriter(PublisherEntry *publisher, const DDS_DataWriterQos &qos, TopicEntry *topic);
    ReaderEntry *CreateDataReader(DDSDataReaderListener *listener, DDS_StatusMask mask,
                                  SubscriberEntry *subscriber, TopicEntry *topic,
                                  const DDS_DataReaderQos &qos);

    PublisherEntry *FindPublisher(const std::vector<std::string> &partitions);
    SubscriberEntry *FindSubscriber(const std::vector<std::string> &partitions);
    TopicEntry *FindTopic(const std::string &name);

    DDS_ReturnCode_t DeleteDataWriter(DDSPublisher *publisher, DDSDataWriter *writer);
    DDS_ReturnCode_t DeleteDataReader(DDSSubscriber *subscriber, DDSDataReader *reader);
    DDS_ReturnCode_t DeleteTopic(DDSTopic *topic);
    DDS_ReturnCode_t DeleteContentFilteredTopic(DDSContentFilteredTopic *topic);
    DDS_ReturnCode_t DeletePublisher(DDSPublisher *publisher);
    DDS_ReturnCode_t DeleteSubscriber(DDSSubscriber *subscriber);
    DDS_ReturnCode_t DeleteParticipant();

    // Each takes the entry out of its list first, so a failed deletion still leaves it out.
    bool RemoveWriter(WriterEntry *entry);
    bool RemoveReader(ReaderEntry *entry);

    // The items to append to a QoS profile choice whose first item is firstItem (empty: the
    // choice is empty): "Default::Default" so that the choice always holds it, then every
    // library's profiles as "library::profile", in the factory's order.
    std::vector<std::string> QosProfileChoiceItems(const std::string &firstItem);

    std::string profileName = "Default";
    std::string libraryName = "Default";
    DDSDomainParticipant *participant = nullptr;
    std::list<std::unique_ptr<PublisherEntry>> publishers;
    std::list<std::unique_ptr<SubscriberEntry>> subscribers;
    std::list<std::unique_ptr<TopicEntry>> topics;
    std::list<std::unique_ptr<WriterEntry>> writers;
    std::list<std::unique_ptr<ReaderEntry>> readers;
    std::vector<std::string> partitionNames;

private:
    void Log(const std::string &text) const;
    void SetLoggerVerbosity(uint32_t mask);
    // The lines the middleware logs when tryAgain repeats a call it refused; none when it made
    // the entity this time.
    std::vector<std::string> RefusalReason(const std::function<bool()> &tryAgain);
    void Box(const std::string &text, const std::string &caption) const;
    bool ConfigureFactory(DDSDomainParticipantFactory *factory);
    bool UseProfileForGroups();
    bool FillParticipantQos(DDSDomainParticipantFactory *factory, DDS_DomainParticipantQos &qos,
                            const std::vector<std::string> &discoveryPeers);
    template <class Entity>
    DDS_ReturnCode_t DeleteThroughParticipant(Entity *entity,
                                              DDS_ReturnCode_t (DDSDomainParticipant::*call)(Entity *),
                                              const char *errorFormat, const char *badText);
    void DeleteReaderAndFilter(ReaderEntry &entry);
    void DeleteEveryReader();
    void DeleteEveryWriter();
    void DeleteEveryTopic();
    void DeleteEveryPublisher();
    void DeleteEverySubscriber();

    DDSEntityManagerReports reports;
    bool profileRefused = false;
    // The middleware's log levels as the user set them: at first its own default, errors.
    uint32_t verbosity = VORN_CONFIG_LOG_VERBOSITY_ERROR;
};

// Formats like printf into a string (the manager's and the shapes' texts are printf formats).
std::string Format(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Names and partition lists as C strings: copies into the sequence, in order.
bool CopyNamesInto(DDS_StringSeq &sequence, const std::vector<std::string> &names);
std::vector<std::string> NamesOf(const DDS_StringSeq &sequence);

}  // namespace qav::tessel

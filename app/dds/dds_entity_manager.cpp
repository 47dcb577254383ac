// Entities are created disabled under a factory that does not auto-enable, so the participant is
// only enabled once ShapeType is registered: a peer never sees a participant that cannot yet
// serve its topics. Every list entry is freed only after its entity's deletion was attempted.

#include "app/dds/dds_entity_manager.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "app/dds/middleware_log.h"
#include "app/shape_type/shape_type_support.h"
#include "platform/log/log.h"

namespace qav::tessel {

namespace {

// The same value as the middleware's general error, so a caller cannot tell from the code alone
// whether an argument was null or the middleware failed. Both differ from DDS_RETCODE_OK, which is
// what the Remove methods test.
constexpr DDS_ReturnCode_t BAD_ARGUMENTS = DDS_RETCODE_ERROR;

// Order-blind: a partition list matches the same way whatever order its names are given in.
bool SamePartitions(std::vector<std::string> a, std::vector<std::string> b) {
    // Both lists are copies, so sorting them leaves the order kept in the entries as it was.
    // Duplicates count: {A, A, B} and {A, B, B} have the same length but differ once sorted. Two
    // empty lists match.
    if (a.size() != b.size()) {
        return false;
    }
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    return a == b;
}

template <class Entry>
bool TakeOut(std::list<std::unique_ptr<Entry>> &list, Entry *entry, std::unique_ptr<Entry> &taken) {
    // The entry is looked up by address and not dereferenced. One that is not in the list, null
    // included, gives false and leaves "taken" alone.
    auto found =
        std::find_if(list.begin(), list.end(), [entry](const auto &held) { return held.get() == entry; });
    if (found == list.end()) {
        return false;
    }
    // Ownership moves out before the erase, which then destroys an emptied unique_ptr and not the
    // entry. The other order would free the entry the caller is about to use.
    taken = std::move(*found);
    list.erase(found);
    return true;
}

// "what" alone, or followed by the reason's lines: after a colon, separated by semicolons, for
// the log; after an empty line, one to a line, for a message box.
std::string WithReason(const std::string &what, const std::vector<std::string> &reason, bool box) {
    std::string text = what;
    for (size_t i = 0; i < reason.size(); ++i) {
        // For "failed" with the reasons "a" and "b", the log text is "failed: a; b", and the box
        // shows "failed", an empty line, then "a" and "b" on lines of their own. With no reasons
        // the text stays "failed".
        text += (box ? (i == 0 ? "\n\n" : "\n") : (i == 0 ? ": " : "; ")) + reason[i];
    }
    return text;
}

}  // namespace

std::string Format(const char *format, ...) {
    char buffer[1024];
    va_list arguments;
    va_start(arguments, format);
    // The write is bounded by the buffer and terminated, so a text longer than 1023 characters is
    // cut at that length.
    std::vsnprintf(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
    return buffer;
}

bool CopyNamesInto(DDS_StringSeq &sequence, const std::vector<std::string> &names) {
    const auto count = static_cast<DDS_Long>(names.size());
    // Length and maximum are both the number of names, so entries beyond a shorter new list are no
    // longer part of the sequence. An empty list gives length 0.
    if (!DDS_StringSeq_ensure_length(&sequence, count, count)) {
        return false;
    }
    for (DDS_Long i = 0; i < count; ++i) {
        char **element = DDS_StringSeq_get_reference(&sequence, i);
        // The sequence owns its strings: the old one is freed before its slot is overwritten, and
        // the new one is a duplicate, so the caller's names may go away afterwards.
        DDS_String_free(*element);
        *element = DDS_String_dup(names[static_cast<size_t>(i)].c_str());
    }
    return true;
}

std::vector<std::string> NamesOf(const DDS_StringSeq &sequence) {
    std::vector<std::string> names;
    // The sequence functions are handed a non-const pointer, though only the length and the
    // elements are read here.
    auto *self = const_cast<DDS_StringSeq *>(&sequence);
    for (DDS_Long i = 0; i < DDS_StringSeq_get_length(self); ++i) {
        const char *name = DDS_StringSeq_get(self, i);
        // A null element becomes an empty string, because a std::string must not be built from a
        // null pointer. Positions and count therefore match the sequence.
        names.emplace_back(name != nullptr ? name : "");
    }
    return names;
}

DDSEntityManager::DDSEntityManager(DDSEntityManagerReports reportsIn) : reports(std::move(reportsIn)) {
    // The name given here is the one topics must pass as their type name, since DDS creates a
    // topic only for a type name registered with the participant.
    registerTypes = [](DDSDomainParticipant *p) {
        return ShapeTypeTypeSupport::register_type(p, "ShapeType");
    };
}

DDSEntityManager::~DDSEntityManager() {
    // Writers and readers go first because DDS refuses to delete a topic, publisher or subscriber
    // that is still in use. Their entries also point to publisher and subscriber entries, which
    // must still exist while the writers and readers are deleted.
    DeleteEveryWriter();
    DeleteEveryReader();
    DeleteEveryTopic();
    DeleteEveryPublisher();
    DeleteEverySubscriber();
    // Without this test, a manager that holds no participant would show DeleteParticipant's
    // warning box on destruction.
    if (participant != nullptr) {
        DeleteParticipant();
    }
}

void DDSEntityManager::Log(const std::string &text) const {
    // Either report may be left unset. Calling an empty std::function throws, so the text is
    // dropped instead.
    if (reports.log) {
        reports.log(text);
    }
}

void DDSEntityManager::Box(const std::string &text, const std::string &caption) const {
    if (reports.box) {
        reports.box(text, caption);
    }
}

bool DDSEntityManager::ConfigureFactory(DDSDomainParticipantFactory *factory) {
    // The factory's QoS is read, changed in two places and written back, so its other settings,
    // such as the profile URLs from SetQosProfileUrls, are kept.
    DDS::DomainParticipantFactoryQos qos;
    if (factory == nullptr || factory->get_qos(qos) != DDS_RETCODE_OK) {
        Box("<-DDS-> get_qos on DomainParticipantFactory error", "ERROR");
        return false;
    }
    qos.entity_factory.autoenable_created_entities = DDS_BOOLEAN_FALSE;
    qos.resource_limits.max_objects_per_thread = 2048;
    DDS_ReturnCode_t result = factory->set_qos(qos);
    if (result != DDS_RETCODE_OK) {
        Box(Format("set_qos on DomainParticipantFactory error %d\n", result), "QoS ERROR");
        return false;
    }
    return true;
}

bool DDSEntityManager::FillParticipantQos(DDSDomainParticipantFactory *factory, DDS_DomainParticipantQos &qos,
                                          const std::vector<std::string> &discoveryPeers) {
    // Both names must be "Default", or both empty, for the factory's own defaults. Library
    // "Default" with profile "Fast" is looked up as a profile like any other pair.
    const bool defaults = (libraryName == "Default" && profileName == "Default") ||
                          (libraryName.empty() && profileName.empty());
    DDS_ReturnCode_t result =
        defaults ? factory->get_default_participant_qos(qos)
                 : factory->get_participant_qos_from_profile(qos, libraryName.c_str(), profileName.c_str());
    if (result != DDS_RETCODE_OK) {
        Log(Format("get participant_qos error %d\n", result));
        Box("<-DDS-> get participant_qos error", "ERROR");
        return false;
    }
    // Only the default QoS gets the application's name; a participant name set in a profile is
    // left as the profile has it. The QoS owns the string, so the old one is freed and the new one
    // duplicated.
    if (defaults) {
        DDS_String_free(qos.participant_name.name);
        qos.participant_name.name = DDS_String_dup("QAV Tessel");
    }
    // An empty peer list means "not given": the initial peers from the defaults or the profile
    // stay. A list with names replaces them entirely.
    if (!discoveryPeers.empty() && !CopyNamesInto(qos.discovery.initial_peers, discoveryPeers)) {
        Box("<-DDS-> DDS_PeerDescriptionXSeq::ensure_length error", "ERROR");
        return false;
    }
    return true;
}

DDSDomainParticipant *DDSEntityManager::CreateParticipantEntity(
    int32_t domainId, int32_t participantIndex, const std::vector<std::string> &discoveryPeers,
    bool noMulticast) {
    DDSDomainParticipantFactory *factory = DDSDomainParticipantFactory::get_instance();
    // Must come before create_participant, which reads the factory's auto-enable setting when it
    // makes the participant.
    if (!ConfigureFactory(factory)) {
        return nullptr;
    }
    DDS::DomainParticipantQos qos;
    if (!FillParticipantQos(factory, qos, discoveryPeers)) {
        return nullptr;
    }
    // These values are set after the profile was loaded, so they override whatever it says about
    // the participant index, the user data lengths and the partition limits.
    qos.wire_protocol.participant_id = participantIndex;
    qos.resource_limits.writer_user_data_max_length = 1000;
    qos.resource_limits.reader_user_data_max_length = 1000;
    qos.resource_limits.max_partitions = 16;
    qos.resource_limits.max_partition_cumulative_characters = 256;
    // An empty list of multicast receive addresses leaves the participant receiving on unicast
    // only. Otherwise the addresses from the QoS are kept.
    if (noMulticast) {
        DDS_StringSeq_set_length(&qos.discovery.multicast_receive_addresses, 0);
    }
    MiddlewareLog_install();
    // The member is set here, before the remaining steps, because UseProfileForGroups and
    // DeleteParticipant work on it. It is overwritten without a check, so an earlier participant
    // must have been deleted by now. The failures below go through DeleteParticipant, which sets
    // the member back to null.
    participant = factory->create_participant(domainId, qos, nullptr, 0);
    if (participant == nullptr) {
        Box("<-VORN-> create_participant error", "ERROR");
        return nullptr;
    }
    // The QoS loaded above covers the participant alone; its publishers and subscribers take
    // theirs from separate defaults. Those are set before the participant is handed out, so that
    // no publisher or subscriber can be made from the old ones.
    if ((libraryName != "Default" || profileName != "Default") && !UseProfileForGroups()) {
        DeleteParticipant();
        return nullptr;
    }
    DDS_ReturnCode_t result = registerTypes(participant);
    if (result != DDS_RETCODE_OK) {
        Log(Format("register_type error %d for ShapeType\n", result));
        Log("Error registering types, removing participant.\n");
        Box("<-DDS-> Error registering types, removing participant", "ERROR");
        DeleteParticipant();
        return nullptr;
    }
    // The factory does not enable what it creates, so this call is what makes the participant take
    // part in discovery.
    if (participant->enable() != DDS_RETCODE_OK) {
        Log("Error enabling participant, removing.\n");
        DeleteParticipant();
        return nullptr;
    }
    return participant;
}

// The profile's publisher and subscriber QoS become the participant's defaults, which every
// shape's publisher and subscriber start from. One the participant refuses (a partition longer
// than its limits allow) would leave the shapes in the default partition without a word: it is
// reported with the middleware's reason, as a refused writer is, and the participant not used.
bool DDSEntityManager::UseProfileForGroups() {
    const char *library = libraryName.c_str();
    const char *profile = profileName.c_str();
    // Each row pairs a call with its name for the log. The call is kept as a function because a
    // refused one is run again to learn the reason.
    const struct {
        const char *call;
        std::function<DDS_ReturnCode_t()> set;
    } defaults[] = {
        {"set_default_publisher_qos_with_profile",
         [&] { return participant->set_default_publisher_qos_with_profile(library, profile); }},
        {"set_default_subscriber_qos_with_profile",
         [&] { return participant->set_default_subscriber_qos_with_profile(library, profile); }},
    };
    for (const auto &entry : defaults) {
        // The subscriber's defaults are tried only when the publisher's were accepted: the first
        // refusal ends the method, so the user sees one box.
        if (entry.set() == DDS_RETCODE_OK) {
            continue;
        }
        const std::vector<std::string> reason = RefusalReason([&] { return entry.set() == DDS_RETCODE_OK; });
        Log(WithReason(Format("%s error for the profile %s::%s", entry.call, library, profile), reason,
                       false) +
            "\n");
        Box(WithReason(Format("<-DDS-> The profile %s::%s cannot be used", library, profile), reason, true),
            "ERROR");
        // Lets a caller of CreateParticipant tell, through ProfileRefused, this failure from the
        // others, which also end in false.
        profileRefused = true;
        return false;
    }
    return true;
}

bool DDSEntityManager::CreateParticipant(int32_t domainId, int32_t participantIndex,
                                         const std::vector<std::string> &discoveryPeers, bool noMulticast) {
    // Cleared at each attempt, so a refusal from an earlier profile is not taken for the outcome
    // of this one. CreateParticipantEntity called directly does not clear it.
    profileRefused = false;
    return CreateParticipantEntity(domainId, participantIndex, discoveryPeers, noMulticast) != nullptr;
}

PublisherEntry *DDSEntityManager::CreatePublisher(const DDS_PublisherQos &qos) {
    // A missing participant takes the same path as a refusal by the middleware: it is reported and
    // null is returned, with no entry added.
    DDSPublisher *publisher =
        participant != nullptr ? participant->create_publisher(qos, nullptr, 0) : nullptr;
    if (publisher == nullptr) {
        Log("create_publisher error\n");
        Box("<-DDS-> create_publisher error", "ERROR");
        return nullptr;
    }
    auto entry = std::make_unique<PublisherEntry>();
    entry->publisher = publisher;
    // The partitions are kept as they were requested, since FindPublisher compares against this
    // copy and does not ask the middleware.
    entry->partitions = NamesOf(qos.partition.name);
    publishers.push_back(std::move(entry));
    // The list holds pointers to entries, so this address stays valid while other publishers come
    // and go. Writer entries rely on that: they keep it as a plain pointer.
    return publishers.back().get();
}

SubscriberEntry *DDSEntityManager::CreateSubscriber(const DDS_SubscriberQos &qos) {
    DDSSubscriber *subscriber =
        participant != nullptr ? participant->create_subscriber(qos, nullptr, 0) : nullptr;
    if (subscriber == nullptr) {
        Log("create_subscriber error\n");
        Box("<-DDS-> create_subscriber error", "ERROR");
        return nullptr;
    }
    auto entry = std::make_unique<SubscriberEntry>();
    entry->subscriber = subscriber;
    // FindSubscriber matches against this copy, as FindPublisher does with the publisher's.
    entry->partitions = NamesOf(qos.partition.name);
    subscribers.push_back(std::move(entry));
    return subscribers.back().get();
}

TopicEntry *DDSEntityManager::CreateTopic(const std::string &name, const std::string &typeName,
                                          const DDS_TopicQos &qos) {
    DDSTopic *topic = participant != nullptr
                          ? participant->create_topic(name.c_str(), typeName.c_str(), qos, nullptr, 0)
                          : nullptr;
    if (topic == nullptr) {
        std::string text =
            Format("create_topic error creating name:%s type:%s\n", name.c_str(), typeName.c_str());
        Log(text);
        Box(text, "ERROR");
        return nullptr;
    }
    auto entry = std::make_unique<TopicEntry>();
    entry->topic = topic;
    // FindTopic goes by this name alone. The type name is stored but not compared, so a caller
    // reusing a topic must know that its type fits.
    entry->name = name;
    entry->typeName = typeName;
    topics.push_back(std::move(entry));
    return topics.back().get();
}

TopicEntry *DDSEntityManager::CreateContentFilteredTopic(TopicEntry *related, const std::string &name,
                                                         const std::string &expression,
                                                         const DDS_StringSeq &parameters) {
    DDSContentFilteredTopic *filtered = nullptr;
    // A null related topic skips the call and is reported like a refusal. The entry below reads
    // from "related" only after the filter exists, which implies it was not null.
    if (participant != nullptr && related != nullptr) {
        filtered = participant->create_contentfilteredtopic(name.c_str(), related->topic, expression.c_str(),
                                                            parameters);
    }
    if (filtered == nullptr) {
        std::string text = Format("create_content_filtered_topic error creating name:%s type:%s\n",
                                  name.c_str(), expression.c_str());
        Log(text);
        Box(text, "ERROR");
        return nullptr;
    }
    // Handed out as a plain pointer. Once CreateDataReader succeeds, the reader entry's removal
    // frees it; if CreateDataReader fails, it does not touch this entry, and the caller still has
    // the filter and the entry to dispose of.
    auto *entry = new TopicEntry;
    // Shared with the related entry, not owned: deleting the filter must leave this topic alone,
    // and the topic must outlive the filter.
    entry->topic = related->topic;
    entry->name = related->name;
    entry->isFiltered = 1;
    entry->filteredTopic = filtered;
    entry->filterName = name;
    entry->filterExpression = expression;
    return entry;
}

WriterEntry *DDSEntityManager::CreateDataWriter(PublisherEntry *publisher, const DDS_DataWriterQos &qos,
                                                TopicEntry *topic) {
    DDSDataWriter *writer = nullptr;
    std::vector<std::string> reason;
    if (publisher != nullptr && topic != nullptr) {
        // The lambda stores its result in "writer" as well as returning it. If the repeat made for
        // the reason succeeds, "writer" is therefore set, and the method carries on as though the
        // first call had worked.
        auto create = [&] {
            return writer = publisher->publisher->create_datawriter(topic->topic, qos, nullptr, 0);
        };
        if (create() == nullptr) {
            reason = RefusalReason([&] { return create() != nullptr; });
        }
    }
    // Reached with an empty reason when the publisher or topic was null, or when the middleware
    // logged nothing usable; the message is then the bare error text.
    if (writer == nullptr) {
        Log(WithReason("create_datawriter error", reason, false) + "\n");
        Box(WithReason("<-DDS-> create_datawriter error", reason, true), "ERROR");
        return nullptr;
    }
    // The entry points to the publisher and topic entries without owning them, so both must stay
    // in their lists until this writer is gone.
    writers.push_back(std::make_unique<WriterEntry>(WriterEntry{writer, publisher, topic}));
    return writers.back().get();
}

ReaderEntry *DDSEntityManager::CreateDataReader(DDSDataReaderListener *listener, DDS_StatusMask mask,
                                                SubscriberEntry *subscriber, TopicEntry *topic,
                                                const DDS_DataReaderQos &qos) {
    DDSDataReader *reader = nullptr;
    std::vector<std::string> reason;
    if (subscriber != nullptr && topic != nullptr) {
        // Both kinds of topic are converted to their common base, which create_datareader takes.
        // With a filtered entry the reader is attached to the filter and not to the related topic,
        // which the entry also holds.
        DDSTopicDescription *description = topic->isFiltered == 1
                                               ? static_cast<DDSTopicDescription *>(topic->filteredTopic)
                                               : static_cast<DDSTopicDescription *>(topic->topic);
        // As in CreateDataWriter, a repeat that succeeds leaves its reader in "reader", and it is
        // kept.
        auto create = [&] {
            return reader = subscriber->subscriber->create_datareader(description, qos, listener, mask);
        };
        if (create() == nullptr) {
            reason = RefusalReason([&] { return create() != nullptr; });
        }
    }
    if (reader == nullptr) {
        Log(WithReason("create_datareader error", reason, false));
        Box(WithReason("<-DDS-> create_datareader error", reason, true), "ERROR");
        return nullptr;
    }
    Log("DDS:: new DataReader created");
    readers.push_back(std::make_unique<ReaderEntry>(ReaderEntry{reader, subscriber, topic}));
    return readers.back().get();
}

// Gives the first match in order of creation, or null when the caller has to create one. An empty
// list finds a publisher made without partitions.
PublisherEntry *DDSEntityManager::FindPublisher(const std::vector<std::string> &partitions) {
    for (auto &entry : publishers) {
        if (SamePartitions(entry->partitions, partitions)) {
            return entry.get();
        }
    }
    return nullptr;
}

SubscriberEntry *DDSEntityManager::FindSubscriber(const std::vector<std::string> &partitions) {
    for (auto &entry : subscribers) {
        if (SamePartitions(entry->partitions, partitions)) {
            return entry.get();
        }
    }
    return nullptr;
}

// Content-filtered topics cannot be found here because they are not in the list; a search by their
// related topic's name gives the plain topic.
TopicEntry *DDSEntityManager::FindTopic(const std::string &name) {
    for (auto &entry : topics) {
        if (entry->name == name) {
            return entry.get();
        }
    }
    return nullptr;
}

// Deletes the entity only. The writer list is left to the callers, RemoveWriter and
// DeleteEveryWriter, and an entry left in it after a direct call would name a deleted writer.
DDS_ReturnCode_t DDSEntityManager::DeleteDataWriter(DDSPublisher *publisher, DDSDataWriter *writer) {
    if (publisher == nullptr || writer == nullptr) {
        Box("delete_datawriter error", "WARNING");
        return BAD_ARGUMENTS;
    }
    DDS_ReturnCode_t result = publisher->delete_datawriter(writer);
    if (result != DDS_RETCODE_OK) {
        Log(Format("delete_datawriter error %d", result));
        Box("<-VORN-> delete_datawriter error", "WARNING");
    }
    return result;
}

// Leaves the reader list and a filter the reader used alone; RemoveReader and
// DeleteReaderAndFilter see to those.
DDS_ReturnCode_t DDSEntityManager::DeleteDataReader(DDSSubscriber *subscriber, DDSDataReader *reader) {
    if (subscriber == nullptr || reader == nullptr) {
        Box("<-DDS-> Invalid parameters passed to DeleteDataReader", "WARNING");
        return BAD_ARGUMENTS;
    }
    DDS_ReturnCode_t result = subscriber->delete_datareader(reader);
    if (result != DDS_RETCODE_OK) {
        Log(Format("delete_datareader error %d", result));
        Box("<-DDS-> delete_datareader error", "WARNING");
    }
    return result;
}

// The participant's deletions that report the same formatted text in the log and the box.
template <class Entity>
DDS_ReturnCode_t DDSEntityManager::DeleteThroughParticipant(
    Entity *entity, DDS_ReturnCode_t (DDSDomainParticipant::*call)(Entity *), const char *errorFormat,
    const char *badText) {
    // One text serves both cases, a participant already gone and a null entity. It goes to the box
    // but not to the log.
    if (participant == nullptr || entity == nullptr) {
        Box(badText, "WARNING");
        return BAD_ARGUMENTS;
    }
    DDS_ReturnCode_t result = (participant->*call)(entity);
    if (result != DDS_RETCODE_OK) {
        // The return code is the only argument, so errorFormat must hold exactly one integer
        // conversion.
        std::string text = Format(errorFormat, result);
        Log(text);
        Box(text, "WARNING");
    }
    return result;
}

DDS_ReturnCode_t DDSEntityManager::DeleteTopic(DDSTopic *topic) {
    return DeleteThroughParticipant(topic, &DDSDomainParticipant::delete_topic, "delete_topic error %d\n",
                                    "<-DDS-> Invalid parameters passed to DeleteTopic");
}

DDS_ReturnCode_t DDSEntityManager::DeleteContentFilteredTopic(DDSContentFilteredTopic *topic) {
    return DeleteThroughParticipant(topic, &DDSDomainParticipant::delete_contentfilteredtopic,
                                    "delete_content_filtered_topic error %d\n",
                                    "<-DDS-> Invalid parameters passed to DeleteContentFilteredTopic");
}

DDS_ReturnCode_t DDSEntityManager::DeletePublisher(DDSPublisher *publisher) {
    return DeleteThroughParticipant(publisher, &DDSDomainParticipant::delete_publisher,
                                    "delete_publisher error %d\n",
                                    "<-DDS-> Invalid parameters passed to DeletePublisher.");
}

DDS_ReturnCode_t DDSEntityManager::DeleteSubscriber(DDSSubscriber *subscriber) {
    return DeleteThroughParticipant(subscriber, &DDSDomainParticipant::delete_subscriber,
                                    "delete_subscriber error %d\n",
                                    "<-DDS-> Invalid parameters passed to DeleteSubscriber.");
}

DDS_ReturnCode_t DDSEntityManager::DeleteParticipant() {
    DDSDomainParticipantFactory *factory = DDSDomainParticipantFactory::get_instance();
    DDSDomainParticipant *deleted = participant;
    // Cleared before the deletion is tried, so whatever its result, the create methods find no
    // participant and report an error instead of using one that may be gone. DDS refuses to delete
    // a participant that still contains entities, so DeleteAllEntities belongs before this.
    participant = nullptr;
    if (factory == nullptr || deleted == nullptr) {
        Box("<-DDS-> Invalid parameters passed to DeleteParticipant", "WARNING");
        return BAD_ARGUMENTS;
    }
    DDS_ReturnCode_t result = factory->delete_participant(deleted);
    if (result != DDS_RETCODE_OK) {
        std::string text = Format("delete_participant error %d\n", result);
        Log(text);
        Box(text, "WARNING");
    }
    return result;
}

bool DDSEntityManager::RemoveWriter(WriterEntry *entry) {
    std::unique_ptr<WriterEntry> taken;
    // An entry that is not in the list, such as null, ends here without a report.
    if (!TakeOut(writers, entry, taken)) {
        return false;
    }
    // Goes through the publisher's entry, which must therefore still exist. True is returned only
    // when the entry was in the list and the middleware deleted its writer; the entry is then
    // freed on return.
    if (DeleteDataWriter(taken->publisher->publisher, taken->writer) != DDS_RETCODE_OK) {
        taken.release();  // the writer lives on; so does the entry its owner may still name
        return false;
    }
    return true;
}

void DDSEntityManager::DeleteReaderAndFilter(ReaderEntry &entry) {
    // The reader goes before its filter because DDS does not delete a filtered topic that a reader
    // still uses. Results are not passed on, as the calls report their own failures.
    DeleteDataReader(entry.subscriber != nullptr ? entry.subscriber->subscriber : nullptr, entry.reader);
    // A plain topic's entry belongs to the topic list and may serve other readers and writers, so
    // only a filter's entry is deleted here.
    if (entry.topic != nullptr && entry.topic->isFiltered == 1) {
        DeleteContentFilteredTopic(entry.topic->filteredTopic);
        delete entry.topic;
        entry.topic = nullptr;
    }
}

bool DDSEntityManager::RemoveReader(ReaderEntry *entry) {
    std::unique_ptr<ReaderEntry> taken;
    if (!TakeOut(readers, entry, taken)) {
        return false;
    }
    if (DeleteDataReader(taken->subscriber->subscriber, taken->reader) != DDS_RETCODE_OK) {
        // The filter and its topic entry are left as well, since the surviving reader still reads
        // through them.
        taken.release();
        return false;
    }
    // Done only now that the reader is gone. A filter that cannot be deleted is reported, but the
    // method still returns true, because the result speaks for the reader.
    if (taken->topic != nullptr && taken->topic->isFiltered == 1) {
        DeleteContentFilteredTopic(taken->topic->filteredTopic);
        delete taken->topic;
    }
    return true;
}

void DDSEntityManager::DeleteEveryReader() {
    // The entries stay in the list during the loop and are dropped together afterwards, so
    // iteration is not disturbed. Must run before DeleteEveryTopic, as a filter depends on its
    // related topic.
    for (auto &entry : readers) {
        DeleteReaderAndFilter(*entry);
    }
    readers.clear();
}

void DDSEntityManager::DeleteEveryWriter() {
    for (auto &entry : writers) {
        // Needs the publisher's entry, so this has to run before DeleteEveryPublisher clears that
        // list.
        DeleteDataWriter(entry->publisher->publisher, entry->writer);
    }
    writers.clear();
}

void DDSEntityManager::DeleteEveryTopic() {
    // Covers the plain topics; the filtered ones went with their readers.
    for (auto &entry : topics) {
        DeleteTopic(entry->topic);
    }
    topics.clear();
}

void DDSEntityManager::DeleteEveryPublisher() {
    for (auto &entry : publishers) {
        DeletePublisher(entry->publisher);
    }
    publishers.clear();
}

void DDSEntityManager::DeleteEverySubscriber() {
    for (auto &entry : subscribers) {
        DeleteSubscriber(entry->subscriber);
    }
    subscribers.clear();
}

void DDSEntityManager::DeleteAllEntities() {
    // Readers and writers before topics, subscribers and publishers, for the same reason as in the
    // destructor. The participant is kept, so new entities can be created under it afterwards.
    DeleteEveryReader();
    DeleteEveryWriter();
    DeleteEveryTopic();
    DeleteEverySubscriber();
    DeleteEveryPublisher();
}

bool DDSEntityManager::SetQosProfileUrls(const std::vector<std::string> &urls) {
    DDSDomainParticipantFactory *factory = DDSDomainParticipantFactory::get_instance();
    DDS::DomainParticipantFactoryQos qos;
    // The given URLs replace the factory's list rather than adding to it. If the QoS cannot be
    // read or the names cannot be copied, the factory is left unchanged; no failure is reported
    // here beyond the false result.
    if (factory == nullptr || factory->get_qos(qos) != DDS_RETCODE_OK ||
        !CopyNamesInto(qos.profile.url_profile, urls)) {
        return false;
    }
    // The order matters: load_profiles works from the URLs in the factory's QoS, so they must be
    // set first, and it is not called when setting them failed.
    return factory->set_qos(qos) == DDS_RETCODE_OK && factory->load_profiles() == DDS_RETCODE_OK;
}

void DDSEntityManager::SetVerbosity(uint32_t mask) {
    // Remembered as well as applied, because RefusalReason changes the logger's level for a moment
    // and then restores this one.
    verbosity = mask;
    SetLoggerVerbosity(mask);
}

void DDSEntityManager::SetLoggerVerbosity(uint32_t mask) {
    // Leaves the stored verbosity alone, so RefusalReason can set a temporary level here without
    // losing the user's choice.
    if (VORNConfigLogger *logger = VORNConfigLogger::get_instance(); logger != nullptr) {
        logger->set_verbosity(mask);
    }
}

// The middleware says why it refuses an entity only in its log, and which policy only at the
// warning level. The refused call is made again with this thread's lines kept rather than
// printed (the first call printed what the user's verbosity asks for): first with warnings
// only, and when none came, with errors only. Meanwhile other threads' lines follow that level,
// not the user's, for the length of one call. Should a call make the entity after all, tryAgain
// keeps it and there is no reason.
std::vector<std::string> DDSEntityManager::RefusalReason(const std::function<bool()> &tryAgain) {
    // With the caller's own first attempt, a refused call is made two or three times: the round at
    // the error level runs only if the warning level gave no message.
    for (const uint32_t level : {QAVLog_LEVEL_WARNING, QAVLog_LEVEL_ERROR}) {
        // A new listener for each round, so the lines read below come from this round alone. It
        // has to exist before the call is repeated.
        MiddlewareLogListener listener;
        SetLoggerVerbosity(level);
        const bool made = tryAgain();
        // Restored straight after the call and before its result is looked at, so both ways out of
        // the round leave the user's level in place.
        SetLoggerVerbosity(verbosity);
        if (made) {
            return {};
        }
        std::vector<std::string> reason;
        for (const std::string &line : listener.lines) {
            // Lines from which no message text can be taken are skipped. A round that brought only
            // such lines counts as having given no reason.
            if (std::string message = MiddlewareLog_message(line); !message.empty()) {
                reason.push_back(std::move(message));
            }
        }
        if (!reason.empty()) {
            return reason;
        }
    }
    return {};
}

// The product, then its three components: the core library, the C API and the C++ API, each
// as major.minor and release letter.
std::string DDSEntityManager::VersionLine() {
    VORNConfigVersion *version = VORNConfigVersion::get_instance();
    // Without version information the line is empty, and the caller gets no error.
    if (version == nullptr) {
        return std::string();
    }
    const DDS_ProductVersion_t &product = version->get_product_version();
    const VORN_Config_LibraryVersion_t &core = version->get_core_version();
    const VORN_Config_LibraryVersion_t &c = version->get_c_api_version();
    const VORN_Config_LibraryVersion_t &cpp = version->get_cpp_api_version();
    return Format("vorn.%d.%d%c (vorncore%d.%d.%c ", product.major, product.minor, product.release,
                  core.major, core.minor, core.release) +
           Format("vornc%d.%d%c vorncpp%d.%d.%c)", c.major, c.minor, c.release, cpp.major, cpp.minor,
                  cpp.release);
}

std::vector<std::string> DDSEntityManager::QosProfileChoiceItems(const std::string &firstItem) {
    std::vector<std::string> items;
    DDSDomainParticipantFactory *factory = DDSDomainParticipantFactory::get_instance();
    DDS::StringSeq libraries;
    // Without a factory the library list stays empty, so the loop below does not run and its use
    // of the factory needs no test of its own.
    if (factory != nullptr) {
        factory->get_qos_profile_libraries(libraries);
    }
    std::vector<std::string> libraryNames = NamesOf(libraries);
    if (libraryNames.empty()) {
        items.emplace_back("Default::Default");
    }
    // Stands for the item the choice shows first. With no libraries and an empty firstItem it is
    // the "Default::Default" just added, so that is not added twice. With libraries and an empty
    // firstItem it is empty, and the next test adds the default. A firstItem of "Default::Default"
    // adds nothing.
    const std::string selected = !firstItem.empty() ? firstItem : (items.empty() ? std::string() : items[0]);
    if (selected != "Default::Default") {
        items.emplace_back("Default::Default");
    }
    for (const std::string &library : libraryNames) {
        DDS::StringSeq profiles;
        // A library whose profiles cannot be read is left out, and the remaining ones are still
        // listed.
        if (factory->get_qos_profiles(profiles, library.c_str()) != DDS_RETCODE_OK) {
            continue;
        }
        for (const std::string &profile : NamesOf(profiles)) {
            // A library "Lib" with the profiles "A" and "B" gives "Lib::A" and "Lib::B".
            items.push_back(library + "::" + profile);
        }
    }
    return items;
}

}  // namespace qav::tessel

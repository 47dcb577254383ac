// The windows read their fields here so that the rules (which texts a field takes, which
// message it gives, which colour it keeps) are one table each and run without a display.

#include "app/dialogs/dialog_fields.h"

#include <cerrno>
#include <cstdlib>

#include "app/dds/dds_entity_manager.h"
#include "app/shapes/shape.h"

namespace qav::tessel {

namespace {

constexpr const char *NUMBER = "It should be a number";
constexpr const char *INF_OR_NUMBER = "It should be INF or a number";
constexpr const char *ALL_OR_NUMBER = "It should be ALL or a number";

// ReadDuration stores this for "INF". MillisecondsText turns it back into "INF", so the text
// survives a round trip.
constexpr DDS_Duration_t INFINITE_DURATION{DDS_DURATION_INFINITE_SEC, DDS_DURATION_INFINITE_NSEC};

// The position of a name is the numeric value of its DDS kind (volatile 0, transient local 1,
// transient 2, persistent 3), because KindOf and NameOf convert by index alone. Reordering or
// inserting a name would silently select another durability.
constexpr std::array<const char *, 4> DURABILITY_NAMES{"VOLATILE", "TRANSIENT LOCAL", "TRANSIENT",
                                                       "PERSISTENT"};
// Indexed by the DDS liveliness kind in the same way: automatic 0, manual by participant 1, manual
// by topic 2.
constexpr std::array<const char *, 3> LIVELINESS_NAMES{"AUTOMATIC", "MANUAL BY PARTICIPANT",
                                                       "MANUAL BY TOPIC"};

// The index of text among names; `fallback` for a text that is none of them (the windows offer
// only these, read-only).
template <size_t N>
DDS_Long KindOf(const std::array<const char *, N> &names, const std::string &text, DDS_Long fallback) {
    // The comparison is exact, case included. "TRANSIENT" therefore gives 2 and is not taken for
    // "TRANSIENT LOCAL", which gives 1.
    for (size_t i = 0; i < N; ++i) {
        if (text == names[i]) {
            return static_cast<DDS_Long>(i);
        }
    }
    return fallback;
}

// The reverse of KindOf. A kind outside the table gives an empty text, which KindOf later answers
// with its fallback, so an unknown kind can pass through the fields and stay as it was.
template <size_t N>
std::string NameOf(const std::array<const char *, N> &names, DDS_Long kind) {
    // The sign is tested before the cast, since a negative kind would become a huge index.
    return kind >= 0 && static_cast<size_t>(kind) < N ? names[static_cast<size_t>(kind)] : std::string();
}

// What a duration field takes besides a number of milliseconds.
enum class InfRule {
    // "INF" then falls through to ParseDecimal, fails there like any other word and gets the
    // caller's message.
    refused,
    accepted,           // shown white
    acceptedUnchanged,  // shown as it was
};

// A millisecond field: a number, or "INF" where the rule takes it. Every check is written, valid or
// not, so that a field corrected since the last try turns white again.
bool ReadDuration(const std::string &text, InfRule inf, const char *message, DDS_Duration_t &target,
                  FieldCheck &check) {
    int32_t milliseconds = 0;
    if (inf != InfRule::refused && text == "INF") {
        target = INFINITE_DURATION;
        check = {inf == InfRule::accepted ? FieldMark::valid : FieldMark::unchanged, {}};
        return true;
    }
    if (!ParseDecimal(text, milliseconds)) {
        // target is not written on this path, so the QoS keeps the duration it had.
        check = {FieldMark::invalid, message};
        return false;
    }
    target = MillisecondsToDuration(milliseconds);
    check = {FieldMark::valid, {}};
    return true;
}

// Reads "ALL" or a depth. "ALL" changes only the kind and leaves the old depth in the policy, so
// code that reads the depth must look at the kind first.
bool ReadHistory(const std::string &text, DDS_HistoryQosPolicy &history, FieldCheck &check) {
    int32_t depth = 0;
    if (text == "ALL") {
        history.kind = DDS_KEEP_ALL_HISTORY_QOS;
    } else if (ParseDecimal(text, depth)) {
        history.kind = DDS_KEEP_LAST_HISTORY_QOS;
        history.depth = depth;
    } else {
        check = {FieldMark::invalid, ALL_OR_NUMBER};
        return false;
    }
    check = {FieldMark::valid, {}};
    return true;
}

// Any kind other than keep-last shows as "ALL", the word ReadHistory takes back.
std::string HistoryText(const DDS_HistoryQosPolicy &history) {
    return history.kind == DDS_KEEP_LAST_HISTORY_QOS ? std::to_string(history.depth) : "ALL";
}

}  // namespace

// The characters are checked before the conversion because strtoll alone would also take leading
// blanks, a '+' and trailing text. value is written only on success, so callers can keep their old
// number after a failure.
bool ParseDecimal(const std::string &text, int32_t &value) {
    const size_t first = !text.empty() && text[0] == '-' ? 1 : 0;
    // When the size equals first there are no digits: this catches the empty text (0 and 0) and a
    // lone "-" (1 and 1).
    if (text.size() == first || text.find_first_not_of("0123456789", first) != std::string::npos) {
        return false;
    }
    // strtoll sets errno on overflow but does not clear it on success, so an ERANGE left by an
    // earlier call would refuse a good number.
    errno = 0;
    const long long parsed = std::strtoll(text.c_str(), nullptr, 10);
    // Two limits apply: ERANGE catches what does not fit a long long, the comparisons what does
    // not fit 32 bits. "2147483648" parses well but is one above INT32_MAX and is refused.
    if (errno == ERANGE || parsed < INT32_MIN || parsed > INT32_MAX) {
        return false;
    }
    value = static_cast<int32_t>(parsed);
    return true;
}

// 1500 gives 1 second and 500000000 nanoseconds. The product stays within 32 bits because the
// remainder is at most 999 either way, so at most 999000000.
DDS_Duration_t MillisecondsToDuration(int32_t milliseconds) {
    // The remainder keeps the sign of a negative count; its nanoseconds wrap as an unsigned field.
    return DDS_Duration_t{milliseconds / 1000,
                          static_cast<DDS_UnsignedLong>((milliseconds % 1000) * 1000000)};
}

std::string MillisecondsText(const DDS_Duration_t &duration) {
    // This test has to come before the arithmetic: the infinite mark for seconds is the largest
    // 32-bit value, and multiplying it by 1000 would overflow.
    if (duration.sec == DDS_DURATION_INFINITE_SEC || duration.nanosec == DDS_DURATION_INFINITE_NSEC) {
        return "INF";
    }
    // Parts of a millisecond are dropped: 1 second and 500999999 nanoseconds shows as "1500".
    return std::to_string(duration.sec * 1000 + static_cast<int32_t>(duration.nanosec / 1000000));
}

// A default FieldCheck, marked valid and without a message, means success. size is written only
// then, so a refused text leaves the caller's size alone.
FieldCheck ReadShapeSize(const std::string &text, int32_t &size) {
    int32_t value = 0;
    if (!ParseDecimal(text, value)) {
        return {FieldMark::invalid, "It should be a number"};
    }
    if (value < MIN_SHAPE_SIZE) {
        return {FieldMark::invalid, "It should be a number from " + std::to_string(MIN_SHAPE_SIZE) +
                                        " up: a smaller shape is not drawn"};
    }
    size = value;
    return {};
}

// Both ends are included, so "0" and "232" pass and "233" fails. domainId keeps its value on
// FALSE.
bool ParseDomainId(const std::string &text, int32_t &domainId) {
    int32_t value = 0;
    if (!ParseDecimal(text, value) || value < 0 || value > MAX_DOMAIN_ID) {
        return false;
    }
    domainId = value;
    return true;
}

// A text without a colon names both the library and the profile.
void SplitProfileName(const std::string &text, std::string &library, std::string &profile) {
    const size_t first = text.find(':');
    if (first == std::string::npos) {
        library = profile = text;
        return;
    }
    library = text.substr(0, first);
    // For "Default::Default" the first colon is at 7 and the last at 8, so the library is
    // characters 0 to 6 and the profile starts at 9.
    profile = text.substr(text.rfind(':') + 1);
}

// Fields are written into qos as they are read, so after FALSE the valid ones have already changed
// it. A caller that must not keep a half-read result should pass a copy.
bool ReadWriterQosFields(const QosFieldTexts &texts, DDS_DataWriterQos &qos, QosFieldChecks &checks) {
    checks = {};
    bool valid = true;
    qos.ownership.kind = texts.exclusive ? DDS_EXCLUSIVE_OWNERSHIP_QOS : DDS_SHARED_OWNERSHIP_QOS;
    int32_t strength = 0;
    // The strength is read whether or not ownership is exclusive, so an empty or malformed text
    // fails the whole read even for shared ownership.
    if (ParseDecimal(texts.strength, strength)) {
        qos.ownership_strength.value = strength;
    } else {
        checks[STRENGTH_FIELD] = {FieldMark::invalid, NUMBER};
        valid = false;
    }
    qos.reliability.kind = texts.reliable ? DDS_RELIABLE_RELIABILITY_QOS : DDS_BEST_EFFORT_RELIABILITY_QOS;
    // The &= does not short-circuit as && would: each later field is still read and marked after
    // an earlier one failed, so the user sees all the wrong fields at once.
    valid &= ReadDuration(texts.lifespan, InfRule::accepted, INF_OR_NUMBER, qos.lifespan.duration,
                          checks[LIFESPAN_FIELD]);
    valid &= ReadHistory(texts.history, qos.history, checks[HISTORY_FIELD]);
    // The present kind is the fallback, so a text outside the table changes nothing.
    qos.durability.kind = KindOf(DURABILITY_NAMES, texts.durability, qos.durability.kind);
    qos.liveliness.kind = KindOf(LIVELINESS_NAMES, texts.liveliness, qos.liveliness.kind);
    // An "INF" lease is stored like the others, but its field keeps its colour instead of turning
    // white.
    valid &= ReadDuration(texts.lease, InfRule::acceptedUnchanged, INF_OR_NUMBER,
                          qos.liveliness.lease_duration, checks[LEASE_FIELD]);
    valid &= ReadDuration(texts.deadline, InfRule::accepted, INF_OR_NUMBER, qos.deadline.period,
                          checks[DEADLINE_FIELD]);
    return valid;
}

// Works like ReadWriterQosFields, with the time filter in place of strength and lifespan, whose
// texts are ignored and whose checks stay valid.
bool ReadReaderQosFields(const QosFieldTexts &texts, DDS_DataReaderQos &qos, QosFieldChecks &checks) {
    checks = {};
    bool valid = true;
    qos.ownership.kind = texts.exclusive ? DDS_EXCLUSIVE_OWNERSHIP_QOS : DDS_SHARED_OWNERSHIP_QOS;
    qos.reliability.kind = texts.reliable ? DDS_RELIABLE_RELIABILITY_QOS : DDS_BEST_EFFORT_RELIABILITY_QOS;
    valid &= ReadHistory(texts.history, qos.history, checks[HISTORY_FIELD]);
    qos.durability.kind = KindOf(DURABILITY_NAMES, texts.durability, qos.durability.kind);
    qos.liveliness.kind = KindOf(LIVELINESS_NAMES, texts.liveliness, qos.liveliness.kind);
    valid &= ReadDuration(texts.lease, InfRule::accepted, NUMBER, qos.liveliness.lease_duration,
                          checks[LEASE_FIELD]);
    valid &= ReadDuration(texts.deadline, InfRule::accepted, INF_OR_NUMBER, qos.deadline.period,
                          checks[DEADLINE_FIELD]);
    // The minimum separation is the one duration here that must be finite, so "INF" is marked
    // invalid.
    valid &= ReadDuration(texts.timeFilter, InfRule::refused, NUMBER,
                          qos.time_based_filter.minimum_separation, checks[TIME_FILTER_FIELD]);
    return valid;
}

// Gives texts that ReadWriterQosFields can read again. timeFilter stays empty because a writer has
// no such policy.
QosFieldTexts WriterQosTexts(const DDS_DataWriterQos &qos) {
    QosFieldTexts texts;
    texts.exclusive = qos.ownership.kind == DDS_EXCLUSIVE_OWNERSHIP_QOS;
    texts.strength = std::to_string(qos.ownership_strength.value);
    texts.reliable = qos.reliability.kind == DDS_RELIABLE_RELIABILITY_QOS;
    texts.lifespan = MillisecondsText(qos.lifespan.duration);
    texts.history = HistoryText(qos.history);
    texts.durability = NameOf(DURABILITY_NAMES, qos.durability.kind);
    texts.liveliness = NameOf(LIVELINESS_NAMES, qos.liveliness.kind);
    texts.lease = MillisecondsText(qos.liveliness.lease_duration);
    texts.deadline = MillisecondsText(qos.deadline.period);
    return texts;
}

// strength and lifespan stay empty here, as ReadReaderQosFields does not read them.
QosFieldTexts ReaderQosTexts(const DDS_DataReaderQos &qos) {
    QosFieldTexts texts;
    texts.exclusive = qos.ownership.kind == DDS_EXCLUSIVE_OWNERSHIP_QOS;
    texts.reliable = qos.reliability.kind == DDS_RELIABLE_RELIABILITY_QOS;
    texts.history = HistoryText(qos.history);
    texts.durability = NameOf(DURABILITY_NAMES, qos.durability.kind);
    texts.liveliness = NameOf(LIVELINESS_NAMES, qos.liveliness.kind);
    texts.lease = MillisecondsText(qos.liveliness.lease_duration);
    texts.deadline = MillisecondsText(qos.deadline.period);
    texts.timeFilter = MillisecondsText(qos.time_based_filter.minimum_separation);
    return texts;
}

// The position of each label must match the row index that GridRowOf fills. The array is built
// once, on the first call, so the returned reference stays good for later calls.
const GridRow &GridColumnLabels() {
    static const GridRow labels{"Name",        "Type",
                                "  Color  ",   "Partitions",
                                "Read/Take",   "QoS Settings",
                                "Reliability", "Durability",
                                "Owner",       "Strength",
                                "History",     "Liveliness Information",
                                "Deadline",    "TimeBasedFilter",
                                "Lifespan",    "Use Content Filter",
                                "Initial Size"};
    return labels;
}

static std::string TrueOrFalse(bool value) {
    return value ? "True" : "False";
}

// The role decides which QoS is looked at: writerQos for a publisher, readerQos for a subscriber.
// Cells that do not apply to the role keep the empty string they start with.
GridRow GridRowOf(const Shape &shape) {
    const bool publisher = shape.IsPublisher();
    const DDS_ReliabilityQosPolicy &reliability =
        publisher ? shape.writerQos.reliability : shape.readerQos.reliability;
    const DDS_OwnershipQosPolicy &ownership =
        publisher ? shape.writerQos.ownership : shape.readerQos.ownership;
    const DDS_HistoryQosPolicy &history = publisher ? shape.writerQos.history : shape.readerQos.history;
    const bool exclusive = ownership.kind == DDS_EXCLUSIVE_OWNERSHIP_QOS;
    GridRow row;
    row[0] = shape.GetName();
    row[1] = publisher ? "Pub" : "Sub";
    row[2] = publisher ? shape.GetColor() : "*";
    row[3] = shape.PartitionsText();
    row[4] = publisher ? "---" : shape.IsRead() ? "Read()" : "Take()";
    row[5] = shape.QosText();
    row[6] = TrueOrFalse(reliability.kind == DDS_RELIABLE_RELIABILITY_QOS);
    row[7] = shape.DurabilityText();
    row[8] = TrueOrFalse(exclusive);
    // The strength counts only under exclusive ownership, so a shared publisher gets an empty
    // cell.
    row[9] = publisher && exclusive ? std::to_string(shape.writerQos.ownership_strength.value) : "";
    // A depth of -1 also reads as "ALL", even when the kind is keep-last, which is what
    // ReadHistory makes of a typed "-1".
    row[10] = history.kind == DDS_KEEP_ALL_HISTORY_QOS || history.depth == -1 ? "ALL"
                                                                              : std::to_string(history.depth);
    row[11] = shape.LivelinessText();
    row[12] = shape.DeadlineText();
    // Cells 13 and 15, the time filter and the content filter, are for readers only and stay empty
    // for a publisher.
    if (!publisher) {
        const DDS_Duration_t &separation = shape.readerQos.time_based_filter.minimum_separation;
        row[13] = std::to_string(separation.sec * 1000 + static_cast<int32_t>(separation.nanosec / 1000000));
        row[15] = shape.UsesContentFilter() ? "yes" : "no";
    }
    row[14] = shape.LifespanText();
    row[16] = Format("%f", static_cast<double>(shape.GetSize()));
    return row;
}

}  // namespace qav::tessel

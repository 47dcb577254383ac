#pragma once
// What the shape settings, DDS configuration and grid windows decide without a window system:
// reading the texts the user typed into QoS values and a domain id, showing QoS values as those
// texts again, and the cells of a shape's grid row. The windows only move texts and colours.

#include <array>
#include <cstdint>
#include <string>

#include "dds_cpp/dds_qos.h"

namespace qav::tessel {

class Shape;

// How a field is shown after it was read: white, as it was, or red with `message` as its tip.
enum class FieldMark { valid, unchanged, invalid };

struct FieldCheck {
    FieldMark mark = FieldMark::valid;
    std::string message;
};

// The whole text as a decimal integer (an optional '-', then digits) that fits 32 bits.
bool ParseDecimal(const std::string &text, int32_t &value);
// A count of milliseconds as a duration; seconds and the remainder truncate toward zero.
DDS_Duration_t MillisecondsToDuration(int32_t milliseconds);
// "INF" when either half is the infinite mark, else seconds x 1000 + nanoseconds / 1000000.
std::string MillisecondsText(const DDS_Duration_t &duration);

// Domains 0 to 232 (the highest whose ports the port mapping still fits).
inline constexpr int32_t MAX_DOMAIN_ID = 232;
bool ParseDomainId(const std::string &text, int32_t &domainId);

// The smallest shape size that draws anything: a circle's radius is half the size in whole
// pixels, so a size of 1 (or 0) draws no circle at all.
inline constexpr int32_t MIN_SHAPE_SIZE = 2;
// A shape's initial size as typed: a whole number from MIN_SHAPE_SIZE up, or why not.
FieldCheck ReadShapeSize(const std::string &text, int32_t &size);

// "library::profile": the library before the first ':', the profile after the last.
void SplitProfileName(const std::string &text, std::string &library, std::string &profile);

// The QoS controls of the shape settings window as texts.
struct QosFieldTexts {
    bool exclusive = false;
    std::string strength;
    bool reliable = true;
    std::string lifespan;
    std::string history;
    std::string durability = "VOLATILE";
    std::string liveliness = "AUTOMATIC";
    std::string lease;
    std::string deadline;
    std::string timeFilter;
};

enum QosField : int32_t {
    STRENGTH_FIELD,
    LIFESPAN_FIELD,
    HISTORY_FIELD,
    LEASE_FIELD,
    DEADLINE_FIELD,
    TIME_FILTER_FIELD,
    QOS_FIELD_COUNT
};
using QosFieldChecks = std::array<FieldCheck, QOS_FIELD_COUNT>;

// Read every field the role has into qos and mark it in checks (a field the role lacks stays
// valid); TRUE when all of them were valid. Invalid fields leave their value in qos as it was.
bool ReadWriterQosFields(const QosFieldTexts &texts, DDS_DataWriterQos &qos, QosFieldChecks &checks);
bool ReadReaderQosFields(const QosFieldTexts &texts, DDS_DataReaderQos &qos, QosFieldChecks &checks);

// The texts that show a profile's values; a field the role does not show stays empty.
QosFieldTexts WriterQosTexts(const DDS_DataWriterQos &qos);
QosFieldTexts ReaderQosTexts(const DDS_DataReaderQos &qos);

// The 17 cells of a shape's row in the grid of shapes, the columns' labels first.
inline constexpr int32_t GRID_COLUMNS = 17;
using GridRow = std::array<std::string, GRID_COLUMNS>;
const GridRow &GridColumnLabels();
GridRow GridRowOf(const Shape &shape);

}  // namespace qav::tessel

// Positions and speeds are 32-bit floats and every pixel coordinate is truncated toward zero, so
// that a shape lands on the same pixels whatever the tick period.

#include "app/shapes/shape.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>

#include <strings.h>

#include "app/shapes/shape_listener.h"

namespace qav::tessel {

int32_t Shape::nextFilterNumber = 0;

namespace {

// Format turns each doubled percent sign into a single one, leaving %0 to %3 as the filter's own
// parameters, in the order left, right, top, bottom. The comparisons are strict, so a sample whose
// x or y lies exactly on the border is filtered out.
constexpr const char *FILTER_EXPRESSION_FORMAT = "x > %%0 and x < %%1 and y > %%2 and y < %%3";
constexpr DDS_StatusMask STATUS_MASK_WITH_STATUS = 0xBFFFFFFFu;
constexpr int32_t INFINITE_DURATION_FIELD = 0x7FFFFFFF;

// Either field holding the marker is enough, so a duration with only one of them set also counts
// as infinite.
bool IsInfinite(const DDS_Duration_t &d) {
    return d.sec == INFINITE_DURATION_FIELD ||
           d.nanosec == static_cast<DDS_UnsignedLong>(INFINITE_DURATION_FIELD);
}

// Whole milliseconds, the rest cut off: 1 s and 500000000 ns give 1500. The arithmetic is unsigned
// and wraps, so callers test IsInfinite before showing the result.
int32_t Milliseconds(const DDS_Duration_t &d) {
    return static_cast<int32_t>(static_cast<uint32_t>(d.sec) * 1000u + d.nanosec / 1000000u);
}

// Colour names come in any case: the settings dialog gives upper-case ones, other programs
// their own.
bool SameColourName(const std::string &name, const char *other) {
    return strcasecmp(name.c_str(), other) == 0;
}

// The toolkit's table has an "ORANGE" of its own, a dark red: orange is given by value, for
// the newest sample and the older ones alike.
PaintColour FillOf(const std::string &name) {
    if (SameColourName(name, "Orange")) {
        return PaintColour::Rgb(255, 130, 0);
    }
    return PaintColour::Named(name);
}

}  // namespace

int32_t MillisecondClock() {
    using namespace std::chrono;
    const auto now = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    // Seconds wrap at 4194304, about 48.5 days, which keeps the product with 1000 below 2^32.
    // Values past 2147483647 come out negative in the 32-bit result, so the clock compares
    // sensibly only over short spans.
    const int64_t seconds = (now / 1000) % (int64_t{1} << 22);
    return static_cast<int32_t>(seconds * 1000 + now % 1000);
}

// Prepares the shape without creating any DDS entity; that is left to Create. A missing manager or
// participant is only logged here, and the object can still be destroyed normally.
Shape::Shape(ShapeContext &contextIn, const std::string &nameIn, bool isPublisherIn, int32_t kindIn,
             const std::string &colorIn, float sizeIn)
    : context(contextIn),
      name(nameIn),
      size(sizeIn),
      kind(kindIn),
      color(colorIn),
      isPublisher(isPublisherIn) {
    ShapeTypeSeq_initialize(&samples);
    DDSDomainParticipant *participant = context.manager != nullptr ? context.manager->participant : nullptr;
    DDS_ReturnCode_t result = DDS_RETCODE_ERROR;
    if (participant != nullptr) {
        // Just the QoS of the shape's own role is filled in, which is why later readers of these
        // members choose by isPublisher.
        result = isPublisher ? participant->get_default_datawriter_qos(writerQos)
                             : participant->get_default_datareader_qos(readerQos);
    }
    if (result != DDS_RETCODE_OK) {
        Log("The QoS structure couldn't be initialised");
    }
    Log("A new generic shape has been created");
}

// Frees the sample and the held sequence, which belong to the shape itself. The writer or reader
// is removed separately, through DeleteEntities.
Shape::~Shape() {
    if (sample != nullptr) {
        ShapeTypeTypeSupport::delete_data(sample);
    }
    ShapeTypeSeq_finalize(&samples);
}

void Shape::Log(const std::string &text) const {
    if (context.log) {
        context.log(text);
    }
}

// Two texts, since the log line can carry an error code and a line end that the message box does
// without. Either callback may be empty.
void Shape::Report(const std::string &logText, const std::string &boxText) const {
    Log(logText);
    if (context.box) {
        context.box(boxText, "ERROR");
    }
}

Bounds Shape::GetBounds() const {
    // The position is the centre of the shape. At (100, 50) with size 30 the values are top 35,
    // right 115, bottom 65 and left 85, in that order.
    const float h = size / 2;
    return Bounds{position[1] - h, position[0] + h, position[1] + h, position[0] - h};
}

bool Shape::Contains(int32_t px, int32_t py) const {
    const float h = size / 2;
    // The corner and the side are truncated just as Square::Outline does it, so a click on a drawn
    // square's pixels agrees with the test. Circles and triangles are hit anywhere in this
    // bounding box too.
    const IntRect box{static_cast<int32_t>(position[0] - h), static_cast<int32_t>(position[1] - h),
                      static_cast<int32_t>(size), static_cast<int32_t>(size)};
    return box.Contains(px, py);
}

// ---- creation ----

TopicEntry *Shape::FindOrCreateTopic(const char *failureText) {
    // The shape's name doubles as the topic name, so shapes of one kind share a topic, publishers
    // and subscribers alike. An existing topic is returned as it is, and the QoS is fetched only
    // for a new one.
    DDSEntityManager &manager = *context.manager;
    if (TopicEntry *topic = manager.FindTopic(name); topic != nullptr) {
        return topic;
    }
    DDS::TopicQos qos;
    DDS_ReturnCode_t result = manager.participant->get_default_topic_qos(qos);
    if (result != DDS_RETCODE_OK) {
        Report(Format("get topic_qos error %d\n", result), "<-DDS-> get topic_qos error");
        return nullptr;
    }
    TopicEntry *topic = manager.CreateTopic(name, "ShapeType", qos);
    if (topic == nullptr) {
        Log(failureText);
    }
    return topic;
}

// Builds the chain publisher, topic, writer, typed writer, sample, each step needing the one
// before. A failure returns false with created still unset, so Write and Draw do nothing; what was
// made up to then is not undone here.
bool Shape::CreateWriter() {
    DDSEntityManager &manager = *context.manager;
    // A publisher with the same partitions is shared between shapes, and a new one is made only
    // when none matches.
    PublisherEntry *publisher = manager.FindPublisher(partitions);
    if (publisher == nullptr) {
        DDS::PublisherQos qos;
        DDS_ReturnCode_t result = manager.participant->get_default_publisher_qos(qos);
        if (result != DDS_RETCODE_OK) {
            Report(Format("get publisher_qos error %d\n", result), "<-DDS-> get publisher_qos error");
            return false;
        }
        if (!partitions.empty()) {
            CopyNamesInto(qos.partition.name, partitions);
        }
        if ((publisher = manager.CreatePublisher(qos)) == nullptr) {
            Log("Error creating publisher.\n");
            return false;
        }
    }
    TopicEntry *topic = FindOrCreateTopic("Error creating topic for a shape.\n");
    if (topic == nullptr) {
        return false;
    }
    if ((writerEntry = manager.CreateDataWriter(publisher, writerQos, topic)) == nullptr) {
        Log("Error creating data writer for a shape.\n");
        return false;
    }
    Log(Format("<SHAPE CREATED> Created Writer shape %s.\n", name.c_str()));
    if ((typedWriter = ShapeTypeDataWriter::narrow(writerEntry->writer)) == nullptr) {
        Log("Failed to narrow data writer to shape type.\n");
        return false;
    }
    if ((sample = ShapeTypeTypeSupport::create_data()) == nullptr) {
        Log("Error creating shape instance.\n");
        return false;
    }
    // source merely borrows the text of color for the copy below; the cast is there because the
    // generated structure has a non-const pointer. Size and colour are set at this point, and
    // Write later refreshes just x and y.
    ShapeType source{const_cast<char *>(color.c_str()), static_cast<DDS_Long>(position[0]),
                     static_cast<DDS_Long>(position[1]), static_cast<DDS_Long>(size)};
    ShapeType_copy(sample, &source);
    // The handle names the instance in each later write, dispose and unregister, so it must stay
    // paired with this sample.
    instanceHandle = typedWriter->register_instance(*sample);
    created = true;
    return true;
}

TopicEntry *Shape::CreateFilter(TopicEntry *topic) {
    // The counter is shared by all shapes, giving ContentFilter_0, ContentFilter_1 and so on,
    // because a topic name has to be unique within its participant.
    const std::string filterName = Format("ContentFilter_%d", nextFilterNumber++);
    const std::string expression = Format(FILTER_EXPRESSION_FORMAT);
    // Starting rectangle with its corner at (100, 100) and sides of 100, so the first parameters
    // are "100", "200", "100", "200". The handles must be computed anew whenever the rectangle
    // changes.
    filterRect = IntRect{100, 100, 100, 100};
    ComputeHandles();
    handleIndex = NO_HANDLE;
    DDS::StringSeq parameters;
    MakeFilterParameters(parameters, filterRect.x, filterRect.y, filterRect.width, filterRect.height);
    Log(Format("<TOPIC FILTER CREATED> Content filter created for %s. Filter is %d,%d,%d,%d\n", name.c_str(),
               filterRect.x, filterRect.y, filterRect.x + filterRect.width,
               filterRect.y + filterRect.height));
    return context.manager->CreateContentFilteredTopic(topic, filterName, expression, parameters);
}

// Mirrors CreateWriter on the receiving side, with an optional filtered topic put between the
// topic and the reader. The reader's QoS, partitions and filter choice must be settled before the
// call.
bool Shape::CreateReader() {
    DDSEntityManager &manager = *context.manager;
    SubscriberEntry *subscriber = manager.FindSubscriber(partitions);
    if (subscriber == nullptr) {
        DDS::SubscriberQos qos;
        DDS_ReturnCode_t result = manager.participant->get_default_subscriber_qos(qos);
        if (result != DDS_RETCODE_OK) {
            Report(Format("get subscriber_qos error %d\n", result), "<-DDS-> get subscriber_qos error");
            return false;
        }
        if (!partitions.empty()) {
            if (context.verboseLog) {
                context.verboseLog("Shape->Create(): Subscriber has partitions\n");
            }
            CopyNamesInto(qos.partition.name, partitions);
        }
        if ((subscriber = manager.CreateSubscriber(qos)) == nullptr) {
            Log(partitions.empty() ? "Error creating subscriber.\n" : "Error creating subscriber");
            return false;
        }
    }
    TopicEntry *topic = FindOrCreateTopic("Error creating topic for a shape.");
    if (topic == nullptr) {
        return false;
    }
    // The reader is attached to description: the plain topic, or the filtered one that replaces it
    // below.
    TopicEntry *description = topic;
    if (usesContentFilter) {
        // Without its filtered topic the reader would see every sample: no reader then.
        if ((filterEntry = CreateFilter(topic)) == nullptr) {
            return false;
        }
        description = filterEntry;
    }
    // The listener must exist before the reader, which receives its address and may call it as
    // soon as data arrives. It refers back to this shape, so the shape must not move or go away
    // while the reader lives.
    listener = std::make_unique<ShapeListener>(*this);
    const DDS_StatusMask mask = context.noStatus ? DDS_DATA_AVAILABLE_STATUS : STATUS_MASK_WITH_STATUS;
    if ((readerEntry = manager.CreateDataReader(listener.get(), mask, subscriber, description, readerQos)) ==
        nullptr) {
        Log("Error creating data reader for a shape.");
        // No reader entry came into being for DeleteEntities to remove, so the filtered topic and
        // its entry are released on the spot. The pointer is cleared because SendFilterParameters
        // tests it.
        if (filterEntry != nullptr) {
            manager.DeleteContentFilteredTopic(filterEntry->filteredTopic);
            delete filterEntry;
            filterEntry = nullptr;
        }
        return false;
    }
    Log(Format("Created Reader shape: %s.\n", name.c_str()));
    if ((typedReader = ShapeTypeDataReader::narrow(readerEntry->reader)) == nullptr) {
        Log("Failed to narrow data reader to shape type.");
        return false;
    }
    created = true;
    return true;
}

bool Shape::Create() {
    // The creation functions use the manager and its participant without testing them, so they
    // must be reached through here.
    if (context.manager == nullptr || context.manager->participant == nullptr) {
        return false;
    }
    return isPublisher ? CreateWriter() : CreateReader();
}

void Shape::PlaceInCanvas(int32_t width, int32_t height) {
    if (!isPublisher) {
        return;
    }
    // Integer halves: a canvas 401 wide puts the centre at 200.
    position = {static_cast<float>(width / 2), static_cast<float>(height / 2)};
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    const float r1 = static_cast<float>(std::rand() % 32768);
    const float r2 = static_cast<float>(std::rand() % 32768);
    const float r3 = static_cast<float>(std::rand() % 32768);
    // Both components lie from 0 up to but not including 1, so a new shape sets off to the right
    // and downwards. They are not scaled to length 1, so the distance covered in a tick also
    // depends on them.
    direction = {r1 / 32768.0F, r2 / 32768.0F};
    // The speed runs from 3.5 up to just under 7.5.
    speed = r3 / 32768.0F * 4.0F + 3.5F;
}

// ---- the publish tick ----

bool Shape::Move(float width, float height, float ox, float oy) {
    // Works on a copy of the bounds shifted by speed times direction. The two axes are tested
    // separately, so a shape that runs into a corner can turn both directions in the same tick.
    // The position itself is set once, at the end.
    Bounds b = GetBounds();
    const float vx = speed * direction[0];
    const float vy = speed * direction[1];
    b.left += vx;
    b.right += vx;
    b.top += vy;
    b.bottom += vy;
    if (width <= b.right - b.left) {
        b.left = 0;
    } else if (b.right > ox + width - 1) {
        // The last pixel allowed is ox + width - 1. With ox 0, width 400 and a right edge due at
        // 405, the shift is 6: the edge is set back to 399 and the horizontal direction turns
        // round.
        const float shift = b.right - (ox + width - 1);
        b.left -= shift;
        b.right -= shift;
        direction[0] = -direction[0];
    } else if (b.left < ox) {
        const float shift = ox - b.left;
        b.left += shift;
        b.right += shift;
        direction[0] = -direction[0];
    }
    if (height <= b.bottom - b.top) {
        b.top = 0;
    } else if (b.top < oy) {
        const float shift = oy - b.top;
        b.top += shift;
        b.bottom += shift;
        direction[1] = -direction[1];
    } else if (b.bottom > oy + height - 1) {
        const float shift = b.bottom - (oy + height - 1);
        b.top -= shift;
        b.bottom -= shift;
        direction[1] = -direction[1];
    }
    // Back from edges to centre, the form in which the position is kept and published.
    SetPosition(b.left + (b.right - b.left) * 0.5F, b.top + (b.bottom - b.top) * 0.5F);
    return Write();
}

bool Shape::Write() {
    // A subscriber, or a publisher whose creation failed or whose entities were deleted, writes
    // nothing and reports false.
    if (!isPublisher || !created || typedWriter == nullptr || sample == nullptr) {
        return false;
    }
    // A pause of all shapes or of this one stops the samples but not the liveliness, so that
    // subscribers do not take the writer for dead. The result is still true, since nothing failed.
    if (context.allPaused() || paused) {
        const int32_t now = context.clock ? context.clock() : MillisecondClock();
        if (now > nextLivelinessAssert) {
            typedWriter->assert_liveliness();
            // 32-bit arithmetic on purpose: an infinite lease wraps below the clock, so a paused
            // writer with it asserts at every tick.
            const uint32_t lease = static_cast<uint32_t>(writerQos.liveliness.lease_duration.sec) * 1000u;
            // A lease of 10 s moves the next assertion on by 10000 ms. For the infinite lease,
            // 0x7FFFFFFF times 1000 leaves 2^32 - 1000 in 32 bits, so the deadline goes back by
            // 1000 each time.
            nextLivelinessAssert = static_cast<int32_t>(static_cast<uint32_t>(nextLivelinessAssert) + lease);
        }
        return true;
    }
    // The published coordinates are those of the centre with the fraction dropped, while position
    // keeps the fraction, so slow movement still adds up.
    sample->x = static_cast<DDS_Long>(position[0]);
    sample->y = static_cast<DDS_Long>(position[1]);
    if (typedWriter->write(*sample, instanceHandle) != DDS_RETCODE_OK) {
        Log("Error writing data.\n");
        return false;
    }
    return true;
}

DDS_ReturnCode_t Shape::DisposeInstance() {
    // Having nothing to dispose counts as success, so the call can be made on a subscriber or an
    // unfinished publisher. UnregisterInstance follows the same rule.
    if (!isPublisher || typedWriter == nullptr || sample == nullptr) {
        return DDS_RETCODE_OK;
    }
    return typedWriter->dispose(*sample, instanceHandle);
}

DDS_ReturnCode_t Shape::UnregisterInstance() {
    if (!isPublisher || typedWriter == nullptr || sample == nullptr) {
        return DDS_RETCODE_OK;
    }
    return typedWriter->unregister_instance(*sample, instanceHandle);
}

bool Shape::DeleteEntities() {
    if (context.manager == nullptr) {
        return false;
    }
    // The entries go to the manager first and the pointers are cleared after, whatever the result.
    // The typed pointers lead to the same writer or reader and must not be used once it is
    // removed; Write tests typedWriter for that reason.
    bool deleted =
        isPublisher ? context.manager->RemoveWriter(writerEntry) : context.manager->RemoveReader(readerEntry);
    writerEntry = nullptr;
    readerEntry = nullptr;
    filterEntry = nullptr;
    typedWriter = nullptr;
    typedReader = nullptr;
    return deleted;
}

// ---- drawing ----

void Shape::Draw(ShapePainter &painter) const {
    if (!created) {
        return;
    }
    painter.SetBrush(FillOf(color), BrushStyle::solid);
    painter.SetPen(PaintColour::Named("Black"), 1);
    Outline(painter, position[0], position[1], size);
}

void Shape::DrawSample(ShapePainter &painter, float sampleSize, float x, float y,
                       const std::string &sampleColor, uint32_t instanceState, bool newest) const {
    // The newest sample is drawn in any case, older ones only while the history is shown.
    if (!created || !(newest || context.historyShown())) {
        return;
    }
    const PaintColour red = PaintColour::Rgb(255, 0, 0);
    const PaintColour blue = PaintColour::Rgb(0, 0, 255);
    // The outline is normally blue and would not stand out on a blue shape, which gets a red one.
    // The same colour serves for the cross and the question mark.
    const PaintColour &outline = SameColourName(sampleColor, "Blue") ? red : blue;
    painter.SetBrush(FillOf(sampleColor), BrushStyle::solid);
    painter.SetPen(outline, newest ? 3 : 1);
    painter.SetTextColour(outline);
    Outline(painter, x, y, sampleSize);
    const float h = sampleSize / 2;
    // A disposed instance gets a cross and one without writers a question mark; a live instance
    // gets neither.
    if (instanceState == DDS_NOT_ALIVE_DISPOSED_INSTANCE_STATE) {
        DisposedCross(painter, x, y, sampleSize);
    } else if (instanceState == DDS_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE) {
        painter.CentredText("?", static_cast<int>(x - h), static_cast<int>(y - h),
                            static_cast<int>(x + h) - static_cast<int>(x - h),
                            static_cast<int>(y + h) - static_cast<int>(y - h));
    }
}

void Square::Outline(ShapePainter &painter, float x, float y, float s) const {
    const float h = s / 2;
    painter.Rectangle(static_cast<int>(x - h), static_cast<int>(y - h), static_cast<int>(s),
                      static_cast<int>(s));
}

void Square::DisposedCross(ShapePainter &painter, float x, float y, float s) const {
    const float h = s / 2;
    painter.Line(static_cast<int>(x - h + 1), static_cast<int>(y - h + 1), static_cast<int>(x + h - 1),
                 static_cast<int>(y + h - 1));
    painter.Line(static_cast<int>(x + h - 1), static_cast<int>(y - h), static_cast<int>(x - h),
                 static_cast<int>(y + h - 1));
}

void Circle::Outline(ShapePainter &painter, float x, float y, float s) const {
    // The half size is truncated before doubling, so the diameter is always even: a size of 31
    // gives 15 and a circle 30 wide, where a square would be 31.
    const int h = static_cast<int>(s / 2);
    painter.Ellipse(static_cast<int>(x) - h, static_cast<int>(y) - h, 2 * h, 2 * h);
}

void Circle::DisposedCross(ShapePainter &painter, float x, float y, float s) const {
    const float h = s / 2;
    painter.Line(static_cast<int>(x), static_cast<int>(y - h), static_cast<int>(x), static_cast<int>(y + h));
    painter.Line(static_cast<int>(x - h), static_cast<int>(y), static_cast<int>(x + h), static_cast<int>(y));
}

void Triangle::Outline(ShapePainter &painter, float x, float y, float s) const {
    const float h = s / 2;
    // The apex points up, as y grows downwards. At (100, 100) with size 30 the corners are (115,
    // 115), (100, 85) and (85, 115).
    painter.Polygon({{static_cast<int>(x + h), static_cast<int>(y + h)},
                     {static_cast<int>(x), static_cast<int>(y - h)},
                     {static_cast<int>(x - h), static_cast<int>(y + h)}});
}

void Triangle::DisposedCross(ShapePainter &painter, float x, float y, float s) const {
    const float h = s / 2;
    const int cx = static_cast<int>(x);
    // The three lines meet at the centroid, two thirds of the way down from the apex. With y 100
    // and size 30 the apex is at 85 and the meeting point at 105.
    const int cy = static_cast<int>(y - h + s * 2 / 3);
    painter.Line(static_cast<int>(x - h), static_cast<int>(y + h), cx, cy);
    painter.Line(static_cast<int>(x + h), static_cast<int>(y + h), cx, cy);
    painter.Line(static_cast<int>(x), static_cast<int>(y - h), cx, cy);
}

// ---- the content-filter rectangle ----

void Shape::ComputeHandles() {
    // Order of the handles: top left, top middle, top right, left middle, right middle, bottom
    // left, bottom middle, bottom right. MoveFilterRect and CursorOfHandle rely on these indices,
    // so a change here must be made there too.
    const IntRect &r = filterRect;
    const int32_t corners[8][2] = {{r.x, r.y},
                                   {r.x + r.width / 2, r.y},
                                   {r.x + r.width, r.y},
                                   {r.x, r.y + r.height / 2},
                                   {r.x + r.width, r.y + r.height / 2},
                                   {r.x, r.y + r.height},
                                   {r.x + r.width / 2, r.y + r.height},
                                   {r.x + r.width, r.y + r.height}};
    for (int i = 0; i < 8; ++i) {
        // A square of 5 pixels around the corner: for a corner at 100, 97.5 is truncated to 97 and
        // the handle covers 97 to 101.
        filterHandles[i] = IntRect{static_cast<int32_t>(static_cast<float>(corners[i][0]) - 2.5F),
                                   static_cast<int32_t>(static_cast<float>(corners[i][1]) - 2.5F), 5, 5};
    }
}

void Shape::DrawFilterRect(ShapePainter &painter) const {
    painter.SetBrush(PaintColour::Named("Black"), BrushStyle::backwardDiagonalHatch);
    painter.SetPen(PaintColour::Named("Black"), 1);
    painter.Rectangle(filterRect.x, filterRect.y, filterRect.width, filterRect.height);
    // Solid again, so that the handles stand out from the hatched area they overlap.
    painter.SetBrush(PaintColour::Named("Black"), BrushStyle::solid);
    for (const IntRect &handle : filterHandles) {
        painter.Rectangle(handle.x, handle.y, handle.width, handle.height);
    }
}

bool Shape::HitFilterHandle(int32_t x, int32_t y) {
    // Goes clockwise round the rectangle from the top left. When a small rectangle makes handles
    // overlap, the first hit in this order wins. A miss leaves the previously stored handle
    // unchanged.
    for (int32_t index : {0, 1, 2, 4, 7, 6, 5, 3}) {
        if (filterHandles[index].Contains(x, y)) {
            grabbedHandle = &filterHandles[index];
            handleIndex = index;
            return true;
        }
    }
    return false;
}

// Takes the vertical change before the horizontal one, and callers must keep that order.
void Shape::MoveFilterRect(int32_t dy, int32_t dx) {
    if (!usesContentFilter) {
        return;
    }
    IntRect &r = filterRect;
    if (resizingFilter) {
        // The edges opposite the grabbed handle stay in place. Dragging the top left handle by dx
        // 10 raises x by 10 and lowers the width by 10, so the right edge does not move.
        switch (handleIndex) {
            case 0:
                r.x += dx, r.y += dy, r.width -= dx, r.height -= dy;
                break;
            case 1:
                r.y += dy, r.height -= dy;
                break;
            case 2:
                r.y += dy, r.width += dx, r.height -= dy;
                break;
            case 4:
                r.width += dx;
                break;
            case 7:
                r.width += dx, r.height += dy;
                break;
            case 6:
                r.height += dy;
                break;
            case 5:
                r.x += dx, r.width -= dx, r.height += dy;
                break;
            case 3:
                r.x += dx, r.width -= dx;
                break;
            default:
                break;
        }
    } else {
        r.x += dx;
        r.y += dy;
    }
    ComputeHandles();
    // During a drag this is false, so the reader's filter is not updated at every mouse motion;
    // Release sets it and then calls here once more.
    if (acceptingSamples) {
        SendFilterParameters();
    }
}

void Shape::SendFilterParameters() {
    // Without content filtering, or after DeleteEntities, there is no filtered topic to update.
    if (filterEntry == nullptr || filterEntry->filteredTopic == nullptr) {
        return;
    }
    DDS::StringSeq parameters;
    MakeFilterParameters(parameters, filterRect.x, filterRect.y, filterRect.width, filterRect.height);
    filterEntry->filteredTopic->set_expression_parameters(parameters);
    Log(Format("<TOPIC FILTER UPDATED> Content filter updated. New filter is %i, %i, %i, %i\n", filterRect.x,
               filterRect.y, filterRect.x + filterRect.width, filterRect.y + filterRect.height));
}

bool Shape::MakeFilterParameters(DDS_StringSeq &parameters, int32_t x, int32_t y, int32_t width,
                                 int32_t height) {
    // The filter expression takes edges, not a corner and a size, so width and height are added to
    // the corner. The order must match the parameter numbers in FILTER_EXPRESSION_FORMAT.
    return CopyNamesInto(parameters, {std::to_string(x), std::to_string(x + width), std::to_string(y),
                                      std::to_string(y + height)});
}

// ---- the grid's texts ----

std::string Shape::PartitionsText() const {
    std::string text;
    for (size_t i = 0; i < partitions.size(); ++i) {
        text += (i == 0 ? "" : ", ") + partitions[i];
    }
    return text;
}

std::string Shape::QosText() const {
    return qosLibrary + "::" + qosProfile;
}

std::string Shape::DurabilityText() const {
    // The kind is held as an int so that one switch serves both QoS types; 1 and anything
    // unexpected fall to the default.
    const int kindValue = isPublisher ? writerQos.durability.kind : readerQos.durability.kind;
    switch (kindValue) {
        case 0:
            return "VOLATILE";
        case 2:
            return "TRANSIENT";
        case 3:
            return "PERSISTENT";
        default:
            return "TRANSIENT LOCAL";
    }
}

std::string Shape::LivelinessText() const {
    const DDS_LivelinessQosPolicy &policy = isPublisher ? writerQos.liveliness : readerQos.liveliness;
    static const char *const KINDS[] = {"AUTOMATIC", "MANUAL BY PARTICIPANT", "MANUAL BY TOPIC"};
    // A kind outside the table gives an empty text instead of an index past its end.
    std::string text = policy.kind >= 0 && policy.kind <= 2 ? KINDS[policy.kind] : "";
    // Publisher rows have a space before the bracket and subscriber rows none: "AUTOMATIC (INF)"
    // against "AUTOMATIC(INF)".
    const char *blank = isPublisher ? " " : "";
    if (IsInfinite(policy.lease_duration)) {
        return text + blank + "(INF)";
    }
    return text + blank + Format("(%d)", Milliseconds(policy.lease_duration));
}

std::string Shape::DeadlineText() const {
    const DDS_Duration_t &period = isPublisher ? writerQos.deadline.period : readerQos.deadline.period;
    return IsInfinite(period) ? "INF" : Format("%d", Milliseconds(period));
}

std::string Shape::LifespanText() const {
    // Lifespan is a policy of the writer alone, so a subscriber's cell stays empty.
    if (!isPublisher) {
        return std::string();
    }
    const DDS_Duration_t &duration = writerQos.lifespan.duration;
    return IsInfinite(duration) ? "INF" : Format("%d", Milliseconds(duration));
}

// ---- held samples ----

void Shape::KeepSamples(const ShapeTypeSeq &lent, const DDS_SampleInfoSeq &lentInfos) {
    // Copies samples and infos out of the loan, replacing what was held, so drawing can go on
    // after DrawModel has returned it. The two sequences must be replaced together, because they
    // are read with the same index.
    ShapeTypeSeq_copy(&samples, &lent);
    sampleInfos = lentInfos;
}

DDS_Long Shape::SampleCount() const {
    // The cast is needed because the C accessor takes a non-const pointer; the sequence is not
    // changed.
    return ShapeTypeSeq_get_length(const_cast<ShapeTypeSeq *>(&samples));
}

const ShapeType &Shape::SampleAt(DDS_Long i) const {
    // The accessor gives null for an index at or past the length, and this dereferences it, so i
    // must be below SampleCount().
    return *ShapeTypeSeq_get_reference(const_cast<ShapeTypeSeq *>(&samples), i);
}

const DDS_SampleInfo &Shape::SampleInfoAt(DDS_Long i) const {
    return *DDS_SampleInfoSeq_get_reference(const_cast<DDS::SampleInfoSeq *>(&sampleInfos), i);
}

// Names are compared exactly, case included, and the name also becomes the shape's topic name. An
// unknown one gives a null pointer, which the caller must test for.
std::unique_ptr<Shape> MakeShape(ShapeContext &context, const std::string &kindName, bool isPublisher,
                                 const std::string &color, float size) {
    if (kindName == "Square") {
        return std::make_unique<Square>(context, kindName, isPublisher, color, size);
    }
    if (kindName == "Circle") {
        return std::make_unique<Circle>(context, kindName, isPublisher, color, size);
    }
    if (kindName == "Triangle") {
        return std::make_unique<Triangle>(context, kindName, isPublisher, color, size);
    }
    return nullptr;
}

}  // namespace qav::tessel

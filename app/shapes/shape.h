#pragma once
// A shape of the canvas: a published square, circle or triangle that moves, bounces and writes
// its position at every publish tick, or a subscribed one that draws the samples its reader
// returns, optionally through a content filter whose rectangle the user drags on the canvas.
// Drawing goes through ShapePainter so that the shapes' geometry, DDS entities and drawing
// rules run without a window system. GUI thread only, but for the reader listener, which reads
// `name` from a middleware thread.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/dds/dds_entity_manager.h"
#include "app/shape_type/shape_type_support.h"
#include "dds_cpp/dds_qos.h"

namespace qav::tessel {

class ShapeListener;

// A colour by name (looked up in the toolkit's colour table) or, when red is not negative, by value.
struct PaintColour {
    std::string name;
    int red = -1, green = 0, blue = 0;
    static PaintColour Named(const std::string &n) { return PaintColour{n}; }
    static PaintColour Rgb(int r, int g, int b) { return PaintColour{std::string(), r, g, b}; }
    bool operator==(const PaintColour &other) const = default;
};

enum class BrushStyle { solid, backwardDiagonalHatch };

class ShapePainter {
public:
    virtual ~ShapePainter() = default;
    virtual void SetBrush(const PaintColour &colour, BrushStyle style) = 0;
    virtual void SetPen(const PaintColour &colour, int width) = 0;
    virtual void SetTextColour(const PaintColour &colour) = 0;
    virtual void Rectangle(int x, int y, int width, int height) = 0;
    virtual void Ellipse(int x, int y, int width, int height) = 0;
    // Filled with the odd-even rule.
    virtual void Polygon(const std::vector<std::array<int, 2>> &points) = 0;
    virtual void Line(int x1, int y1, int x2, int y2) = 0;
    virtual void CentredText(const std::string &text, int x, int y, int width, int height) = 0;
};

// What a shape needs of the application: the entity manager, the frame's flags and the ways to
// tell the user. `post` may be called from any thread.
struct ShapeContext {
    DDSEntityManager *manager = nullptr;
    std::function<bool()> allPaused = [] { return false; };
    std::function<bool()> historyShown = [] { return true; };
    bool noStatus = false;
    std::function<void(const std::string &)> log;
    std::function<void(const std::string &)> verboseLog;
    std::function<void(const std::string &)> post;
    std::function<void(const std::string &text, const std::string &caption)> box;
    std::function<int32_t()> clock;  // MillisecondClock unless replaced
};

struct IntRect {
    int32_t x = 0, y = 0, width = 0, height = 0;
    bool Contains(int32_t px, int32_t py) const {
        return px >= x && py >= y && px < x + width && py < y + height;
    }
    bool operator==(const IntRect &other) const = default;
};

struct Bounds {
    float top, right, bottom, left;
};

// Milliseconds of a clock that wraps every 2^22 seconds (about 48 days).
int32_t MillisecondClock();

class Shape {
public:
    enum Kind : int32_t { SQUARE = 0, CIRCLE = 1, TRIANGLE = 2 };
    static constexpr int32_t NO_HANDLE = 8;
    // The number the next content-filtered topic gets in its name ContentFilter_<n>.
    static int32_t nextFilterNumber;

    Shape(ShapeContext &context, const std::string &name, bool isPublisher, int32_t kind,
          const std::string &color, float size);
    virtual ~Shape();
    Shape(const Shape &) = delete;
    Shape &operator=(const Shape &) = delete;

    void SetDirection(float dx, float dy) { direction = {dx, dy}; }
    std::array<float, 2> GetDirection() const { return direction; }
    void SetSpeed(float s) { speed = s; }
    float GetSpeed() const { return speed; }
    Bounds GetBounds() const;
    void SetPosition(float x, float y) { position = {x, y}; }
    std::array<float, 2> GetPosition() const { return position; }
    bool Contains(int32_t px, int32_t py) const;
    int32_t GetKind() const { return kind; }
    const std::string &GetName() const { return name; }
    void SetSize(int32_t s) { size = static_cast<float>(s); }
    float GetSize() const { return size; }
    const std::string &GetColor() const { return color; }
    // Before Create: the settings window picks the colour of a shape made with a placeholder.
    void SetColor(const std::string &c) { color = c; }
    bool IsPublisher() const { return isPublisher; }
    bool IsCreated() const { return created; }
    void SetRead(bool r) { read = r; }
    bool IsRead() const { return read; }
    void SetUsesContentFilter(bool uses) { usesContentFilter = uses; }
    bool UsesContentFilter() const { return usesContentFilter; }

    void Draw(ShapePainter &painter) const;
    void DrawSample(ShapePainter &painter, float sampleSize, float x, float y, const std::string &sampleColor,
                    uint32_t instanceState, bool newest) const;
    bool Create();
    void PlaceInCanvas(int32_t width, int32_t height);
    // The motion step of the publish tick in a client area of width x height at (ox, oy), then Write.
    bool Move(float width, float height, float ox, float oy);
    DDSDataReader *GetReader() const { return readerEntry != nullptr ? readerEntry->reader : nullptr; }
    bool Write();
    DDS_ReturnCode_t DisposeInstance();
    DDS_ReturnCode_t UnregisterInstance();
    bool DeleteEntities();

    void DrawFilterRect(ShapePainter &painter) const;
    bool HitFilterHandle(int32_t x, int32_t y);
    void MoveFilterRect(int32_t dy, int32_t dx);
    static bool MakeFilterParameters(DDS_StringSeq &parameters, int32_t x, int32_t y, int32_t width,
                                     int32_t height);
    const IntRect &FilterRect() const { return filterRect; }
    const std::array<IntRect, 8> &FilterHandles() const { return filterHandles; }
    int32_t HandleIndex() const { return handleIndex; }

    std::string PartitionsText() const;
    std::string QosText() const;
    std::string DurabilityText() const;
    std::string LivelinessText() const;
    std::string DeadlineText() const;
    std::string LifespanText() const;

    // Replaces the held samples with a copy of the lent ones.
    void KeepSamples(const ShapeTypeSeq &lent, const DDS_SampleInfoSeq &lentInfos);
    DDS_Long SampleCount() const;
    const ShapeType &SampleAt(DDS_Long i) const;
    const DDS_SampleInfo &SampleInfoAt(DDS_Long i) const;

    ShapeContext &context;
    DDS::DataWriterQos writerQos;
    DDS::DataReaderQos readerQos;
    std::vector<std::string> partitions;
    bool useQosProfile = false;
    std::string qosLibrary;
    std::string qosProfile;
    bool acceptingSamples = true;
    bool resizingFilter = false;
    bool paused = false;
    ShapeTypeDataWriter *typedWriter = nullptr;
    ShapeTypeDataReader *typedReader = nullptr;
    ReaderEntry *readerEntry = nullptr;
    WriterEntry *writerEntry = nullptr;
    TopicEntry *filterEntry = nullptr;
    std::unique_ptr<ShapeListener> listener;
    DDS_InstanceHandle_t instanceHandle = DDS_HANDLE_NIL;
    int32_t nextLivelinessAssert = 0;

protected:
    // The outline at (x, y) of this size; and the cross drawn over a disposed instance.
    virtual void Outline(ShapePainter &painter, float x, float y, float outlineSize) const = 0;
    virtual void DisposedCross(ShapePainter &painter, float x, float y, float crossSize) const = 0;

private:
    void Log(const std::string &text) const;
    void Report(const std::string &logText, const std::string &boxText) const;
    TopicEntry *FindOrCreateTopic(const char *failureText);
    bool CreateWriter();
    bool CreateReader();
    TopicEntry *CreateFilter(TopicEntry *topic);
    void ComputeHandles();
    void SendFilterParameters();

    std::string name;
    float size;
    ShapeTypeSeq samples;
    DDS::SampleInfoSeq sampleInfos;
    int32_t kind;
    float speed = 0.0F;
    std::array<float, 2> position{0.0F, 0.0F};
    std::array<float, 2> direction{0.0F, 0.0F};
    std::string color;
    bool isPublisher;
    bool created = false;
    IntRect filterRect;
    std::array<IntRect, 8> filterHandles{};
    int32_t handleIndex = 0;
    IntRect *grabbedHandle = nullptr;
    ShapeType *sample = nullptr;
    bool usesContentFilter = false;
    bool read = true;
};

class Square : public Shape {
public:
    Square(ShapeContext &context, const std::string &name, bool isPublisher, const std::string &color,
           float size)
        : Shape(context, name, isPublisher, SQUARE, color, size) {}

protected:
    void Outline(ShapePainter &painter, float x, float y, float outlineSize) const override;
    void DisposedCross(ShapePainter &painter, float x, float y, float crossSize) const override;
};

class Circle : public Shape {
public:
    Circle(ShapeContext &context, const std::string &name, bool isPublisher, const std::string &color,
           float size)
        : Shape(context, name, isPublisher, CIRCLE, color, size) {}

protected:
    void Outline(ShapePainter &painter, float x, float y, float outlineSize) const override;
    void DisposedCross(ShapePainter &painter, float x, float y, float crossSize) const override;
};

class Triangle : public Shape {
public:
    Triangle(ShapeContext &context, const std::string &name, bool isPublisher, const std::string &color,
             float size)
        : Shape(context, name, isPublisher, TRIANGLE, color, size) {}

protected:
    void Outline(ShapePainter &painter, float x, float y, float outlineSize) const override;
    void DisposedCross(ShapePainter &painter, float x, float y, float crossSize) const override;
};

// The shape of a kind's name ("Square", "Circle", "Triangle"; none for another name).
std::unique_ptr<Shape> MakeShape(ShapeContext &context, const std::string &kindName, bool isPublisher,
                                 const std::string &color, float size);

}  // namespace qav::tessel

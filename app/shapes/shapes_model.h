#pragma once
// The shapes the application shows: published shapes and subscribed shapes, each list in the
// order the shapes were added. The model owns its shapes: removing one deletes it.

#include <cstdint>
#include <memory>
#include <vector>

#include "app/shapes/shape.h"

namespace qav::tessel {

class ShapesModel {
public:
    enum RemoveMode : int32_t { DISPOSE = 0, UNREGISTER = 1, DELETE_ONLY = 2 };

    // Appends to the list of its kind, then lets the shape place itself in a canvas of this size.
    void AddShape(std::unique_ptr<Shape> shape, int32_t width, int32_t height);
    // 0, or -1 (shape left alone) when the shape is not in its list.
    int32_t RemoveShape(Shape *shape, int32_t mode);
    void DisposeAll();
    // Deletes the shapes only: their entities are the entity manager's to delete (all at once).
    void DeleteAll();
    // Subscribed samples (and filter rectangles) first, published shapes on top.
    void DrawShapes(ShapePainter &painter) const;

    std::vector<std::unique_ptr<Shape>> publishers;
    std::vector<std::unique_ptr<Shape>> subscribers;
};

}  // namespace qav::tessel

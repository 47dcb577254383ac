/*
 * Holds the published and subscribed shapes and carries out adding, removing and drawing across
 * both lists. Removing one shape ends its instance as the mode asks, then deletes its entities,
 * then the shape itself. Clearing everything skips the entity step.
 */
#include "app/shapes/shapes_model.h"

#include <algorithm>

namespace qav::tessel {

void ShapesModel::AddShape(std::unique_ptr<Shape> shape, int32_t width, int32_t height) {
    // Kept because the move into the list leaves the unique_ptr empty.
    Shape *added = shape.get();
    (shape->IsPublisher() ? publishers : subscribers).push_back(std::move(shape));
    added->PlaceInCanvas(width, height);
}

int32_t ShapesModel::RemoveShape(Shape *shape, int32_t mode) {
    if (shape->IsPublisher()) {
        // This comes before DeleteEntities, while the shape still has its entities; DELETE_ONLY
        // does neither.
        if (mode == DISPOSE) {
            shape->DisposeInstance();
        } else if (mode == UNREGISTER) {
            shape->UnregisterInstance();
        }
    }
    std::vector<std::unique_ptr<Shape>> &list = shape->IsPublisher() ? publishers : subscribers;
    auto found =
        std::find_if(list.begin(), list.end(), [shape](const auto &held) { return held.get() == shape; });
    if (found == list.end()) {
        return -1;
    }
    // Taken out of the list first so that the shape outlives the erase and can still delete its
    // entities. It is destroyed on return, so the caller's pointer is then dangling.
    std::unique_ptr<Shape> removed = std::move(*found);
    list.erase(found);
    removed->DeleteEntities();
    return 0;
}

void ShapesModel::DisposeAll() {
    for (auto &shape : publishers) {
        shape->DisposeInstance();
    }
    for (auto &shape : subscribers) {
        shape->DisposeInstance();
    }
}

void ShapesModel::DeleteAll() {
    subscribers.clear();
    publishers.clear();
}

void ShapesModel::DrawShapes(ShapePainter &painter) const {
    for (const auto &shape : subscribers) {
        if (shape->UsesContentFilter()) {
            shape->DrawFilterRect(painter);
        }
        for (DDS_Long i = 0; i < shape->SampleCount(); ++i) {
            const DDS_SampleInfo &info = shape->SampleInfoAt(i);
            // Such a sample only announces a change of instance state; its data fields mean
            // nothing.
            if (!info.valid_data) {
                continue;
            }
            const ShapeType &sample = shape->SampleAt(i);
            // A null colour becomes empty text, as a std::string must not be built from a null
            // pointer.
            shape->DrawSample(painter, static_cast<float>(sample.shapesize), static_cast<float>(sample.x),
                              static_cast<float>(sample.y), sample.color != nullptr ? sample.color : "",
                              info.instance_state, info.sample_state == DDS_NOT_READ_SAMPLE_STATE);
        }
    }
    for (const auto &shape : publishers) {
        shape->Draw(painter);
    }
}

}  // namespace qav::tessel

#pragma once
// A running participant under an entity manager, and a shape context over it, that remember
// what they told the user: the lines for the log, the message boxes and the posted texts.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/dds/dds_entity_manager.h"
#include "app/shapes/shape.h"
#include "app/shapes/shapes_model.h"

namespace apptest {

class ShapesFixture : public ::testing::Test {
protected:
    static constexpr int32_t DOMAIN_ID = 3;

    void SetUp() override {
        savedFilterNumber = qav::tessel::Shape::nextFilterNumber;
        manager = std::make_unique<qav::tessel::DDSEntityManager>(
            qav::tessel::DDSEntityManagerReports{[this](const std::string &text) { Remember(logged, text); },
                                                 [this](const std::string &text, const std::string &caption) {
                                                     Remember(boxes, caption + ": " + text);
                                                 }});
        context.manager = manager.get();
        context.log = [this](const std::string &text) { Remember(logged, text); };
        context.post = [this](const std::string &text) { Remember(posted, text); };
        context.box = [this](const std::string &text, const std::string &caption) {
            Remember(boxes, caption + ": " + text);
        };
    }
    void TearDown() override {
        // Readers first: their listeners die with the shapes.
        if (manager != nullptr) {
            manager->DeleteAllEntities();
        }
        model.DeleteAll();
        manager.reset();
        DDSDomainParticipantFactory::finalize_instance();
        qav::tessel::Shape::nextFilterNumber = savedFilterNumber;
    }

    bool Start() { return manager->CreateParticipant(DOMAIN_ID, -1, {}, false); }

    void Remember(std::vector<std::string> &list, const std::string &text) {
        std::lock_guard<std::mutex> lock(mutex);
        list.push_back(text);
        changed.notify_all();
    }
    std::vector<std::string> Boxes() {
        std::lock_guard<std::mutex> lock(mutex);
        return boxes;
    }
    bool Logged(const std::string &text) {
        std::lock_guard<std::mutex> lock(mutex);
        return std::find(logged.begin(), logged.end(), text) != logged.end();
    }
    // Waits (bounded) for a posted text.
    bool WaitForPosted(const std::string &text) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] {
            return std::find(posted.begin(), posted.end(), text) != posted.end();
        });
    }
    // Made and created through the calls the shape settings dialog's confirmation makes, then
    // added to the model of a 240 x 270 canvas; null when its creation failed.
    qav::tessel::Shape *Created(const std::string &kind, bool publisher, const std::string &color = "Green",
                                bool filter = false,
                                const std::function<void(qav::tessel::Shape &)> &configure = nullptr) {
        auto shape = qav::tessel::MakeShape(context, kind, publisher, color, 30.0F);
        shape->SetUsesContentFilter(filter);
        if (configure) {
            configure(*shape);
        }
        if (!shape->Create()) {
            ADD_FAILURE() << "not created: " << ::testing::PrintToString(Boxes());
            return nullptr;
        }
        qav::tessel::Shape *created = shape.get();
        model.AddShape(std::move(shape), 240, 270);
        return created;
    }

    std::unique_ptr<qav::tessel::DDSEntityManager> manager;
    qav::tessel::ShapeContext context;
    qav::tessel::ShapesModel model;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> logged, boxes, posted;
    int32_t savedFilterNumber = 0;
};

}  // namespace apptest

// One rule where a model's place is taken: whatever moves it (a script's
// teleport, a parent it is linked to, its physics capsule) gives it no
// pose a load would refuse. Each such pose is refused, the model held where
// it was, and said once however many frames bring it again.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "control/ControllerFixture.h"
#include "control/PhysicsCore.h"
#include "control/PhysicsModel.h"
#include "control/PhysicsTestBackend.h"
#include "control/PhysicsTestPackage.h"
#include "foundation/Matrix.h"
#include "model/Model.h"

namespace {

using testing_support::ControllerWorld;

constexpr const char* kPhysics = "model walker\nactor capsule body flags controller height 1.8 radius 0.3\n";

struct PlaceWorld {
    // A physics model moves the model it drives through the hooks the game
    // core installs when it is made: installed here, as the game has them.
    PlaceWorld() { Model::installPhysicsHooks(); }

    testing_support::TestBackend backend;
    PhysicsCore physics;
    testing_support::ScopedCoreMember<PhysicsCore> usePhysics{gameCore.physics, &physics};
    ControllerWorld w{testing_support::physicsPackage(kPhysics).files};

    void frames(int count) {
        for (int i = 0; i < count; ++i) {
            w.scene->updatePhase0(CurrentTime(1.0 / 60.0), 0);
            w.scene->updatePhase1(CurrentTime(1.0 / 60.0), 0);
            w.f.runEvents();
        }
    }
    // The model "crate" at 1 0 2 linked to the model "post" at the origin
    // with the link's pose, as a restore of a link gives it.
    Model* linkedCrate(const Matrix34& link) {
        Model* post = w.place("post", 0.0f, 0.0f, 0.0f);
        Model* crate = w.place("crate", 1.0f, 0.0f, 2.0f);
        if (!post || !crate) return nullptr;
        frames(1);
        crate->link.set("", post, link);
        return crate;
    }
    int linesHolding(const std::string& text) {
        int count = 0;
        for (const LogRecord& record : w.log().records()) count += record.text.find(text) != std::string::npos;
        return count;
    }
};

TEST(PlaceRule, APlaceALoadRefusesIsRefusedWhereverItComesFromAndTheModelHeld) {
    struct Case {
        const char* what;
        // Sets the moved model up and moves it, as the game does; the model.
        std::function<Model*(PlaceWorld&)> move;
        const char* line;
    };
    const Case cases[] = {
        {"a script's teleport past the limit",
         [](PlaceWorld& p) {
             Model* crate = p.w.place("crate", 1.0f, 0.0f, 2.0f);
             p.w.point("gate", 0.0f, 0.0f, 0.0f);
             EXPECT_TRUE(p.w.f.lua.load("r = world:object('crate'):teleport('gate', 2e9)"));
             EXPECT_EQ(p.w.f.value("r"), "false");
             return crate;
         },
         "Can't teleport object [crate] to [gate] with offset"},
        // Each pose is within the limit; linked, the child's would be past it.
        {"a link whose parent moves to where the link puts the child past the limit",
         [](PlaceWorld& p) {
             Model* crate = p.linkedCrate(testing_support::poseAtPoint(6e8f, 0.0f, 0.0f));
             p.w.point("far", 6e8f, 0.0f, 0.0f);
             EXPECT_TRUE(p.w.f.lua.load("r = world:object('post'):teleport('far', 0)"));
             EXPECT_EQ(p.w.f.value("r"), "true");
             return crate;
         },
         "Model [crate]: a pose with an entry beyond a billion or no number is not taken, it stays where it was"},
        {"a link to a parent whose pose turns the child's axes into a plane",
         [](PlaceWorld& p) {
             Matrix34 flat = matrix34Identity();
             flat.m[3] = 1.0f, flat.m[4] = 0.0f;  // the second axis along the first
             return p.linkedCrate(flat);
         },
         "Model [crate]: a pose with axes without an inverse is not taken, it stays where it was"},
        {"a controller capsule the simulation puts past the limit",
         [](PlaceWorld& p) {
             Model* walker = p.w.place("walker", 1.0f, 0.0f, 2.0f);
             walker->attachPhysics("walker");
             p.frames(1);
             p.w.log().clear();
             for (auto& [handle, actor] : p.backend.actors)
                 if (actor.controller) actor.pose.m[10] = -2e9f;
             return walker;
         },
         "Model [walker]: a pose with an entry beyond a billion or no number is not taken"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PlaceWorld p;
        Model* model = c.move(p);
        ASSERT_NE(model, nullptr);
        p.frames(30);
        // Held: at a place a load takes, where it stood.
        EXPECT_EQ(poseFault(model->worldMatrix), nullptr);
        EXPECT_NEAR(model->worldMatrix.m[9], 1.0f, 0.01f);
        EXPECT_NEAR(model->worldMatrix.m[11], 2.0f, 0.01f);
        EXPECT_EQ(p.linesHolding(c.line), 1);
    }
}

}  // namespace

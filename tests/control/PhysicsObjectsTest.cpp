// The physics core, scenes, models and triggers: the fixed results of the
// null backend, the records and messages of the objects, and the paths
// that need a world, driven through a backend of the tests that keeps its
// actors and moves in memory.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/GameCore.h"
#include "app/ObjectFactories.h"
#include "control/ClothInstance.h"
#include "control/ControlSettings.h"
#include "control/PhysicsCore.h"
#include "control/PhysicsModel.h"
#include "control/PhysicsScene.h"
#include "foundation/DataStream.h"
#include "physics/PhysicsWriter.h"
#include "platform/physics/PhysicsBackend.h"
#include "resources/ResourceTestSupport.h"
#include "model/ModelElement.h"
#include "model/Y3Mesh.h"
#include "scene/ObjectRepository.h"
#include "control/PhysicsTestBackend.h"
#include "support/SettingsFixture.h"

using namespace resource_tests;
namespace backend = platform::physics;

namespace {

// Each test builds its objects by hand or through a scene, then checks results, fields and the log
// lines added since a mark. The shared fixture parses a short text description into stored physics
// files and points the game core at its own object table and physics core. The first group of
// fixture tests runs with no backend installed, so models are made directly by the load functions
// and their actors filled in by hand. The second group adds the in-memory backend and goes through
// scenes, which the tests release and delete themselves. Settings and cloth are tested outside the
// fixture.
bool contains(const std::vector<std::string>& texts, const std::string& part) {
    for (const std::string& text : texts)
        if (text.find(part) != std::string::npos) return true;
    return false;
}

// Packages with the physics models of a description, an object table and
// a physics core in the game core; hooks recorded.
class PhysicsFixture : public ::testing::Test {
protected:
    // The default description serves all the tests: "crate" is a single box, "hero" has a
    // controller capsule as actor 0 and a bone-bound lamp as actor 1 with one joint between them,
    // and "broken" is in the packages but can't be loaded. Renaming or reordering these breaks
    // tests that use actor indices or names.
    explicit PhysicsFixture(const char* description = "model crate\nactor box body size 1 1 1\n"
                                                      "model hero\nactor capsule body flags controller height 2 "
                                                      "radius 0.5\nactor box lamp bone hand at 0 1 0\n"
                                                      "joint fixed weld actors 0 1\n"
                                                      "model broken\nactor 9 x\n")
        : packages_(files(description)),
          objects_(gameCore.objects, &repository_),
          physics_(gameCore.physics, &core_),
          savedHooks_(physicsModelHooks()) {
        physicsModelHooks().controllerType = [](GameObject&) { return -1; };
        // This hook captures the fixture, so it must not stay installed after the fixture is gone;
        // the destructor's body puts the saved hooks back before any member is destroyed.
        physicsModelHooks().setController = [this](GameObject& model, std::int32_t type) {
            controllers.push_back(std::string(model.getName()) + ":" + std::to_string(type));
        };
    }
    // The hooks the game's start installed are given back.
    ~PhysicsFixture() override { physicsModelHooks() = savedHooks_; }

    // Static because the constructor calls it while initialising packages_, when no other member
    // exists yet.
    static std::vector<testing_support::FixtureFile> files(const char* text) {
        physics_tools::PhysicsDescription description;
        std::string error;
        physics_tools::parsePhysicsDescription(text, description, error);
        std::vector<testing_support::FixtureFile> out;
        for (const auto& file : physics_tools::physicsFiles(description)) {
            // The split is at the last dot and the extension keeps it: "crate.fh4" becomes ".fh4"
            // and "crate", and a dot inside the model name would stay in the name.
            const std::size_t dot = file.name.rfind('.');
            out.push_back(storedFile(file.name.substr(dot), file.name.substr(0, dot), file.bytes));
        }
        return out;
    }

    Log& log() { return packages_.log(); }
    // The messages logged after a mark taken from recordCount(); a test takes the mark just before
    // the call it checks, so earlier messages don't count.
    std::vector<std::string> since(std::size_t mark) { return logSince(log(), mark); }

    // Members are built in this order. Each holder that installs a pointer in the game core comes
    // after the object it points to, so that object exists before it is installed and outlives the
    // holder.
    ScopedPackages packages_;
    ObjectRepository repository_;
    testing_support::ScopedCoreMember<ObjectRepository> objects_;
    PhysicsCore core_;
    testing_support::ScopedCoreMember<PhysicsCore> physics_;
    // Copied in the initialiser list, before the constructor's body replaces two of the hooks.
    PhysicsModelHooks savedHooks_;
    std::vector<std::string> controllers;
};

TEST(PhysicsSettings, DefaultsOfAnEmptyStore) {
    // The two readers below write into the global physicsSettings, which other tests read too,
    // such as the step height of the character test; its values are therefore kept first.
    const testing_support::KeptValues kept(physicsSettings);
    testing_support::SettingsFixture f;
    readCharacterPhysicsSettings(f.settings);
    readPhysicsModelSettings(f.settings);
    EXPECT_FLOAT_EQ(physicsSettings.chrSkinWidth, 0.05f);
    EXPECT_FLOAT_EQ(physicsSettings.chrStepHeight, 0.4f);
    EXPECT_FLOAT_EQ(physicsSettings.chrMinStep, 0.001f);
    EXPECT_FLOAT_EQ(physicsSettings.chrTeleportStep[0], -0.002f);
    EXPECT_FLOAT_EQ(physicsSettings.chrTeleportStep[1], -0.002f);
    EXPECT_FLOAT_EQ(physicsSettings.chrTeleportStep[2], 0.0f);
    // The expected figure is rounded to four places (the cosine of 85 degrees is about 0.08716),
    // hence a tolerance instead of a float comparison.
    EXPECT_NEAR(physicsSettings.chrSlopeCosine, 0.0872f, 1e-4f);
    EXPECT_EQ(physicsSettings.debugPhysicsModelName, "");
    EXPECT_FLOAT_EQ(physicsSettings.controllerSkinMultiplier, 1.0f);
}

using PhysicsNullBackend = PhysicsFixture;

TEST_F(PhysicsNullBackend, MakesNoWorld) {
    // The core starts even though no SDK can be opened, so success here doesn't mean that scenes
    // can be made.
    EXPECT_TRUE(core_.initialize());
    EXPECT_FALSE(core_.openSDK());
    EXPECT_EQ(PhysicsSceneManager::Create("scene"), nullptr);
    // Built by its constructor because Create gives nothing without a world; this reaches the
    // scene's own refusals.
    PhysicsScene scene("scene", 0);
    EXPECT_FALSE(scene.initialize(true, true));
    // A description with actors cannot be initialised without a world.
    EXPECT_EQ(scene.createModel("crate", nullptr), nullptr);
    // A refused model must leave no link behind in the scene's list.
    EXPECT_TRUE(scene.models.empty());
}

TEST_F(PhysicsNullBackend, ARestoredModelHasNoMovesNorHandles) {
    PhysicsScene scene("scene", 0);
    testing_support::SourceModel source("barrel");
    // The load function makes a model with its name but without actors, and the test owns it. That
    // is what allows a model to exist here without a world.
    auto* saved = static_cast<PhysicsModel*>(gameCore.loadCreatePhysicsModel("crate"));
    ASSERT_NE(saved, nullptr);
    saved->source = GameObjectLink::fromObject(&source);
    saved->scene = GameObjectLink::fromObject(&scene);
    // Actor 1 gets both kinds of state: a pose and a flag, and a pending move and a handle that
    // mean something only in the running world. Actor 0 keeps its defaults.
    saved->actors.resize(2);
    saved->actors[1].flags = kPhysicsActorVisible;
    saved->actors[1].move[0] = 3.0f;
    saved->actors[1].handle = 7;
    saved->actors[1].pose.m[9] = 5.0f;
    saved->joints = {11, 12, 13};
    ASSERT_TRUE(saved->push());
    const std::size_t mark = log().recordCount();
    EXPECT_FALSE(saved->push());
    // The message names the model by its source, "barrel", not by its description, "crate".
    EXPECT_EQ(since(mark), std::vector<std::string>{"Can't push physics model [barrel] twice"});
    MemoryStream stream;
    // The record is written while the model is pushed, so the check further down that the loaded
    // model isn't pushed shows that this state doesn't come back with it.
    ASSERT_GT(saved->write(stream), 0);
    stream.setPosition(0);
    // The handles were made up and belong to no backend object, so they are cleared before the
    // model is popped and deleted.
    saved->actors[1].handle = 0;
    saved->joints = {};
    ASSERT_TRUE(saved->pop(0));
    delete saved;

    auto* loaded = static_cast<PhysicsModel*>(gameCore.loadCreatePhysicsModel("crate"));
    ASSERT_NE(loaded, nullptr);
    // Until the record is read the new model has no source to take a display name from.
    EXPECT_STREQ(loaded->displayName(), "Unlinked physics model");
    // The read must use up the whole record; a shorter count would leave the next record of a save
    // starting at the wrong place.
    ASSERT_EQ(loaded->read(stream), stream.size());
    ASSERT_EQ(loaded->actors.size(), 2u);
    for (const PhysicsActorInstance& actor : loaded->actors) {
        EXPECT_EQ(actor.handle, 0u);
        EXPECT_EQ(actor.move[0], 0.0f);
    }
    EXPECT_EQ(loaded->actors[1].pose.m[9], 5.0f);
    // The number of joints survives but their handles don't: 11, 12 and 13 come back as three
    // zeros, ready to be made again in a new world.
    EXPECT_EQ(loaded->joints, (std::vector<std::uint32_t>{0, 0, 0}));
    EXPECT_TRUE(loaded->flags & kPhysicsModelInitialised);
    EXPECT_FALSE(loaded->flags & kPhysicsModelPushed);
    EXPECT_STREQ(loaded->displayName(), "barrel");
    EXPECT_STREQ(loaded->getName(), "crate");
    loaded->release();
    delete loaded;
}

TEST_F(PhysicsNullBackend, DamagedRecordsAreRefusedBeforeARestore) {
    // The actor count sits at offset 28. The bytes FF FF FF 0F read as little-endian 0x0FFFFFFF,
    // about 268 million actors, while eight bytes follow.
    std::string manyActors(28, '\0');
    manyActors += std::string("\xFF\xFF\xFF\x0F", 4);  // far more actors than follow
    manyActors += std::string(8, '\0');
    // Here 32 zero bytes make the actor count zero, so the reader gets to the joint count at
    // offset 32. It is 0x40000000; at four bytes a handle that is 2^32 bytes, a size that wraps to
    // 0 in 32 bits.
    std::string manyJoints(32, '\0');
    // The explicit length is needed because the literal starts with a zero byte, where the string
    // would otherwise end.
    manyJoints += std::string("\x00\x00\x00\x40", 4);
    struct Case {
        const char* what;
        std::uint32_t type;
        const char* name;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"actor count", ObjectPhysicsModel, "crate", manyActors, "exceed the save"},
        {"joint count", ObjectPhysicsModel, "crate", manyJoints, nullptr},
        {"no description, its record cut", ObjectPhysicsModel, "thing", std::string(20, '\0'), nullptr},
        {"short trigger", ObjectPhysicsTrigger, "thing", std::string(6, '\0'), nullptr},
        {"physics scene without a world", ObjectPhysicsScene, "thing", std::string(12, '\0'),
         "Can't create physics scene [thing] for loading"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ObjectRepository::SavedRecord record;
        record.type = c.type;
        record.name = c.name;
        // The stream works on the case's own bytes; the cast is there because it takes a pointer
        // to non-const data.
        MemoryStream stream(const_cast<char*>(c.bytes.data()), static_cast<std::int32_t>(c.bytes.size()));
        const std::size_t mark = log().recordCount();
        {
            // Measures only the check itself, so its scope ends before the log is searched.
            testing_support::LargestAllocation largest;
            EXPECT_LT(checkObjectForLoading(record, stream), 0);
            if (testing_support::LargestAllocation::recording()) {
                // A limit of 1 MiB shows that a damaged count is refused before a list is sized by
                // it; either large count would need far more.
                EXPECT_LT(largest.bytes(), 1u << 20);
            }
        }
        // Cases without a message are checked by their negative result alone.
        if (c.message) {
            EXPECT_TRUE(contains(since(mark), c.message));
        }
    }
    // A whole record of a description the packages don't hold is read: the
    // load leaves its model out.
    const std::string whole(36, '\0');
    MemoryStream stream(const_cast<char*>(whole.data()), static_cast<std::int32_t>(whole.size()));
    ObjectRepository::SavedRecord record;
    record.type = ObjectPhysicsModel;
    record.name = "thing";
    EXPECT_EQ(checkObjectForLoading(record, stream), 36);
}

// After a restore has read the object table, the physics models whose
// description is gone or can't be read are let go, and whatever names
// them lets go of them; the others stay, and a second pass says nothing.
TEST_F(PhysicsNullBackend, ARestoreLeavesOutTheModelsWhoseDescriptionCannotBeRead) {
    PhysicsScene scene("harbour", 0);
    testing_support::SourceModel rider("rider");
    std::map<std::string, PhysicsModel*> loaded;
    // One model of each kind: readable, absent from the packages, and present but unreadable.
    for (const char* name : {"crate", "missing", "broken"}) {
        auto* model = static_cast<PhysicsModel*>(gameCore.loadCreatePhysicsModel(name));
        ASSERT_NE(model, nullptr) << name;
        // The link is set both ways, as a restore would leave it: the model's scene supplies the
        // name in the message, and the scene's list is what the model must be taken out of.
        model->scene = GameObjectLink::fromObject(&scene);
        scene.models.push_back(GameObjectLink::fromObject(model));
        loaded[name] = model;
    }
    // The rider hangs on a model about to go, to show that a parent link is cleared along with the
    // scene's entry.
    ASSERT_TRUE(rider.link.set(nullptr, loaded["missing"], matrix34Identity()));
    // Links are taken before the pass because the pointers to the two dropped models can't be used
    // after it, whereas a link can still be looked up and gives null.
    const GameObjectLink crate = GameObjectLink::fromObject(loaded["crate"]);
    const GameObjectLink missing = GameObjectLink::fromObject(loaded["missing"]);
    const GameObjectLink broken = GameObjectLink::fromObject(loaded["broken"]);
    const std::size_t mark = log().recordCount();
    leaveOutPhysicsModelsWithoutDescription();
    ASSERT_EQ(scene.models.size(), 1u);
    EXPECT_EQ(scene.models[0].value, crate.value);
    EXPECT_EQ(gameCore.objects->getObject(crate), loaded["crate"]);
    EXPECT_EQ(gameCore.objects->getObject(missing), nullptr);
    EXPECT_EQ(gameCore.objects->getObject(broken), nullptr);
    EXPECT_EQ(rider.link.parent().value, 0u);
    // The text doubles as the format for each name; the longest result, with "missing", is 81
    // characters and fits the buffer.
    const std::string line = "Can't restore physics model [%s] of [harbour]: its description can't be read";
    for (const char* name : {"missing", "broken"}) {
        char expected[128];
        std::snprintf(expected, sizeof(expected), line.c_str(), name);
        EXPECT_TRUE(contains(since(mark), expected)) << name;
    }
    const std::size_t again = log().recordCount();
    leaveOutPhysicsModelsWithoutDescription();
    EXPECT_EQ(scene.models.size(), 1u);
    EXPECT_FALSE(contains(since(again), "Can't restore physics model"));
}

TEST_F(PhysicsNullBackend, ObjectsReportTheirMisuse) {
    PhysicsScene scene("scene", 0);
    testing_support::SourceModel plate("plate");
    // The cases run in order and share the scene: the first adds the trigger "plate", and the
    // second needs it there to be refused as a duplicate.
    struct Case {
        const char* what;
        std::function<bool()> run;
        bool result;
        const char* message;
    } cases[] = {
        {"pop an unpushed trigger",
         [&] {
             PhysicsTrigger* trigger = scene.addTrigger("plate", &plate);
             // A trigger that couldn't be added would give false as well; the expected message
             // tells the two apart.
             return trigger && trigger->pop(0);
         },
         false, "Can't pop physics trigger [plate]: Push first"},
        {"same trigger name", [&] { return scene.addTrigger("plate", &plate) != nullptr; }, false,
         "Physics trigger with name [plate] already exist"},
        {"move a model that is no controller",
         [&] {
             // The model is owned by the lambda and deleted when it returns, so it leaves nothing
             // for the next case.
             std::unique_ptr<PhysicsModel> model(static_cast<PhysicsModel*>(gameCore.loadCreatePhysicsModel("crate")));
             model->source = GameObjectLink::fromObject(&plate);
             const float delta[3] = {1, 0, 0};
             return model->move(delta);
         },
         false, "Fail to move physics model [plate]: Model must be CONTROLLER"},
        {"remove a model of another scene",
         [&] {
             std::unique_ptr<PhysicsModel> model(static_cast<PhysicsModel*>(gameCore.loadCreatePhysicsModel("crate")));
             // The model has neither a source nor a place in this scene, so the message falls back
             // to the name of an unlinked model.
             return scene.removeModel(model.get());
         },
         false, "Can't find physics model object [Unlinked physics model] in physics scene [scene]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t mark = log().recordCount();
        EXPECT_EQ(c.run(), c.result);
        EXPECT_TRUE(contains(since(mark), c.message)) << c.message;
    }
    // The refused duplicate must not have been listed.
    ASSERT_EQ(scene.triggers.size(), 1u);
    auto* trigger = static_cast<PhysicsTrigger*>(repository_.getObject(scene.triggers[0]));
    EXPECT_STREQ(trigger->getName(), "plate");
    // A trigger reports its source object as the link, not the physics scene that holds it.
    EXPECT_EQ(trigger->getSceneLink(), GameObjectLink::fromObject(&plate).value);
    MemoryStream stream;
    // A trigger's record is eight bytes, which is why six are too few in the test of damaged
    // records.
    ASSERT_EQ(trigger->write(stream), 8);
    stream.setPosition(0);
    auto* loaded = static_cast<PhysicsTrigger*>(gameCore.loadCreatePhysicsTrigger("plate"));
    ASSERT_EQ(loaded->read(stream), 8);
    EXPECT_EQ(loaded->source.value, trigger->source.value);
    EXPECT_FALSE(loaded->pushed);
    delete loaded;
    scene.release();
    // The source gone, the trigger loses its name.
    PhysicsTrigger orphan("gone", GameObjectLink{}, GameObjectLink{});
    {
        // The source is destroyed at the end of this block while the trigger still holds its link,
        // which then finds no object.
        testing_support::SourceModel temporary("temporary");
        orphan.source = GameObjectLink::fromObject(&temporary);
    }
    EXPECT_STREQ(orphan.getName(), "Broken physic trigger");
    EXPECT_EQ(orphan.getSceneLink(), 0u);
}

// A scene trigger switched off pops its physics trigger; the scene's own pop
// (a load replacing the scene) passes it by without an error.
TEST_F(PhysicsNullBackend, AScenePopPassesATriggerSwitchedOffBefore) {
    PhysicsScene scene("scene", 0);
    testing_support::SourceModel plate("plate");
    PhysicsTrigger* trigger = scene.addTrigger("plate", &plate);
    ASSERT_NE(trigger, nullptr);
    // Pushing the scene pushes its triggers too, as the next check confirms.
    ASSERT_TRUE(scene.push());
    ASSERT_TRUE(trigger->pushed);
    ASSERT_TRUE(trigger->pop(0));
    const std::size_t mark = log().recordCount();
    EXPECT_TRUE(scene.pop(0));
    EXPECT_FALSE(contains(since(mark), "Push first"));
    scene.release();
}

// ---- with a world ------------------------------------------------------------

class PhysicsTestBackend : public PhysicsFixture {
protected:
    // Being a member of the derived class, the backend is installed after the fixture is built and
    // taken out before the fixture's members are destroyed. Each test therefore has to release its
    // scene while the backend is still there.
    testing_support::TestBackend backend_;
};

TEST_F(PhysicsTestBackend, ModelsAreCreatedStepByStep) {
    PhysicsScene* scene = PhysicsSceneManager::Create("scene");
    ASSERT_NE(scene, nullptr);
    ASSERT_TRUE(scene->push());
    testing_support::SourceModel source("barrel");
    source.world.m[9] = 4.0f;
    // A name the packages don't hold is refused silently, while a description that is present but
    // unusable is reported. The last case must still succeed after both failures.
    struct Case {
        const char* name;
        bool made;
        const char* message;
    } cases[] = {
        {"nowhere", false, nullptr},
        {"broken", false, "Cannot allocate physics model [broken] data in physics scene [scene]"},
        {"crate", true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t mark = log().recordCount();
        PhysicsModel* model = scene->createModel(c.name, &source);
        EXPECT_EQ(model != nullptr, c.made);
        if (c.message) {
            EXPECT_TRUE(contains(since(mark), c.message));
        }
        // Null without a message expected means that nothing at all may be logged.
        if (!c.made && !c.message) {
            EXPECT_TRUE(since(mark).empty());
        }
    }
    // One entry after three tries: the failed ones leave no half-made model in the scene.
    ASSERT_EQ(scene->models.size(), 1u);
    auto* crate = static_cast<PhysicsModel*>(repository_.getObject(scene->models[0]));
    ASSERT_EQ(crate->actors.size(), 1u);
    EXPECT_TRUE(crate->flags & kPhysicsModelPushed);
    EXPECT_TRUE(crate->flags & kPhysicsModelInitialised);
    EXPECT_FALSE(crate->flags & kPhysicsModelController);
    // Looked up with at(), which throws for an unknown handle; the index operator would add an
    // empty actor and hide a missing one.
    const testing_support::TestBackend::Actor& actor = backend_.actors.at(crate->actors[0].handle);
    EXPECT_EQ(actor.desc.kind, backend::ShapeKind::Box);
    // The actor starts at the source's world matrix, whose x position was set to 4 above.
    EXPECT_EQ(actor.pose.m[9], 4.0f);
    EXPECT_TRUE(controllers.empty());
    EXPECT_FALSE(scene->allModelsReleased());
    // Removing the model also releases its actor in the backend; the pointer isn't used
    // afterwards.
    EXPECT_TRUE(scene->removeModel(crate));
    EXPECT_TRUE(scene->allModelsReleased());
    EXPECT_TRUE(backend_.actors.empty());
    scene->release();
    delete scene;
    EXPECT_EQ(backend_.releasedWorlds, 1);
}

// A model made while its physics scene steps gets its actors but none of
// its joints; made after the step it gets them.
TEST_F(PhysicsTestBackend, NoJointIsMadeWhileTheWorldSteps) {
    PhysicsScene* scene = PhysicsSceneManager::Create("scene");
    ASSERT_NE(scene, nullptr);
    testing_support::SourceModel during("during");
    testing_support::SourceModel after("after");
    PhysicsModel* made = nullptr;
    // Creates the model from within the backend's step, while the scene is marked as simulating.
    // The test for null keeps it to one model however often the step runs.
    backend_.duringStep = [&] {
        if (!made) made = scene->createModel("hero", &during);
    };
    const std::size_t mark = log().recordCount();
    EXPECT_TRUE(scene->updatePhase1(CurrentTime(0.02), 0));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->actors.size(), 2u);
    // The joint keeps its slot with handle 0, so the list still has the length the description
    // gives.
    ASSERT_EQ(made->joints.size(), 1u);
    EXPECT_EQ(made->joints[0], 0u);
    EXPECT_TRUE(contains(since(mark),
                         "PANIC: Try to initialize physics joint until physics scene simulation in progress"));
    EXPECT_FALSE(scene->flags & kPhysicsSceneSimulating);
    // The callback refers to locals of this test and is removed before the second model is made.
    backend_.duringStep = nullptr;
    PhysicsModel* later = scene->createModel("hero", &after);
    ASSERT_NE(later, nullptr);
    ASSERT_EQ(later->joints.size(), 1u);
    EXPECT_NE(later->joints[0], 0u);
    scene->release();
    delete scene;
}

TEST_F(PhysicsTestBackend, AControllerActorMakesACharacter) {
    PhysicsScene* scene = PhysicsSceneManager::Create("scene");
    testing_support::SourceModel hero("hero");
    PhysicsModel* model = scene->createModel("hero", &hero);
    ASSERT_NE(model, nullptr);
    EXPECT_TRUE(model->flags & kPhysicsModelController);
    // The index of the actor with the controller flag: the capsule is described first, so 0.
    EXPECT_EQ(model->controllerIndex, 0);
    EXPECT_EQ(controllers, std::vector<std::string>{"hero:1"});
    const testing_support::TestBackend::Actor& capsule = backend_.actors.at(model->actors[0].handle);
    EXPECT_TRUE(capsule.controller);
    // The step height comes from the global settings, while the height below comes from the
    // description.
    EXPECT_FLOAT_EQ(capsule.controllerDesc.stepHeight, physicsSettings.chrStepHeight);
    EXPECT_FLOAT_EQ(capsule.controllerDesc.height, 2.0f);
    ASSERT_EQ(model->joints.size(), 1u);
    EXPECT_NE(model->joints[0], 0u);

    // Moves gather until the scene's step hands them over.
    const float step[3] = {0.5f, 0.0f, 0.25f};
    // Both calls succeed without touching the backend. The step then passes one sum: 0.5 + 0.5 = 1
    // along x and 0.25 + 0.25 = 0.5 along z.
    EXPECT_TRUE(model->move(step));
    EXPECT_TRUE(model->move(step));
    scene->updatePhase1(CurrentTime(0.02), 0);
    EXPECT_EQ(backend_.actors.at(model->actors[0].handle).moves,
              (std::vector<std::vector<float>>{{1.0f, 0.0f, 0.5f}}));
    EXPECT_EQ(backend_.steps, 1);
    Matrix34 pose{};
    // The pose is read back from the controller's actor. The hero started at the origin, so its
    // position equals the summed move.
    ASSERT_TRUE(model->syncModelPose(pose));
    EXPECT_FLOAT_EQ(pose.m[9], 1.0f);
    EXPECT_FLOAT_EQ(pose.m[11], 0.5f);
    scene->release();
    delete scene;
}

TEST_F(PhysicsTestBackend, PosesAreScaledAndFollowBones) {
    PhysicsScene* scene = PhysicsSceneManager::Create("scene");
    testing_support::SourceModel hero("hero");
    const float scale[3] = {2.0f, 3.0f, 4.0f};
    PhysicsModel* model = scene->createModel("hero", &hero, scale);
    ASSERT_NE(model, nullptr);
    Matrix34 placed = matrix34Identity();
    placed.m[9] = 1.0f;
    placed.m[10] = 2.0f;
    placed.m[11] = 3.0f;
    // With a controller actor only that actor is placed; the result is
    // false whenever the model has actors.
    EXPECT_FALSE(model->applyPoseToActors(placed));
    const Matrix34& capsule = backend_.actors.at(model->actors[0].handle).pose;
    // Each row of the rotation is multiplied by its own factor, giving 2, 3 and 4 on the diagonal;
    // the position 1, 2, 3 is not scaled.
    const float expected[12] = {2, 0, 0, 0, 3, 0, 0, 0, 4, 1, 2, 3};
    for (int i = 0; i < 12; ++i) EXPECT_FLOAT_EQ(capsule.m[i], expected[i]) << i;
    // The height is 3 because the lamp's local offset of 1 was scaled by 3 when the actor was
    // made.
    EXPECT_FLOAT_EQ(model->actors[1].pose.m[10], 3.0f);  // the lamp stays where it was made

    // The lamp follows its bone on a re-sync: local position (0, 1, 0)
    // through the scaled bone pose.
    hero.bone.m[9] = 10.0f;
    // The bone now lies at x 10, so the lamp lands at (10, 1 * 3, 0), and its own axes carry the
    // scale as well.
    model->updateActors(true);
    const Matrix34& lamp = backend_.actors.at(model->actors[1].handle).pose;
    EXPECT_FLOAT_EQ(lamp.m[9], 10.0f);
    EXPECT_FLOAT_EQ(lamp.m[10], 3.0f);
    EXPECT_FLOAT_EQ(lamp.m[4], 3.0f);
    EXPECT_TRUE(model->setVisible("lamp", false));
    EXPECT_FALSE(backend_.actors.at(model->actors[1].handle).visible);
    const std::size_t mark = log().recordCount();
    // An unknown element is logged but the call still returns true, so the return value can't be
    // used to find out whether the name exists.
    EXPECT_TRUE(model->setVisible("sail", true));
    EXPECT_EQ(since(mark), std::vector<std::string>{"Can't find physics element [sail] in model [hero]"});
    scene->release();
    delete scene;
}

TEST(ClothInstance, WithoutBuffersDrawsNothingAndLeavesItsMesh) {
    testing_support::ScopedGameCore core;
    Y3Mesh mesh;
    ClothInstance cloth(&mesh);
    // The mesh lists the cloth by its address. The cloth is declared after the mesh and so is
    // destroyed first, which is why it must be off that list by then.
    ASSERT_TRUE(mesh.pushCloth(&cloth));
    ModelElement element;
    // Non-zero counts make sure that drawing is refused for the absent buffers and not for an
    // empty cloth.
    cloth.vertexCount = 3;
    cloth.indexCount = 3;
    EXPECT_FALSE(cloth.draw(element));
    EXPECT_EQ(element.drawCount, 0);
    // Releasing succeeds even though no buffers were made, and it is this call that takes the
    // cloth off the mesh's list.
    EXPECT_TRUE(cloth.releaseBuffers());
    EXPECT_TRUE(mesh.cloths().empty());
}

}  // namespace

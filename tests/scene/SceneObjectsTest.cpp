// The scene's objects: push and pop steps, lights by volume, the staggered
// per-frame update, pending deletions, the sound lists and the dialogs.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/GameCore.h"
#include "effects/Light.h"
#include "effects/LightDataManager.h"
#include "foundation/TimeCore.h"
#include "game/DialogDataManager.h"
#include "resources/ResourceTestSupport.h"
#include "scene/CameraFixture.h"
#include "scene/ObjectRepository.h"
#include "scene/Scene.h"
#include "scene/SceneContext.h"
#include "scene/SceneDataManager.h"
#include "scene/SceneObjectFlags.h"
#include "scene/Y3Pose.h"
#include "support/TestSupport.h"

using testing_support::ScopedGameCore;

namespace {

// A scene object that records its calls.
class Probe : public GameObject, public SceneObjectFlags {
public:
    // The type is what the probe passes itself off as: a model by default, a sound when the
    // factory in ObjectsWorld makes it.
    explicit Probe(const char* name, std::uint32_t type = ObjectModel) : GameObject(name), type_(type) {}

    std::uint32_t getType() const override { return type_; }
    const char* getName() const override { return name; }
    std::uint32_t getSceneLink() const override { return 0; }
    // The call is counted before the result is known, so a refused push also leaves isOnStack()
    // true (1 > 0) until a pop balances it.
    bool push() override {
        ++pushes;
        return pushResult;
    }
    bool pop(std::uint32_t) override {
        ++pops;
        return true;
    }
    std::int32_t write(DataStream&) override { return 0; }
    std::int32_t read(DataStream&) override { return 0; }
    bool validate() override { return true; }
    // Keeps the masks in call order, so masks.back() is the one from the latest turn.
    bool updatePhase0(const CurrentTime&, std::int32_t mask) override {
        masks.push_back(mask);
        return true;
    }
    bool updatePhase1(const CurrentTime&, std::int32_t) override {
        ++phase1;
        // The hook runs inside the scene's own walk, which lets a test change the probe's state
        // while the list is being gone through.
        if (onPhase1) onPhase1(*this);
        return true;
    }
    bool updatePhase3(const CurrentTime&, std::int32_t) override { return true; }
    bool updatePhase2(const CurrentTime&, std::int32_t) override { return true; }
    void invalidateLighting() override {}
    void release() override {}
    // Handed out by reference, so flags set through it and flags a hook writes to state land in
    // the same word.
    std::uint32_t& stateFlags() override { return state; }
    std::uint32_t updateGroup() const override { return group; }
    bool isOnStack() override { return pushes > pops; }

    std::uint32_t type_;
    std::uint32_t state = 0;
    std::uint32_t group = 0;
    bool pushResult = true;
    int pushes = 0;
    int pops = 0;
    int phase1 = 0;
    std::vector<std::int32_t> masks;
    // A plain function pointer takes a lambda without captures only, so a hook reaches its probe
    // through the argument.
    void (*onPhase1)(Probe&) = nullptr;
};

// A scene named dock with its own object repository and scene data manager. The constructor swaps
// these into the globals and the destructor puts the earlier ones back, so a test must not keep
// the scene's objects beyond the world's lifetime.
struct ObjectsWorld {
    ObjectsWorld() {
        // Both globals are replaced before createScene() runs, so the scene and the probes added
        // later are made with this world's repository and manager in place.
        gameCore.objects = &objects;
        setSceneDataManager(&manager);
        // The whole set is copied before its sound entry is replaced below; taken later, the copy
        // would carry the probe factory into other tests.
        factories = sceneFactories();
        // Sounds made by addSound() become probes, so tests can cast them back and read their
        // update counts.
        sceneFactories().sound = [](Scene&, std::uint32_t, const char*, const char* soundName, std::uint32_t) {
            return static_cast<GameObject*>(new Probe(soundName, ObjectSound));
        };
        scene.reset(SceneContext::createScene(manager.get("dock", false)));
    }
    // The scene is released and destroyed while the world's repository, manager and factories are
    // still installed. Restoring the globals first would let its teardown run against the wrong
    // ones.
    ~ObjectsWorld() {
        scene->release();
        scene.reset();
        sceneFactories() = factories;
        setSceneDataManager(savedManager);
        gameCore.objects = savedObjects;
        lightDataManager().clear();
    }
    // Appends a link straight to the list, past the scene's own create methods and their name
    // checks, which is how a test gets two models with one name. The returned pointer is for
    // looking only: it may dangle once the scene deletes the object.
    Probe* add(std::vector<GameObjectLink>& list, const std::string& name) {
        auto* probe = new Probe(name.c_str());
        list.push_back(GameObjectLink::fromObject(probe));
        return probe;
    }
    Probe* probe(GameObjectLink link) { return dynamic_cast<Probe*>(objects.getObject(link)); }

    // Members are built in this order, so the two saved pointers are read after core exists and
    // before the constructor body overwrites the globals. Moving them below or above these steps
    // would save the wrong values.
    ScopedGameCore core;
    ObjectRepository* savedObjects = gameCore.objects;
    SceneDataManager* savedManager = sceneDataManager();
    ObjectRepository objects;
    SceneDataManager manager;
    SceneFactories factories;
    std::unique_ptr<Scene> scene;
};

// Gives the index of the first record containing the text, or -1. As -1 lies below any real index,
// "greater than -1" means logged, and comparing two results gives the order of two messages.
std::ptrdiff_t logPosition(const Log& log, const std::string& text) {
    const std::vector<LogRecord> records = log.records();
    for (std::size_t i = 0; i < records.size(); ++i)
        if (records[i].text.find(text) != std::string::npos) return static_cast<std::ptrdiff_t>(i);
    return -1;
}

TEST(SceneObjects, PushAndPopRunTheirStepsInOrderAndGoOnAfterFailures) {
    ObjectsWorld w;
    Scene& scene = *w.scene;
    // A debug scene pushes nothing: take the scene off the placeholder path.
    w.manager.get("dock", false)->flags &= ~kResourcePlaceholder;
    w.manager.get("dock", false)->flags &= ~kResourceUnavailable;
    w.manager.get("dock", false)->flags |= kResourceHeaderLoaded;
    w.manager.get("dock", false)->data = std::make_unique<SceneData>();
    Probe* stuck = w.add(scene.models, "stuck");
    // The first model refuses its push, so boat, further down the list, shows whether the walk
    // continues.
    stuck->pushResult = false;
    // A link that resolves to no object. It sits at index 1, the number the expected messages
    // give.
    scene.models.push_back(GameObjectLink{0xFFFFF});
    Probe* boat = w.add(scene.models, "boat");
    w.add(scene.sprites, "gull")->pushResult = false;
    // List 1 is the one the log calls [voice].
    scene.sounds[1].push_back(GameObjectLink{0xFFFFE});
    // The dialog pushes without trouble, so its step must leave no failure message.
    w.add(scene.dialogs, "talk");

    // A push with failed steps returns false but still puts the scene on the stack, so it has to
    // be popped like a successful one.
    EXPECT_FALSE(scene.push());
    EXPECT_TRUE(scene.onStack());
    EXPECT_EQ(boat->pushes, 1);  // the walk goes on past a failure
    const Log& log = w.core.log();
    const char* const steps[] = {
        "The [voice] sound 0 in scene [dock] has NULL ptr",
        "Can't push scene sounds",
        " Cannot push model [stuck] to scene [dock]",
        " Model 1 in scene [dock] has NULL ptr",
        "Can't push scene models",
        " Cannot push sprite [gull] to scene [dock]",
        "Can't push scene sprites",
    };
    // Starting from -1 makes the first step pass only if it was logged, and each later one only if
    // its first record comes after the step before it.
    std::ptrdiff_t previous = -1;
    for (const char* step : steps) {
        const std::ptrdiff_t at = logPosition(log, step);
        EXPECT_GT(at, previous) << step;
        previous = at;
    }
    EXPECT_EQ(logPosition(log, "Can't push scene dialogs"), -1);

    // Push and pop word the dead sound link alike, so the log is emptied to make sure the message
    // found below comes from the pop.
    w.core.log().clear();
    EXPECT_FALSE(scene.pop(0));
    EXPECT_GT(logPosition(log, "POP: Model [1] in scene [dock] has NULL ptr"), -1);
    // Popping reaches the models before the sounds, the reverse of the push above.
    EXPECT_LT(logPosition(log, "POP: Model [1] in scene [dock] has NULL ptr"),
              logPosition(log, "The [voice] sound 0 in scene [dock] has NULL ptr"));
    EXPECT_EQ(boat->pops, 1);
    EXPECT_FALSE(scene.onStack());
    // The first pop took the scene off the stack despite its failures, so a second one is refused.
    EXPECT_FALSE(scene.pop(0));
    EXPECT_TRUE(log.contains("Can't pop scene [dock]: push first"));
    // Takes out the dead links, so the world's destructor releases a scene whose lists name real
    // objects. The models are stuck, the dead link and boat, hence index 1.
    scene.models.erase(scene.models.begin() + 1);
    scene.sounds[1].clear();
}

TEST(SceneObjects, LightsAtTheLimitAreCollectedByVolume) {
    ObjectsWorld w;
    Scene& scene = *w.scene;
    // With a limit of 3, six lights give false and seven give true, though both calls hand back
    // all the lights. The return value therefore doesn't tell whether any were found.
    scene.lodLightsLimits[0] = 3;
    IntersectionSphere volume;
    volume.setFromSize(matrix34Identity(), 1.0f);
    for (int count : {6, 7}) {
        // Names are unique in a scene, so the six lights of the first round must go before lamp0
        // can be added again.
        scene.deleteAllLights();
        for (int i = 0; i < count; ++i) {
            Light* light = scene.addLight(("lamp" + std::to_string(i)).c_str(), nullptr, false);
            ASSERT_NE(light, nullptr);
            light->flags |= kLightCollectable;
        }
        std::vector<Light*> found;
        EXPECT_EQ(scene.collectLightsInVolume(volume, 1, found), count == 7) << count;
        EXPECT_EQ(found.size(), static_cast<std::size_t>(count));
        // The same vector still holds the lights of the call before, so this also shows that a
        // call returning false empties it.
        EXPECT_FALSE(scene.collectLightsInVolume(volume, 0, found));
        EXPECT_TRUE(found.empty());
    }
    // The seven lights of the last round are still in the scene, so lamp0 is taken and the count
    // stays at 7.
    EXPECT_EQ(scene.addLight("lamp0", nullptr, false), nullptr);
    EXPECT_TRUE(w.core.log().contains("Can't add light [lamp0] to scene [dock]: Name already used"));
    EXPECT_EQ(scene.lights.size(), 7u);
}

TEST(SceneObjects, ModelsOfOneTurnInFortyTakeTheirPassAtTheirPhase) {
    ObjectsWorld w;
    Scene& scene = *w.scene;
    std::vector<Probe*> models;
    // The place in the list decides a model's turn, so a hundred models cover two full cycles of
    // forty and half of a third.
    for (int i = 0; i < 100; ++i) models.push_back(w.add(scene.models, "m" + std::to_string(i)));
    CurrentTime time;
    for (int turn = 0; turn < 3; ++turn) scene.updatePhase0(time, 0);  // phases 1, 2, 3
    for (int i = 0; i < 100; ++i) {
        const std::int32_t mask = models[static_cast<std::size_t>(i)]->masks.back();
        // After three turns the phase is 3, so models 3, 43 and 83 have just received mask 0x9 and
        // the others 0.
        EXPECT_EQ(mask, (i % 40 == 3) ? 0x9 : 0) << i;
    }
    // After a load every model takes its passes on the next turn only.
    scene.flags |= kSceneUpdateAll;
    scene.updatePhase0(time, 0);
    // Phase 4 alone would pick models 4, 44 and 84. Models 0 and 57 get the mask here because of
    // the flag, which the turn then clears.
    EXPECT_EQ(models[0]->masks.back(), 0x9);
    EXPECT_EQ(models[57]->masks.back(), 0x9);
    EXPECT_EQ(scene.flags & kSceneUpdateAll, 0u);
    scene.updatePhase0(time, 0);
    EXPECT_EQ(models[0]->masks.back(), 0);
    // The phase kept counting through the flagged turn: this is phase 5, so model 5 is due and
    // model 0 is not.
    EXPECT_EQ(models[5]->masks.back(), 0x9);
}

TEST(SceneObjects, GameState6UpdatesOnlyTheSounds) {
    ObjectsWorld w;
    Scene& scene = *w.scene;
    Probe* model = w.add(scene.models, "boat");
    Probe* sprite = w.add(scene.sprites, "gull");
    GameObject* sound = scene.addSound(2, "waves", "waves", 0);
    ASSERT_NE(sound, nullptr);
    CurrentTime time;
    // The game state is read from cameraMode; at 6 the walk passes over models and sprites.
    gameCore.cameraMode = 6;
    scene.updatePhase1(time, 0);
    EXPECT_EQ(model->phase1, 0);
    EXPECT_EQ(sprite->phase1, 0);
    EXPECT_EQ(dynamic_cast<Probe*>(sound)->phase1, 1);
    gameCore.cameraMode = 2;
    scene.updatePhase1(time, 0);
    EXPECT_EQ(model->phase1, 1);
    // The sound has been updated in both calls, the model in the second one alone.
    EXPECT_EQ(dynamic_cast<Probe*>(sound)->phase1, 2);
}

TEST(SceneObjects, PendingDeletesHappenAfterTheWalk) {
    ObjectsWorld w;
    Scene& scene = *w.scene;
    // The first model asks for its own deletion and for the second's; both
    // must still be updated in this walk.
    Probe* first = w.add(scene.models, "first");
    Probe* second = w.add(scene.models, "second");
    Probe* third = w.add(scene.models, "third");
    // Each hook marks its own probe while the walk stands on it. Removing the probe at that moment
    // would shift the list under the walk.
    first->onPhase1 = [](Probe& self) { self.state |= kModelPendingDeleteFlag; };
    second->onPhase1 = [](Probe& self) { self.state |= kModelPendingDeleteFlag; };
    // The link is taken while the probe is alive, as the pointer can't be used after the update.
    const GameObjectLink secondLink = GameObjectLink::fromObject(second);
    GameObject* fading = scene.addSound(0, "bell", "bell", 0);
    dynamic_cast<Probe*>(fading)->onPhase1 = [](Probe& self) { self.state |= kSoundPendingDeleteFlag; };
    CurrentTime time;
    scene.updatePhase1(time, 0);
    // Had the marked models been erased during the walk, the later ones would have moved down and
    // third could have been skipped.
    EXPECT_EQ(third->phase1, 1);
    EXPECT_EQ(w.objects.getObject(secondLink), nullptr);
    ASSERT_EQ(scene.models.size(), 1u);
    EXPECT_EQ(scene.lookupModel("third"), third);
    EXPECT_EQ(scene.findSound(0, "bell"), -1);
    EXPECT_TRUE(scene.sounds[0].empty());
}

TEST(SceneObjects, SoundListsCheckTheirIndexAndUnknownNames) {
    ObjectsWorld w;
    Scene& scene = *w.scene;
    const Log& log = w.core.log();
    // Each run returns true when the scene refused the bad index with its own failure value: -1,
    // null or false.
    struct Case {
        const char* what;
        bool (*run)(Scene&);
    };
    const Case cases[] = {
        {"find", [](Scene& s) { return s.findSound(5, "x") == -1; }},
        {"add unnamed", [](Scene& s) { return s.addSound(5, nullptr, "x", 0) == nullptr; }},
        {"delete", [](Scene& s) { return !s.deleteSound(7, "x"); }},
        {"delete at", [](Scene& s) { return !s.deleteSoundAt(5, 0); }},
    };
    for (const Case& c : cases) {
        // Emptied for each case, so a message left by the case before can't satisfy the check.
        w.core.log().clear();
        EXPECT_TRUE(c.run(scene)) << c.what;
        EXPECT_TRUE(log.contains("INVALID SOUND INDEX")) << c.what;
    }
    // Two unnamed sounds share one name; a named one is unique per list.
    EXPECT_NE(scene.addSound(0, nullptr, "a", 0), nullptr);
    EXPECT_NE(scene.addSound(0, nullptr, "b", 0), nullptr);
    // Both unnamed sounds are in the list, and the search returns the first, at index 0.
    EXPECT_EQ(scene.findSound(0, "auto-sound-id"), 0);
    EXPECT_NE(scene.addSound(3, "surf", "surf", 0), nullptr);
    EXPECT_EQ(scene.addSound(3, "surf", "surf", 0), nullptr);
    EXPECT_TRUE(log.contains("Scene sound [surf] already exist in scene [dock]"));
    // An unknown name fails, logged, whatever the volume.
    w.core.log().clear();
    EXPECT_FALSE(scene.deleteSound(3, "gone"));
    EXPECT_TRUE(log.contains("Can't find scene sound [gone]: Sound Delete failed"));
    EXPECT_TRUE(scene.deleteSound(3, "surf"));
    EXPECT_TRUE(scene.sounds[3].empty());
}

TEST(SceneObjects, OneMainDialogUntilItIsDeleted) {
    // Two dialogs without labels.
    resource_tests::ScopedPackages packages({resource_tests::storedFile(".dlg", "intro", std::string(4, '\0')),
                                             resource_tests::storedFile(".dlg", "other", std::string(4, '\0'))});
    ASSERT_TRUE(packages.built());
    ObjectsWorld w;
    DialogDataManager dialogs;
    testing_support::ScopedCoreMember<DialogDataManager> useDialogs{gameCore.dialogs, &dialogs};
    Scene& scene = *w.scene;
    ASSERT_NE(scene.createDialog("intro.start", true), nullptr);
    // The name is new, so the refusal comes from the main dialog that already exists.
    EXPECT_EQ(scene.createDialog("other.x", true), nullptr);
    EXPECT_TRUE(w.core.log().contains("Can't create new main scene dialog: Delete old main scene dialog first"));
    // Not asking for the main place gets past that check and reaches the one for a name in use.
    EXPECT_EQ(scene.createDialog("intro.start", false), nullptr);
    EXPECT_TRUE(w.core.log().contains("Dialog with name [intro.start] already exist in scene [dock]"));
    // A name without "." and a dialog the packages do not hold are refused.
    EXPECT_EQ(scene.createDialog("other", false), nullptr);
    EXPECT_TRUE(w.core.log().contains("Invalid dialog label Name: must be [dialog.label], but [other]"));
    EXPECT_TRUE(w.core.log().contains("Can't validate dialog name"));
    // The name is well formed, so it passes the label check and fails when its resource is looked
    // for.
    EXPECT_EQ(scene.createDialog("missing.x", false), nullptr);
    EXPECT_TRUE(w.core.log().contains("resource is invalid"));
    EXPECT_TRUE(w.core.log().contains("Cannot create dialog instance [missing.x] (in scene [dock]"));
    EXPECT_TRUE(scene.delDialog("intro.start"));
    // Deleting the main dialog also resets its link to index 0, which frees the place: the next
    // call, refused above, now succeeds.
    EXPECT_EQ(scene.mainDialog.index(), 0u);
    EXPECT_NE(scene.createDialog("other.x", true), nullptr);
    EXPECT_FALSE(scene.delDialog("missing"));
    EXPECT_TRUE(w.core.log().contains("delDialog(): Can't find dialog object [missing] in scene [dock]"));
}

TEST(SceneObjects, LookupByNameFromAnIndex) {
    ObjectsWorld w;
    Scene& scene = *w.scene;
    w.add(scene.models, "twin");
    w.add(scene.models, "other");
    Probe* second = w.add(scene.models, "twin");
    // The index is read as the place to start and written as the place found. Starting at 1 skips
    // the twin at 0 and finds the one at 2.
    std::int32_t index = 1;
    EXPECT_EQ(scene.lookupModel("twin", &index), second);
    EXPECT_EQ(index, 2);
    // 3 is the size of the list, so nothing is left to search: the result is null and the index
    // becomes -1.
    index = 3;
    EXPECT_EQ(scene.lookupModel("twin", &index), nullptr);
    EXPECT_EQ(index, -1);
    EXPECT_TRUE(scene.deleteModel("other"));
    EXPECT_FALSE(scene.deleteModel("other"));
    EXPECT_TRUE(w.core.log().contains("Can't find model object [other] in scene [dock]"));
}

}  // namespace

namespace {

TEST(SceneLighting, ModesAreasAndTheirRefusals) {
    ObjectsWorld w;
    Scene& scene = *w.scene;
    SceneLighting& lighting = scene.lighting;
    // Makes kCurrentLightMode resolve to slot 2, where the names set through it are looked for
    // below.
    scene.setSkyLightMode(2);
    // Mode 5 stands for the sky's current mode; 4 is out of bounds.
    EXPECT_FALSE(lighting.setDefault(kCurrentLightMode, "dusk"));  // no library: not found
    // The name is stored although the call returned false, so a false result does not mean that
    // nothing changed.
    EXPECT_STREQ(lighting.defaults[2].name, "dusk");
    EXPECT_FALSE(lighting.setDefault(4, "dusk"));
    EXPECT_TRUE(w.core.log().contains("Can't set default lightset [dusk]: mode out of bounds"));
    EXPECT_EQ(lighting.getDefault(-1), nullptr);
    EXPECT_TRUE(w.core.log().contains("Can't get default lightset: mode out of bounds"));
    // A camera's area is made once and never holds a point.
    lighting.setCameraLightSet("tower", kCurrentLightMode, "night");
    // The second call finds the area the first one made and fills another slot of it: slot 2
    // through the sky's mode, slot 0 by number.
    lighting.setCameraLightSet("tower", 0, "morning");
    ASSERT_EQ(lighting.areas.size(), 1u);
    EXPECT_STREQ(lighting.areas[0]->entries[2].name, "night");
    EXPECT_STREQ(lighting.areas[0]->entries[0].name, "morning");
    const float origin[3] = {0.0f, 0.0f, 0.0f};
    EXPECT_EQ(lighting.findAreaContaining(origin), nullptr);
    EXPECT_EQ(lighting.findArea("tower"), lighting.areas[0].get());
    EXPECT_EQ(lighting.indexOfArea("tower"), 0);
    EXPECT_EQ(lighting.findArea(""), nullptr);
    EXPECT_FALSE(lighting.setCameraLightSet("tower", 7, "x"));
    EXPECT_TRUE(w.core.log().contains("Can't set lightset [x] on camera [tower]: mode out of bounds"));
    // Light sets by name are refused, unchanged, when the library lacks them.
    EXPECT_FALSE(scene.setDefaultLightSet("missing"));
    EXPECT_TRUE(w.core.log().contains("Can't set default scene lightset to [missing]: LightSet not found"));
    EXPECT_STREQ(lighting.defaults[2].name, "dusk");
}

}  // namespace

// The ambient set follows the "sound:" ground volume nearest beneath the
// current camera; without one the set stays.
TEST(SceneObjects, TheSoundVolumeNearestBeneathTheCameraNamesTheAmbientSet) {
    ScopedGameCore core;
    testing_support::CameraScene world;
    Scene& scene = *world.scene;
    // Three volumes over the same ground square around (20, 0): "pier" at
    // height 0, "deck" at height 5, and one that names no sound.
    const auto addVolume = [&scene](const char* id, float height) {
        auto volume = std::make_unique<Y3Pose_Volume>(id);
        volume->pose = testing_support::poseAt(20.0f, height, 0.0f);
        const float corners[4][2] = {{15, -5}, {25, -5}, {25, 5}, {15, 5}};
        for (const float* corner : corners) {
            PoseVector3 point;
            point.v[0] = corner[0];
            point.v[1] = height;
            point.v[2] = corner[1];
            volume->polygon.push_back(point);
        }
        scene.addWaypoint(std::move(volume));
    };
    addVolume("sound:pier", 0.0f);
    addVolume("sound:deck", 5.0f);
    // At y 10 this volume is the nearest beneath the camera (1 below, against 5 for the deck), yet
    // "deck" is expected, since its id lacks the "sound:" prefix.
    addVolume("2d+deck:roof", 9.0f);
    struct Case {
        float x, y;
        const char* set;
    };
    const Case cases[] = {
        {20.0f, 10.0f, "deck"},  // above both: the nearer
        {20.0f, 3.0f, "pier"},   // under the deck, above the pier
        {20.0f, 4.95f, "deck"},  // a little below the deck's ground counts
        {20.0f, 4.8f, "pier"},   // more than 0.1 below does not
        {20.0f, -1.0f, "saved"}, // below every volume
        {40.0f, 10.0f, "saved"}, // beside them
    };
    for (const Case& c : cases) {
        // Set anew for each case, so a name chosen by the case before can't pass for this one's
        // result.
        std::strcpy(scene.ambientSet, "saved");
        world.camera().pose = testing_support::poseAt(c.x, c.y, 1.0f);
        scene.chooseAmbientSetByVolume();
        EXPECT_STREQ(scene.ambientSet, c.set) << c.x << " " << c.y;
    }
    // Without a current camera the set stays.
    std::strcpy(scene.ambientSet, "saved");
    // The same position chose "deck" in the first case, so the missing camera alone accounts for
    // the set staying.
    world.camera().pose = testing_support::poseAt(20.0f, 10.0f, 1.0f);
    scene.currentCamera = -1;
    scene.chooseAmbientSetByVolume();
    EXPECT_STREQ(scene.ambientSet, "saved");
}

// Restores of damaged records of the game data: the scene list, a crate's
// visible phase, a hidden model's resource header, and saved values that
// read well but give a game no save could take.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "app/HarbourRestoreFixture.h"
#include "control/PhysicsModel.h"
#include "effects/Light.h"
#include "effects/Particle.h"
#include "effects/lua/EffectsScripts.h"

using namespace harbour_restore;

namespace {

// Where the save game's block keeps its scene list (a u32 count, then the
// handles): behind the flags, the camera mask, the game time, the current
// scene's index and four texts.
std::size_t sceneListAt(const std::string& plain) {
    const auto byte = [&](std::size_t i) { return static_cast<std::size_t>(static_cast<unsigned char>(plain[i])); };
    std::size_t at = 4;
    at += 2 + (byte(at) | byte(at + 1) << 8);
    at += 8 + 4;
    for (int text = 0; text < 4; ++text)
        at += 4 + (byte(at) | byte(at + 1) << 8 | byte(at + 2) << 16 | byte(at + 3) << 24);
    return at;
}

}  // namespace

// A mid-game save (the harbour current, the cellar left behind) whose scene
// list names a handle that is no saved scene, a scene twice, or leaves a
// saved scene out: refused at the check with the harbour running on, and
// the good save restores after it without the net; a list the check let
// through would leave the restored game unable to let its scenes go.
TEST(SaveGameRestore, TheSceneListNamesEverySavedSceneOnce) {
    HarbourGame game(harbourData());
    ASSERT_TRUE(game.built);
    Scene *harbour = nullptr, *cellar = nullptr;
    ASSERT_NO_FATAL_FAILURE(harbourThenCellar(game, harbour, cellar));
    ASSERT_TRUE(game.s.runPosted("game:load('harbour')\nsaved = game:save('whole')"));
    ASSERT_EQ(game.s.text("saved"), "true");
    ASSERT_EQ(game.scene(), harbour);
    ASSERT_FALSE(harbour->lights.empty());
    const testing_support::SaveFileData whole(readFile(game.s.userSave("whole")));
    ASSERT_TRUE(whole.unpacked);
    const std::uint32_t harbourHandle = objectHandle(harbour), cellarHandle = objectHandle(cellar),
                        lampHandle = harbour->lights.front().index();
    const std::size_t list = sceneListAt(whole.plain);
    ASSERT_EQ(whole.plain.substr(list, 12), u32Bytes(2) + u32Bytes(harbourHandle) + u32Bytes(cellarHandle));

    const struct {
        const char* what;
        std::string entries;  // the list's count and handles
        std::string said;
    } cases[] = {
        {"a light in the cellar's place", u32Bytes(2) + u32Bytes(harbourHandle) + u32Bytes(lampHandle),
         "the scene list names [" + std::to_string(lampHandle) + "], which is no saved scene"},
        {"a handle no object has", u32Bytes(2) + u32Bytes(harbourHandle) + u32Bytes(0x00FFFFFE),
         "the scene list names [16777214], which is no saved scene"},
        {"the harbour twice", u32Bytes(2) + u32Bytes(harbourHandle) + u32Bytes(harbourHandle),
         "the scene list names scene [" + std::to_string(harbourHandle) + "] twice"},
        {"the cellar left out", u32Bytes(1) + u32Bytes(harbourHandle),
         "saved scene [" + std::to_string(cellarHandle) + "] is not in the scene list"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = whole.plain;
        bytes.replace(list, 12, c.entries);
        ASSERT_NO_FATAL_FAILURE(expectRefusedAtTheCheck(game, whole.withData(bytes), c.said));
        ASSERT_TRUE(game.s.runPosted("game:restore('whole')\nrestored = game:state()"));
        EXPECT_EQ(game.s.text("restored"), "true");
        EXPECT_FALSE(game.s.f.logged("Fail to release current scenes data"));
        ASSERT_NE(game.scene(), nullptr);
        EXPECT_STREQ(game.scene()->getName(), "harbour");
    }
    ASSERT_TRUE(game.s.runPosted("ended = game:gameOver()"));
    EXPECT_EQ(game.s.text("ended"), "true");
}

namespace {

// Where a saved model's record keeps its visible phase: the second state
// word, behind the record head and name, the instance name, the pose, the
// scale, two distances, the physics model's link, the reserved name and
// the visibility index.
std::size_t modelPhaseWord(const std::string& plain, std::size_t head) {
    std::size_t at = head + 17 + static_cast<unsigned char>(plain[head + 16]);
    const auto byte = [&](std::size_t i) { return static_cast<std::size_t>(static_cast<unsigned char>(plain[i])); };
    const auto skipText = [&] { at += 2 + (byte(at) | byte(at + 1) << 8); };
    skipText();
    at += 48 + 12 + 4 + 4 + 4;
    skipText();
    return at + 4 + 4;
}

}  // namespace

// A save of the cellar with its crate shown, restored over a new game's
// harbour after a data update damaged what the cellar's push reads first
// (the crate's mesh, the cellar's waypoints), or with the crate saved shown
// outside its visible phase: every restore of the same slot on the same
// data gives the same answer, and none lets the running game go to fail
// after it.
TEST(SaveGameRestore, TheSameSlotAndDataGiveTheSameAnswerAtEveryRestore) {
    std::string saved;
    std::size_t phaseAt = std::string::npos;
    {
        HarbourGame first(harbourData());
        ASSERT_TRUE(first.built);
        ASSERT_TRUE(first.s.runPosted("game:load('harbour')"));
        ASSERT_TRUE(first.s.runPosted("game:load('cellar')"));
        ASSERT_NE(first.scene(), nullptr);
        GameObject* crate = first.scene()->createModel("crate", "crate_a", testing_support::poseAt(1, 0, 2), 0);
        ASSERT_NE(crate, nullptr);
        ASSERT_TRUE(first.s.runPosted("saved = game:save('cellar')"));
        ASSERT_EQ(first.s.text("saved"), "true");
        saved = readFile(first.s.userSave("cellar"));
        const testing_support::SaveFileData file(saved);
        ASSERT_TRUE(file.unpacked);
        const std::size_t head = recordHead(file.plain, crate);
        ASSERT_NE(head, std::string::npos);
        phaseAt = modelPhaseWord(file.plain, head);
        ASSERT_EQ(testing_support::u32At(file.plain, phaseAt - 4) & kModelShown, kModelShown);
        ASSERT_EQ(testing_support::u32At(file.plain, phaseAt) & kModelVisiblePhase, kModelVisiblePhase);
    }
    const testing_support::SaveFileData file(saved);
    std::string phaseless = file.plain;
    phaseless.replace(phaseAt, 4, u32Bytes(testing_support::u32At(file.plain, phaseAt) & ~kModelVisiblePhase));

    const auto cut = [](const char* mask, const char* name, std::size_t keep) {
        return [=](std::vector<FixtureFile>& files) { fileOf(files, mask, name).bytes.resize(keep); };
    };
    const auto half = [](const char* mask, const char* name) {
        return [=](std::vector<FixtureFile>& files) {
            std::string& bytes = fileOf(files, mask, name).bytes;
            bytes.resize(bytes.size() / 2);
        };
    };
    const auto gone = [](const char* mask, const char* name) {
        return [=](std::vector<FixtureFile>& files) { removeFile(files, mask, name); };
    };
    const auto same = [](std::vector<FixtureFile>&) {};
    const char kHidden[] = "Can't show model [crate_a]: resource [crate] is damaged";
    const char kNoWaypoints[] = "Can't load scene [cellar]: its waypoints can't be read";
    const struct {
        const char* what;
        std::function<void(std::vector<FixtureFile>&)> update;
        const std::string slot;
        bool restores;
        const char* logged;
        bool crateShown;
    } cases[] = {
        {"the crate's mesh cut in half", half(".my3", "crate"), saved, true, kHidden, false},
        {"the crate's mesh emptied", cut(".my3", "crate", 0), saved, true, kHidden, false},
        {"the crate's mesh gone", gone(".my3", "crate"), saved, true, kHidden, false},
        {"the cellar's waypoints cut in half", half(".wp", "cellar"), saved, false, kNoWaypoints, false},
        {"the cellar's waypoints emptied", cut(".wp", "cellar", 0), saved, false, kNoWaypoints, false},
        {"the cellar's waypoints gone", gone(".wp", "cellar"), saved, false, kNoWaypoints, false},
        {"the crate saved shown outside its visible phase", same, file.withData(phaseless), true, nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<FixtureFile> files = harbourData();
        c.update(files);
        HarbourGame game(files);
        ASSERT_TRUE(game.built);
        ASSERT_TRUE(writeFile(game.s.userSave("cellar"), c.slot));
        ASSERT_TRUE(game.s.runPosted("game:load('harbour')"));
        Scene* const harbour = game.scene();
        ASSERT_NE(harbour, nullptr);
        for (int attempt = 0; attempt < 2; ++attempt) {
            SCOPED_TRACE(attempt);
            ASSERT_TRUE(game.s.runPosted("game:restore('cellar')\nrestored = game:state()"));
            EXPECT_EQ(game.s.text("restored"), c.restores ? "true" : "false");
            if (c.logged) {
                EXPECT_TRUE(game.s.f.logged(c.logged));
            }
            EXPECT_FALSE(game.s.f.logged("Fail to re-allocate model textures"));
            EXPECT_FALSE(game.s.f.logged("Can't push invisible model"));
            EXPECT_FALSE(game.s.f.logged("the running game is kept"));
            if (!c.restores) {
                EXPECT_FALSE(game.s.f.logged("LOAD GAME [cellar]"));
                EXPECT_EQ(game.scene(), harbour);
                continue;
            }
            ASSERT_NE(game.scene(), nullptr);
            EXPECT_STREQ(game.scene()->getName(), "cellar");
            Model* crate = game.model("crate_a");
            ASSERT_NE(crate, nullptr);
            EXPECT_EQ(crate->isShown(), c.crateShown);
            playFrames(game, 2);
        }
    }
}

// A model hidden because its resource is damaged (its mesh file cut or
// emptied) is never pushed, yet its elements keep their places in the
// resource's header: the once-a-second collector and the release after a
// load drop the resource's allocation, not its header, while the model
// lives, so a move of the model (a script's teleport) reads what is still
// there.
TEST(SaveGameRestore, AHiddenModelKeepsItsResourceHeader) {
    std::string saved;
    {
        HarbourGame first(harbourData());
        ASSERT_TRUE(first.built);
        ASSERT_TRUE(first.s.runPosted("game:load('harbour')"));
        ASSERT_NE(first.scene()->createModel("crate", "crate_a", testing_support::poseAt(1, 0, 2), 0), nullptr);
        ASSERT_TRUE(first.s.runPosted("saved = game:save('crate')"));
        ASSERT_EQ(first.s.text("saved"), "true");
        saved = readFile(first.s.userSave("crate"));
    }
    const struct {
        const char* what;
        std::size_t keep;  // bytes of the mesh file kept, of 2
    } cases[] = {{"the crate's mesh cut in half", 1}, {"the crate's mesh emptied", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<FixtureFile> files = harbourData();
        std::string& bytes = fileOf(files, ".my3", "crate").bytes;
        bytes.resize(bytes.size() * c.keep / 2);
        HarbourGame game(files);
        ASSERT_TRUE(game.built);
        ASSERT_TRUE(writeFile(game.s.userSave("crate"), saved));
        ASSERT_TRUE(game.s.runPosted("game:restore('crate')\nrestored = game:state()"));
        ASSERT_EQ(game.s.text("restored"), "true");
        EXPECT_TRUE(game.s.f.logged("Can't show model [crate_a]: resource [crate] is damaged"));
        Model* crate = game.model("crate_a");
        ASSERT_NE(crate, nullptr);
        ASSERT_FALSE(crate->isShown());
        ASSERT_EQ(crate->stateWords[0] & kModelInContext, 0u);
        ResourceManagerBase* models = game.s.render.dataManager(RenderDataManager::Model);
        ASSERT_NE(models, nullptr);
        ASSERT_NE(gameCore.clocks, nullptr);
        for (int pass = 0; pass < 3; ++pass) {
            // Two seconds of real time a pass: the collector looks at every
            // record of the few the harbour has.
            gameCore.clocks->realTime.stepLength = 2.0;
            game.s.render.updateResources();
            game.s.render.resetResources();
            EXPECT_NE(crate->meshModel(), nullptr);
            Matrix34 moved = crate->worldMatrix;
            moved.m[9] += 1.0f;
            crate->setWorldMatrix(moved);
        }
        playFrames(game, 2);
    }
}

namespace {

// The harbour on floors with the hero's sway hanging the smoke on his root
// as his pipe: a particle that every frame takes its place from his pose
// and his animation.
std::vector<FixtureFile> pipedHarbourData() {
    std::vector<FixtureFile> files = floorsHarbourData();
    std::erase_if(files, [](const FixtureFile& file) { return file.name == "walker.sway"; });
    for (FixtureFile& file : animation_tests::animationFiles(
             "anim walker.sway 3 loop\ntrack root 0 2\nchannel tx 0 0 1 2\nattach pipe smoke root at 0.1 0.2 0\n"))
        files.push_back(file);
    return files;
}

// The piped harbour started as the game starts it, the hero the main
// character and swaying with his pipe, and saved as "whole".
struct PipedHarbour {
    PipedHarbour() : harbour(pipedHarbourData()) {}
    void begin() {
        Model::installPhysicsHooks();
        ASSERT_TRUE(harbour.game.built);
        harbour.start();
        ASSERT_TRUE(harbour.game.s.runPosted("main = world:setMainCharacter('hero')\n"
                                             "swaying = world:object('hero'):sequence('[walker.sway x1000]')"));
        ASSERT_EQ(harbour.game.s.text("swaying"), "true");
        harbour.play(30);
        ASSERT_NE(harbour.game.scene()->lookupParticle("hero.pipe"), nullptr);
        ASSERT_TRUE(harbour.game.s.runPosted("saved = game:save('whole')"));
        ASSERT_EQ(harbour.game.s.text("saved"), "true");
    }
    SimulatedHarbour harbour;
};

// The harbour's lamp in the running game's table, or null.
const Light* harbourLamp() {
    for (std::uint32_t slot = 0; slot < gameCore.objects->count(); ++slot)
        if (gameCore.objects->isLive(slot))
            if (auto* light = dynamic_cast<const Light*>(gameCore.objects->getObject(GameObjectLink{slot + 1})))
                if (std::strstr(light->lightName, "lamp")) return light;
    return nullptr;
}

// Where the own data of an object's record begins (behind its head and the
// name the head holds), or npos.
std::size_t recordData(const std::string& plain, const GameObject* object) {
    const std::size_t head = object ? recordHead(plain, object) : std::string::npos;
    if (head == std::string::npos) return head;
    return head + 17 + std::min<std::size_t>(std::strlen(object->recordName()), GameObject::kNameSize - 1);
}

// The game data (PLAIN) restored over the harbour as the slot "whole" left
// it: the restore either is refused, the running game's save then the same
// bytes as before it, or the game plays on, and its quick save and a save
// by name both load back. "refused" or "played".
std::string restoreRefusedUnchangedOrSaveable(SimulatedHarbour& harbour, const testing_support::SaveFileData& whole,
                                              const std::string& plain) {
    HarbourGame& game = harbour.game;
    EXPECT_TRUE(game.s.runPosted("game:restore('whole')\nrestored = game:state()\nworld.camera = 0"));
    EXPECT_EQ(game.s.text("restored"), "true");
    harbour.play(10);
    const std::string before = runningGameData(game);
    EXPECT_TRUE(writeFile(game.s.userSave("damaged"), whole.withData(plain)));
    EXPECT_TRUE(game.s.runPosted("game:restore('damaged')\nrestored = game:state()"));
    if (game.s.text("restored") != "true") {
        expectTheSameRunningGame(game, before);
        return "refused";
    }
    EXPECT_TRUE(game.s.runPosted("world.camera = 0"));
    harbour.play(20);
    EXPECT_TRUE(game.s.runPosted("quick = game:save('quicksave')\nnamed = game:save('named')\n"
                                 "game:restore('quicksave')\nquickBack = game:state()\n"
                                 "game:restore('named')\nnamedBack = game:state()\nworld.camera = 0"));
    EXPECT_EQ(game.s.text("quick"), "true");
    EXPECT_EQ(game.s.text("named"), "true");
    EXPECT_EQ(game.s.text("quickBack"), "true");
    EXPECT_EQ(game.s.text("namedBack"), "true");
    return "played";
}

template <typename T>
void put(std::string& bytes, std::size_t at, T value) {
    std::memcpy(bytes.data() + at, &value, sizeof(value));
}

template <typename T>
T at(const std::string& bytes, std::size_t offset) {
    T value{};
    std::memcpy(&value, bytes.data() + offset, sizeof(value));
    return value;
}

}  // namespace

// Saved values that read well but give a game no save can take: an axis of
// the swaying hero 0 0 0 (his pipe's place then no number), his
// animation's last frame beyond its data (sampled, his bones leave every
// range), a lamp's scale or place no number, a lamp's second axis whose y
// is a tiny number (its push would take the pose's inverse, beyond every
// saved place, as the lamp's light space), his capsule at a height of
// -1e30 or none (it would carry him there at the first step), his
// capsule's scale so large that under his axes he would stand beyond a
// billion below it (a save writes him there): the last three give a game
// the save's own check refuses, and the restore's check refuses them
// before anything loads, not the check of the loaded game. Each is refused with the running game as it was (its save the
// same bytes), or the game plays on and saves by the quick save and by
// name, and both load back.
TEST(SaveGameRestore, AValueThatGivesAGameNoSaveTakesIsRefusedOrPlaysAndSaves) {
    PipedHarbour piped;
    ASSERT_NO_FATAL_FAILURE(piped.begin());
    HarbourGame& game = piped.harbour.game;
    const testing_support::SaveFileData whole(readFile(game.s.userSave("whole")));
    ASSERT_TRUE(whole.unpacked);
    const std::string& plain = whole.plain;

    Model* hero = piped.harbour.hero();
    const std::size_t heroData = recordData(plain, hero);
    ASSERT_NE(heroData, std::string::npos);
    // His pose behind his instance name (a u16 length and its bytes).
    const std::size_t heroPose = heroData + 2 + std::strlen(hero->getName());
    ASSERT_EQ(at<float>(plain, heroPose + 16), 1.0f);
    // The sway's play state behind its name: two positions, direction and
    // speed, then the last frame.
    const std::string sway = std::string("\x0b\x00", 2) + "walker.sway";
    const std::size_t swayName = plain.find(sway, heroData);
    ASSERT_NE(swayName, std::string::npos);
    const std::size_t lastFrame = swayName + sway.size() + 24;
    ASSERT_EQ(at<std::int32_t>(plain, lastFrame), 2);
    // The lamp's scale behind its flags and its own name.
    const Light* lamp = harbourLamp();
    ASSERT_NE(lamp, nullptr);
    const std::size_t lampData = recordData(plain, lamp);
    ASSERT_NE(lampData, std::string::npos);
    const std::size_t lampScale = lampData + 4 + 2 + std::strlen(lamp->lightName);
    ASSERT_EQ(at<float>(plain, lampScale + 8), 1.0f);
    const std::size_t lampPlace = lampScale + 12 + 36;
    // His capsule's height: the physics model's scale, scene, source, flags,
    // the capsule's actor index and the actor count, then per actor its
    // flags and pose (the position last).
    const PhysicsModel* heroPhysics = hero->attachedPhysics();
    ASSERT_NE(heroPhysics, nullptr);
    const std::size_t physicsData = recordData(plain, heroPhysics);
    ASSERT_NE(physicsData, std::string::npos);
    const std::int32_t capsule = at<std::int32_t>(plain, physicsData + 24);
    ASSERT_GE(capsule, 0);
    const std::size_t capsuleHeight = physicsData + 32 + 52 * static_cast<std::size_t>(capsule) + 4 + 40;

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    const struct {
        const char* what;
        std::function<void(std::string&)> damage;
        const char* outcome;
        const char* said;  // a line of the log, or null
    } cases[] = {
        {"his y axis 1 -> -0", [&](std::string& b) { put(b, heroPose + 16, -0.0f); }, "refused",
         "Can't load model [hero]: its pose has axes without an inverse"},
        {"his first diagonal entry 0", [&](std::string& b) { put(b, heroPose, 0.0f); }, "refused", nullptr},
        {"his second diagonal entry 0", [&](std::string& b) { put(b, heroPose + 16, 0.0f); }, "refused", nullptr},
        {"his third diagonal entry 0", [&](std::string& b) { put(b, heroPose + 32, 0.0f); }, "refused", nullptr},
        {"the sway's last frame 2 -> 2.1e9", [&](std::string& b) { put(b, lastFrame, std::int32_t{2143289344}); },
         "played", "Animation [walker.sway]->[hero] (walker): invalid saved play state"},
        {"the lamp's scale (1, 1, NaN)", [&](std::string& b) { put(b, lampScale + 8, nan); }, "refused",
         "its pose, scale or light factors are not finite numbers within a billion"},
        {"the lamp's place infinite", [&](std::string& b) { put(b, lampPlace + 4, infinity); }, "refused", nullptr},
        {"his capsule's height -1e30", [&](std::string& b) { put(b, capsuleHeight, -1e30f); }, "refused",
         "Can't load physics model: its scale or an actor's pose is not a finite number within a billion"},
        {"his capsule's height NaN", [&](std::string& b) { put(b, capsuleHeight, nan); }, "refused", nullptr},
        {"the lamp's second axis y tiny", [&](std::string& b) { put(b, lampScale + 12 + 16 + 3, std::uint32_t{0}); },
         "refused", "the inverse of its pose is not a finite number within a billion"},
        {"his capsule's scale y 1e9, his y axis 2",
         [&](std::string& b) {
             put(b, physicsData + 4, 1e9f);
             put(b, heroPose + 16, 2.0f);
         },
         "refused", "would stand beyond a billion under its capsule"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = plain;
        c.damage(bytes);
        EXPECT_EQ(restoreRefusedUnchangedOrSaveable(piped.harbour, whole, bytes), c.outcome);
        if (c.said) {
            EXPECT_TRUE(game.s.f.logged(c.said)) << c.said;
        }
    }
    EXPECT_FALSE(game.s.f.logged("would not load back"));
    EXPECT_FALSE(game.s.f.logged("the game it gives could not be saved"));
}

// One record of each kind the harbour saves (the scene, its models, the
// hero's pipe and the quay's smoke, the lights, sounds, triggers, the
// physics), damaged word by word with values that read as no number, as
// a whole number past two billion, as -0 or as 0: every restore either is
// refused with the running game as it was, or gives a game that plays and
// saves, its saves loading back. The lamp's second axis damaged at byte 49
// of its record would give a light space the save's check refuses: the
// restore's check refuses it first.
TEST(SaveGameRestore, EveryDamagedRecordIsRefusedUnchangedOrPlaysAndSaves) {
    PipedHarbour piped;
    ASSERT_NO_FATAL_FAILURE(piped.begin());
    HarbourGame& game = piped.harbour.game;
    const testing_support::SaveFileData whole(readFile(game.s.userSave("whole")));
    ASSERT_TRUE(whole.unpacked);
    const std::string& plain = whole.plain;
    // Every record's head, in the order of the data; a record ends where
    // the next begins.
    std::vector<std::pair<std::size_t, const GameObject*>> heads;
    for (std::uint32_t slot = 0; slot < gameCore.objects->count(); ++slot) {
        const GameObject* object =
            gameCore.objects->isLive(slot) ? gameCore.objects->getObject(GameObjectLink{slot + 1}) : nullptr;
        const std::size_t head = object ? recordHead(plain, object) : std::string::npos;
        if (head != std::string::npos) heads.emplace_back(head, object);
    }
    std::sort(heads.begin(), heads.end());
    struct Record {
        std::uint32_t type;
        std::string name;
        std::size_t begin, end;
    };
    std::vector<Record> records;
    for (std::size_t i = 0; i < heads.size(); ++i) {
        const GameObject* object = heads[i].second;
        const std::uint32_t type = object->getType();
        // The first record of each kind, and the hero's and his pipe's.
        const std::string name = object->getName();
        const bool wanted = name == "hero" || name == "hero.pipe" ||
                            std::none_of(records.begin(), records.end(), [&](const Record& r) { return r.type == type; });
        if (!wanted) continue;
        const std::size_t end = i + 1 < heads.size() ? heads[i + 1].first : plain.size();
        records.push_back({type, name, recordData(plain, object), end});
    }
    ASSERT_GE(records.size(), 6u);
    // No number as a float and 2,143,289,344 as a whole number; -0 and
    // -2,147,483,648; 0. Each record is damaged at its first word, its
    // middle and its last, one value at each place, the values turning from
    // record to record: every kind meets every value at some place.
    const std::uint32_t values[] = {0x7FC00000u, 0x80000000u, 0u};
    constexpr std::size_t kPlaces = 3;
    struct Damage {
        std::string what;
        std::size_t place;
        std::uint32_t value;
    };
    std::vector<Damage> damages;
    for (std::size_t r = 0; r < records.size(); ++r) {
        const Record& record = records[r];
        const std::size_t length = record.end - record.begin;
        for (std::size_t k = 0; k < kPlaces; ++k) {
            const std::size_t place = record.begin + (length >= 4 ? (length - 4) * k / (kPlaces - 1) : 0);
            if (place + 4 > record.end) continue;
            damages.push_back({std::string(gameObjectTypeName(record.type)) + " [" + record.name + "] at byte " +
                                   std::to_string(place - record.begin) + " of " + std::to_string(length),
                               place, values[(r + k) % std::size(values)]});
        }
    }
    // The lamp's pose, with every value, at byte 49 of its record: the word
    // across its second axis's y and z, that y then a tiny or subnormal
    // number.
    const Light* lamp = harbourLamp();
    ASSERT_NE(lamp, nullptr);
    const std::size_t lampData = recordData(plain, lamp);
    ASSERT_NE(lampData, std::string::npos);
    const std::size_t lampSecondAxis = lampData + 4 + 2 + std::strlen(lamp->lightName) + 12 + 16 + 3;
    for (const std::uint32_t value : values)
        damages.push_back({std::string("the lamp's second axis at byte ") + std::to_string(lampSecondAxis - lampData),
                           lampSecondAxis, value});
    std::size_t refused = 0, played = 0;
    for (const Damage& damage : damages) {
        if (at<std::uint32_t>(plain, damage.place) == damage.value) continue;
        SCOPED_TRACE(damage.what + ", word " + std::to_string(damage.value));
        std::string bytes = plain;
        put(bytes, damage.place, damage.value);
        const std::string outcome = restoreRefusedUnchangedOrSaveable(piped.harbour, whole, bytes);
        (outcome == "refused" ? refused : played) += 1;
        if (HasFatalFailure()) return;
    }
    std::printf("%zu damaged restores refused, %zu played\n", refused, played);
    EXPECT_FALSE(game.s.f.logged("would not load back"));
}

// A setter refuses what a load refuses: a model or a particle teleported
// beyond a billion answers false with a line and stays; the game saves and
// loads back. Within the limit the teleport is taken.
TEST(SaveGameRestore, ATeleportBeyondWhatALoadTakesIsRefusedWhereItIsAsked) {
    Model::installPhysicsHooks();
    SimulatedHarbour harbour(floorsHarbourData());
    HarbourGame& game = harbour.game;
    ASSERT_TRUE(game.built);
    registerParticleClass(game.s.f.lua.state, game.s.f.lua.engine);
    harbour.start();
    ASSERT_TRUE(game.s.runPosted("pier = world:object('harbour_pier')\nfar = pier:teleport('pier_low', 2e9)\n"
                                 "smoke = world:particle('quay_smoke')\nsmokeFar = smoke:teleport('pier_low', 2e9)\n"
                                 "saved = game:save('after')\ngame:restore('after')\nrestored = game:state()"));
    EXPECT_EQ(game.s.text("far"), "false");
    EXPECT_EQ(game.s.text("smokeFar"), "false");
    EXPECT_TRUE(game.s.f.logged("Can't teleport object [harbour_pier] to [pier_low] with offset 2000000000.000000: "
                                "its place would have an entry beyond a billion or no number"));
    EXPECT_TRUE(game.s.f.logged("Can't teleport particle [quay_smoke] to [pier_low] with offset"));
    EXPECT_EQ(game.s.text("saved"), "true");
    EXPECT_EQ(game.s.text("restored"), "true");
    expectAt(game.model("harbour_pier"), 30.0f, -1.0f, 0.0f);
    ASSERT_TRUE(game.s.runPosted("near = world:object('harbour_pier'):teleport('pier_low', 5)\n"
                                 "saved = game:save('after')"));
    EXPECT_EQ(game.s.text("near"), "true");
    EXPECT_EQ(game.s.text("saved"), "true");
    expectAt(game.model("harbour_pier"), 35.0f, -1.0f, 0.0f);
}

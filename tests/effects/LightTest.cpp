// Light resources (their stored records, reach and fixed-function records)
// and the scene's light objects: names, derived kinds, visibility, saves,
// influence volumes and the render context's refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/ObjectFactories.h"
#include "app/SceneLoadFixture.h"
#include "effects/EffectsSettings.h"
#include "effects/Light.h"
#include "effects/LightDataManager.h"
#include "effects/LightSetLibrary.h"
#include "foundation/Intersection.h"
#include "game/WaypointDataManager.h"
#include "scene/SceneDataManager.h"
#include "support/PackageFixture.h"
#include "effects/Y3Light.h"
#include "foundation/DataStream.h"
#include "model/Model.h"
#include "model/ModelResourceSupport.h"
#include "model/ObjectContext.h"
#include "render/VideoSetup.h"
#include "scene/ObjectRepository.h"
#include "scene/Scene.h"
#include "scene/SceneContext.h"
#include "textures/MemoryTextureEnvironment.h"

using testing_support::SceneLoadFixture;

namespace {

// The tests below edit these bytes at fixed offsets: the magic begins at 0, the kind at 4, the
// flag word at 20, and a light with an empty name has its length byte at 84. A change to the
// stored layout has to be followed there.
std::string recordBytes(const Y3Light& light) {
    MemoryStream out;
    EXPECT_GT(light.write(out), 0);
    return std::string(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(out.size()));
}

// Answers the number of bytes read, or a negative number on failure. The result and the pointer
// are separate answers: a record that breaks off in its body fails and still leaves a light in
// out.
std::int32_t readRecord(const std::string& bytes, std::unique_ptr<Y3Light>& out) {
    MemoryStream in(const_cast<char*>(bytes.data()), static_cast<std::int32_t>(bytes.size()));
    return Y3Light::read(in, out);
}

// A display mode with or without shaders for the scope.
struct ScopedDisplayMode {
    explicit ScopedDisplayMode(bool shaders) {
        // The details setting decides: high stands for a display with shaders, minimum for the
        // fixed-function one.
        environment.setup.details = shaders ? VideoDetailsHigh : VideoDetailsMinimum;
        setTextureEnvironment(&environment);
    }
    // This clears the environment and does not bring back an earlier one, so two of these must
    // follow each other and not be nested.
    ~ScopedDisplayMode() { setTextureEnvironment(nullptr); }
    // The global holds the address of this member, so the object must stay where it was made for
    // as long as the scope lasts.
    texture_tools::MemoryTextureEnvironment environment;
};

TEST(Y3Light, RecordsKeepEveryFieldButTheRunTimeFlags) {
    ScopedDisplayMode shaders(true);
    Y3Light_DIRECT sun;
    sun.colour[0] = 0.25f;
    // Bits that belong to a running light are mixed with stored ones, so the comparison after the
    // read shows which of them a record hands on.
    sun.flags = 0x1 | 0x2 | 0x200 | kY3LightAttenuated | kY3LightStartsHidden | kY3LightShadowCaster;
    std::strcpy(sun.name, "fill_shadow");
    std::strcpy(sun.bone, "mast");
    sun.pose.m[9] = 4.0f;
    std::strcpy(sun.lightSets[3], "night");
    sun.material = 1;
    sun.mode = 1;
    sun.radius = 2.0f;
    sun.distance = 8.0f;
    // A light has two poses: its pose field, moved along x by 4 above, and the one given to
    // setPose, moved up by 3. Different axes and amounts show that neither is read in the other's
    // place.
    Matrix34 placed = matrix34Identity();
    placed.m[10] = 3.0f;
    sun.setPose(placed);
    sun.textures[1].init("clouds", 1);
    const std::string bytes = recordBytes(sun);
    // Cleared after the bytes are taken, so that the record was written from a light with both
    // bits set.
    sun.flags &= ~(kY3LightPushed | kY3LightAllocated);

    std::unique_ptr<Y3Light> read;
    // The count equals the whole record, so nothing is left over and nothing was read twice.
    ASSERT_EQ(readRecord(bytes, read), static_cast<std::int32_t>(bytes.size()));
    // The kind in the record picks the class that is made, which the cast confirms.
    auto* back = dynamic_cast<Y3Light_DIRECT*>(read.get());
    ASSERT_NE(back, nullptr);
    // fill_shadow: a fill light, and no caster (the stored caster bit goes).
    EXPECT_EQ(back->flags, kY3LightAttenuated | kY3LightStartsHidden | kY3LightFill);
    EXPECT_EQ(back->colour[0], 0.25f);
    EXPECT_STREQ(back->bone, "mast");
    EXPECT_EQ(back->pose.m[9], 4.0f);
    EXPECT_EQ(back->lightPose().m[10], 3.0f);
    EXPECT_STREQ(back->lightSets[3], "night");
    EXPECT_EQ(back->material, 1u);
    EXPECT_EQ(back->mode, 1u);
    EXPECT_EQ(back->getRadius(), 2.0f);
    EXPECT_EQ(back->getDistance(), 8.0f);
    EXPECT_STREQ(back->textures[1].baseName(), "clouds");
    // The derived data: projection 1 / (2 r) and 1 / d, the box ahead of
    // the light over its distance.
    EXPECT_FLOAT_EQ(back->projection().m[0], 0.25f);
    EXPECT_FLOAT_EQ(back->projection().m[8], 0.125f);
    // With the radius 2, an x from -2 to 2 across the light lands on 0 to 1: -2 * 0.25 + 0.5 is 0
    // and 2 * 0.25 + 0.5 is 1.
    EXPECT_FLOAT_EQ(back->projection().m[9], 0.5f);
    EXPECT_FLOAT_EQ(back->inverseReach(), 0.125f);
    // The centre lies 8 / 2 = 4 ahead with a half length of 4, so the box spans 0 to 8, the whole
    // distance.
    EXPECT_FLOAT_EQ(back->box.box.matrix.m[11], 4.0f);
    EXPECT_FLOAT_EQ(back->box.box.extents[2], 4.0f);
    // Written again, only the flag word differs.
    const std::string again = recordBytes(*back);
    // The flag word takes bytes 20 to 23. It changes because the run-time bits and the caster bit
    // are gone and the fill bit has come; the bytes on both sides must match exactly.
    EXPECT_EQ(again.substr(0, 20), bytes.substr(0, 20));
    EXPECT_EQ(again.substr(24), bytes.substr(24));
}

TEST(Y3Light, DamagedRecordsMakeNoLight) {
    Y3Light_POINT lamp;
    std::strcpy(lamp.name, "lamp");
    const std::string good = recordBytes(lamp);
    std::string wrongMagic = good;
    wrongMagic[0] = 0x78;
    std::string kindTwo = good;
    // Kinds 0 and 1 are the point and the direct light; no light is made for 2.
    kindTwo[4] = 2;
    const struct {
        const char* what;
        std::string bytes;
        bool made;
    } cases[] = {
        {"wrong magic", wrongMagic, false},
        {"kind 2", kindTwo, false},
        {"short body", good.substr(0, good.size() - 3), true},
        {"short head", good.substr(0, 6), false},
    };
    // A light is made once the head has been read, so the record cut by 3 bytes at its end leaves
    // one behind, while 6 bytes end within the head and leave none. A caller has to test the
    // result, not the pointer.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<Y3Light> read;
        EXPECT_LT(readRecord(c.bytes, read), 0);
        EXPECT_EQ(read != nullptr, c.made);
    }
}

TEST(Y3Light, LongNamesAreCutAndTheRecordReadOn) {
    Y3Light_POINT lamp;
    // The bone comes after the name in the record. Reading "hook" back proves that all 200
    // characters of the long name were consumed, not just the 127 that were kept.
    std::strcpy(lamp.bone, "hook");
    std::string bytes = recordBytes(lamp);
    // The empty name (one length byte at 84) becomes 200 characters.
    ASSERT_EQ(bytes[84], '\0');
    // One length byte becomes 201 bytes: the length 200, then as many letters. Of these 127 fit a
    // field of 128 with its closing zero.
    bytes.replace(84, 1, std::string(1, static_cast<char>(200)) + std::string(200, 'n'));
    std::unique_ptr<Y3Light> read;
    ASSERT_EQ(readRecord(bytes, read), static_cast<std::int32_t>(bytes.size()));
    EXPECT_EQ(std::string(read->name), std::string(127, 'n'));
    EXPECT_STREQ(read->bone, "hook");
}

TEST(Y3Light, WithoutShadersAPointLightReachesFurtherAndFillsTheFixedRecord) {
    Y3Light_POINT lamp;
    lamp.colour[0] = 0.5f;
    lamp.flags = kY3LightAttenuated;
    lamp.setRadius(2.0f);
    {
        ScopedDisplayMode fixed(false);
        // getRadius goes by the display mode at the time of the call: the radius set as 2 is
        // answered as 6 here and as 2 again under shaders below.
        EXPECT_FLOAT_EQ(lamp.getRadius(), 6.0f);
        // Set again within this mode, so that the inverse reach and the volume checked next are
        // worked out under it, from 6 and not from 2.
        lamp.setRadius(2.0f);
        EXPECT_FLOAT_EQ(lamp.inverseReach(), 1.0f / 6.0f);
        EXPECT_FLOAT_EQ(lamp.volume().radius(), 6.0f);
    }
    ScopedDisplayMode shaders(true);
    EXPECT_FLOAT_EQ(lamp.getRadius(), 2.0f);
    // Red is halved by the light's colour and green by the material, so both come out at 0.25
    // after the default half strength, each by its own factor.
    const float material[3] = {1.0f, 0.5f, 1.0f};
    D3DLIGHT9 record{};
    lamp.fillFixedFunction(record, material);
    EXPECT_EQ(record.Type, D3DLIGHT_POINT);
    // By default at half its colour (the stages double it), ending at its
    // radius: the volume above touches further, the light does not.
    EXPECT_FLOAT_EQ(record.Diffuse.r, 0.5f * 0.5f);
    EXPECT_FLOAT_EQ(record.Diffuse.g, 0.5f * 0.5f);
    EXPECT_EQ(record.Diffuse.a, 0.0f);
    EXPECT_FLOAT_EQ(record.Range, 2.0f);
    EXPECT_FLOAT_EQ(record.Attenuation0, 1.0f);
    // At the radius this leaves 1 / (1 + 0.02 * 4), about 0.93 of the light if there is no linear
    // term; the range, not the fading, ends it.
    EXPECT_FLOAT_EQ(record.Attenuation2, 0.02f);
    // Not attenuated: its full strength at its centre, fading toward the
    // same reach (no further, or a lamp lights the whole world).
    lamp.flags = 0;
    lamp.fillFixedFunction(record, material);
    EXPECT_EQ(record.Attenuation0, 1.0f);
    // 2.5 / 4 is 0.625, which leaves 1 / (1 + 0.625 * 4), about 0.29, at the radius if there is no
    // linear term. The record is reused from the call above, so this also shows that the earlier
    // 0.02 is overwritten.
    EXPECT_FLOAT_EQ(record.Attenuation2, 2.5f / (2.0f * 2.0f));
    EXPECT_FLOAT_EQ(record.Range, 2.0f);
}

// ---- scene lights ---------------------------------------------------------

// The current scene "intro" and light resources of the light database made
// as a scene's load makes them.
struct LightWorld {
    LightWorld() {
        f.game->flags |= kSaveGameLoadAllowed;
        f.game->loadScene("intro");
    }
    // Counts on the constructor's load having made the scene.
    Scene& scene() { return *f.game->currentScene(); }
    // A scene light on a loaded resource of the kind and name.
    Light* add(const char* lightName, const char* resourceName, std::uint32_t kind = 0, float radius = 1.0f) {
        std::unique_ptr<Y3Light> source = Y3Light::create(kind);
        copyName128(source->name, resourceName);
        source->radius = radius;
        // No test puts a set of this name in the library, so a light set found on such a light
        // must have come from somewhere else, such as the model it is linked to.
        for (char(&set)[128] : source->lightSets) copyName128(set, "lamp_own_set");
        source->setPose(matrix34Identity());
        // Through its stored record, as a scene's data holds it.
        MemoryStream stored;
        source->write(stored);
        // Writing left the position at the end of the stream; without going back the read would
        // find nothing.
        stored.setPosition(0);
        Y3Light::read(stored, source);
        // The database outlives the test: each light has a record of its own.
        const Y3LightData* record = loadLightResource(lightName, *source, false);
        // The scene gets the name of the database's record, not the resource name given by the
        // caller.
        return scene().addLight(lightName, record->name, false);
    }
    SceneLoadFixture f;
};

// The light database of a large scene: every record is found by its name
// (cut to 127 characters) through drops in scattered order, a record a
// light is made of stays, and a dropped name is made anew.
TEST(Light, TheDatabaseFindsEachRecordThroughDropsInAnyOrder) {
    LightDataManager database;
    constexpr int kRecords = 3000;
    std::vector<Y3LightData*> made;
    for (int i = 0; i < kRecords; ++i)
        made.push_back(database.getOrCreate(("harbour.lamp" + std::to_string(i)).c_str()));
    ASSERT_EQ(database.count(), std::size_t{kRecords});
    const std::string longName = "harbour." + std::string(200, 'x');
    Y3LightData* cut = database.getOrCreate(longName.c_str());
    // getOrCreate and drop cut a name to 127 characters before they look, while find compares the
    // whole name. The 208 characters therefore reach the record through the first two and miss it
    // through find.
    EXPECT_EQ(database.getOrCreate(longName.substr(0, 127).c_str()), cut);
    EXPECT_EQ(database.find(longName.c_str()), nullptr);
    EXPECT_TRUE(database.drop(longName.c_str()));
    // Stands in for a light made of this record: a record with a holder refuses to be dropped.
    made[7]->holders = 1;
    std::vector<bool> dropped(kRecords, false);
    // Drops in three rounds of scattered positions, every record checked
    // after each.
    for (int round = 0; round < 3; ++round) {
        // The rounds start at 0, 1 and 2 and step by 3, 4 and 5: 0, 3, 6, then 1, 5, 9, then 2, 7,
        // 12. A position already dropped is skipped, as a second drop would answer false and
        // overwrite its mark; 7 is skipped because it is held.
        for (int i = round; i < kRecords; i += 3 + round)
            if (!dropped[i] && i != 7) dropped[i] = database.drop(("harbour.lamp" + std::to_string(i)).c_str());
        // The address is compared, not just the presence, so a kept record must also stay where it
        // is in memory while others go. Lights hold such pointers.
        for (int i = 0; i < kRecords; ++i)
            ASSERT_EQ(database.find(("harbour.lamp" + std::to_string(i)).c_str()), dropped[i] ? nullptr : made[i])
                << round << " " << i;
    }
    // Two different refusals: lamp7 has a holder, while lamp0 went in the first round and is no
    // longer there.
    EXPECT_FALSE(database.drop("harbour.lamp7"));
    EXPECT_FALSE(database.drop("harbour.lamp0"));
    const std::size_t left = database.count();
    // The name gives a blank record that has to be loaded again; nothing of the dropped one
    // returns.
    Y3LightData* again = database.getOrCreate("harbour.lamp0");
    EXPECT_FALSE(again->loaded());
    EXPECT_EQ(database.find("harbour.lamp0"), again);
    EXPECT_EQ(database.count(), left + 1);
    made[7]->holders = 0;
}

TEST(Light, RenamesKeepNamesUniqueAndCut) {
    LightWorld w;
    Light* lamp = w.add("lamp_r", "lamp");
    ASSERT_TRUE(lamp && w.add("torch_r", "torch"));
    const std::string longName(200, 'x');
    const struct {
        std::string wanted;
        bool result;
        std::string name;
    } cases[] = {
        {"lamp_r", true, "lamp_r"},
        {"torch_r", false, "lamp_r"},
        {longName, true, std::string(127, 'x')},
    };
    // The cases build on each other, as they rename one lamp. Its own name is no clash, a name
    // taken by the other light is refused and leaves the old one, and the long one is cut.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wanted.substr(0, 10));
        EXPECT_EQ(lamp->checkUniqueName(c.wanted.c_str()), c.result);
        EXPECT_EQ(std::string(lamp->getName()), c.name);
    }
    EXPECT_TRUE(w.f.logged("Light with name [torch_r] already exist in this scene"));
    // The scene finds the lamp under its new name, so the lookup follows a rename.
    EXPECT_EQ(w.scene().lookupLight(std::string(127, 'x').c_str()), lamp);
}

TEST(Light, KindsAreDerivedFromTheResourceOnTheFirstUpdate) {
    LightWorld w;
    const struct {
        const char* resource;
        std::uint32_t kind;
        std::uint32_t set;
        std::uint32_t unset;
    } cases[] = {
        {"shadow_key", 0, kLightShadowCaster | kLightPointKind, kLightFillKind | kLightDirectKind},
        {"Shadow_key", 0, kLightPointKind, kLightShadowCaster},
        {"fill_", 1, kLightFillKind | kLightDirectKind, kLightShadowCaster | kLightPointKind},
    };
    int n = 0;
    // The start of the resource's name decides, and its case counts: "shadow_" makes a caster and
    // "Shadow_" does not. The kind number chooses between point and direct on its own.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.resource);
        // The counter gives each light a name of its own, as names are unique within a scene.
        Light* light = w.add(("kind" + std::to_string(n++)).c_str(), c.resource, c.kind);
        ASSERT_NE(light, nullptr);
        // Adding a light to the scene already pushes and enables it; the kinds come with the
        // update below.
        EXPECT_TRUE(light->onStack());
        EXPECT_EQ(light->flags & kLightEnabled, kLightEnabled);
        light->updatePhase0(CurrentTime{}, 0);
        EXPECT_EQ(light->flags & c.set, c.set);
        EXPECT_EQ(light->flags & c.unset, 0u);
        // Both bits are masked in one comparison: the derived bit must be set and the volume's
        // dirty bit cleared by the same update.
        EXPECT_EQ(light->flags & (kLightDerived | kLightVolumeDirty), kLightDerived);
    }
}

TEST(Light, HidingKeepsTheLightPushedAndShowingFlagsItsVolume) {
    LightWorld w;
    Light* lamp = w.add("lamp_v", "lamp");
    ASSERT_NE(lamp, nullptr);
    // The update clears the dirty bit first, so finding it set after the light is shown again can
    // only be the work of setVisible.
    lamp->updatePhase0(CurrentTime{}, 0);
    ASSERT_EQ(lamp->flags & kLightVolumeDirty, 0u);
    lamp->setVisible(false);
    EXPECT_TRUE(lamp->onStack());
    EXPECT_EQ(lamp->flags & (kLightVisible | kLightVolumeDirty), 0u);
    lamp->setVisible(true);
    EXPECT_EQ(lamp->flags & (kLightVisible | kLightVolumeDirty), kLightVisible | kLightVolumeDirty);
}

TEST(Light, AScaledPoseWidensTheSphere) {
    LightWorld w;
    // Stated because the reach depends on the mode: without shaders a point light reaches three
    // times as far and the 8 below would not hold.
    ScopedDisplayMode shaders(true);
    Light* lamp = w.add("lamp_s", "lamp", 0, 4.0f);
    ASSERT_NE(lamp, nullptr);
    Matrix34 pose = matrix34Identity();
    // The diagonal holds the scales 1, 2 and 0.5. The largest counts, so the radius 4 becomes 4 *
    // 2 = 8 and its inverse 0.125.
    pose.m[4] = 2.0f;
    pose.m[8] = 0.5f;
    pose.m[9] = 7.0f;
    lamp->setup(pose);
    // setup takes the scale out of the pose and keeps it for the sphere, so the pose itself is
    // left with unit axes.
    EXPECT_EQ(lamp->pose.m[4], 1.0f);
    lamp->updatePhase0(CurrentTime{}, 0);
    ASSERT_NE(lamp->bounds(), nullptr);
    EXPECT_FLOAT_EQ(lamp->bounds()->radius(), 8.0f);
    EXPECT_FLOAT_EQ(lamp->bounds()->matrix().m[9], 7.0f);
    EXPECT_FLOAT_EQ(lamp->inverseRadius, 0.125f);
}

TEST(Light, ALightLinkedToAModelTakesTheModelsLightSet) {
    // A model whose light set is "default" at every time of day.
    model_test::ScopedModelResources models{{},
                                            {model_test::boxModel("prop") + "lightset morning default\n"
                                                                            "lightset day default\n"
                                                                            "lightset evening default\n"
                                                                            "lightset nighttime default\n"}};
    // Declared after the models, so it is destroyed before them and the scene's boat goes while
    // its resource still exists.
    LightWorld w;
    ASSERT_TRUE(w.f.lightSets.initialize());
    Light* lamp = w.add("lamp_m", "lamp");
    ASSERT_NE(lamp, nullptr);
    auto* boat = dynamic_cast<Model*>(w.scene().createModel("prop", "boat", matrix34Identity(), 0));
    ASSERT_NE(boat, nullptr);
    ASSERT_TRUE(boat->updateLightSet());
    ASSERT_NE(boat->lightSetName[0], '\0');
    for (const std::int32_t mode : {0, 3}) {
        SCOPED_TRACE(mode);
        w.scene().setSkyLightMode(mode);
        // Each round starts without a link, or the second would still have the boat's set from the
        // first.
        lamp->link.clear();
        lamp->invalidateLighting();
        lamp->updatePhase0(CurrentTime{}, 0);
        // Its own sets are not in the library.
        EXPECT_EQ(lamp->lightSet, nullptr);
        lamp->link.set(nullptr, boat, matrix34Identity());
        // After a change of link the lighting is marked out of date, so that the next update
        // chooses the set anew.
        lamp->invalidateLighting();
        lamp->updatePhase0(CurrentTime{}, 0);
        ASSERT_NE(lamp->lightSet, nullptr);
        EXPECT_STREQ(lamp->lightSet->name, boat->lightSetName);
    }
    lamp->link.clear();
}

TEST(Light, ASavedPushedLightComesBackNotPushed) {
    LightWorld w;
    Light* lamp = w.add("lamp_p", "lamp", 0, 3.0f);
    ASSERT_NE(lamp, nullptr);
    lamp->updatePhase0(CurrentTime{}, 0);
    // A value of its own, so the comparison after the read cannot be met by a light that kept its
    // starting factor.
    lamp->diffuseFactor = 0.5f;
    ASSERT_TRUE(lamp->onStack());
    MemoryStream saved;
    ASSERT_GT(lamp->write(saved), 0);

    saved.setPosition(0);
    LightRecord check;
    // The record type alone reads exactly as many bytes as the light wrote, so a save can be
    // checked without making a light.
    ASSERT_EQ(check.read(saved), saved.size());
    saved.setPosition(0);
    std::unique_ptr<Light> restored(Light::create(lamp->data, w.scene().id, "ignored", true));
    ASSERT_NE(restored, nullptr);
    // The name given to create is not taken on here; the light stays nameless until its record is
    // read.
    EXPECT_STREQ(restored->getName(), "");
    ASSERT_EQ(restored->read(saved), saved.size());
    EXPECT_STREQ(restored->getName(), "lamp_p");
    EXPECT_FALSE(restored->onStack());
    // The two bits that go with being pushed are left out on both sides, as the saved lamp was
    // pushed and the restored one is not. Every other flag must agree.
    EXPECT_EQ(restored->flags & ~(kLightOnStack | kLightEnabled), lamp->flags & ~(kLightOnStack | kLightEnabled));
    EXPECT_EQ(restored->diffuseFactor, 0.5f);
    ASSERT_NE(restored->bounds(), nullptr);
    EXPECT_FLOAT_EQ(restored->bounds()->radius(), lamp->bounds()->radius());

    // A record cut short is refused, with its message.
    MemoryStream cut(const_cast<char*>(reinterpret_cast<const char*>(saved.data())), 30);
    // The message can name the light because the whole record was read into it just before.
    EXPECT_LT(restored->read(cut), 0);
    EXPECT_TRUE(w.f.logged("Can't load light [lamp_p.lamp]: its saved record is damaged"));
}

TEST(Light, ASaveWhoseLightsWroteNoRecordIsRefused) {
    LightWorld w;
    Light* lamp = w.add("lamp_o", "lamp");
    ASSERT_NE(lamp, nullptr);
    ObjectRepository::SavedRecord record;
    record.type = ObjectLight;
    record.name = lamp->recordName();
    // Written before lights had a record: the object table's link follows
    // the record head at once.
    MemoryStream old;
    // The link alone is written, so the stream holds valid data that is not a light's record.
    ASSERT_GT(lamp->link.write(old), 0);
    old.setPosition(0);
    EXPECT_LT(checkObjectForLoading(record, old), 0);
    EXPECT_TRUE(w.f.logged("Can't load light [lamp_o.lamp]: its saved record is damaged or written without light "
                           "records"));
    // The light's own record passes.
    MemoryStream saved;
    const std::int32_t size = lamp->write(saved);
    saved.setPosition(0);
    // A record that passes is answered with its full length, the number of bytes the light wrote.
    EXPECT_EQ(checkObjectForLoading(record, saved), size);
}


}  // namespace

namespace {

// The demo's harbour as the build wrote it: its sun and its pier lamp take
// the scene's light set and reach the quay (x -12..8, z -4..8) and the pier
// (on to x 16 over z 0..8), where the scene's models stand.
TEST(Light, TheDemoHarboursSunAndLampReachTheQuayAndThePier) {
    testing_support::ScopedPackageDatabase packages(DEMO_FOLDER);
    ASSERT_TRUE(packages.build());
    ScopedDisplayMode shaders(true);
    ObjectRepository objects;
    testing_support::ScopedCoreMember<ObjectRepository> useObjects(gameCore.objects, &objects);
    LightSetLibrary sets;
    testing_support::ScopedCoreMember<LightSetLibrary> useSets(gameCore.lightSets, &sets);
    ASSERT_TRUE(sets.initialize());
    WaypointDataManager waypoints;
    testing_support::ScopedCoreMember<WaypointDataManager> useWaypoints(gameCore.waypoints, &waypoints);
    SceneDataManager* const savedScenes = sceneDataManager();
    SceneDataManager scenes;
    setSceneDataManager(&scenes);
    std::unique_ptr<Scene> scene(SceneContext::createScene(scenes.get("harbour", false)));
    // Declared after everything it depends on, so it runs first at the end, also when an ASSERT
    // leaves early: the scene is released while the managers are still in place, and the former
    // scene manager returns before the local one goes.
    struct Release {
        std::unique_ptr<Scene>& scene;
        SceneDataManager* saved;
        ~Release() {
            if (scene) scene->release();
            scene.reset();
            setSceneDataManager(saved);
        }
    } release{scene, savedScenes};
    ASSERT_NE(scene, nullptr);
    // Its lights are made first; what follows them (its trigger waypoint
    // asks for the game's trigger services) is not needed here.
    scene->initialize(matrix34Identity());
    // The result of initialize is not looked at, so this line in the log is the proof that the
    // lights were made.
    ASSERT_TRUE(packages.log().contains("Scene lights created"));
    auto reaches = [](const Light& light, float x, float y, float z) {
        IntersectionSphere spot;
        Matrix34 at = matrix34Identity();
        at.m[9] = x, at.m[10] = y, at.m[11] = z;
        // A small sphere stands for the spot, so a light whose volume just touches it counts as
        // reaching it. A light without bounds reaches nothing.
        spot.setFromSize(at, 0.5f);
        return light.bounds() && light.bounds()->intersects(spot);
    };
    const struct {
        // The spots lie just inside the edges: x -11 and z -3.5 near one corner of the quay, x
        // 15.5 and z 7.5 near the far corner of the pier, with others between them.
        const char* name;
        float x, y, z;
    } places[] = {{"shadow_sun", -11.0f, 0.5f, -3.5f}, {"shadow_sun", 0.0f, 0.5f, 2.0f}, {"shadow_sun", 15.5f, 0.5f, 7.5f},
                  {"pier_lamp", 15.5f, 0.5f, 7.5f}, {"pier_lamp", 12.0f, 0.5f, 0.5f}, {"pier_lamp", 6.0f, 0.5f, 4.0f}};
    for (const auto& place : places) {
        SCOPED_TRACE(testing::Message() << place.name << " at " << place.x << ", " << place.z);
        // Lights of a loaded scene are found under the scene's name, a dot and their own name.
        auto* light = dynamic_cast<Light*>(scene->lookupLight((std::string("harbour.") + place.name).c_str()));
        ASSERT_NE(light, nullptr);
        if (!light->onStack()) {
            ASSERT_TRUE(light->push());
        }
        // The light set and the bounds checked next are brought up to date by this update, so it
        // has to come first.
        light->updatePhase0(CurrentTime{}, 0);
        ASSERT_NE(light->lightSet, nullptr);
        EXPECT_STREQ(light->lightSet->name, "harbour_default");
        EXPECT_TRUE(reaches(*light, place.x, place.y, place.z));
        // Taken off again, so that the next place, which may use the same light, starts by pushing
        // it.
        light->pop(0);
    }
}

}  // namespace

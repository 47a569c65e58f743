// Physics model descriptions loaded from writer-built packages, the shape
// scaling and XML export of actors and joints, and physics surfaces.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "control/PhysicsCore.h"
#include "control/SurfaceDataManager.h"
#include "control/Y3PhysicsModelData.h"
#include "control/Y3PhysicsRigit.h"
#include "foundation/DataStream.h"
#include "foundation/PackedStream.h"
#include "foundation/XmlWriter.h"
#include "model/ModelDataManager.h"
#include "physics/PhysicsWriter.h"
#include "platform/physics/PhysicsBackend.h"
#include "resources/ResourceTestSupport.h"
#include "support/PackageFixture.h"
#include "support/TestSupport.h"

using namespace resource_tests;

namespace {

// A parse failure is recorded here without stopping the test, and a description with no models
// gives back an empty model, so front() is not called on an empty vector. Just the first model of
// the text is used.
physics_tools::PhysicsModelFile modelOf(const std::string& text) {
    physics_tools::PhysicsDescription description;
    std::string error;
    EXPECT_TRUE(physics_tools::parsePhysicsDescription(text, description, error)) << error;
    return description.models.empty() ? physics_tools::PhysicsModelFile{} : description.models.front();
}

// Matches a part of any one message, so the cases below can name the telling words without the
// whole text that surrounds them.
bool contains(const std::vector<std::string>& texts, const std::string& part) {
    for (const std::string& text : texts)
        if (text.find(part) != std::string::npos) return true;
    return false;
}

// The writer takes no other magic: the actor's is changed after its source is read.
physics_tools::PhysicsModelFile withActorMagic(physics_tools::PhysicsModelFile model, std::uint32_t magic) {
    // With no actors the loop below would change nothing, and a case meant to be refused would
    // carry an ordinary header.
    EXPECT_FALSE(model.actors.empty());
    for (physics_tools::ActorEntry& actor : model.actors) actor.magic = magic;
    return model;
}

// Overwrites four bytes in place, lowest byte first, so 0x7FFFFFFF is stored as FF FF FF 7F. The
// string keeps its length; the caller must make sure that at + 3 still lies inside it.
void setU32(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

// Each case stores its header bytes as the ".fh4" entry of a package, loads it through a fresh
// PhysicsCore, and compares the result, the log and the state of the record.
TEST(PhysicsModelData, HeadersLoadOrAreRefused) {
    const std::string name200(200, 'n');
    // The actor and joint counts are compared only for a header that loads. A message, when given,
    // is looked for in either outcome: the long name loads and still has something to say.
    struct Case {
        const char* what;
        std::string header;
        bool loads;
        std::size_t actors;
        std::size_t joints;
        const char* message;
    } cases[] = {
        {"empty", physics_tools::headerBytes(modelOf("model m")), true, 0, 0, nullptr},
        {"wrong magic", physics_tools::headerBytes(withActorMagic(modelOf("model m\nactor box a"), 0x1234)), false, 0, 0,
         "Fail read physic model [m] header"},
        {"kind 6", physics_tools::headerBytes(modelOf("model m\nactor 6 a")), false, 0, 0,
         " Invalid physics rigit type 6."},
        {"revolute joint", physics_tools::headerBytes(modelOf("model m\nactor box a\njoint revolute j")), false, 0, 0,
         "Fail read physic model [m] header"},
        {"fixed joints",
         physics_tools::headerBytes(modelOf("model m\nactor box a\nactor sphere b\njoint fixed j actors 0 1\n"
                                            "joint pointline k")),
         true, 2, 2, nullptr},
        {"long name", physics_tools::headerBytes(modelOf("model m\nactor capsule " + name200 + " bone b")), true, 1, 0,
         "cut to 127"},
        {"huge actor count", [] {
             // The header starts with the actor count. Nearly four billion actors cannot fit in so
             // few bytes, and the loader is expected to notice this from the file's size.
             std::string bytes = physics_tools::headerBytes(modelOf("model m\nactor box a"));
             setU32(bytes, 0, 0xFFFFFFF0u);
             return bytes;
         }(), false, 0, 0, "exceed the file"},
        {"huge material count", [] {
             std::string bytes = physics_tools::headerBytes(modelOf("model m\nactor box a material x"));
             // The terms add up to offset 19. That place belongs to this exact model text: another
             // actor name or more fields can move the material count, and the patch would then
             // damage something else.
             setU32(bytes, 4 + 4 + 4 + 4 + 2 + 1, 0x7FFFFFFFu);
             return bytes;
         }(), false, 0, 0, "exceed the file"},
        {"truncated", [] {
             // One missing byte at the very end is enough: the header is refused as a whole, and
             // the actor that came before the cut is not kept.
             std::string bytes = physics_tools::headerBytes(modelOf("model m\nactor box a\njoint fixed j"));
             bytes.pop_back();
             return bytes;
         }(), false, 0, 0, "Fail read physic model [m] header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Packages and physics are built anew for each case, since every case uses the same model
        // name and must not meet the record of the case before it.
        ScopedPackages packages({storedFile(".fh4", "m", c.header)});
        ASSERT_TRUE(packages.built());
        // Taken after the packages are built, so that what their building logs is not counted as
        // the loader's messages.
        const std::size_t mark = packages.log().recordCount();
        PhysicsCore physics;
        PhysicsModelRecord* record = physics.modelData().getOrCreate("m", true);
        {
            // The inner block limits the measurement to loadHeader. A count taken from the file
            // must be checked before memory is reserved for it: making room for 0xFFFFFFF0 actors
            // first would go far beyond the limit of 1 MiB. Where allocations are not recorded,
            // the limit is not tested.
            testing_support::LargestAllocation largest;
            EXPECT_EQ(physics.modelData().loadHeader(record, nullptr), c.loads);
            if (testing_support::LargestAllocation::recording()) {
                EXPECT_LT(largest.bytes(), 1u << 20);
            }
        }
        const auto messages = logSince(packages.log(), mark);
        if (c.message) {
            EXPECT_TRUE(contains(messages, c.message)) << c.message;
        }
        // A refused header leaves the record without data and marked unavailable. The checks
        // further down read through data(), so they must not be reached.
        if (!c.loads) {
            EXPECT_EQ(record->data(), nullptr);
            EXPECT_TRUE(record->has(kResourceUnavailable));
            continue;
        }
        ASSERT_NE(record->data(), nullptr);
        EXPECT_EQ(record->data()->actors.size(), c.actors);
        EXPECT_EQ(record->data()->joints.size(), c.joints);
        // Of the headers that load, just the long name has a single actor. Its 200 letters are cut
        // to 127, and the bone still reads as "b", so the cut does not disturb the actor's other
        // text.
        if (c.actors == 1) {
            EXPECT_EQ(std::string(record->data()->actors[0]->name), name200.substr(0, 127));
            EXPECT_STREQ(record->data()->actors[0]->bone, "b");
        }
        physics.modelData().releaseAll();
    }
}

// The header creates the actors and the ".fy3" file then fills their arrays. The three kinds of
// actor are chosen so that a slip in reading one would show in the counts of the next.
TEST(PhysicsModelData, DataFilesAreReadActorByActor) {
    const physics_tools::PhysicsModelFile model = modelOf(
        "model m\n"
        "actor mesh ground\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 0 1\ntriangle 0 1 2 material 3 flags 1\n"
        "actor cloth sail flags cloth\nvertex 0 1 0\nclothdata 2 3\n"
        "actor box crate\n");
    std::string damaged = physics_tools::dataBytes(model);
    // The data begins with a count, replaced here by 0x10000000, or 268,435,456 elements. Even at
    // one byte each they would need 256 MiB, far more than the file holds.
    setU32(damaged, 0, 0x10000000u);
    struct Case {
        const char* what;
        std::string data;
        bool withData;
        bool loads;
    } cases[] = {
        {"whole", physics_tools::dataBytes(model), true, true},
        {"count past the end", damaged, true, false},
        {"truncated", physics_tools::dataBytes(model).substr(0, 40), true, false},
        {"no data file key", "", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<testing_support::FixtureFile> files = {storedFile(".fh4", "m", physics_tools::headerBytes(model))};
        // The header goes into the package in every case, the data file only where the case asks
        // for it.
        if (c.withData) files.push_back(storedFile(".fy3", "m", c.data));
        ScopedPackages packages(files);
        ASSERT_TRUE(packages.built());
        PhysicsCore physics;
        PhysicsModelRecord* record = physics.modelData().getOrCreate("m", true);
        // This has to happen before allocate, which looks for the data. A model with neither a
        // data file nor a key for one is expected to load with empty arrays, not to fail.
        if (!c.withData) record->dataMask = "";
        // Must succeed even in the damaged cases, as the damage is confined to the data file. It
        // also has to come before allocate, because it creates the actors whose arrays are filled
        // there.
        ASSERT_TRUE(physics.modelData().loadHeader(record, nullptr));
        {
            // The same limit as for headers, now for the arrays: the false count must be refused
            // before it turns into a reservation.
            testing_support::LargestAllocation largest;
            EXPECT_EQ(physics.modelData().allocate(record), c.loads);
            if (testing_support::LargestAllocation::recording()) {
                EXPECT_LT(largest.bytes(), 1u << 20);
            }
        }
        if (!c.loads) continue;
        const auto& actors = record->data()->actors;
        // One row per actor and one column per bulk array. The mesh has 3 vertices and 1 triangle;
        // the cloth has 1 vertex, no triangle, and the 2 and 3 of its clothdata line; the box has
        // nothing to read.
        const std::uint32_t expected[3][4] = {{3, 1, 0, 0}, {1, 0, 2, 3}, {0, 0, 0, 0}};
        // The loop condition includes withData, so without a data file no count is compared here
        // and the check below takes over.
        for (int actor = 0; actor < 3 && c.withData; ++actor)
            for (int array = 0; array < 4; ++array)
                EXPECT_EQ(actors[actor]->bulkCount(array), expected[actor][array]) << actor << " " << array;
        if (!c.withData) {
            EXPECT_EQ(actors[0]->bulkCount(0), 0u);
        }
        physics.modelData().releaseAll();
    }
}

// A convex or mesh body that spans no area holds nothing up: the game
// reads it as it stands and says so, naming the actor; bodies that hold
// are read without a word.
TEST(PhysicsModelData, ABodyOfNoVolumeOrAreaIsSaidWhenRead) {
    // The last two cases mark the boundary. Three points that are not on one line span an area, so
    // a flat convex is accepted; and a mesh needs just one triangle with area, even beside one
    // that names the same vertex three times.
    const struct {
        const char* what;
        const char* text;
        const char* said;  // the actor named, or null
    } cases[] = {
        {"a convex on a line", "model m\nactor convex rod\nvertex 0 0 0\nvertex 1 1 1\nvertex 2 2 2\n", "rod"},
        {"a convex of one point", "model m\nactor convex dot\nvertex 3 1 2\nvertex 3 1 2\nvertex 3 1 2\nvertex 3 1 2\n",
         "dot"},
        {"a mesh whose only triangle is a point",
         "model m\nactor mesh floor flags static\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 0 1\ntriangle 0 0 0\n", "floor"},
        {"a flat convex", "model m\nactor convex rock\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\n", nullptr},
        {"a mesh with one triangle that holds",
         "model m\nactor mesh floor flags static\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 0 1\ntriangle 0 0 0\n"
         "triangle 0 1 2\nactor box lid\n",
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const physics_tools::PhysicsModelFile model = modelOf(c.text);
        ScopedPackages packages({storedFile(".fh4", "m", physics_tools::headerBytes(model)),
                                 storedFile(".fy3", "m", physics_tools::dataBytes(model))});
        ASSERT_TRUE(packages.built());
        PhysicsCore physics;
        PhysicsModelRecord* record = physics.modelData().getOrCreate("m", true);
        ASSERT_TRUE(physics.modelData().loadHeader(record, nullptr));
        // Taken after the header has loaded, so the messages compared are those of allocate, where
        // the vertices and triangles are read.
        const std::size_t mark = packages.log().recordCount();
        // Expected to succeed in every case: a body that holds nothing up is reported, not
        // refused.
        EXPECT_TRUE(physics.modelData().allocate(record));
        const std::vector<std::string> logged = logSince(packages.log(), mark);
        if (c.said) {
            // The actor's name is part of the text looked for, as in "Physics actor [rod]: a ", so
            // a message about another actor would not do. On failure the number of logged messages
            // is printed.
            EXPECT_TRUE(contains(logged, std::string("Physics actor [") + c.said + "]: a ")) << logged.size();
            EXPECT_TRUE(contains(logged, "of no volume or area holds nothing up"));
        } else {
            EXPECT_FALSE(contains(logged, "of no volume or area"));
        }
        physics.modelData().releaseAll();
    }
}

// Follows the demo's own files through the whole path: package, header, data, and then the surface
// that the hull's material names.
TEST(PhysicsModelData, TheDemoRowboatLoadsWithItsSurfaces) {
    testing_support::ScopedPackageDatabase packages(DEMO_FOLDER);
    ASSERT_TRUE(packages.build());
    PhysicsCore physics;
    PhysicsModelRecord* record = physics.modelData().getOrCreate("rowboat", true);
    ASSERT_TRUE(physics.modelData().loadHeader(record, nullptr));
    ASSERT_TRUE(physics.modelData().allocate(record));
    ASSERT_EQ(record->data()->actors.size(), 1u);
    const Y3PhysicsRigit& hull = *record->data()->actors[0];
    EXPECT_STREQ(hull.name, "hull");
    // A dynamic hull the boat drives.
    EXPECT_EQ(hull.flags, 0u);
    EXPECT_FLOAT_EQ(hull.mass, 80.0f);
    ASSERT_EQ(hull.materials.size(), 1u);
    // The actor holds no surface itself, just a material name, which is looked up among the
    // surfaces of the same PhysicsCore.
    const PhysicsSurface* wood = physics.surfaces().request(hull.materials[0].data());
    ASSERT_NE(wood, nullptr);
    EXPECT_FLOAT_EQ(wood->staticFriction, 0.6f);
    // An unknown name gives null, not the default surface, so a caller has to be ready for it.
    EXPECT_EQ(physics.surfaces().request("marble"), nullptr);
    physics.modelData().releaseAll();
}

// The demo's walking characters stand on the capsules their controllers
// walk: the figure of every level of detail is drawn about the capsule's
// upright axis, not beside it.
TEST(PhysicsModelData, TheDemosCharactersAreDrawnAboutTheirCapsules) {
    testing_support::ScopedPackageDatabase packages(DEMO_FOLDER);
    ASSERT_TRUE(packages.build());
    PhysicsCore physics;
    ModelDataManager models;
    for (const char* name : {"hero", "walker"}) {
        SCOPED_TRACE(name);
        PhysicsModelRecord* record = physics.modelData().getOrCreate(name, true);
        ASSERT_TRUE(physics.modelData().loadHeader(record, nullptr));
        ASSERT_TRUE(physics.modelData().allocate(record));
        // Stays null if no actor carries the controller flag, which the assertion after the loop
        // catches before the pose is read. If several carry it, the last one is taken.
        const Y3PhysicsRigit* capsule = nullptr;
        for (const auto& actor : record->data()->actors)
            if (actor->flags & kRigitController) capsule = actor.get();
        ASSERT_NE(capsule, nullptr);
        // Elements 9 to 11 of the pose are its position. Element 10, the height, is left out,
        // because the figure may stand at any height along the upright axis.
        const float axis[2] = {capsule->localPose.m[9], capsule->localPose.m[11]};
        Y3ModelData* figure = models.acquire(name);
        ASSERT_NE(figure, nullptr);
        // The cast is not checked at run time. It relies on these demo figures being default
        // models; a figure of another model type would need its own handling.
        const auto& model = static_cast<const Y3ModelDefault&>(*figure->model);
        ASSERT_FALSE(model.elements.empty());
        for (const auto& element : model.elements)
            for (Y3Mesh& level : element->lods) {
                // The middle of the bounds stands for the figure's axis: a level reaching from
                // -0.3 to 0.3 in x has its middle at 0, which must lie within 0.05 of the
                // capsule's. A level without bounds has nothing to compare and is passed over.
                float low[3], high[3];
                if (!level.positionBounds(low, high)) continue;
                EXPECT_NEAR((low[0] + high[0]) / 2.0f, axis[0], 0.05f);
                EXPECT_NEAR((low[2] + high[2]) / 2.0f, axis[1], 0.05f);
            }
    }
    models.releaseAll();
    physics.modelData().releaseAll();
}

// A backend shape that records what it is handed.
struct RecordingShape : platform::physics::Shape {
    // Copies the three values, so the recorded size stays valid after the caller's array is gone.
    void setDimensions(const float* size) override { dimensions.assign(size, size + 3); }
    void setRadius(float value) override { radius = value; }
    void setHeight(float value) override { height = value; }
    std::vector<float> dimensions;
    // No scaling in these tests gives a negative size, so -1 still standing afterwards means that
    // the setter was not called.
    float radius = -1.0f;
    float height = -1.0f;
};

// Each kind passes its own measures to the backend shape: the box its three dimensions, the
// capsule a radius and a height, the sphere nothing.
TEST(PhysicsRigit, ShapesAreScaledByKind) {
    testing_support::ScopedGameCore core;
    std::unique_ptr<Y3PhysicsRigit> box(Y3PhysicsRigit::create(RigitBox));
    auto& boxKind = static_cast<Y3PhysicsRigit_BOX&>(*box);
    boxKind.size[0] = 1;
    boxKind.size[1] = 2;
    boxKind.size[2] = 3;
    RecordingShape boxShape;
    const float twice[3] = {2, 2, 2};
    // Each dimension is multiplied by the factor of its own axis: 1, 2, 3 become 2, 4, 6.
    box->scaleShape(twice, &boxShape);
    EXPECT_EQ(boxShape.dimensions, (std::vector<float>{2, 4, 6}));

    std::unique_ptr<Y3PhysicsRigit> capsule(Y3PhysicsRigit::create(RigitCapsule));
    auto& capsuleKind = static_cast<Y3PhysicsRigit_CAPSULE&>(*capsule);
    capsuleKind.capsuleRadius = 0.5f;
    capsuleKind.capsuleHeight = 2.0f;
    RecordingShape capsuleShape;
    // Unequal factors keep the measures apart. The height of 2.0 stays as it is, matching the
    // middle factor of 1, while the radius goes from 0.5 to 1.0, a factor of 2 and not the 3 of
    // the first axis.
    const float uneven[3] = {3, 1, 2};
    capsule->scaleShape(uneven, &capsuleShape);
    EXPECT_FLOAT_EQ(capsuleShape.radius, 1.0f);
    EXPECT_FLOAT_EQ(capsuleShape.height, 2.0f);

    std::unique_ptr<Y3PhysicsRigit> sphere(Y3PhysicsRigit::create(RigitSphere));
    RecordingShape untouched;
    // Scaling a sphere leaves the backend shape alone, so both fields keep their starting values.
    sphere->scaleShape(twice, &untouched);
    EXPECT_TRUE(untouched.dimensions.empty());
    EXPECT_EQ(untouched.radius, -1.0f);

    const std::size_t mark = core.log().recordCount();
    // Both factories answer an unknown type with null and one message. The list is compared whole,
    // so an extra message or another order fails as well.
    EXPECT_EQ(Y3PhysicsRigit::create(7), nullptr);
    EXPECT_EQ(Y3PhysicsDataJoint::create(9), nullptr);
    EXPECT_EQ(logSince(core.log(), mark),
              (std::vector<std::string>{" Invalid physics rigit type 7.", " Invalid physics joint type 9."}));
}

// The size is passed along because the stream's bytes are not relied on to end in a zero.
std::string xmlText(const XmlTag& root) {
    MemoryStream out;
    root.write(out, 0);
    return std::string(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(out.size()));
}

// Compares the export character by character, so indentation, number formats and the order of the
// tags are all part of what is fixed here.
TEST(PhysicsRigit, ExportWritesTheTextTree) {
    testing_support::ScopedGameCore core;
    std::unique_ptr<Y3PhysicsRigit> box(Y3PhysicsRigit::create(RigitBox));
    copyName128(box->name, "hull");
    copyName128(box->bone, "bip01");
    box->flags = kRigitStatic | kRigitController;
    box->collisionGroup = kCollisionGroupMainCharacter;
    box->mass = 2.5f;
    box->localPose = matrix34Identity();
    // Only the middle dimension is set. The expected text shows 0 for the other two, so the test
    // also relies on create() starting them at zero.
    static_cast<Y3PhysicsRigit_BOX&>(*box).size[1] = 2.0f;
    std::unique_ptr<Y3PhysicsDataJoint> joint(Y3PhysicsDataJoint::create(JointFixed));
    copyName128(joint->name, "weld");
    joint->flags = kJointBreakable;
    // The first end is not assigned and is expected to come out as actor 0, next to actor 1 here.
    joint->ends[1].actor = 1;
    joint->maxForce = 10.0f;
    joint->maxTorque = 2.5f;
    XmlTag root("model");
    // Both calls add to the same root, so their order is the order of the tags. The joint's
    // "breakable" tag with its limits lands beside the joint under the root, not inside it.
    box->exportXml(root);
    joint->exportXml(root);
    const std::string vector0 = "class='Vector' x='0.000000' y='0.000000' z='0.000000'";
    // The limits are padded to five characters with two decimals: 10 becomes "10.00", while 2.5
    // becomes " 2.50" with a leading blank.
    EXPECT_EQ(xmlText(root),
              "\r\n<model>"
              "\r\n  <rigit id='hull' type='box' mass='2.5000' bone='bip01' collision group='Main character'>"
              "\r\n    <rigit2parent>"
              "\r\n      <v-x class='Vector' x='1.000000' y='0.000000' z='0.000000'/>"
              "\r\n      <v-y class='Vector' x='0.000000' y='1.000000' z='0.000000'/>"
              "\r\n      <v-z class='Vector' x='0.000000' y='0.000000' z='1.000000'/>"
              "\r\n      <c " + vector0 + "/>"
              "\r\n    </rigit2parent>"
              "\r\n    <flags>"
              "\r\n      <flag>static</flag>"
              "\r\n      <flag>controller</flag>"
              "\r\n    </flags>"
              "\r\n    <size class='Vector' x='0.000000' y='2.000000' z='0.000000'/>"
              "\r\n  </rigit>"
              "\r\n  <joint id='weld' type='Fixed'>"
              "\r\n    <flags>"
              "\r\n      <flag>breakable</flag>"
              "\r\n    </flags>"
              "\r\n    <actors>"
              "\r\n      <actor index='0'>"
              "\r\n        <anchor " + vector0 + "/>"
              "\r\n        <normal " + vector0 + "/>"
              "\r\n        <axis " + vector0 + "/>"
              "\r\n      </actor>"
              "\r\n      <actor index='1'>"
              "\r\n        <anchor " + vector0 + "/>"
              "\r\n        <normal " + vector0 + "/>"
              "\r\n        <axis " + vector0 + "/>"
              "\r\n      </actor>"
              "\r\n    </actors>"
              "\r\n  </joint>"
              "\r\n  <breakable>"
              "\r\n    <maxForce>10.00</maxForce>"
              "\r\n    <maxTorque> 2.50</maxTorque>"
              "\r\n  </breakable>"
              "\r\n</model>");

    // A mesh has no size tag, so two children remain. The "flags" tag is written even when no flag
    // is set, and is then empty.
    std::unique_ptr<Y3PhysicsRigit> plain(Y3PhysicsRigit::create(RigitMesh));
    XmlTag& rigit = plain->exportXml(root);
    ASSERT_EQ(rigit.children().size(), 2u);
    EXPECT_EQ(rigit.children()[1].name(), "flags");
    EXPECT_TRUE(rigit.children()[1].children().empty());
}

// ---- surfaces --------------------------------------------------------------

std::vector<std::string> surfaceLines() {
    // The position of a line matters, and the cases below replace lines by index: 5 and 6 are the
    // combine modes, 7 the spring switch, 11 the anisotropy switch. The nines belong to parts that
    // are switched off, so a nine turning up in a result shows that a switch was ignored.
    return {"[surface]",          "name = wood",         "dynamicFriction = 0.5", "staticFriction = 0.7",
            "Restitution = 0.25", "restitution = average", "friction = average",    "Spring = false",
            "spring_spring = 9",  "spring_damper = 9",   "spring_value = 9",      "Anysotropic = false",
            "dynamicFrictionV = 9", "staticFrictionV = 9", "dirOfAnysotropyX = 9", "dirOfAnysotropyY = 9",
            "dirOfAnysotropyZ = 9"};
}

// Binary mode keeps the line ends as written on every platform. The stream closes on return, so
// the file is complete before the caller imports it, and a second call replaces the first file.
std::string writeSource(const std::string& folder, const std::vector<std::string>& lines) {
    const std::string path = folder + "/wood.txt";
    std::ofstream out(path, std::ios::binary);
    for (const std::string& line : lines) out << line << "\r\n";
    return path;
}

TEST(PhysicsSurface, SourcesAreReadByLinePosition) {
    struct Case {
        // The line is an index from zero into surfaceLines(). A null text leaves the source
        // unchanged, and a null message means that the import succeeds.
        const char* what;
        std::size_t line;
        const char* text;
        bool imports;
        const char* message;  // %s: the changed line
    } cases[] = {
        {"defaults of switched-off parts", 0, nullptr, true, nullptr},
        {"min", 5, "restitution = min", true, nullptr},
        {"multiply", 6, "friction = multiply", true, nullptr},
        {"maximum", 5, "restitution = maximum", false, "Can`t read restitution combine mode from line [%s]"},
        {"capital True", 7, "Spring = True", false, "Can`t read spring status from line [%s]"},
        {"no value", 3, "staticFriction", false, "Can`t read static friction from line [%s]"},
        {"spring on", 7, "Spring = true", true, nullptr},
        {"anisotropy bad", 11, "Anysotropic = yes", false, "Can`t read [Anysotropic] from line [%s]"},
        {"anisotropy on", 11, "Anysotropic = true", true, nullptr},
    };
    testing_support::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing_support::ScopedGameCore core;
        std::vector<std::string> lines = surfaceLines();
        if (c.text) lines[c.line] = c.text;
        const std::string path = writeSource(dir.path(), lines);
        const std::size_t mark = core.log().recordCount();
        PhysicsSurface surface;
        EXPECT_EQ(surface.import(path.c_str()), c.imports);
        if (c.message) {
            // The message doubles as the format: its %s takes the changed line, so the log must
            // quote that line exactly as it stands in the source.
            char expected[256];
            std::snprintf(expected, sizeof(expected), c.message, c.text);
            EXPECT_EQ(logSince(core.log(), mark), std::vector<std::string>{expected});
            continue;
        }
        EXPECT_STREQ(surface.name, "wood");
        EXPECT_FLOAT_EQ(surface.dynamicFriction, 0.5f);
        EXPECT_FLOAT_EQ(surface.staticFriction, 0.7f);
        EXPECT_FLOAT_EQ(surface.restitution, 0.25f);
        // Refused cases have left the loop body by now, so index 5 can only mean "min" here and
        // index 6 only "multiply".
        EXPECT_EQ(surface.restitutionCombine, c.line == 5 ? CombineMin : CombineAverage);
        EXPECT_EQ(surface.frictionCombine, c.line == 6 ? CombineMultiply : CombineAverage);
        const bool spring = c.line == 7;
        const bool anisotropic = c.line == 11;
        EXPECT_EQ(surface.flags, (spring ? kSurfaceSpring : 0u) | (anisotropic ? kSurfaceAnisotropic : 0u));
        // With a switch off, the nines in the source must not get through. The spring values are
        // then 0 and the direction is 1, 0; with the switch on, a 9 arrives as 9, so the direction
        // is not brought to unit length.
        EXPECT_FLOAT_EQ(surface.springConstant, spring ? 9.0f : 0.0f);
        EXPECT_FLOAT_EQ(surface.springValue, spring ? 9.0f : 0.0f);
        EXPECT_FLOAT_EQ(surface.anisotropy[0], anisotropic ? 9.0f : 1.0f);
        EXPECT_FLOAT_EQ(surface.anisotropy[1], anisotropic ? 9.0f : 0.0f);
        EXPECT_FLOAT_EQ(surface.staticFrictionV, anisotropic ? 9.0f : 0.0f);
    }
}

TEST(PhysicsSurface, ShortSourcesAreRefused) {
    testing_support::TempDir dir;
    // Eleven lines stop just before the anisotropy switch. Twelve include it, but when it is on,
    // the five lines after it are needed too.
    for (std::size_t count : {std::size_t{11}, std::size_t{12}}) {
        SCOPED_TRACE(count);
        testing_support::ScopedGameCore core;
        std::vector<std::string> lines = surfaceLines();
        lines.resize(count);
        // Twelve lines are enough unless the surface is anisotropic.
        if (count == 12) lines[11] = "Anysotropic = true";
        const std::string path = writeSource(dir.path(), lines);
        const std::size_t mark = core.log().recordCount();
        PhysicsSurface surface;
        EXPECT_FALSE(surface.import(path.c_str()));
        EXPECT_EQ(logSince(core.log(), mark), std::vector<std::string>{"Can`t import surface [" + path + "]"});
    }
}

TEST(PhysicsSurface, TheDefaultSurfaceCompilesToItsRecord) {
    testing_support::ScopedGameCore core;
    SurfaceDataManager surfaces;
    // A new manager already holds one surface, the built-in default.
    ASSERT_EQ(surfaces.count(), 1u);
    const PhysicsSurface* builtIn = surfaces.find("default");
    ASSERT_NE(builtIn, nullptr);
    MemoryStream compiled;
    ASSERT_TRUE(compileSurface(*builtIn, compiled));
    // Writing left the position behind the record, so it goes back to the start before the packed
    // content is read.
    compiled.setPosition(0);
    MemoryStream content;
    ASSERT_GE(readPackedStream(-1, content, false, compiled), 0);
    // The name is stored as its length, 7, followed by its letters. The literal is split in two
    // because a hex escape takes in every hex digit that follows, and the "def" of "default" would
    // become part of it.
    std::string expected = "\x07" "default";
    // Eight floats take 32 bytes, and the zeros below add 16 and 12. That makes 60 bytes, the same
    // 15 fields of four bytes that are compared at the end of this test.
    for (float v : {1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f}) expected.append(reinterpret_cast<char*>(&v), 4);
    expected.append(16, '\0');
    expected.append(12, '\0');
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(content.data()), static_cast<std::size_t>(content.size())),
              expected);
    // The writer's own ".mat" of the same surface reads back equal.
    physics_tools::SurfaceFile file;
    file.name = "default";
    const std::string written = physics_tools::surfaceBytes(file);
    MemoryStream stored(const_cast<char*>(written.data()), static_cast<std::int32_t>(written.size()));
    PhysicsSurface read;
    ASSERT_TRUE(readCompiledSurface(stored, read));
    EXPECT_STREQ(read.name, "default");
    // Compares 15 neighbouring four-byte fields bit by bit, starting at dynamicFriction. It
    // depends on their lying together without gaps, so a field added to or taken from that run
    // means changing the count here and in the compile test below.
    EXPECT_EQ(std::memcmp(&read.dynamicFriction, &builtIn->dynamicFriction, 15 * 4), 0);
}

TEST(PhysicsSurface, ACompileWritesItsFileOrSaysWhyNot) {
    testing_support::TempDir dir;
    testing_support::ScopedGameCore core;
    const std::string source = writeSource(dir.path(), surfaceLines());
    // An older file is replaced; a target in a missing folder is refused.
    const std::string target = dir.path() + "/wood.mat";
    // The temporary stream closes at the end of this statement, so the old content is on disk
    // before the compile replaces it.
    std::ofstream(target, std::ios::binary) << "older";
    SurfaceDataManager surfaces;
    ASSERT_TRUE(surfaces.compile(source.c_str(), "wood", target.c_str()));
    std::ifstream written(target, std::ios::binary);
    std::string bytes(std::istreambuf_iterator<char>(written), {});
    MemoryStream stored(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    PhysicsSurface read;
    ASSERT_TRUE(readCompiledSurface(stored, read));
    EXPECT_STREQ(read.name, "wood");
    // Importing the same source directly gives the values to expect, so the compiled file is
    // checked against the importer and not against numbers repeated here.
    PhysicsSurface imported;
    ASSERT_TRUE(imported.import(source.c_str()));
    EXPECT_EQ(std::memcmp(&read.dynamicFriction, &imported.dynamicFriction, 15 * 4), 0);

    const std::string nowhere = dir.path() + "/missing/wood.mat";
    const std::size_t mark = core.log().recordCount();
    // The source is the one that has just compiled, so the single message must come from saving,
    // and it names the target.
    EXPECT_FALSE(surfaces.compile(source.c_str(), "wood", nowhere.c_str()));
    EXPECT_EQ(logSince(core.log(), mark),
              (std::vector<std::string>{"Can't save physics surface to [" + nowhere + "]: IO error"}));
    // The manager's own surfaces are not touched.
    EXPECT_EQ(surfaces.count(), 1u);
}

}  // namespace

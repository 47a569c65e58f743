// Model resources: the header and data files the model writer makes, read
// back through both stages and written again, their damaged forms, the
// write-time element rules, the shared light resources, the tree export,
// sprite models and the model data manager's header stage.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "effects/LightDataManager.h"
#include "foundation/DataStream.h"
#include "foundation/XmlWriter.h"
#include "model/Model.h"
#include "model/ModelDataManager.h"
#include "model/ModelWriter.h"
#include "model/Y3Model.h"
#include "render/Material.h"
#include "render/RenderCore.h"
#include "support/PackageFixture.h"
#include "support/TestSupport.h"

namespace {

using testing_support::FixturePackage;
using testing_support::ScopedGameCore;

// The two files of one model as raw bytes, zeros included. The header string goes to readHeader
// and the data string to readData. Both are empty when the description holds no model.
struct ModelBytes {
    std::string header;
    std::string data;
};

// The files of the first model of a description, as the writer stores them.
ModelBytes writeModel(const std::string& text) {
    // A parse failure is recorded but does not stop the helper. The check for an empty model list
    // is what keeps front() from being called on nothing, and callers then see two empty strings.
    model_tools::ModelDescription description;
    std::string error;
    EXPECT_TRUE(model_tools::parseModelDescription(text, description, error)) << error;
    if (description.models.empty()) return {};
    model_tools::ModelFile& file = description.models.front();
    ModelBytes bytes;
    bytes.header = model_tools::modelFileBytes(*file.model, file.name, true);
    bytes.data = model_tools::modelFileBytes(*file.model, file.name, false);
    return bytes;
}

// Takes a non-const reference, so a temporary string can't be passed. The read helpers below take
// their bytes by value for this reason: each has a named copy of its own that lives until the read
// is over.
MemoryStream over(std::string& bytes) { return MemoryStream(bytes.data(), std::int32_t(bytes.size())); }

// Reads the header file (the header stage's road); the bytes read or negative.
std::int32_t readHeader(std::string bytes, std::unique_ptr<Y3Model>& model, const char* name = "boat") {
    MemoryStream in = over(bytes);
    return Y3Model::readFromStream(in, model, name);
}

// Runs the data stage on a model that readHeader has already made. It gives the bytes read, a
// negative number on failure, or 0 when the model has no use for a data stage, as with sprites.
std::int32_t readData(Y3Model& model, std::string bytes, const char* name = "boat") {
    MemoryStream in = over(bytes);
    return model.read(in, false, name);
}

// Counterpart of readHeader. The result is built from pointer and length because the bytes contain
// zeros, which would end a plain C string early.
std::string headerOf(Y3Model& model, const char* name = "boat") {
    MemoryStream out;
    EXPECT_GE(model.writeToStream(out, name), 0);
    return std::string(reinterpret_cast<const char*>(out.data()), std::size_t(out.size()));
}

// The false picks the data form, the same choice readData makes, so its result can be compared
// directly with ModelBytes::data.
std::string dataOf(Y3Model& model, const char* name = "boat") {
    MemoryStream out;
    EXPECT_GE(model.write(out, false, name), 0);
    return std::string(reinterpret_cast<const char*>(out.data()), std::size_t(out.size()));
}

// Releases a model before it goes (the resource's own road).
struct Released {
    // Stays null when a read was refused, hence the check in the destructor. The destructor body
    // runs before the pointer frees the model, so release() still sees a whole object. Declare a
    // Released after the ScopedGameCore, so that the core outlives the model.
    std::unique_ptr<Y3Model> model;
    ~Released() {
        if (model) model->release();
    }
};

// The shared sample, with one of nearly everything the format knows. Several tests depend on its
// details: texture set 2, the extra values 7 8 9, the texture "stone", the light "lamp", the
// mixed-case particle names and the hidden second element. Both elements have three levels of
// detail; only the hull's first has a mesh.
const char* const kBoat =
    "model boat\n"
    "source 1 2 3\n"
    "textureset 2\n"
    "lightset day harbour_day\n"
    "lightset nighttime harbour_night\n"
    "rule idle\n"
    "animation rock 1.5 loop restore\n"
    "element hull extra 7 8 9\n"
    "lod\n"
    "meshstream 4\n"
    "vertex p 0 0 0 t 0 0\nvertex p 1 0 0 t 1 0\nvertex p 0 1 0 t 0 1\n"
    "index 0 1 2\n"
    "subset 0 0 3 3 diffuse stone\n"
    "bone root -1\n"
    "box 1 2 3 at 0 1 0\n"
    "lod\n"
    "box 0.5 0.5 0.5\n"
    "lod\n"
    "element mast_hide\n"
    "lod\nbox 1 1 1 at 4 0 0\nlod\nlod\n"
    "light point lamp at 0 3 0\n"
    "particle Smoke SMOKE_Data Mast\n"
    "action board root size 2 1 4 spot 0 0.5 0\n";

TEST(Y3Model, WriterFilesLoadInBothStagesAndComeBackByteForByte) {
    ScopedGameCore core;
    // Light records are kept in a manager shared by the tests, so one left from an earlier test
    // could otherwise be found under the same name.
    lightDataManager().clear();
    ModelBytes stored = writeModel(kBoat);
    ASSERT_FALSE(stored.header.empty());
    ASSERT_FALSE(stored.data.empty());
    Released read;
    // Comparing with the full size, not just checking for success, proves that the reader stops
    // exactly at the end of the file and leaves no bytes over.
    ASSERT_EQ(readHeader(stored.header, read.model), std::int32_t(stored.header.size()));
    ASSERT_EQ(readData(*read.model, stored.data), std::int32_t(stored.data.size()));
    // The cast relies on the description having no "sprite" word; a sprite model is a
    // Y3ModelSprite instead.
    auto& model = static_cast<Y3ModelDefault&>(*read.model);
    ASSERT_EQ(model.elements.size(), 2u);
    EXPECT_STREQ(model.elements[0]->name, "hull");
    EXPECT_EQ(model.elements[0]->extra[2], 9u);
    EXPECT_EQ(model.lights.size(), 1u);
    ASSERT_EQ(model.particles.size(), 1u);
    EXPECT_STREQ(model.particles[0].names[0], "smoke");
    EXPECT_STREQ(model.particles[0].names[1], "smoke_data");
    EXPECT_STREQ(model.particles[0].names[2], "mast");
    ASSERT_EQ(model.actions.size(), 1u);
    EXPECT_STREQ(model.actions[0].bone, "root");
    EXPECT_EQ(model.properties.textureSet, 2u);
    EXPECT_EQ(model.elements[0]->lods[0].subsetCount(), 1);
    EXPECT_EQ(model.elements[0]->lods[0].indices().size(), 3u);
    // The particle names were lower-cased when read, so the header differs
    // there only; the writer's lower-case names come back unchanged.
    ModelBytes lower = writeModel(std::string(kBoat).replace(std::string(kBoat).find("Smoke SMOKE_Data Mast"), 21,
                                                             "smoke smoke_data mast"));
    // The 21 characters replaced above are exactly "Smoke SMOKE_Data Mast" (5 + 1 + 10 + 1 + 4).
    // Change the particle line in kBoat and both the search text and this length must follow.
    EXPECT_EQ(headerOf(model), lower.header);
    // Compared with the original data file, not the lower-case one: the case of the particle names
    // makes no difference to the data stage.
    EXPECT_EQ(dataOf(model), stored.data);
}

// A subset of no vertices and no triangles is one the format allows: the
// writer writes it, both stages read it and the mesh stays drawable.
TEST(Y3Model, AnEmptySubsetIsWrittenAndRead) {
    ScopedGameCore core;
    lightDataManager().clear();
    const ModelBytes stored = writeModel(
        "model m\nelement a\nlod\nmeshstream 4\n"
        "vertex p 0 0 0\nvertex p 1 0 0\nvertex p 0 1 0\n"
        "index 0 1 2\nsubset 0 0 3 3\nsubset 0 3 0 0\nlod\nlod\n");
    ASSERT_FALSE(stored.data.empty());
    Released read;
    ASSERT_EQ(readHeader(stored.header, read.model, "m"), std::int32_t(stored.header.size()));
    ASSERT_EQ(readData(*read.model, stored.data, "m"), std::int32_t(stored.data.size()));
    const Y3Mesh& mesh = static_cast<Y3ModelDefault&>(*read.model).elements.at(0)->lods[0];
    // The empty subset still counts, so subset numbers are not shifted by leaving it out.
    EXPECT_EQ(mesh.subsetCount(), 2);
    EXPECT_FALSE(mesh.flags() & Y3Mesh::kBad);
    EXPECT_FALSE(gameCore.log->contains("Bad mesh"));
    lightDataManager().clear();
}

TEST(Y3Model, HideRuleCutsTheNameAndSetsTheFlag) {
    ScopedGameCore core;
    struct Case {
        const char* name;
        const char* stored;
        bool hidden;
    };
    // The suffix must be the whole "_hide", underscore included: "mast_hide" becomes "mast",
    // "_hide" leaves an empty name that is still accepted, and plain "hide" is an ordinary visible
    // name.
    const Case cases[] = {{"mast_hide", "mast", true}, {"_hide", "", true}, {"hide", "hide", false},
                          {"mast", "mast", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelBytes stored = writeModel(std::string("model m\nelement ") + c.name + "\nlod\nlod\nlod\n");
        // Declared inside the loop so each case's model is released before the next one is read.
        Released read;
        ASSERT_GT(readHeader(stored.header, read.model), 0);
        ASSERT_GT(readData(*read.model, stored.data), 0);
        const ModelElementData& element = *static_cast<Y3ModelDefault&>(*read.model).elements.at(0);
        EXPECT_STREQ(element.name, c.stored);
        EXPECT_EQ((element.flags & kElementHidden) != 0, c.hidden);
        // A LOD without bones counts as "root" not first.
        EXPECT_TRUE(element.flags & kElementNoRootFirst);
    }
}

TEST(Y3Model, TwoModelsOfOneResourceShareOneLightResource) {
    ScopedGameCore core;
    lightDataManager().clear();
    ModelBytes stored = writeModel(kBoat);
    Released first, second;
    ASSERT_GT(readHeader(stored.header, first.model, "boat"), 0);
    ASSERT_EQ(lightDataManager().count(), 1u);
    // The record's name is the resource name passed to the reader, a dot and the light's name. The
    // pointer is kept to show later that the second read found this same record and did not
    // replace it by an equal one.
    Y3LightData* record = lightDataManager().find("boat.lamp");
    ASSERT_NE(record, nullptr);
    EXPECT_TRUE(record->loaded());
    ASSERT_GT(readHeader(stored.header, second.model, "boat"), 0);
    EXPECT_EQ(lightDataManager().count(), 1u);
    EXPECT_EQ(lightDataManager().find("boat.lamp"), record);
    lightDataManager().clear();
}

TEST(Y3Model, ActionZoneOfTheDataFileReplacesTheHeaders) {
    ScopedGameCore core;
    ModelBytes withActions = writeModel("model m\naction a root\naction b root\n");
    ModelBytes oneAction = writeModel("model m\naction c hand\n");
    Released read;
    // The header comes from one model and the data from another, so the two action lists can be
    // told apart. If the data stage appended instead of replacing, the count would go from 2 to 3;
    // it must become 1.
    ASSERT_GT(readHeader(withActions.header, read.model), 0);
    auto& model = static_cast<Y3ModelDefault&>(*read.model);
    EXPECT_EQ(model.actions.size(), 2u);
    ASSERT_GT(readData(model, oneAction.data), 0);
    ASSERT_EQ(model.actions.size(), 1u);
    EXPECT_STREQ(model.actions[0].name, "c");
    EXPECT_STREQ(model.actions[0].bone, "hand");
}

TEST(Y3Model, BoxSizeHoldsEveryLodOfEveryElement) {
    ScopedGameCore core;
    // Box numbers are half sizes around the "at" point, or around the origin without one. On x,
    // the second level of "a" reaches from -2 to 2 and "b" from 4 to 6, giving 8. On z, "b"
    // reaches from -4 to -2 and "a" up to 1, giving 5. The low x end comes only from a second
    // level, so looking at first levels alone would give 7.
    ModelBytes stored = writeModel(
        "model m\n"
        "element a\nlod\nbox 1 1 1\nlod\nbox 2 0.5 0.5 at 0 0 0\nlod\nbox 0.1 0.1 0.1\n"
        "element b\nlod\nbox 1 1 1 at 5 0 -3\nlod\nbox 1 1 1 at 5 0 -3\nlod\nbox 1 1 1 at 5 0 -3\n");
    Released read;
    // The header stage is enough here: the boxes are known before any data file is read.
    ASSERT_GT(readHeader(stored.header, read.model), 0);
    float size[3];
    read.model->getBoxSize(size);
    // x: -2 .. 6, y: -1 .. 1, z: -4 .. 1
    EXPECT_FLOAT_EQ(size[0], 8.0f);
    EXPECT_FLOAT_EQ(size[1], 2.0f);
    EXPECT_FLOAT_EQ(size[2], 5.0f);

    // Without elements the untouched start values come back.
    Released empty;
    ASSERT_GT(readHeader(writeModel("model e\n").header, empty.model), 0);
    // The array still holds 8, 2 and 5 from above, so the check also shows that the call writes
    // all three values. A caller has to expect a negative size from a model without elements.
    empty.model->getBoxSize(size);
    for (float value : size) EXPECT_FLOAT_EQ(value, -20000.0f);
}

TEST(Y3Model, TreeExportOfASmallModel) {
    ScopedGameCore core;
    lightDataManager().clear();
    // One box of half size 1 gives the 2 x 2 x 2 in the expected BBOXsize. Only the header stage
    // is run, and the export needs no more.
    ModelBytes stored = writeModel(
        "model m\nsource 1 2 3\ntextureset 1\nlightset morning dawn\nrule idle\nanimation rock 2 loop encode\n"
        "element a\nlod\nbox 1 1 1\nlod\nlod\n"
        "action board root size 1 2 3 spot 0 1 0\nlight point lamp at 1 2 3\n");
    Released read;
    ASSERT_GT(readHeader(stored.header, read.model), 0);
    XmlTag root("models");
    read.model->exportTree(root);
    MemoryStream out;
    ASSERT_TRUE(root.write(out, 0));
    std::string text(reinterpret_cast<const char*>(out.data()), std::size_t(out.size()));
    // The writer ends its lines with CR LF.
    std::erase(text, '\r');
    // The text is compared whole, so tag order, indentation and number formats all count: the box
    // size has four decimals, the other fractions six. Only the light rule that was given is
    // listed under the properties, while the light itself lists all four times of day, with empty
    // names when unset.
    const char* const expected =
        "\n<models>\n"
        "  <model type='default'>\n"
        "    <BBOXsize length='2.0000' height='2.0000' width='2.0000'/>\n"
        "    <source-position x='1.000000' y='2.000000' z='3.000000'/>\n"
        "    <action_zone count='1'>\n"
        "      <board No='0'>\n"
        "        <bone>root</bone>\n"
        "        <action2parent>\n"
        "          <v-x class='Vector' x='1.000000' y='0.000000' z='0.000000'/>\n"
        "          <v-y class='Vector' x='0.000000' y='1.000000' z='0.000000'/>\n"
        "          <v-z class='Vector' x='0.000000' y='0.000000' z='1.000000'/>\n"
        "          <c class='Vector' x='0.000000' y='0.000000' z='0.000000'/>\n"
        "        </action2parent>\n"
        "        <spot2action class='Vector' x='0.000000' y='1.000000' z='0.000000'/>\n"
        "        <size class='Vector' x='1.000000' y='2.000000' z='3.000000'/>\n"
        "      </board>\n"
        "    </action_zone>\n"
        "    <property>\n"
        "      <texture-set>1</texture-set>\n"
        "      <light-rules>\n"
        "        <morning>dawn</morning>\n"
        "      </light-rules>\n"
        "      <animation-rules rules-count='1'>\n"
        "        <rule id='idle' animation-count='1'>\n"
        "          <animation id='rock' speed='2.000000'>\n"
        "            <flag>loop</flag>\n"
        "            <flag>encode</flag>\n"
        "          </animation>\n"
        "        </rule>\n"
        "      </animation-rules>\n"
        "    </property>\n"
        "    <elements/>\n"
        "    <lights>\n"
        "      <light No='0' id='lamp' bone='' type='Point' material='Both' mode='none'>\n"
        "        <diffuse class='RGBColor' r='1.000000' g='1.000000' b='1.000000'/>\n"
        "        <lightset time='morning' name=''/>\n"
        "        <lightset time='day' name=''/>\n"
        "        <lightset time='evening' name=''/>\n"
        "        <lightset time='nighttime' name=''/>\n"
        "        <data radius='1.000000' attenuation='1.000000'/>\n"
        "        <position class='Vector' x='1.000000' y='2.000000' z='3.000000'/>\n"
        "      </light>\n"
        "    </lights>\n"
        "    <particles/>\n"
        "  </model>\n"
        "</models>";
    EXPECT_EQ(text, expected);
}

TEST(Y3Model, SpriteModels) {
    ScopedGameCore core;
    // Zero elements: a single u32 0 after the 60-byte model header.
    ModelBytes none = writeModel("model s sprite\n");
    // 60 bytes of model header plus the 4-byte element count make 64. A sprite model also has no
    // data file at all.
    ASSERT_EQ(none.header.size(), 64u);
    EXPECT_EQ(none.header.substr(60), std::string(4, '\0'));
    EXPECT_TRUE(none.data.empty());
    Released empty;
    ASSERT_EQ(readHeader(none.header, empty.model), 64);
    XmlTag root("r");
    empty.model->exportTree(root);
    ASSERT_EQ(root.children().size(), 1u);
    // With no elements the export has a single child whose value is the count itself, "0".
    ASSERT_EQ(root.children()[0].children().size(), 1u);
    EXPECT_EQ(root.children()[0].children()[0].value(), "0");

    // Negative positions and extents survive; the data stage reads nothing.
    ModelBytes stored = writeModel("model s sprite\nsprite flag cloth -12 -300 -1 -32768 0.5 has-alpha\n");
    Released read;
    // The x and y values need a sign, and -32768 is the lowest number a signed 16-bit field can
    // hold, so a reader that took the fields as unsigned would fail the checks below.
    ASSERT_EQ(readHeader(stored.header, read.model), std::int32_t(stored.header.size()));
    auto& sprite = static_cast<Y3ModelSprite&>(*read.model);
    ASSERT_EQ(sprite.elements.size(), 1u);
    const SpriteElementData& element = sprite.elements[0];
    EXPECT_EQ(element.x, -12);
    EXPECT_EQ(element.y, -300);
    EXPECT_EQ(element.dx, -1);
    EXPECT_EQ(element.dy, -32768);
    EXPECT_EQ(element.flags, 2u);
    std::string junk = "abcd";
    // 0 means success with nothing consumed, not a failure, which would be negative. The elements
    // from the header stage must be left as they were.
    EXPECT_EQ(readData(sprite, junk), 0);
    EXPECT_EQ(sprite.elements.size(), 1u);
    EXPECT_EQ(headerOf(sprite), stored.header);
}

TEST(Y3Model, ReleaseIsRefusedWhileAContextIsAttached) {
    ScopedGameCore core;
    ModelBytes stored = writeModel("model m\nelement a\nlod\nlod\nlod\nrule r\n");
    Released read;
    ASSERT_GT(readHeader(stored.header, read.model), 0);
    auto& model = static_cast<Y3ModelDefault&>(*read.model);
    // Any non-null pointer will do as the attached context; the int is never used as anything
    // else.
    int context = 0;
    model.gameContext = &context;
    // A refused release must change nothing: the elements and the rules are checked to be still in
    // place, not half freed.
    EXPECT_FALSE(model.release());
    EXPECT_EQ(model.elements.size(), 1u);
    EXPECT_EQ(model.properties.rules.size(), 1u);
    // Must be cleared before the test ends, or the release in the Released destructor would be
    // refused as well. That destructor calls release() a second time after the one below, so a
    // repeated release has to be harmless.
    model.gameContext = nullptr;
    EXPECT_TRUE(model.release());
    EXPECT_TRUE(model.elements.empty());
}

// Damaged files: every cut, a bad magic, counts past the end, long names.
TEST(Y3Model, DamagedFilesAreRefused) {
    ScopedGameCore core;
    lightDataManager().clear();
    const ModelBytes stored = writeModel(kBoat);
    // The loop stops one byte short of the full size, since the whole file is valid. Every shorter
    // piece, the empty one included, must give a negative result and no model.
    for (std::size_t cut = 0; cut < stored.header.size(); ++cut) {
        std::unique_ptr<Y3Model> model;
        EXPECT_LT(readHeader(stored.header.substr(0, cut), model), 0) << cut;
        EXPECT_EQ(model, nullptr);
    }
    for (std::size_t cut = 0; cut < stored.data.size(); ++cut) {
        // Each cut gets a fresh model from the header stage, so what a failed data read left
        // behind can't affect the next one.
        Released read;
        ASSERT_GT(readHeader(stored.header, read.model), 0);
        EXPECT_LT(readData(*read.model, stored.data.substr(0, cut)), 0) << cut;
    }
    std::unique_ptr<Y3Model> model;
    std::string badMagic = stored.header;
    // Flips a single bit of the first byte, leaving the length and everything after it intact, so
    // only the magic check can refuse the file.
    badMagic[0] ^= 1;
    EXPECT_EQ(readHeader(badMagic, model), -1);
    // The element count sits after the property block.
    Released plain;
    std::string small = writeModel("model m\nelement a\nlod\nlod\nlod\n").header;
    const std::size_t countAt = 60 + 4 + 4 + 4 + 4;  // magic, texture set, four empty names, rule count
    // Guards the offset worked out above: 60 + 16 = 76 must hold a little-endian 1, the single
    // element. If the header layout changes, this fails first instead of the test damaging some
    // other field.
    ASSERT_EQ(small.substr(countAt, 4), std::string("\1\0\0\0", 4));
    std::string hugeCount = small;
    // Little-endian 0x0fffffff, which is 268435455 elements, far more than the remaining bytes
    // could hold. The reader has to refuse the count rather than try to make room for it.
    hugeCount.replace(countAt, 4, std::string("\xff\xff\xff\x0f", 4));
    EXPECT_EQ(readHeader(hugeCount, model), -1);
    EXPECT_EQ(model, nullptr);
    // An element name of 200 characters.
    std::string longName = small;
    // A name is stored as a length byte followed by its characters. The literal is in two parts
    // because "\x01a" would be read as one hex escape, not as a 1 and an "a".
    const std::size_t nameAt = longName.find("\x01" "a");
    ASSERT_NE(nameAt, std::string::npos);
    // The length byte and the characters agree, so the file is damaged only in that the name is
    // too long to be accepted.
    longName.replace(nameAt, 2, std::string(1, char(200)) + std::string(200, 'a'));
    EXPECT_EQ(readHeader(longName, model), -1);
    // The particle names are forced to end inside their fields.
    std::string particle = writeModel("model m\nparticle a b c\n").header;
    // The particle record is 444 bytes long and 4 more bytes follow it, so it is found by counting
    // back from the end. Its first 384 bytes are the three name fields of 128 each.
    const std::size_t recordAt = particle.size() - 4 - 444;
    for (std::size_t i = 0; i < 3 * 128; ++i) particle[recordAt + i] = 'X';
    Released read;
    // Unlike the damage above, names without an ending are repaired and the file is accepted: the
    // last byte of each field becomes the terminator, which leaves 127 characters.
    ASSERT_GT(readHeader(particle, read.model), 0);
    for (const char* name : static_cast<Y3ModelDefault&>(*read.model).particles.at(0).names)
        EXPECT_EQ(std::strlen(name), 127u);
    lightDataManager().clear();
}

// The header stage through the package database: a header file of kind 3
// fails and leaves the record unavailable; a good model loads both stages,
// and a model object's first push reaches it through the installed manager.
TEST(ModelDataManager, ModelsLoadFromThePackagesAndAFailedHeaderStaysUnavailable) {
    testing_support::TempDir dir;
    ModelBytes boat = writeModel(kBoat);
    std::string bad = writeModel("model bad\n").header;
    // Spoils only the kind. The magic before it stays good, so the header is found in the package
    // and fails while being read.
    bad[4] = 3;
    FixturePackage package;
    package.files = {{".mh4", "boat", boat.header}, {".my3", "boat", boat.data}, {".mh4", "bad", bad},
                     {".my3", "bad", ""}};
    package.files.back().empty = true;
    // The files must be on disk before the database is built from the same directory.
    ASSERT_TRUE(testing_support::writeDataRoot(dir.path(), {package}));
    testing_support::ScopedPackageDatabase packages(dir.path());
    ASSERT_TRUE(packages.build());
    lightDataManager().clear();
    {
        // Lives in a block of its own, so the manager and its records are gone before the light
        // records are cleared and the packages close.
        ModelDataManager manager;
        EXPECT_EQ(manager.acquire("bad"), nullptr);
        EXPECT_TRUE(packages.log().contains("Fail read model [bad] header"));
        // acquire gives nothing for a failed model, so the record is fetched this way to look at
        // its state. It stays in the manager, marked unavailable, and that mark is what stops
        // later loads.
        Y3ModelData* record = manager.getOrCreate("bad", false);
        EXPECT_FALSE(record->hasObject());
        EXPECT_TRUE(record->has(kResourceUnavailable));
        // No model object is made of it.
        packages.log().clear();
        EXPECT_EQ(Model::newInstance(record, "bad", 0, "wreck", false), nullptr);
        EXPECT_TRUE(packages.log().contains("Resource for model [bad] is invalid"));
        // A later use is refused without a new load.
        packages.log().clear();
        // The log was emptied just before, so a line with "header" in it could only come from a
        // second attempt to load.
        EXPECT_EQ(manager.acquire("bad"), nullptr);
        EXPECT_FALSE(packages.log().contains("header"));

        ModelDataManager* const previous = modelDataManager();
        // A Model is given only a resource name and finds its record through the installed
        // manager, so this has to come before the first push. The earlier manager is kept to be
        // put back.
        setModelDataManager(&manager);
        {
            // The inner block destroys the model object before the manager it uses is uninstalled
            // and destroyed.
            Model rowboat("rowboat", "boat", 0);
            ASSERT_TRUE(rowboat.create(matrix34Identity(), 0));
            // The hull's texture "stone" is not in the packages: the push
            // says so and the element is drawn without it. The element
            // carries the resource's texture set 2.
            EXPECT_TRUE(rowboat.push());
            EXPECT_TRUE(packages.log().contains("Can't allocate material 0 for element [hull] texture 2"));
            EXPECT_FALSE(packages.log().contains("Can't push 0 element from model [rowboat]"));
            ASSERT_NE(rowboat.resource, nullptr);
            Y3ModelData& loaded = *rowboat.resource;
            EXPECT_TRUE(loaded.has(kResourceHeaderLoaded | kResourceDataLoaded | kResourceAllocated));
            EXPECT_EQ(loaded.users.count(), 1u);
            auto& model = static_cast<Y3ModelDefault&>(*loaded.model);
            EXPECT_TRUE(model.allocated);
            EXPECT_EQ(model.elements.at(0)->lods[0].indices().size(), 3u);
            // One element record per resource element; the hull's first
            // level draws the resource's mesh with its subset's material,
            // the levels holding only a box have no material, the hidden
            // mast starts hidden and is not pushed.
            ASSERT_EQ(rowboat.elements.size(), 2u);
            ModelElement& hull = rowboat.elements[0];
            ASSERT_EQ(hull.lods.size(), 3u);
            // The addresses are compared, not the contents: the object draws the mesh owned by the
            // resource and has no copy. The resource must therefore stay loaded while an object
            // uses it.
            EXPECT_EQ(hull.lods[0].mesh, &model.elements[0]->lods[0]);
            ASSERT_EQ(hull.lods[0].materials.size(), 1u);
            EXPECT_EQ(hull.material(), hull.lods[0].materials[0].get());
            EXPECT_STREQ(hull.material()->sources[0].name(), "stone");
            EXPECT_TRUE(hull.lods[1].materials.empty());
            EXPECT_TRUE(hull.flags & kElementEnabled);
            EXPECT_TRUE(hull.flags & kElementPushed);
            EXPECT_FALSE(rowboat.elements[1].flags & (kElementEnabled | kElementPushed));
            // The element matrix follows the pose and the scale.
            Matrix34 pose = matrix34Identity();
            // The pose is 12 floats in rows of three, so index 9 is row 3, column 0: the x
            // position. It shows up as world.m[3][0] of the element's 4 x 4 matrix.
            pose.m[9] = 5.0f;
            rowboat.setWorldMatrix(pose);
            const float scale[3] = {2.0f, 1.0f, 1.0f};
            rowboat.setScale(scale);
            // The x scale multiplies the first axis row, 1 * 2 = 2, while the position stays 5:
            // scaling is applied before the move, so it does not shift the model.
            EXPECT_FLOAT_EQ(hull.world.m[0][0], 2.0f);
            EXPECT_FLOAT_EQ(hull.world.m[1][1], 1.0f);
            EXPECT_FLOAT_EQ(hull.world.m[3][0], 5.0f);
            EXPECT_FLOAT_EQ(hull.world.m[3][3], 1.0f);
            rowboat.release();
            EXPECT_TRUE(rowboat.elements.empty());
            // Releasing the object gives up its use of the resource, but the record itself stays
            // with the manager and can still be read here.
            EXPECT_EQ(loaded.users.count(), 0u);
        }
        // Has to happen before the block ends, or the installed pointer would refer to a destroyed
        // manager.
        setModelDataManager(previous);
    }
    lightDataManager().clear();
}

// The render core owns the model data manager: registered as its model
// data manager and installed for the model objects while it lives.
TEST(ModelDataManager, TheRenderCoreOwnsAndInstallsIt) {
    ScopedGameCore core;
    ModelDataManager* const before = modelDataManager();
    {
        // The inner block ends the render core's life before the last check, which needs its
        // destructor to have run.
        RenderCore render;
        ASSERT_NE(modelDataManager(), nullptr);
        EXPECT_NE(modelDataManager(), before);
        EXPECT_EQ(render.dataManager(RenderDataManager::Model), modelDataManager());
    }
    // The one it replaced is given back.
    EXPECT_EQ(modelDataManager(), before);
}

}  // namespace

// The writer programs as a game maker runs them: each refuses a source the
// game would refuse or misread, naming the line and the reason on standard
// error, with exit code 1 and nothing written; each writes into an output
// folder given relative or absolute, existing or not, and nowhere else.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tools/WriterRun.h"

namespace {

using writer_run::expectOutputPlaces;
using writer_run::expectRefusals;
using Args = std::vector<std::string>;

// The output argument of a folder writer, and of a writer of one file.
auto intoFolder() {
    // expectOutputPlaces hands the returned function a folder and gets back the program's output
    // arguments. A folder writer takes the folder alone, since it names its files after the names
    // in its source: [model crate] becomes crate.mh4.
    return [](const std::string& folder) { return Args{folder}; };
}
// The name is captured by copy. Callers pass a literal, so the parameter refers to a temporary
// string, and the copy keeps the returned function usable after that string is gone.
auto asFile(const std::string& name) {
    return [name](const std::string& folder) { return Args{folder + "/" + name}; };
}

// A good stream file stands first, so that a refused source would have had
// a file to write.
const std::string kStream = "stream good.vs 4\nvertex p 0 0 0\n";
const std::string kTriangle =
    "mesh lid.mh lid.my\nmeshstream 4\nvertex p 0 0 0\nvertex p 1 0 0\nvertex p 0 1 0\n";

// A waypoint's text record: a point at the origin.
const std::string kWaypointRecord =
    "type Point\nid door\npose "
    "0000803F0000000000000000000000000000803F0000000000000000000000000000803F000000000000000000000000\n";

TEST(WriterCommands, ModelWriterRefusals) {
    expectRefusals(WRITER_MODELWRITE, {"out"},
                   {
                       {kStream + kTriangle + "index 0 1 3\nsubset 0 0 3 3\n", 9, "past its stream's vertices"},
                       {kStream + kTriangle + "index 0 1 2\nsubset 0 0 6 3\n", 9, "outside the index array"},
                       {kStream + kTriangle + "index 0 1 2\nsubset 1 0 3 3\n", 9, "names a missing stream"},
                       {kStream + "mesh arm.mh arm.my\nbone hand 0 parent arm\nbone elbow 1\n", 4,
                        "parent [arm] the mesh has no bone of"},
                       {kStream + "anim walk 0\n", 3, "at least one frame"},
                       {kStream + "anim walk 4\ntrack root 3 1\n", 4, "last frame 1 comes before its first 3"},
                       {kStream + "anim walk 4\ntrack root 0 1\nchannel tx 0 1 2 3\n", 5, "3 values"},
                       {kStream + "anim walk 4\ntrack root 0 3\nchannel tx -1 1 2\n", 5, "before its track"},
                       {kStream + "model ../../escape\n", 3, "is not a plain file name"},
                       {kStream + "stream ../up.vs 4\n", 3, "is not a plain file name"},
                       {kStream + "anim ../../walk 4\n", 3, "is not a plain file name"},
                       {kStream + kTriangle + "index 0 1 2\nsubset 0 0 3 3 kind 99\n", 9,
                        "material kind 99 is not 0 to 62"},
                       // A fraction where a whole number is asked is no whole number.
                       {kStream + kTriangle + "index 0 1 2\nsubset 0 0 1.5 3\n", 9, "expected: subset"},
                       {kStream + kTriangle + "index 0 1 2\nsubset 0 0 3 3 group 2.5\n", 9, "bad value of [group]"},
                       {kStream + "model crate\ntextureset 1.5\n", 4, "expected: textureset"},
                       // Water without a vertex colour: the water paths would draw it black.
                       {kStream + kTriangle + "index 0 1 2\nsubset 0 0 3 3 kind 27 diffuse sea\n", 9,
                        "the subset is water (kind 27) but its stream (format 4) has no vertex colour"},
                       {kStream + "mesh arm.mh arm.my\nbone hand 0 parent hand\n", 4, "[hand] is its own ancestor"},
                       {kStream + "mesh arm.mh arm.my\nbone a 0 parent b\nbone b 1 parent a\n", 4,
                        "[a] is its own ancestor"},
                       {kStream + "model m\nmodel m\n", 4, "a second output named [m.mh4] (first on line 3)"},
                       {kStream + "stream good.vs 4\n", 3, "a second output named [good.vs] (first on line 1)"},
                       {kStream + "mesh arm.mh arm.my\nbone hand 0\nbone elbow 1\nbone hand 2\n", 6,
                        "a second bone named [hand] in the mesh"},
                       {kStream + "mesh arm.mh arm.my\nbone hand 0x\n", 4, "expected: bone <name> <palette slot>"},
                       {kStream + "vertex p 0 0 1e39\n", 3, ""},
                       {kStream + "model cr\xE9te\n", 3, "is not UTF-8"},
                       {kStream + "stream \xFF.vs 4\n", 3, "is not UTF-8"},
                       // What the game's readers refuse, cut or move.
                       {kStream + "lip hello 1e300\nlipframe 0 0 0 0 0 1 0 0\n", 3,
                        "the game does not read [hello.lip] back as described: Lip track [hello] has invalid rate"},
                       {kStream + "anim walk 5\ntrack root 0 4\nevent 9 12 sound=x\n", 5,
                        "the event's frames 9 to 12 lie outside the animation's frames 0 to 4"},
                       // What the game would cut or move is said at its line.
                       {kStream + "anim walk 5\ntrack root 0 4\nevent 2 5 sound=x\n", 5,
                        "the event's frames 2 to 5 lie outside the animation's frames 0 to 4"},
                       {kStream + "anim walk 5\ntrack " + std::string(128, 'b') + " 0 4\n", 4,
                        "the bone name [" + std::string(128, 'b') + "] is 128 bytes long: the game keeps at most 127"},
                       {kStream + "map default\nmapbone " + std::string(140, 'b') + " 1 1 1 0 0\n", 4,
                        "the bone name [" + std::string(140, 'b') + "] is 140 bytes long"},
                       // A number is its whole word: "2loop" is no flags word followed by "loop".
                       {kStream + "anim walk 4 flags 2loop\n", 3, "flags needs a number"},
                       {kStream + "ctrlrules walker\nctrlrule stance * * * * * flags 2loop\n", 4,
                        "flags needs a number"},
                       {kStream + "model panel sprite\nsprite bg paint 0 0 40000 10 0.5\n", 4,
                        "sprite's <dx> [40000] is not a whole number from -32768 to 32767 (expected: sprite"},
                       // What is wrong is said, and what is taken.
                       {kStream + "model panel sprite\nsprite bg paint 0.5 0 4 10 0.5\n", 4,
                        "sprite's <x> [0.5] is not a whole number from -32768 to 32767"},
                       {kStream + "model panel sprite\nsprite bg paint 0 0 4 10 deep\n", 4,
                        "sprite's <depth> [deep] is not a number"},
                       {kStream + "mesh arm.mh arm.my\nmeshstream 6.5\n", 4,
                        "meshstream's format code [6.5] is not a whole number: the codes are 0 to 48"},
                       // Tracker maps the game can't use: a bone nothing moves, one bone twice.
                       {kStream + "map ranger\nmapbone root 0 0 0 0 0\n", 4,
                        "mapbone [root] has its five weights 0: no animation part moves the bone"},
                       {kStream + "map ranger\nmapbone root 1 1 1 0 0\nmapbone body 1 0 0 0 0.5\nmapbone root 1 0 0 0 0\n",
                        6, "a second mapbone for bone [root] in map [ranger] (first on line 4)"},
                       // The tracker alone only turns a bone: the game drops its track, and nobody walks.
                       {kStream + "map ranger\nmapbone root 0 0 0 0 1\n", 4,
                        "mapbone [root] has its four part weights 0: no animation part moves the bone"},
                       {kStream + "map ranger\nmapbone root 1 1 1 0\n", 4, "expected: mapbone <bone> <body>"},
                       {kStream + "map ranger\nmapbone root 1 1 1 0 0x1\n", 4, "expected: mapbone <bone> <body>"},
                       // An element's times and speed a float holds (the game plays it at a float
                       // speed: "invalid speed"); a frame is a whole number, never read by its digits.
                       {kStream + "ctrlrules walker\nctrlrule stance * * * * *\nctrlelement walk 8 1e39 0.2 0 1 1\n", 5,
                        "ctrlelement [walk]: its duration [1e39] is not a finite number a float holds"},
                       {kStream + "ctrlrules walker\nctrlrule stance * * * * *\nctrlelement walk 8 1 1e39 0 1 1\n", 5,
                        "ctrlelement [walk]: its blend [1e39] is not a finite number a float holds"},
                       {kStream + "ctrlrules walker\nctrlrule stance * * * * *\nctrlelement walk 10 1 0.2 0 1 1e39\n", 5,
                        "ctrlelement [walk]: its speed [1e39] is not a finite number a float holds"},
                       {kStream + "ctrlrules walker\nctrlrule stance * * * * *\nctrlelement walk 8 1 0.2 0 1 1 9\n", 5,
                        "expected: ctrlelement <animation> <flags>"},
                       {kStream + "anim walk 4\nseqelement walk 0 1 0.2 0 1 1e39\n", 4,
                        "seqelement [walk]: its speed [1e39] is not a finite number a float holds"},
                       {kStream + "anim walk 4\ntrack root 0 1e39\n", 4,
                        "expected: track <bone> <first frame> <last frame>, frames whole numbers"},
                       {kStream + "anim walk 4\ntrack root -1 3\n", 4, "expected: track <bone> <first frame>"},
                       {kStream + "anim walk 4\ntrack root 0 2.5\n", 4, "expected: track <bone> <first frame>"},
                       {kStream + "anim walk 4\ntrack root 0 3\nchannel tx 0.5 1 2\n", 5,
                        "expected: channel <component> <start frame>"},
                       // Numbers are decimal; only a word of bits may be hexadecimal.
                       {kStream + kTriangle + "index 0 1 2\nsubset 0 0 3 3 kind 0x10\n", 9, "bad value of [kind]"},
                       {kStream + kTriangle + "index 0 1 2\nsubset 0 0 3 3 kind 010x\n", 9, "bad value of [kind]"},
                       {kStream + kTriangle + "index 0 0x1 2\n", 8, "bad index value"},
                       {kStream + "anim walk 4\ntrack root 0 3\nchannel tx 0 1 0x3F800000\n", 5,
                        "a channel's values are numbers: [0x3F800000] is not a number"},
                       // Names are UTF-8, whatever they name.
                       {kStream + "mesh arm.mh arm.my\nbone h\xE4nd 0\n", 4, "[h\xE4nd] is not UTF-8"},
                       {kStream + "anim walk 4\ntrack r\xF6\xF6t 0 3\n", 4, "[r\xF6\xF6t] is not UTF-8"},
                   });
}

TEST(WriterCommands, SceneWriterRefusals) {
    const std::string scene = "scene hall\nlightset hall_default\n";
    // The literal "b\xF6" "at" is in two pieces because a hex escape takes in all hex digits that
    // follow it, and the letter a is one. The source with a NUL byte is given its length, 23,
    // because a string made from the bare literal would end at that byte. Screen cells have
    // columns 0 to 255 and rows 0 to 191, so 256 and 192 are the first values past the ends. The
    // camera axes 0 1 0 and 0 0.7071 0.7071 stand at 45 degrees, hence "not at right angles".
    expectRefusals(WRITER_SCENEWRITE, {"out"},
                   {
                       {scene + "waypoint volume pond at 0 0 0 corner 0 0 0 corner 1 0 0\n", 3, "at least 3 corners"},
                       {scene + "pose volume pond corner 0 0 0\n", 3, "at least 3 corners"},
                       {scene + "waypoint volume pond at 0 0 0\n", 3, "at least 3 corners, not 0"},
                       // Corners in one line or one point bound no area.
                       {scene + "waypoint volume pond corner 0 0 0 corner 1 0 1 corner 3 0 3\n", 3,
                        "volume [pond]: its corners lie on one line or in one point of the ground: a volume bounds no "
                        "area"},
                       {scene + "pose volume pond corner 2 0 2 corner 2 1 2 corner 2 5 2\n", 3,
                        "its corners lie on one line or in one point"},
                       // A light waypoint's id is its scene's name, a dot and the light's, as wpwrite takes it.
                       {scene + "light point lantern\nwaypoint light lantern_nodot\n", 4,
                        "light waypoint [lantern_nodot] names no light of a scene: its id is the scene's name, a dot "
                        "and the light's name (hall.lantern_nodot)"},
                       // ... of a light of this scene: the game creates no light for any other id.
                       {scene + "light point lantern\nlight point lamp\nwaypoint light hall.nolamp at 0 1 0\n", 5,
                        "light waypoint [hall.nolamp] names no light of scene [hall]: the game would create no light "
                        "for it; the lights it takes are hall.lantern, hall.lamp"},
                       {scene + "waypoint light harbour.lantern\nlight point lantern\n", 3,
                        "light waypoint [harbour.lantern] names a light of scene [harbour], not of this scene [hall]: "
                        "the game would create no light for it; the lights it takes are hall.lantern"},
                       {scene + "waypoint light hall.lantern\n", 3,
                        "the lights it takes are none: the scene has no light"},
                       {scene + "screen main\naction door cells 0 0 256 3\n", 4, "option [cells] takes columns"},
                       {scene + "screen main\naction door cells 0 0 3 192\n", 4, "option [cells] takes columns"},
                       {scene + "screen main\naction door cells 5 0 3 3\n", 4, "first corner before its last"},
                       {scene + "model boat boat_model\nmodel boat crate_model\n", 4, "a second model named [boat]"},
                       {scene + "light point lamp\nlight direct lamp\n", 4, "a second light named [lamp]"},
                       {scene + "waypoint point door\nwaypoint point door\n", 4, "a second waypoint named [door]"},
                       {scene + "light point lamp radius -1\n", 3, "negative radius"},
                       {scene + "action door\n", 3, "before any screen"},
                       {scene + "screen main\naction a\nscreen main\naction b\n", 5, "a second screen named [main]"},
                       {scene + "screen main\naction a\naction a\n", 5, "a second action named [a]"},
                       {scene + std::string("model bo\0at boat_model\n", 23), 3, "NUL byte"},
                       {scene + "scene yard\n", 3, "a second [scene] line"},
                       {scene + "lightset hall_default\n", 3, "a second light set named [hall_default]"},
                       {"scene ../../escaped\nlightset day\n", 1, "is not a plain file name"},
                       {scene + "lightset ../../escaped_set\n", 3, "is not a plain file name"},
                       {scene + "frobnicate 1 2\n", 3, "unknown statement [frobnicate]"},
                       {scene + "sky day clear skycolor 2 0.5 0.5\n", 3,
                        "[skycolor] takes colour values from 0 to 1, not 2"},
                       {scene + "sky all all cloudsspeed -5\n", 3, "[cloudsspeed] takes a speed from 0, not -5"},
                       // The hours are named as the game's sky records are.
                       {scene + "sky night clear skycolor 0 0 0\n", 3,
                        "sky: [night] is no time of day: it is morning, day, evening, nighttime or all"},
                       {scene + "sky nighttime dry skycolor 0 0 0\n", 3,
                        "sky: [dry] is no weather: it is clear, clouds, rain, fog or all"},
                       // The game's reader refuses an index-table entry that names no segment.
                       {scene + "rain grid 1 1\nrain index 0 0 5\n", 4,
                        "rain: index entry 5 names no segment: the map has 0"},
                       // Scenes the game does not load.
                       {"# the hall\nscene hall\nlightset hall_default\n", 2,
                        "the game loads no scene without its sky (\"Required sky settings\"): add a [sky] line"},
                       {"scene hall\nsky\nlightset hall_night\n", 1,
                        "without its default light set (\"Required default lightset\"): add [lightset hall_default]"},
                       // A camera with an axis of zero length: the held view draws only the sky.
                       {scene + "waypoint camera view matrix 0 0 0  0 0 0  0 0 0  0 5 -14\n", 3,
                        "camera [view] has its first axis 0 0 0 (the matrix's row 1): the game's view from it draws "
                        "only the sky"},
                       {scene + "waypoint camera view matrix 1 0 0  0 1 0  0 0 0  0 5 -14\n", 3,
                        "camera [view] has its third axis 0 0 0 (the matrix's row 3)"},
                       {scene + "pose camera view matrix 1 0 0  0 0 0  0 0 1  0 5 -14\n", 3,
                        "camera [view] has its second axis 0 0 0"},
                       // Two axes of a camera alike: its view is sheared flat.
                       {scene + "waypoint camera view matrix 1 0 0  1 0 0  0 0 1  0 5 -14\n", 3,
                        "camera [view] has its first and second axes not at right angles (the matrix's rows 1 and 2): "
                        "the game's view from it is sheared"},
                       {scene + "pose camera view matrix 1 0 0  0 1 0  0 0.7071 0.7071  0 5 -14\n", 3,
                        "camera [view] has its second and third axes not at right angles"},
                       // A direct light shines along its third axis over a box on its first two.
                       {scene + "light direct sun matrix 0 0 0  0 0 0  0 0 0  0 10 0\n", 3,
                        "direct light [sun] has its first axis 0 0 0 (the matrix's row 1): the game lights nothing "
                        "from it"},
                       {scene + "light direct sun matrix 1 0 0  0 0 1  0 0 -1  0 10 0\n", 3,
                        "direct light [sun] has its second and third axes not at right angles (the matrix's rows 2 "
                        "and 3): the box it lights is sheared"},
                       // Numbers are decimal.
                       {scene + "light point lamp at 0x10 0 0\n", 3, "option [at] takes numbers"},
                       {scene + "light point lamp radius 0x10\n", 3, "option [radius] takes a number"},
                       {scene + "model boat boat_model texture_set 0x1\n", 3, "option [texture_set] takes a whole number"},
                       // Names are UTF-8.
                       {scene + "model b\xF6" "at boat_model\n", 3, "[b\xF6" "at] is not UTF-8"},
                       {scene + "waypoint point d\xC3\n", 3, "[d\xC3] is not UTF-8"},
                       {scene + "screen main\naction op\xE9n\n", 4, "[op\xE9n] is not UTF-8"},
                   });
}

// Every word of a scene description's line is used or refused with the
// line: each kind of line with a word it does not take, and with a second
// of a word it takes once. Before, such a word was dropped, and
// "waypoint light ... radius 3" wrote what the line without it writes.
TEST(WriterCommands, SceneWriterRefusesEveryWordItDoesNotUse) {
    // These four lines make a scene the writer takes, with the sky and the default light set it
    // must have, so the line added as the fifth is the one thing left to refuse. The light [lamp]
    // is needed by the case of [waypoint light hall.lamp]: its id has to name a light of the
    // scene, or the id would be a second reason beside the word [radius].
    const std::string scene = "scene hall\nsky\nlightset hall_default\nlight point lamp\n";
    // The cases are of two sorts: a word that belongs to another kind of line, and a repeat of a
    // word that sets one value. [at] with [matrix] is refused as a pair, since both say where the
    // waypoint is. The kind counts as well as the first word: [effect] fits a particle waypoint
    // but not a point, and [corner] fits a volume but not a model.
    const struct {
        // The statement has no line end of its own; the loop below adds it when it joins the line
        // to the scene.
        const char* line;
        const char* reason;
    } cases[] = {
        {"actions now", "[now] is no word of an [actions] line"},
        {"screen main wide", "[wide] is no word of a [screen] line: it takes none after its names"},
        {"waypoint light hall.lamp at 0 4 0 radius 3",
         "[radius] is no word of a [waypoint light] line: it takes at, matrix"},
        {"waypoint point door at 0 0 0 at 1 0 0", "a second [at] on the line"},
        {"waypoint point door at 0 0 0 matrix 1 0 0 0 1 0 0 0 1 0 0 0", "[at] and [matrix] both on the line"},
        {"waypoint point door effect smoke", "[effect] is no word of a [waypoint point] line"},
        {"waypoint particle puff effect smoke effect fire", "a second [effect] on the line"},
        {"waypoint model boat corner 0 0 0", "[corner] is no word of a [waypoint model] line"},
        {"pose volume pond corner 0 0 0 corner 1 0 0 corner 0 0 1 trajectory 0 0 0",
         "[trajectory] is no word of a [pose volume] line"},
        {"model boat boat_model radius 2", "[radius] is no word of a [model] line"},
        {"model boat boat_model nighttime dark nighttime darker", "a second [nighttime] on the line"},
        {"sprite sign sign_sprite colour 1 1 1", "[colour] is no word of a [sprite] line"},
        {"light point torch radius 3 distance 9", "[distance] is no word of a [light point] line"},
        {"light direct sun radius 3 radius 4", "a second [radius] on the line"},
        {"area hall at 0 0 0 extents 1 1 1 matrix 1 0 0 0 1 0 0 0 1 0 0 0", "[matrix] is no word of an [area] line"},
        {"lightset hall_night ambient 0 0 0 at 0 0 0", "[at] is no word of a [lightset] line"},
        {"lightset hall_night diffuse 1 1 1 diffuse 0 0 0", "a second [diffuse] on the line"},
        {"sky all all skycolor 0 0 0 skycolor 1 1 1", "sky: a second [skycolor] on the line"},
    };
    // The list is built at run time because an entry's source is joined from the scene, the line
    // and a line end. The line number is 5 for every case of the table; the cases pushed
    // afterwards have other numbers.
    std::vector<writer_run::Refusal> refusals;
    for (const auto& c : cases) refusals.push_back({scene + c.line + "\n", 5, c.reason});
    refusals.push_back({"scene hall extra\nsky\nlightset hall_default\n", 1, "[extra] is no word of a [scene] line"});
    refusals.push_back({scene + "screen main\naction door order 1 lit 2\n", 6, "[lit] is no word of an [action] line"});
    refusals.push_back({scene + "screen main\naction door flags 1 flags 2\n", 6, "a second [flags] on the line"});
    expectRefusals(WRITER_SCENEWRITE, {"out"}, refusals);
    // The words that come again are taken again: a trajectory of two
    // points, a volume of four corners, an action of two rectangles.
    const writer_run::Run run;
    // This guards the other side of the rule: a check that refused all repeats would pass the
    // cases above and fail here. Repeats are taken where a word adds to a list, as each [corner]
    // adds a corner to the volume. The four corners also bound an area, since a volume that has
    // none is refused for that.
    const auto taken = run(WRITER_SCENEWRITE,
                           scene + "waypoint model boat trajectory 0 0 0 trajectory 1 0 0\n"
                                   "pose volume pond corner 0 0 0 corner 1 0 0 corner 1 0 1 corner 0 0 1\n"
                                   "screen main\naction door cells 0 0 1 1 cells 4 4 5 5\n",
                           {"out"});
    EXPECT_EQ(taken.exitCode, 0) << taken.errors;
}

// Every writer refuses, with its line, a word a line of its source does not
// use, and a second of an option a line takes once: before, each of these
// was dropped and the files written as without it.
TEST(WriterCommands, EveryWriterRefusesAWordItDoesNotUse) {
    const std::string pack = "folder 0\nsection mask -\nempty nothing\n";
    const struct {
        const char* program;
        // The outputs follow the form of the program's command line: a folder for the writers that
        // name their files after the source, and the path of one file for the others.
        Args outputs;
        std::vector<writer_run::Refusal> refusals;
    } writers[] = {
        {WRITER_SCENEWRITE, {"out"}, {{"scene hall\nsky\nlightset hall_default\nwaypoint point door radius 3\n", 4,
                                        "[radius] is no word of a [waypoint point] line"}}},
        {WRITER_MODELWRITE,
         {"out"},
         {
             {kStream + "model crate\nsource 0 0 0 spare\n", 4, "[spare] is no word of a [source] line"},
             {kStream + "model crate\ntextureset 0 spare\n", 4, "[spare] is no word of a [textureset] line"},
             {kStream + "model crate\nelement lid\nlod spare\n", 5, "[spare] is no word of a [lod] line"},
             {kStream + "model crate sprite spare\n", 3, "[spare] is no word of a [model] line"},
             {kStream + "model crate\nrule idle spare\n", 4, "[spare] is no word of a [rule] line"},
             {kStream + "model crate\nelement lid flags 16 flags 32\n", 4, "a second [flags] on the line"},
             {kStream + "model crate\nlight point lamp at 0 1 0 at 0 2 0\n", 4, "bad light option"},
             {kStream + "map ranger spare\n", 3, "[spare] is no word of a [map] line"},
             {kStream + "lip hello 1 spare\n", 3, "[spare] is no word of a [lip] line"},
         }},
        {WRITER_PHYSICSWRITE,
         {"out"},
         {
             {"model crate spare\nactor box body size 1 1 1\n", 1, "[spare] is no word of a [model] line"},
             {"model crate\nactor box body size 1 1 1 size 2 2 2\n", 2, "a second [size] on the line"},
             {"surface wood dynamic 0.5 dynamic 0.6\n", 1, "a second [dynamic] on the line"},
             {"model crate\nactor mesh body\nvertex 0 0 0 1\n", 3, "[1] is no word of a [vertex] line"},
         }},
        {WRITER_DLGWRITE,
         {"out/keeper.dlg"},
         {
             {"dialog keeper spare\nlabel greet\nphrase hello 0\n", 1, "[spare] is no word of a [dialog] line"},
             {"label greet spare\nphrase hello 0\n", 1, "[spare] is no word of a [label] line"},
             {"label greet\nphrase hello 0 spare\n", 2, "[spare] is no word of a [phrase] line"},
             {"label greet\nphrase hello 0\nskip spare\n", 3, "[spare] is no word of a [skip] line"},
         }},
        {WRITER_VARWRITE,
         {"out/globals.ptxt4"},
         {
             {"a.b empty spare\n", 1, "a node of type empty takes no value, not [spare]"},
             {"a array spare\n", 1, "a node of type array takes no value, not [spare]"},
         }},
        {WRITER_PACKTOOL,
         {"out/game.pak"},
         {
             {"package 3 spare\n" + pack, 1, "[spare] is no word of a [package] line"},
             {"package 3\nfolder 0 spare\nsection mask -\nempty nothing\n", 2, "[spare] is no word of a [folder] line"},
         }},
    };
    for (const auto& writer : writers) {
        // All programs go through the same call, so the trace tells which of them a failure
        // belongs to.
        SCOPED_TRACE(writer.program);
        expectRefusals(writer.program, writer.outputs, writer.refusals);
    }
}

// A whole number written with a decimal point and zeros is that number
// wherever a writer asks for one: the files written are those of the
// number written plainly.
TEST(WriterCommands, AWholeNumberWithADecimalPointIsThatNumber) {
    // A case holds one description twice, differing only in how its numbers are written. A point
    // with nothing after it counts too: the sprite's 10. is 10. In the dialog case the number is a
    // command's kind, 8.0 for 8, so codes follow the rule as well as sizes and counts. A true
    // fraction is still refused, such as the format code 6.5 in ModelWriterRefusals.
    const struct {
        const char* program;
        Args outputs;
        std::string source, plain;
    } cases[] = {
        {WRITER_MODELWRITE, {"out"}, "stream s.vs 6.0\nvertex p 0 0 0\n", "stream s.vs 6\nvertex p 0 0 0\n"},
        {WRITER_MODELWRITE, {"out"}, "mesh lid.mh lid.my\nmeshstream 6.0\nvertex p 0 0 0\n",
         "mesh lid.mh lid.my\nmeshstream 6\nvertex p 0 0 0\n"},
        {WRITER_MODELWRITE, {"out"}, kStream + "anim walk 4 flags 1.0\n", kStream + "anim walk 4 flags 1\n"},
        {WRITER_MODELWRITE, {"out"},
         kStream + "ctrlrules walker\nctrlrule stance * * * * * flags 1.0\nctrlelement walk 8 1 0.2 0 1 1\n",
         kStream + "ctrlrules walker\nctrlrule stance * * * * * flags 1\nctrlelement walk 8 1 0.2 0 1 1\n"},
        {WRITER_MODELWRITE, {"out"}, kStream + "model panel sprite\nsprite bg paint 0.0 0 10. 10 0.5\n",
         kStream + "model panel sprite\nsprite bg paint 0 0 10 10 0.5\n"},
        {WRITER_DLGWRITE, {"out/keeper.dlg"}, "label greet\nphrase hello 0\n0 8.0 - greeted keeper\n",
         "label greet\nphrase hello 0\n0 8 - greeted keeper\n"},
        {WRITER_PACKTOOL, {"out/game.pak"}, "package 3.0\nfolder 0.0\nsection mask -\nempty nothing\n",
         "package 3\nfolder 0\nsection mask -\nempty nothing\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        // Two runs are needed because both programs get the same output arguments: each run has a
        // work folder of its own, and the files are compared by the same name in both.
        const writer_run::Run run, plainRun;
        const auto result = run(c.program, c.source, c.outputs);
        const auto plain = plainRun(c.program, c.plain, c.outputs);
        // The plainly written source is the measure for the other, so the case stops if that one
        // fails. Otherwise two failed runs with no files would compare as equal.
        ASSERT_EQ(plain.exitCode, 0) << plain.errors;
        EXPECT_EQ(result.exitCode, 0) << result.errors;
        // The lists of files must agree before the loop starts, because it takes the names from
        // one run and reads them in both folders.
        ASSERT_EQ(result.files, plain.files);
        for (const std::string& file : result.files)
            EXPECT_EQ(testing_support::readFile(run.work() + "/" + file),
                      testing_support::readFile(plainRun.work() + "/" + file))
                << file;
    }
}

// The largest help position the message allows is taken.
TEST(WriterCommands, SceneWriterTakesWhatItsMessagesAllow) {
    // The two help values are the ends of a signed 32-bit integer, and cells 0 0 255 191 cover the
    // whole grid of a screen. SceneWriterRefusals holds the first values past the grid, 256 and
    // 192. The two tests together fix the limit: a bound set one too low would still pass there,
    // and is caught here.
    const writer_run::Run run;
    const auto result = run(WRITER_SCENEWRITE,
                            "scene hall\nsky\nlightset hall_default\nscreen main\n"
                            "action door help 2147483647 -2147483648 cells 0 0 255 191\n",
                            {"out"});
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    // The list is compared whole, so a file too many fails as well as one too few. The waypoint
    // file hall.wp is in it although the source has no waypoint line: a new scene folder gets one
    // in any case.
    EXPECT_EQ(result.files,
              (std::vector<std::string>{"out/hall.as", "out/hall.ms4", "out/hall.sky", "out/hall.wp",
                                        "out/hall_default.ls"}));
}

TEST(WriterCommands, PhysicsWriterRefusals) {
    // A joint with no [actors] option gets actors 0 and 0, so it is refused in the same way as
    // actors 1 1. Counting vertices is not enough for a shape: four equal ones pass the minimum of
    // 3 and still enclose nothing, and corners at 0, 1 and 2 along one axis make a triangle of no
    // area. [magic] may be written in hexadecimal and is shown with eight digits, so 1 appears as
    // 0x00000001, while [group] takes decimal numbers alone.
    expectRefusals(WRITER_PHYSICSWRITE, {"out"},
                   {
                       {"surface wood\nmodel crate\nactor box body size 1 -1 1\n", 3, "negative size"},
                       {"surface wood\nmodel hero\nactor capsule body radius 0 height 1.8\n", 3,
                        "needs a radius and a height above 0"},
                       {"surface wood\nmodel hero\nactor capsule body radius 0.3 height 0\n", 3,
                        "needs a radius and a height above 0"},
                       {"surface wood\nmodel ../../escape\n", 2, "is not a plain file name"},
                       {"surface ../wood\n", 1, "is not a plain file name"},
                       {"model crate\nactor box body size 1e39 0.5 10\n", 2, "[1e39] is not a finite number"},
                       {"model crate\nactor box body size nan 1 1\n", 2, "[nan] is not a finite number"},
                       {"model crate\nactor box body mass -2\n", 2, "actor [body] has a negative mass"},
                       {"model crate\nactor box body\njoint fixed weld actors 0 9\n", 3,
                        "joint [weld] names actor 9 of the model's 1 actors above it"},
                       {"model ground\nactor mesh floor\ntriangle 0 1 2\n", 3,
                        "triangle corner 0 is past the actor's 0 vertices above it"},
                       {"actor box body\n", 1, "[actor] before any model"},
                       {"model crate\nactor box body flags sticky\n", 2, "unknown actor flag in [sticky]"},
                       {"model crate\nactor box a\nsurface wood\nmodel crate\nactor box b\n", 4,
                        "a second output named [crate.fh4] (first on line 1)"},
                       // What the game would not build, or would build otherwise.
                       {"model rock\nactor convex r\nvertex 0 0 0\nvertex 1 0 0\n", 2,
                        "convex [r] has 2 vertices: it needs at least 3"},
                       {"model ground\nactor mesh floor flags static\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 0 1\n", 2,
                        "static mesh [floor] has no triangles"},
                       {"model crate\nactor box a\nactor box b\njoint fixed weld actors 1 1\n", 4,
                        "joint [weld] joins actor 1 with itself"},
                       {"model crate\nactor box a\nactor box b\njoint fixed weld\n", 4,
                        "joint [weld] joins actor 0 with itself"},
                       {"model crate\nactor box a\nactor box b flags trigger\njoint fixed weld actors 0 1\n", 4,
                        "joint [weld] ends at trigger [b]"},
                       {"model crate\nactor box a\nactor box b\njoint spherical ball actors 0 1\n", 4,
                        "the game builds no joint of kind [spherical]"},
                       {"model sail\nactor cloth s flags cloth\n", 2, "the game builds no actor of kind [cloth]"},
                       {"model crate\nactor box body\nactor sphere body\n", 3,
                        "a second actor named [body] in model [crate]"},
                       {"model crate\nactor box body size 1 0 1\n", 2, "box [body] needs a size above 0 on every axis"},
                       {"surface wood restitution -5\n", 1, "surface [wood] has a negative friction or restitution"},
                       {"surface wood dynamic -0.1\n", 1, "surface [wood] has a negative friction or restitution"},
                       {"model crate\nactor box body size 1x 1 1\n", 2, "[1x] is not a number"},
                       // The game reads an actor of one magic only.
                       {"model crate\nactor box lid\nactor box body magic 0xF07729A8\n", 3,
                        "actor [body] has magic 0xF07729A8: the game reads an actor only with magic 0xF07729A9"},
                       {"model crate\nactor box body magic 1\n", 2, "actor [body] has magic 0x00000001"},
                       {"model cr\xE9te\nactor box body\n", 1, "is not UTF-8"},
                       {"surface w\xC3\n", 1, "is not UTF-8"},
                       // Bodies that hold nothing: what stands on them falls through.
                       {"model rock\nactor convex r\nvertex 0 0 0\nvertex 1 1 1\nvertex 2 2 2\n", 2,
                        "convex [r] has no volume or area: its vertices lie on one line"},
                       {"model rock\nactor convex r\nvertex 1 2 3\nvertex 1 2 3\nvertex 1 2 3\nvertex 1 2 3\n", 2,
                        "convex [r] has no volume or area"},
                       {"model ground\nactor mesh floor flags static\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 0 1\n"
                        "triangle 0 0 0\n",
                        2, "mesh [floor] has no area"},
                       {"model ground\nactor mesh floor flags static\nvertex 0 0 0\nvertex 1 0 0\nvertex 2 0 0\n"
                        "triangle 0 1 2\n",
                        2, "mesh [floor] has no area"},
                       {"model ground\nactor mesh floor\nvertex 0 0 0\nvertex 0 0 0\nvertex 0 0 0\n", 2,
                        "mesh [floor] has no volume or area"},
                       {"surface wood\nmodel ground\n", 2, "model [ground] has no actors"},
                       {"model ground\nactor box a\nmodel yard\n", 3, "model [yard] has no actors"},
                       // Numbers are decimal; only a word of bits may be hexadecimal.
                       {"model crate\nactor box body group 0x10\n", 2, "[0x10] is not a whole number"},
                       {"model crate\nactor box body group 010x\n", 2, "[010x] is not a whole number"},
                       {"model crate\nactor 0x3 body\n", 2, "unknown actor kind [0x3]"},
                       {"model crate\nactor box b\xE9\n", 2, "[b\xE9] is not UTF-8"},
                   });
}

TEST(WriterCommands, GridWriterRefusals) {
    expectRefusals(WRITER_GRIDWRITE, {"out/yard.grid"},
                   {
                       {"cell 1\nfloor 0\n", 2, "no map rows"},
                       {"cell 1\nheight 0 32\n", 2, "no map rows"},
                       // A number is its whole word: a typo moves no grid.
                       {"origin 1e39\nfloor 0\n|...\n", 1, "bad \"origin\" line"},
                       {"origin 1.9\nfloor 0\n|...\n", 1, "bad \"origin\" line"},
                       {"origin 1 junk\nfloor 0\n|...\n", 1, "bad \"origin\" line"},
                       {"origin -10e39\nfloor 0\n|...\n", 1, "bad \"origin\" line"},
                       {"cell 1.5junk\nfloor 0\n|...\n", 1, "bad \"cell\" line"},
                       {"cell 1\nfloor 0 step 0.5x\n|...\n", 2, "bad \"floor\" line"},
                       {"height 0 nan\nfloor 0\n|...\n", 1, "bad \"height\" line"},
                       {std::string("floor 0\n|..\0.\n", 13), 2, "holds a NUL byte"},
                       // A cell of no size: said as such, not as a number's writing.
                       {"cell 0\nfloor 0\n|...\n", 1, "bad \"cell\" line: a cell's size is a number above 0"},
                       {"cell -2\nfloor 0\n|...\n", 1, "a cell's size is a number above 0"},
                       {"cell 0x1\nfloor 0\n|...\n", 1, "bad \"cell\" line: its values are numbers written whole"},
                       // Heights the grid cannot hold: cut to the range's end,
                       // the walks would end short of their places.
                       {"floor -0.5\n|...\n", 1, "the floor at -0.5 lies outside the height range 0 to 32 (the default)"},
                       {"height 0 32\nfloor 40\n|...\n", 2, "the floor at 40 lies outside the height range 0 to 32 (line 1)"},
                       {"height 0 4\nfloor 0 step 1\n|.1.\n|..9\n", 4,
                        "the cell \"9\" at column 3 (height 9) lies outside the height range 0 to 4 (line 1)"},
                       {"height 0 0\nfloor 0\n|...\n", 1, "bad \"height\" line: the range above the base is a number above 0"},
                       {"height 0 -32\nfloor 0\n|...\n", 1, "the range above the base is a number above 0"},
                       // No link at all: every walk would "arrive" where it starts.
                       {"climb -1\nfloor 0\n|...\n", 1, "bad \"climb\" line: the climb is a number of 0 or more"},
                       {"floor 0\n|..\xE9.\n", 2, "the map row is not UTF-8"},
                       {"floor 0\n|...\nfloor 1\n|.\xC3\n", 4, "the map row is not UTF-8"},
                   });
}

TEST(WriterCommands, VariableWriterRefusals) {
    expectRefusals(WRITER_VARWRITE, {"out/globals.ptxt4"},
                   {
                       {"a.b number 1\na.b number 2\n", 2, "given a second time (first on line 1)"},
                       {"a number 1\na.b string x\n", 2, "[a] is of type number: it holds no children"},
                       {"a.b string x\na number 1\n", 2, "[a] has children"},
                       {"a number 1\nb number 1e999\n", 2, "[1e999] is not a finite number"},
                       // A number is a float's: one only a double holds is refused.
                       {"a number 3.4e38\nb number 1e308\n", 2, "[1e308] is not a finite number a float holds"},
                       {"a boolean maybe\n", 1, "a boolean is true or false"},
                       {"a string ok\nb string caf\xE9\n", 2, "the value is not UTF-8"},
                       // The game keeps the first 65,535 bytes or units of a text.
                       {"a string ok\nb string " + std::string(70000, 'x') + "\n", 2,
                        "a string of 70000 bytes: the game keeps 65535"},
                       {"a wstring " + std::string(65536, 'x') + "\n", 1,
                        "a wstring of 65536 UTF-16 units: the game keeps 65535"},
                       {"a number 1.5junk\n", 1, "[1.5junk] is not a number"},
                       {"a number 1 2\n", 1, "[1 2] is not a number"},
                       {std::string("a string o\0k\n", 13), 1, "holds a NUL byte"},
                       {"a.ok number 1\na.b\xE9 number 1\n", 2, "the path [a.b\xE9] is not UTF-8"},
                       {"a number 0x10\n", 1, "[0x10] is not a number"},
                   });
}

// The tree's root is one node name; a command line with more arguments than
// its form takes is refused whole.
TEST(WriterCommands, VariableWriterRefusesRootsThatNameNoNode) {
    // Exit code 2 is for a command line the program can't use, while a refused source gives 1. The
    // source here is a good one, so that the arguments are the only ground for refusal. The first
    // two give a root that is no node name: a path and an empty text. The other two have one
    // argument more than their form takes, which is file and root, or file, --attach, path and
    // root.
    for (const Args& arguments : {Args{"out/globals.ptxt4", "../../x"}, Args{"out/globals.ptxt4", ""},
                                  Args{"out/globals.ptxt4", "game", "extra"},
                                  Args{"out/globals.txt4", "--attach", "a.b", "tree", "extra"}}) {
        // The last argument is the root or the extra word, and it tells most of the cases apart in
        // a failure.
        SCOPED_TRACE(arguments.back());
        const writer_run::Run run;
        const auto result = run(WRITER_VARWRITE, "a number 1\n", arguments);
        EXPECT_EQ(result.exitCode, 2) << result.errors;
        EXPECT_EQ(result.files, std::vector<std::string>{});
    }
    const writer_run::Run run;
    // A string of 65535 bytes is the longest one taken. The run also shows the form with a root
    // that is a plain node name, and an output path with no folder, which puts the file straight
    // into the work folder.
    const auto result = run(WRITER_VARWRITE, "a string " + std::string(65535, 'x') + "\n", {"globals.ptxt4", "game"});
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_EQ(result.files, std::vector<std::string>{"globals.ptxt4"});
}

// Names are unique within their owner: events and objects in the quest, actions in their object,
// and cases in their action. An object line may carry further names, and these count as objects
// too, so [object crate boat] clashes with the [boat] above it, and [object boat boat] clashes
// with itself on one line.
TEST(WriterCommands, QuestWriterRefusals) {
    // The lengths tested are the first ones past each limit: 128 bytes for a quest's name, where
    // 127 fit, and 64 for an event or a command, where 63 fit. A repeated case is refused although
    // a command stands between the two, for the names are compared over the whole action and not
    // just with the line before.
    expectRefusals(WRITER_QUESTWRITE, {"out/harbour.quest"},
                   {
                       {"quest harbour\nevent start\ndo say hi\nquest harbour\n", 4, "a second quest named [harbour]"},
                       {"quest harbour\nevent start\nevent start\n", 3, "a second event named [start]"},
                       {"quest harbour\nobject boat\nobject crate boat\n", 3, "a second object named [boat]"},
                       {"quest harbour\nobject boat boat\n", 2, "a second object named [boat]"},
                       {"quest " + std::string(128, 'q') + "\n", 1, "is longer than 127 bytes"},
                       {"quest harbour\nevent " + std::string(64, 'e') + "\n", 2, "is longer than 63 bytes"},
                       {"quest harbour\nevent start\ndo " + std::string(64, 'c') + "\n", 3, "is longer than 63 bytes"},
                       // The game keeps one of two of a name.
                       {"quest harbour\nobject boat\naction use\ncase a\naction use\n", 5,
                        "a second action named [use] in object [boat]"},
                       {"quest harbour\nobject boat\naction use\ncase a\ndo x\ncase a\n", 6,
                        "a second case named [a] in action [use]"},
                       {std::string("quest harbour\nevent st\0art\n", 28), 2, "holds a NUL byte"},
                       {"quest harbour\nobject b\xF6" "at\n", 2, "[b\xF6" "at] is not UTF-8"},
                   });
}

TEST(WriterCommands, DialogWriterRefusals) {
    // A command line is a delay, a kind, an object and its arguments, and a dash in the object's
    // place means none. The kind is a name or a number: 12 is refused under the name [stop]. The
    // number must be a known kind as written, so 4294967295 is not folded into -1 and is named in
    // full. Commands below [skip] follow the same rule about objects. In keeper\\h the source has
    // one backslash, since C++ needs two to write it.
    expectRefusals(WRITER_DLGWRITE, {"out/keeper.dlg"},
                   {
                       {"label greet\nphrase hello -1\n", 2, "a phrase delay is a number of seconds from 0"},
                       {"label greet\nphrase hello 0\n  -0.5 voice - hello\n", 3,
                        "a command delay is a number of seconds from 0"},
                       {"label greet\nphrase hello 0\nlabel greet\n", 3, "a second label named [greet]"},
                       {"label greet\nphrase hello 1e39\n", 2,
                        "a phrase delay is a number of seconds from 0 to 3600, not [1e39]"},
                       // Delays the game would wait out for good.
                       {"label greet\nphrase line1 1e30\n", 2, "from 0 to 3600, not [1e30]"},
                       {"label greet\nphrase line1 3.4e38\n", 2, "from 0 to 3600, not [3.4e38]"},
                       {"label greet\nphrase hello 0\n  1e30 voice - hello\n", 3,
                        "a command delay is a number of seconds from 0 to 3600, not [1e30]"},
                       {"label greet\nphrase hello 0\n  1.5x voice - hello\n", 3, "not [1.5x]"},
                       {"label greet\nphrase hello 0\nphrase hello 1\n", 3,
                        "a second phrase named [hello] in label [greet]"},
                       {std::string("label greet\nphrase he\0llo 0\n", 26), 2, "holds a NUL byte"},
                       {"label greet\nphrase hello 0\n  0 99 -\n", 3, "unknown command kind [99]"},
                       {"label greet\nphrase hello 0\n  0 -1 -\n", 3, "unknown command kind [-1]"},
                       {"label greet\nphrase hello 0\n  0 4294967295 -\n", 3, "unknown command kind [4294967295]"},
                       {"label greet\nphrase hello 0\ndialog keeper\n", 3, "the [dialog] line comes before the labels"},
                       // What the game can't play.
                       {"label greet\nlabel bye\nphrase p 0\n", 1,
                        "label [greet] has no phrases: the game can't play it (\"Label is EMPTY\")"},
                       {"label greet\nphrase p 0\nlabel bye\n", 3, "label [bye] has no phrases"},
                       {"label greet\nphrase p 0\n  0 teleport - quay\n", 3,
                        "a [teleport] command needs an object: the game runs it on none"},
                       {"label greet\nphrase p 0\n  0 anim - [wave]\n", 3, "a [anim] command needs an object"},
                       {"label greet\nphrase p 0\nskip\n  0 hide -\n", 4, "a [hide] command needs an object"},
                       {"label greet\nphrase p 0\n  0 12 -\n", 3, "a [stop] command needs an object"},
                       {"label greet\nphrase h\xE9llo 0\n", 2, "[h\xE9llo] is not UTF-8"},
                       // A dialog of no label has nothing to play.
                       {"# the keeper\n\ndialog keeper\n", 3,
                        "the dialog [keeper] has no label: the game has nothing of it to play"},
                       {"label greet\nphrase p 0\n  0 voice - keeper\\h\xE9\n", 3, "is not UTF-8"},
                   });
}

// The order of the statements is free: [length] may stand above or below the sounds, and the
// expected line moves with it. An amplitude must lie from 0 to 1, so 1.5 is too much and -0.1 too
// little. 0x1B8 is 440 in hexadecimal, the same pitch the other cases use, and is refused for the
// way it is written, not for its value.
TEST(WriterCommands, SoundWriterRefusals) {
    // 1e39 is past the largest float, about 3.4e38, and is tried in several places: the pitch of a
    // tone, two values of a chord and both values of an envelope. The last case has numbers that
    // are good one by one: 0.0001 seconds at 1000 samples a second is a tenth of a sample, which
    // leaves 0. The line named is that of the length, not of the rate.
    expectRefusals(WRITER_OGGWRITE, {"out/chime.ogg"},
                   {
                       {"length 0.2\ntone 440 1.5\n", 2, "amplitude is from 0 to 1"},
                       {"length 0.2\nnoise -0.1\n", 2, "amplitude is from 0 to 1"},
                       {"length 0.2\nchord 2 0 0.1 440 550\n", 2, "amplitude is from 0 to 1"},
                       {"tone 440 0.5\nlength -1\n", 2, "a length is above 0 and at most 3600 seconds"},
                       {"tone 440 0.5\nlength inf\n", 2, "[inf] is not a finite number"},
                       {"tone 440 0.5\nwobble 3\n", 2, "unknown statement [wobble]"},
                       {"length 0.2\ntone 0x1B8 0.5\n", 2, "[0x1B8] after tone is not a number"},
                       // A number past a float: noise or silence, never the tone described.
                       {"length 0.2\ntone 1e39 0.5\n", 2, "[1e39] is not a finite number a float holds"},
                       {"length 0.2\nchord 0.5 0 0.1 440 1e39\n", 2, "[1e39] is not a finite number a float holds"},
                       {"length 0.2\nchord 0.5 0 1e39 440\n", 2, "[1e39] is not a finite number a float holds"},
                       {"length 0.2\ntone 440 0.5\nenvelope 1e39 0\n", 3, "[1e39] is not a finite number a float holds"},
                       {"length 0.2\ntone 440 0.5\nenvelope 0.01 1e39\n", 3, "[1e39] is not a finite number a float holds"},
                       // Too short for one sample at its rate: the game plays no stream without one.
                       {"rate 1000\nlength 0.0001\ntone 440 0.5\n", 2, "the game can't play it: 2 channels, 1000 Hz, 0 samples"},
                   });
}

// What the game's effect reader refuses is refused at its line.
TEST(WriterCommands, ParticleWriterRefusals) {
    const std::string layer = "name smoke\nlayer plume\n";
    // The period is judged together with its jitter, which counts by its size without the sign: 1
    // with jitter -1 can fall to 0, and 599 with jitter 2 can reach 601, past the limit of 600.
    // Frame counts are whole numbers from 1 up to the largest signed 32-bit integer. The reason
    // prints the number as it was read and not as it was written, so 1e10 comes back as 1e+10.
    expectRefusals(WRITER_PARTICLEWRITE, {"out/smoke.effect"},
                   {
                       {layer + "period 0\n", 3, "the emission period 0 with jitter 0 must stay above 0"},
                       {layer + "period 1 -1\n", 3, "the emission period 1 with jitter 1 must stay above 0"},
                       {layer + "period 599 2\n", 3, "and at most 600 seconds"},
                       {layer + "frames 0 0\n", 3, "'frames' takes whole numbers from 1 to 2147483647 here, not 0"},
                       {layer + "frames 2 -1\n", 3, "not -1"},
                       {layer + "frames 1.5 2\n", 3, "not 1.5"},
                       {layer + "frames 1e10 2\n", 3, "not 1e+10"},
                       {layer + "tint 1e39 1 1 1\n", 3, "'tint' takes numbers a float holds"},
                       {layer + "color nan 1 1 1\n", 3, "'color' takes numbers a float holds"},
                       {layer + "speed 1 2x\n", 3, "'speed' takes numbers a float holds"},
                       {"flags -1\n", 1, "not -1"},
                       {std::string("name smo\0ke\nlayer plume\n", 24), 1, "holds a NUL byte"},
                       {"name sm\xF6ke\nlayer plume\n", 1, "[sm\xF6ke] is not UTF-8"},
                   });
}

// Colours far out of 0 to 1, which the game draws saturated, are taken.
TEST(WriterCommands, ParticleWriterTakesSaturatedColours) {
    // 2000, -3 and 5000 lie far from the usual 0 to 1 but are finite floats, and for colours that
    // is the only limit. ParticleWriterRefusals has the values on its other side, 1e39 and nan. A
    // check that held colours to 0 to 1 would break this test.
    const writer_run::Run run;
    const auto result = run(WRITER_PARTICLEWRITE,
                            "name glow\nlayer core\ncolor 2000 1 1 1 -3 0 0 1\ntint 5000 1 1 1\nframes 2 4\n",
                            {"glow.effect"});
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_EQ(result.files, std::vector<std::string>{"glow.effect"});
}

// This writer gets two outputs, and a refusal must leave neither behind. A grid is limited by its
// number of cells and not by its sides: 300 x 300 is 90000, above 65536. The grid must come before
// its cells, because a [cell] line is checked against the size known at that moment, which is 0 x
// 0 when no [grid] line was read.
TEST(WriterCommands, RainWriterRefusals) {
    // Columns and rows count from 0, so a grid of 2 x 2 has no cell 2 0. An index entry names a
    // segment, also counted from 0: one [cell] line gives one segment, number 0, and entry 1 is
    // already past it. That refusal is placed at the [index] line, 4, although a good line follows
    // it. Pairs of values have an order too: drop sizes go from small to large, and the frames
    // used come before the frames the strip holds.
    expectRefusals(WRITER_RAINWRITE, {"out/yard.rain", "out/yard.raindata"},
                   {
                       {"name yard\ngrid 2 2\nseed 5x\n", 3, "bad values for \"seed\""},
                       {"name yard\ngrid 2 2\nseed 5 6\n", 3, "bad values for \"seed\""},
                       {"name yard\ngrid 2 2\norigin 0 1e39 0\n", 3, "bad values for \"origin\""},
                       {"name yard\ngrid 2 2\ndropsize -1 -1\n", 3, "drop sizes are above 0"},
                       {"name yard\ngrid 2 2\ndropsize 0.5 0.2\n", 3, "the first at most the second"},
                       {"name yard\ngrid 2 2\nframes -1 4\n", 3, "frames: at least 1 used"},
                       {"name yard\ngrid 2 2\nframes 5 4\n", 3, "no more than the strip holds"},
                       {"name yard\ngrid 0 0\n", 2, "a grid is 1 to 65536 cells"},
                       {"name yard\ngrid 300 300\n", 2, "a grid is 1 to 65536 cells"},
                       {"name yard\ngrid 2 2\ncell 2 0 1\n", 3, "cell 2 0 lies outside the grid of 2 x 2 cells"},
                       {"name yard\ncell 0 0 1\ngrid 2 2\n", 2, "cell 0 0 lies outside the grid of 0 x 0 cells"},
                       // An index entry that names no segment, at its line.
                       {"name yard\ngrid 2 2\ncell 0 0 1\nindex 1 1 1\nseed 3\n", 4,
                        "index entry 1 names no segment: the map has 1"},
                       {"name yard\ngrid 2 2\nindex 1 1 -2\n", 3, "index entry -2 names no segment"},
                       {"name y\xE4rd\ngrid 2 2\n", 1, "[y\xE4rd] is not UTF-8"},
                       {"name yard\ngrid 2 2\ntextures splat r\xFF\n", 3, "[r\xFF] is not UTF-8"},
                   });
}

TEST(WriterCommands, PackToolRefusals) {
    // The source with a NUL byte is built with its length, 27, which counts the NUL and the last
    // line end. Without the length the string would end after "ha" and hold no such byte. The file
    // name of 64 letters stands below a good one, so the case also shows that the line named is
    // that of the name itself.
    expectRefusals(WRITER_PACKTOOL, {"out/game.pak"},
                   {
                       {"section .ms4 -\nempty hall\nempty yard\nempty hall\n", 4,
                        "a second file named [hall] in the section"},
                       {std::string("section .ms4 -\nempty ha\0ll\n", 27), 2, "holds a NUL byte"},
                       // A name its field can't hold, at its line.
                       {"section .ms4 -\nempty hall\nempty " + std::string(64, 'y') + "\n", 3,
                        "file name [" + std::string(64, 'y') + "] is longer than 63 bytes"},
                       {"section .ms4 " + std::string(128, 's') + "\nempty hall\n", 1, "is longer than 127 bytes"},
                       {"section .ms4 -\nempty h\xE4ll\n", 2, "[h\xE4ll] is not UTF-8"},
                   });
}

// A font's name names its files; a size whose texture the game would
// shrink is refused.
TEST(WriterCommands, FontWriterRefusals) {
#if !defined(WRITER_FONTWRITE)
    // The macro holds the path of the font writer and is defined only when that program is built.
    // The rest of the test would not compile without it, so the choice is made by the preprocessor
    // and the test is reported as skipped.
    GTEST_SKIP() << "the font writer is not built (no FreeType)";
#else
    const std::string font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    // The writer needs a real TrueType file to draw from. On a machine without this one the test
    // is skipped, so a skip says nothing about the writer.
    if (!std::filesystem::exists(font)) GTEST_SKIP() << "no TrueType font at " << font;
    const struct {
        Args arguments;
        // The exit code tells the two kinds of refusal apart. 256 and 120 are sizes the command
        // line may name, but their texture would be larger than the game takes, which is found in
        // the work itself and gives 1. A size that is not a whole number from 4 to 256, or a name
        // that is no plain file name, is a wrong command line and gives 2.
        int exitCode;
        const char* reason;
    } cases[] = {
        {{font, "256", "out", "menu"}, 1, "the game takes at most 4096 x 4096"},
        {{font, "120", "out", "menu"}, 1, "the game takes at most 4096 x 4096"},
        {{font, "20", "out", ""}, 2, "an empty name is not a file name"},
        {{font, "20", "out", ".."}, 2, "is not a file name"},
        {{font, "20", "out", "a/b"}, 2, "names a folder"},
        {{font, "20px", "out", "menu"}, 2, "pixel size [20px] is not a number"},
        {{font, "20.5", "out", "menu"}, 2, "pixel size [20.5] is not a whole number"},
        {{font, "300", "out", "menu"}, 2, "pixel size [300] is not from 4 to 256"},
    };
    for (const auto& c : cases) {
        // The size and the name are the two arguments that vary, so they are enough to tell which
        // case failed.
        SCOPED_TRACE(c.arguments[1] + " [" + c.arguments[3] + "]");
        const writer_run::Run run;
        // The source is empty because this program works from the font named in its arguments. The
        // last argument is set here as it is for the texture writer, the other program run without
        // a source.
        const auto result = run(WRITER_FONTWRITE, "", c.arguments, true);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.errors;
        EXPECT_NE(result.errors.find(c.reason), std::string::npos) << result.errors;
        EXPECT_EQ(result.files, Args{});
    }
    // Size 20 and the name [menu] appear in the refusals above, each beside an argument that is
    // refused. Together they must be taken, which shows that those refusals came from the other
    // argument. The name given is used for both files, the texture and the font description.
    const writer_run::Run run;
    const auto result = run(WRITER_FONTWRITE, "", {font, "20", "out", "menu"}, true);
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_EQ(result.files, (Args{"out/menu.dds", "out/menu.font4"}));
#endif
}

// A line the game's screen-action reader drops is said, not only logged.
TEST(WriterCommands, ActionWriterRefusals) {
    expectRefusals(WRITER_ASWRITE, {"out/hall.as"},
                   {
                       {"grid door\n", 1, "Expected [screen] field, but found [grid]"},
                       // What the reader would keep one of, or read otherwise than written.
                       {"screen main\nscreen yard\nscreen main\n", 3, "a second screen named [main]"},
                       {"screen main\ngrid door\norder 1\nscreen yard\ngrid door\ngrid door\n", 6,
                        "a second action named [door] in screen [yard]"},
                       {"screen main\ngrid door\norder nan\n", 3, "[order] takes a whole number"},
                       {"screen main\ngrid door\norder 2.5\n", 3, "[order] takes a whole number"},
                       {"screen main\ngrid door\nflags zz\n", 3, "[flags] takes a whole number from 0"},
                       {"screen main\ngrid door\nflags -1\n", 3, "[flags] takes a whole number from 0"},
                       {"screen main\ngrid door\ncolor.r nan\n", 3, "[color.r] takes a number a float holds"},
                       {"screen main\ngrid door\nhelp.x 1e39\n", 3, "[help.x] takes a whole number"},
                       {"screen main\ngrid door\nhelp.y 12px\n", 3, "[help.y] takes a whole number"},
                       {"screen \n", 1, "[screen] takes a name of 1 to 127 bytes"},
                       {"screen main\ngrid\n", 2, "[grid] takes a name of 1 to 127 bytes"},
                       // A row is 256 cells, each X or ., said as such.
                       {"screen main\ngrid door\nd00 " + std::string(257, '.') + "\n", 3,
                        "row [d00] holds 257 characters: a row is 256 cells"},
                       {"screen main\ngrid door\nd00 " + std::string(255, '.') + "\n", 3, "row [d00] holds 255"},
                       {"screen main\ngrid door\nd00 " + std::string(12, '.') + "Y" + std::string(243, '.') + "\n", 3,
                        "row [d00] holds [Y] at column 12"},
                       {"screen m\xE4in\n", 1, "[m\xE4in] is not UTF-8"},
                       {"screen main\ngrid d\xF6or\n", 2, "[d\xF6or] is not UTF-8"},
                   });
}

// A record the game's reader does not take is said with its line and the
// reader's reason; so is one cut short by the end of the source.
TEST(WriterCommands, WaypointWriterRefusals) {
    expectRefusals(WRITER_WPWRITE, {"out/hall.wp"},
                   {
                       {"type Point\npose " + kWaypointRecord.substr(kWaypointRecord.find("pose ") + 5), 2,
                        "Expected [id] field, but found [pose]"},
                       {"type Pointy\nid door\n", 1, "Unknown waypoint type [Pointy]"},
                       {"type Point\nid door\npose 0000803F00\n", 3, "Bad hex value of field [pose]"},
                       {kWaypointRecord + "\ntype Point\nid gate\n", 5, "a waypoint record cut short"},
                       // Names are UTF-8; what the game's waypoint reader refuses is said at its line.
                       {"type Point\nid d\xF6or\n" + kWaypointRecord.substr(kWaypointRecord.find("pose ")), 2,
                        "[d\xF6or] is not UTF-8"},
                       {kWaypointRecord + "\n" + kWaypointRecord, 6, "waypoint id [door] is taken"},
                       {"type Point\nid door\npose 0000807F" + kWaypointRecord.substr(kWaypointRecord.find("pose ") + 13),
                        3, "waypoint [door]: its pose holds numbers that are not finite"},
                       {kWaypointRecord + "\ntype Trigger\nid gate\npose 0000C07F" +
                            kWaypointRecord.substr(kWaypointRecord.find("pose ") + 13) + "size 0000803F0000803F0000803F\n",
                        7, "waypoint [gate]: its pose holds numbers that are not finite"},
                       // A camera with an axis of zero length: its view draws only the sky.
                       {"type Camera\nid view\npose " + std::string(96, '0') + "\nlimit " + std::string(288, '0') +
                            "\nmin_range 0000803F\nmax_range 0000C842\npose2 " + std::string(96, '0') + "\n",
                        3, "camera [view] has its first axis 0 0 0: the game's view from it draws only the sky"},
                       // Two axes alike: a sheared view.
                       {"type Camera\nid view\npose 0000803F00000000000000000000803F0000000000000000000000000000"
                        "00000000803F000000000000000000000000\nlimit " +
                            std::string(288, '0') + "\nmin_range 0000803F\nmax_range 0000C842\npose2 " +
                            std::string(96, '0') + "\n",
                        3, "camera [view] has its first and second axes not at right angles: the game's view from it is "
                           "sheared"},
                       // A volume's ground polygon has at least three corners.
                       {kWaypointRecord + "\ntype Volume\nid pond\n" +
                            kWaypointRecord.substr(kWaypointRecord.find("pose ")) + "count 02000000\nitems " +
                            std::string(48, '0') + "\n",
                        8, "volume [pond] has 2 corners: a volume needs at least 3"},
                       // Three corners in one point, or in one line: no area of the ground.
                       {kWaypointRecord + "\ntype Volume\nid pond\n" +
                            kWaypointRecord.substr(kWaypointRecord.find("pose ")) + "count 03000000\nitems " +
                            std::string(72, '0') + "\n",
                        9, "volume [pond]: its corners lie on one line or in one point of the ground: a volume bounds "
                           "no area"},
                       {kWaypointRecord + "\ntype Volume\nid pond\n" +
                            kWaypointRecord.substr(kWaypointRecord.find("pose ")) +
                            "count 03000000\nitems 0000000000000000000000000000803F00000000000000000000004000000000"
                            "00000000\n",
                        9, "its corners lie on one line or in one point"},
                       // A light waypoint with no scene data beside the output: no light to take.
                       {kWaypointRecord + "\ntype Light\nid hall.lantern\npose " +
                            kWaypointRecord.substr(kWaypointRecord.find("pose ") + 5) +
                            "size 0000803F0000803F0000803F\nlight lantern\n",
                        6, "light waypoint [hall.lantern]: the scene [hall] it takes a light of has no data beside the "
                           "output (can't read [out/hall.ms4]"},
                   });
}

// One rule for a light waypoint in both writers: its id is the full name of
// a light of its scene (the scene described, or the one whose data lies
// beside wpwrite's output), and any other is refused with the same line,
// naming the lights the scene has.
TEST(WriterCommands, ALightWaypointTakesALightOfItsSceneInBothWriters) {
    const std::string scene = "scene hall\nsky\nlightset hall_default\nlight point lantern\nlight point lamp\n";
    // The pose is cut from the shared record, line end included, so that the light's record can go
    // on with its own fields right after it.
    const std::string pose = kWaypointRecord.substr(kWaypointRecord.find("pose "));
    const struct {
        // The same id goes into both programs: as a word of scenewrite's [waypoint light] line and
        // as the [id] field of wpwrite's record. For an id without a dot the refusal proposes a
        // full name, hall.lantern for [lantern]; for a lone dot there is no light name to use, and
        // it shows the form hall.<light>.
        const char* id;
        const char* refusal;  // nullptr: taken
    } cases[] = {
        {"hall.lantern", nullptr},
        {"hall.lamp", nullptr},
        {"lantern",
         "light waypoint [lantern] names no light of a scene: its id is the scene's name, a dot and the light's name "
         "(hall.lantern): the game would create no light for it; the lights it takes are hall.lantern, hall.lamp"},
        {".", "light waypoint [.] names no light of a scene: its id is the scene's name, a dot and the light's name "
              "(hall.<light>)"},
        {"hall.", "light waypoint [hall.] names no light of a scene"},
        {"hall.nolamp",
         "light waypoint [hall.nolamp] names no light of scene [hall]: the game would create no light for it; the "
         "lights it takes are hall.lantern, hall.lamp"},
        {"harbour.lantern",
         "light waypoint [harbour.lantern] names a light of scene [harbour], not of this scene [hall]: the game would "
         "create no light for it; the lights it takes are hall.lantern, hall.lamp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // One work folder serves the three runs of a case, because wpwrite looks for the scene's
        // data in the folder of its output. A new one for each case keeps the files of the case
        // before from being taken for this one's.
        const writer_run::Run run;
        // scenewrite, the waypoint on the line after the scene's.
        const auto described = run(WRITER_SCENEWRITE, scene + "waypoint light " + c.id + "\n", {"out"});
        // wpwrite, beside the scene's data as scenewrite writes it.
        ASSERT_EQ(run(WRITER_SCENEWRITE, scene, {"out"}).exitCode, 0);
        // The waypoint file is read after the second run of scenewrite, so this is what lies there
        // when wpwrite starts. The checks below compare with it to see whether wpwrite replaced
        // the file or left it alone.
        const std::string before = testing_support::readFile(run.work() + "/out/hall.wp");
        const auto compiled = run(WRITER_WPWRITE,
                                  std::string("type Light\nid ") + c.id + "\n" + pose +
                                      "size 0000803F0000803F0000803F\nlight lantern\n",
                                  {"out/hall.wp"});
        if (!c.refusal) {
            EXPECT_EQ(described.exitCode, 0) << described.errors;
            EXPECT_EQ(compiled.exitCode, 0) << compiled.errors;
            // The exit code alone would not show that the record arrived, since a file of that
            // name was there before. The bytes must have changed.
            EXPECT_NE(testing_support::readFile(run.work() + "/out/hall.wp"), before);
            continue;
        }
        EXPECT_EQ(described.exitCode, 1);
        // Line and reason are searched as one text, so the reason must follow its own line number
        // directly. A right reason at another line does not pass.
        EXPECT_NE(described.errors.find(std::string("line 6: ") + c.refusal), std::string::npos) << described.errors;
        EXPECT_EQ(compiled.exitCode, 1);
        EXPECT_NE(compiled.errors.find(std::string("line 2: ") + c.refusal), std::string::npos) << compiled.errors;
        // A refused record must leave the waypoint file that was already there byte for byte, and
        // not empty it or remove it.
        EXPECT_EQ(testing_support::readFile(run.work() + "/out/hall.wp"), before);
    }
}

// The writers that write a file of a scene beside scenewrite's: each
// writes it after the scene, and the scene, changed, is written again
// without lines of its own for that file. What the other writer wrote is
// kept, byte for byte; before, scenewrite put its empty waypoints and
// screen actions in their place. A folder without them still gets them.
TEST(WriterCommands, ASceneWrittenAgainKeepsWhatAnotherWriterWroteBeside) {
    // The scene has no waypoint, screen or rain line, so it describes nothing for the files the
    // other programs write. That is the condition under which scenewrite must leave those files
    // alone.
    const std::string scene = "scene yard\nsky\nlightset yard_default\n";
    const struct {
        const char* writer;
        const char* program;
        std::string source;
        Args outputs;
    } cases[] = {
        {"wpwrite", WRITER_WPWRITE, kWaypointRecord, {"out/yard.wp"}},
        {"aswrite", WRITER_ASWRITE, "screen main\n", {"out/yard.as"}},
        {"rainwrite", WRITER_RAINWRITE, "name yard\ngrid 1 1\n", {"out/yard.rain", "out/yard.raindata"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.writer);
        const writer_run::Run run;
        // The scene is written first, so for the waypoint and action cases the other program
        // replaces a file that scenewrite made. The order matters: it is the later file that must
        // live through the next run of scenewrite.
        ASSERT_EQ(run(WRITER_SCENEWRITE, scene, {"out"}).exitCode, 0);
        const auto written = run(c.program, c.source, c.outputs);
        ASSERT_EQ(written.exitCode, 0) << written.errors;
        std::vector<std::string> before;
        // The bytes are read before scenewrite runs again, in the order of the outputs, and the
        // loop below finds them by the same index.
        for (const std::string& output : c.outputs) before.push_back(testing_support::readFile(run.work() + "/" + output));
        // The added light changes the scene, so this run has something new to write and can't pass
        // by finding nothing to do.
        const auto again = run(WRITER_SCENEWRITE, scene + "light point lamp at 0 3 0 radius 5\n", {"out"});
        EXPECT_EQ(again.exitCode, 0) << again.errors;
        for (std::size_t i = 0; i < c.outputs.size(); ++i)
            EXPECT_EQ(testing_support::readFile(run.work() + "/" + c.outputs[i]), before[i]) << c.outputs[i];
        // Nothing else is there: no file of another writer was put aside.
        std::set<std::string> expected{"out/yard.as", "out/yard.ms4", "out/yard.sky", "out/yard.wp",
                                       "out/yard_default.ls"};
        // A set is used for two reasons. For wpwrite and aswrite the output is already among the
        // five names, and the set keeps it once; for rainwrite two names are new. The set is also
        // sorted, which is the order the list of files must have.
        expected.insert(c.outputs.begin(), c.outputs.end());
        EXPECT_EQ(again.files, Args(expected.begin(), expected.end()));
    }
    // Into a folder without them the empty ones are written.
    const writer_run::Run fresh;
    // The same scene without a program in between: a fresh folder must get all five files. Keeping
    // the files of others must not turn into leaving out files that are not there.
    EXPECT_EQ(fresh(WRITER_SCENEWRITE, scene, {"out"}).files,
              (Args{"out/yard.as", "out/yard.ms4", "out/yard.sky", "out/yard.wp", "out/yard_default.ls"}));
}

// One source that makes a file of every kind the model writer has here: the stream gives good.vs,
// the mesh gives lid.mh and lid.my, the model gives crate.mh4 and crate.my3, and the animation
// gives open.ani4. The index and the subset must fit the three vertices, or the source would be
// refused and no place tested.
const std::string kModel = kStream + kTriangle + "index 0 1 2\nsubset 0 0 3 3\nmodel crate\nanim open 2\n";

TEST(WriterCommands, ModelWriterOutputPlaces) {
    // The expected names are relative to the folder that intoFolder passes on. Six files from one
    // run also show that all parts of a mesh or a model go to the same place.
    expectOutputPlaces(WRITER_MODELWRITE, kModel, intoFolder(),
                       {"good.vs", "lid.mh", "lid.my", "crate.mh4", "crate.my3", "open.ani4"});
}

// The light set stands above the sky here, so these lines have no fixed order between them. The
// waypoint and the action make hall.wp and hall.as carry something, and the action has the screen
// it needs above it.
TEST(WriterCommands, SceneWriterOutputPlaces) {
    expectOutputPlaces(WRITER_SCENEWRITE,
                       "scene hall\nlightset hall_default\nsky\nwaypoint point door\nscreen main\naction door\n",
                       intoFolder(), {"hall.ms4", "hall_default.ls", "hall.sky", "hall.wp", "hall.as"});
}

// A model makes two files and a surface makes one, named after the words in the source. The box
// has a size above 0 on each axis, which it must have to be taken, and the surface may stand below
// the model.
TEST(WriterCommands, PhysicsWriterOutputPlaces) {
    expectOutputPlaces(WRITER_PHYSICSWRITE, "model crate\nactor box body size 1 1 1\nsurface wood\n", intoFolder(),
                       {"crate.fh4", "crate.fy3", "wood.mat"});
}

// A floor and one map row are enough for a grid. The origin, cell size, height range and climb are
// left out and take their defaults.
TEST(WriterCommands, GridWriterOutputPlaces) {
    expectOutputPlaces(WRITER_GRIDWRITE, "floor 0\n|...\n", asFile("yard.grid"), {"yard.grid"});
}

// The output file is the only argument here: the root's name may be left out. The node [a] has no
// line of its own, as it is made on the way to a.b.
TEST(WriterCommands, VariableWriterOutputPlaces) {
    expectOutputPlaces(WRITER_VARWRITE, "a.b number 1\n", asFile("globals.ptxt4"), {"globals.ptxt4"});
}

// A quest with no event and no object is taken, so its name alone makes a file. A dialog is
// stricter: it needs a label with a phrase.
TEST(WriterCommands, QuestWriterOutputPlaces) {
    expectOutputPlaces(WRITER_QUESTWRITE, "quest harbour\n", asFile("harbour.quest"), {"harbour.quest"});
}

// The [dialog] line may be left out. A label with one phrase is the least that is taken, since an
// empty label and a dialog without labels are both refused.
TEST(WriterCommands, DialogWriterOutputPlaces) {
    expectOutputPlaces(WRITER_DLGWRITE, "label greet\nphrase hello 0\n", asFile("keeper.dlg"), {"keeper.dlg"});
}

// There is no [rate] line, so the default is used. The length has to be long enough for at least
// one sample, and a tenth of a second keeps the file short while leaving plenty.
TEST(WriterCommands, SoundWriterOutputPlaces) {
    expectOutputPlaces(WRITER_OGGWRITE, "length 0.1\ntone 440 0.5\n", asFile("chime.ogg"), {"chime.ogg"});
}

// A screen without an action is a complete source for this writer.
// ASceneWrittenAgainKeepsWhatAnotherWriterWroteBeside relies on the same one-line source.
TEST(WriterCommands, ActionWriterOutputPlaces) {
    expectOutputPlaces(WRITER_ASWRITE, "screen main\n", asFile("hall.as"), {"hall.as"});
}

// The record is a point because a point needs nothing around it. A light waypoint is refused
// unless the data of its scene lies beside the output, and a folder new to the run would have
// none.
TEST(WriterCommands, WaypointWriterOutputPlaces) {
    expectOutputPlaces(WRITER_WPWRITE, kWaypointRecord, asFile("hall.wp"), {"hall.wp"});
}

// A name and one layer with no settings make a whole effect. The period, frames and colours that
// ParticleWriterRefusals tries out have defaults the writer accepts.
TEST(WriterCommands, ParticleWriterOutputPlaces) {
    expectOutputPlaces(WRITER_PARTICLEWRITE, "name smoke\nlayer plume\n", asFile("smoke.effect"), {"smoke.effect"});
}

TEST(WriterCommands, RainWriterOutputPlaces) {
    // asFile gives one argument and this program takes two, so the function is written out here.
    // The second file goes into a folder below the first one's, so each output path is followed on
    // its own and a subfolder may have to be made. The expected names are relative to the folder,
    // hence data/yard.raindata.
    expectOutputPlaces(
        WRITER_RAINWRITE, "name yard\ngrid 1 1\n",
        [](const std::string& folder) { return Args{folder + "/yard.rain", folder + "/data/yard.raindata"}; },
        {"yard.rain", "data/yard.raindata"});
}

// This program draws from no source, so the source is empty and the last argument is set, as for
// the font writer. The file names are its own and can't be told from an input: a texture added to
// or taken from the program has to be changed in this list too.
TEST(WriterCommands, TextureWriterOutputPlaces) {
    // The demo's textures into a folder.
    expectOutputPlaces(WRITER_TEXWRITE, "", intoFolder(),
                       {"stone.dds", "leaf.jpg", "leaf.png", "paint.dds", "quay.dds", "cloth.dds", "jacket.dds",
                        "plaster.dds", "puff.dds", "menu_panel.dds", "menu_button.dds", "menu_button_hover.dds",
                        "pointer.dds", "walk_marker.dds", "sky_main.dds", "sky_clouds.dds", "sky_fog.dds",
                        "sky_rain.dds", "sea.dds", "water20_wave.dds", "water20_normal.dds",
                        "water_ls_x0000.dds", "water_ls_x0001.dds", "water_ls_x0002.dds", "water_ls_x0003.dds",
                        "water_ls_x0004.dds", "water_ls_x0005.dds", "water_ls_x0006.dds", "water_ls_x0007.dds",
                        "splash_screen.dds", "loading_screen.dds", "loading_bar.dds"},
                       true);
}

}  // namespace

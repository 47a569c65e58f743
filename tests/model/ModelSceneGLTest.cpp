// Written models in a scene on the GL backend: their textures and texture
// sets, the data pages' pond, their lights, reflecting and interior
// materials and skinned elements.
#include "model/ModelDrawGLFixture.h"

namespace {

// The written panel: a quad of half size 0.25 facing the viewer (format 4:
// position, normal, texture), clockwise on screen, its texture's left half
// red and its right half blue.
std::string paintedPanel(texture_tools::MemoryTextureEnvironment& textures) {
    texture_tools::DdsImage paint;
    paint.width = paint.height = 8;
    std::vector<std::uint8_t> texels;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            texels.insert(texels.end(), x < 4 ? std::initializer_list<std::uint8_t>{0, 0, 220, 255}
                                              : std::initializer_list<std::uint8_t>{220, 0, 0, 255});
    paint.blocks.push_back(texels);
    textures.files["paint.dds"] = texture_tools::writeDds(paint);
    return "model panel\nelement face\nlod\nmeshstream 4\n"
           "vertex p -0.25 0.25 0.5 n 0 0 -1 t 0 0\nvertex p 0.25 0.25 0.5 n 0 0 -1 t 1 0\n"
           "vertex p -0.25 -0.25 0.5 n 0 0 -1 t 0 1\nvertex p 0.25 -0.25 0.5 n 0 0 -1 t 1 1\n"
           "index 0 1 2 2 1 3\nsubset 0 0 6 4 kind 6 diffuse paint\nbox 0.25 0.25 0.05 at 0 0 0.5\n"
           "lod\nbox 0.5 0.5 0.5\nlod\nbox 0.5 0.5 0.5\n";
}

// A directional light along +z of a grey level, loaded into its resource
// record as a scene's light file would be, then added to the scene and
// pushed. flags and material are the resource's (fill light, lighting
// classes).
Light* addLightAlongZ(Scene& scene, const char* name, float grey, std::uint32_t flags = 0,
                      std::uint32_t material = 2) {
    std::unique_ptr<Y3Light> source = Y3Light::create(1);
    copyName128(source->name, name);
    for (float& c : source->colour) c = grey;
    source->flags |= flags;
    source->material = material;
    Matrix34 along = matrix34Identity();
    along.m[6] = 0.0f, along.m[7] = 0.0f, along.m[8] = 1.0f;
    source->setPose(along);
    if (!lightDataManager().getOrCreate(name)->load(source.get())) return nullptr;
    Light* light = scene.addLight(name, name, false);
    if (!light) return nullptr;
    if (!light->onStack() && !light->push()) return nullptr;
    light->updatePhase0(CurrentTime{}, 0);
    return light;
}

// The painted panel placed half a screen right in the scene, pushed and
// drawn this frame, its lights collected by its deferred update; null when
// a step failed.
Model* placeLitPanel(Scene& scene) {
    Matrix34 pose = matrix34Identity();
    pose.m[9] = 0.5f;
    auto* model = static_cast<Model*>(scene.createModel("panel", "sign", pose, 0));
    if (!model || !model->push()) return nullptr;
    model->stateWords[0] |= kModelDrawnThisFrame;
    return model->updateDeferred() ? model : nullptr;
}

// A model of the model writer's, created in a scene with one light, pushed
// and drawn through its element: its texture's two halves show where the
// model stands (placed half a screen right), and nothing elsewhere; the
// light brightens it.
TEST_F(ModelDrawGLTest, AWrittenModelInALitSceneShowsItsColoursWhereItStands) {
    testing_support::CameraScene world{paintedPanel(textures)};
    render->textures.allocated = true;
    Scene& scene = *world.scene;
    // A grey light along +z.
    Light* sun = addLightAlongZ(scene, "panel_sun", 0.5f);
    ASSERT_NE(sun, nullptr) << allLines();

    Matrix34 pose = matrix34Identity();
    pose.m[9] = 0.5f;
    auto* model = static_cast<Model*>(scene.createModel("panel", "sign", pose, 0));
    ASSERT_NE(model, nullptr) << allLines();
    ASSERT_TRUE(model->push()) << allLines();
    model->stateWords[0] |= kModelDrawnThisFrame;
    ASSERT_TRUE(model->updateDeferred());  // collects the lights of its lit element
    ModelElement& element = model->elements.at(0);
    ASSERT_EQ(element.lights.size(), 1u) << allLines();

    auto draw = [&](int details) { return renderElement(element, details); };
    auto at = [](const std::vector<std::uint8_t>& bytes, int x, int y) {
        const std::uint8_t* p = &bytes[(std::size_t(y) * 64 + std::size_t(x)) * 4];
        return Rgb{p[2], p[1], p[0]};
    };
    for (int details : {0, 1}) {
        const std::vector<std::uint8_t> bytes = draw(details);
        ASSERT_EQ(bytes.size(), std::size_t(64) * 64 * 4);
        // The quad covers columns 40 to 56 and rows 24 to 40.
        const Rgb left = at(bytes, 44, 32), right = at(bytes, 52, 32);
        EXPECT_GT(left.r, 60) << details;
        EXPECT_LT(left.b, 10) << details;
        EXPECT_GT(right.b, 60) << details;
        EXPECT_LT(right.r, 10) << details;
        for (const auto& [x, y] : {std::pair{20, 32}, {48, 10}, {48, 52}, {30, 32}}) {
            const Rgb outside = at(bytes, x, y);
            EXPECT_EQ(outside.r + outside.g + outside.b, 0) << details << " at " << x << "," << y;
        }
    }
    // Without its light the element is darker on the lit paths.
    const Rgb lit = at(draw(1), 44, 32);
    sun->setVisible(false);
    const Rgb unlit = at(draw(1), 44, 32);
    EXPECT_GT(lit.r, unlit.r + 20);
    scene.deleteModel(model);
}

// A Lua state that knows the class "Object", with the script engine
// installed in the game core; the model is the global "o".
struct ObjectScriptState {
    explicit ObjectScriptState(Model& model) {
        engine.context->state = state;
        luaL_openlibs(state);
        registerScriptGlobals(state);
        registerScriptClasses(state, engine);
        registerObjectClass(state, engine);
        if (pushObjectScript(state, &model)) lua_setglobal(state, "o");
    }
    ~ObjectScriptState() { engine.release(); }
    // Runs a chunk; the global r as text afterwards.
    std::string run(const std::string& code) {
        EXPECT_EQ(luaL_dostring(state, (code + "\nr = tostring(r)").c_str()), 0) << code;
        lua_getglobal(state, "r");
        const char* text = lua_tostring(state, -1);
        std::string value = text ? text : "";
        lua_pop(state, 1);
        return value;
    }
    ScriptEngine engine;
    lua_State* state = luaL_newstate();
    testing_support::ScopedCoreMember<ScriptEngine> installed{gameCore.script, &engine};
};

// Texture sets chosen by scripts: a set above 0 draws the set's own texture
// ("paint-t1" for the stored "paint") and set 0 the stored one again; a set
// whose texture the packages lack is refused with its message through the
// property and the method alike, and the panel keeps drawing its textures.
// A panel placed with a missing set (its placement's property block) is
// drawn without its texture until a script chooses a set that exists.
TEST_F(ModelDrawGLTest, ATextureSetDrawsItsOwnTexturesAndAMissingSetIsRefused) {
    testing_support::CameraScene world{paintedPanel(textures)};
    textures.files["paint-t1.dds"] = solid(0, 220, 0);
    render->textures.allocated = true;
    Scene& scene = *world.scene;
    ASSERT_NE(addLightAlongZ(scene, "panel_sun", 0.5f), nullptr) << allLines();
    Matrix34 pose = matrix34Identity();
    pose.m[9] = 0.5f;
    auto* model = static_cast<Model*>(scene.createModel("panel", "sign", pose, 0));
    ASSERT_NE(model, nullptr) << allLines();
    ModelProperty placed;
    placed.textureSet = 2;
    model->applyProperties(placed);
    // The set's texture is missing: the element is drawn without it.
    EXPECT_TRUE(model->push());
    ModelElement& element = model->elements.at(0);
    EXPECT_TRUE(element.flags & kElementPushed);
    ObjectScriptState lua(*model);

    enum Seen { Stored, SetOne };
    struct Case {
        const char* script;
        const char* answer;  // r after the script, or nullptr
        Seen seen;
        const char* refusal;  // the message, or nullptr
    };
    const Case cases[] = {
        {"o.texture = 0", nullptr, Stored, nullptr},
        {"o.texture = 1; r = o.texture", "1", SetOne, nullptr},
        {"o.texture = 0", nullptr, Stored, nullptr},
        {"o.texture = 2; r = o.texture", "0", Stored, "texture: model [sign] has no texture set [2] (element [face])"},
        {"r = o:set_element_texture('face', 2)", "false", Stored,
         "set_element_texture: model [sign] has no texture set [2] (element [face])"},
        {"r = o:set_element_texture('face', 1)", "true", SetOne, nullptr},
        {"o.texture = 3; r = o.texture", "1", SetOne, "texture: model [sign] has no texture set [3]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        core.log().clear();
        const std::string answer = lua.run(c.script);
        if (c.answer) {
            EXPECT_EQ(answer, c.answer);
        }
        if (c.refusal) {
            EXPECT_TRUE(core.log().contains(c.refusal)) << allLines();
        }
        EXPECT_FALSE(core.log().contains("Can't allocate material")) << allLines();
        ASSERT_TRUE(element.flags & kElementPushed) << allLines();
        model->stateWords[0] |= kModelDrawnThisFrame;
        EXPECT_TRUE(model->updateDeferred());
        const std::vector<std::uint8_t> bytes = renderElement(element, 1);
        ASSERT_EQ(bytes.size(), std::size_t(64) * 64 * 4);
        // The quad's two halves: red and blue stored, green in set 1.
        for (int x : {44, 52}) {
            const std::uint8_t* p = &bytes[(std::size_t(32) * 64 + std::size_t(x)) * 4];
            const Rgb half{p[2], p[1], p[0]};
            if (c.seen == SetOne) {
                EXPECT_GT(half.g, 60) << x;
                EXPECT_LT(half.r + half.b, 20) << x;
            } else {
                EXPECT_GT(x == 44 ? half.r : half.b, 60) << x;
                EXPECT_LT(half.g, 20) << x;
            }
        }
    }
    EXPECT_EQ(element.lod()->materials.at(0)->textures[Material::SlotDiffuse].name(), std::string("paint-t1"));
    scene.deleteModel(model);
}

// The number of the log's records that hold text.
std::size_t loggedTimes(Log& log, const std::string& text) {
    std::size_t times = 0;
    for (const LogRecord& record : log.records())
        if (record.text.find(text) != std::string::npos) ++times;
    return times;
}

// An element whose colour texture can't be read (gone, cut, emptied, a
// sound's bytes in its place) is still drawn, without its texture: where
// the panel stands the picture shows the material's colour, on the fixed
// pipeline and through the shaders alike (not the clear colour, not
// black). The texture is named when the element is pushed; the draws that
// follow, and a second panel showing it, say nothing more of it and do not
// look for it again.
TEST_F(ModelDrawGLTest, AnElementWhoseColourTextureCantBeReadIsDrawnWithoutIt) {
    const struct {
        const char* what;
        std::function<void(std::vector<std::uint8_t>&)> damage;
    } cases[] = {
        {"gone", nullptr},
        {"cut in half", [](std::vector<std::uint8_t>& bytes) { bytes.resize(bytes.size() / 2); }},
        {"emptied", [](std::vector<std::uint8_t>& bytes) { bytes.clear(); }},
        {"a sound's bytes",
         [](std::vector<std::uint8_t>& bytes) {
             const std::string ogg = "OggS" + std::string(24, '\0') + "\x01vorbis" + std::string(40, '\x11');
             bytes.assign(ogg.begin(), ogg.end());
         }},
    };
    constexpr D3DCOLOR kClear = 0xFF0000FFu;  // blue
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A texture of its own for each case: the library keeps what it
        // found of the others.
        const std::string name = "paint" + std::to_string(++n);
        std::string panelModel = paintedPanel(textures);
        panelModel.replace(panelModel.find("diffuse paint"), 13, "diffuse " + name);
        textures.files[name + ".dds"] = textures.files["paint.dds"];
        if (c.damage) c.damage(textures.files[name + ".dds"]);
        else textures.files.erase(name + ".dds");
        testing_support::CameraScene world{panelModel};
        render->textures.allocated = true;
        Scene& scene = *world.scene;
        ASSERT_NE(addLightAlongZ(scene, "panel_sun", 0.5f), nullptr) << allLines();
        core.log().clear();
        Model* panel = placeLitPanel(scene);
        ASSERT_NE(panel, nullptr) << allLines();
        ModelElement& element = panel->elements.at(0);
        EXPECT_TRUE(element.flags & kElementPushed) << allLines();
        const std::size_t named = loggedTimes(core.log(), "[" + name);
        EXPECT_GE(named, 1u) << allLines();
        // The package lookups of the texture's names so far.
        const auto lookups = [&] {
            return std::count_if(textures.asked.begin(), textures.asked.end(),
                                 [&](const std::string& asked) { return asked.rfind(name, 0) == 0; });
        };
        const auto looked = lookups();
        std::optional<Rgb> plain;  // the fixed pipeline's picture of the panel
        for (int details : {0, 1, 0, 1}) {
            textures.setup.details = details;
            device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kClear, 1.0f, 0);
            device->BeginScene();
            EXPECT_TRUE(element.render()) << allLines();
            device->EndScene();
            std::vector<std::uint8_t> bytes;
            D3DSURFACE_DESC desc{};
            readBack(bytes, desc);
            ASSERT_EQ(bytes.size(), std::size_t(64) * 64 * 4);
            auto at = [&](int x, int y) {
                const std::uint8_t* p = &bytes[(std::size_t(y) * 64 + std::size_t(x)) * 4];
                return Rgb{p[2], p[1], p[0]};
            };
            // The quad covers columns 40 to 56 and rows 24 to 40.
            const Rgb drawn = at(48, 32), beside = at(20, 32);
            EXPECT_FALSE(drawn.r < 20 && drawn.g < 20 && drawn.b > 235)
                << details << ": " << drawn.r << " " << drawn.g << " " << drawn.b;
            EXPECT_EQ(beside.b, 255) << details;
            if (!plain) plain = drawn;
            for (const auto& [seen, wanted] : {std::pair{drawn.r, plain->r}, {drawn.g, plain->g}, {drawn.b, plain->b}}) {
                EXPECT_GT(seen, 40) << details << ": " << drawn.r << " " << drawn.g << " " << drawn.b;
                EXPECT_NEAR(seen, wanted, 40) << details << ": " << drawn.r << " " << drawn.g << " " << drawn.b;
            }
        }
        EXPECT_EQ(loggedTimes(core.log(), "[" + name), named) << "said again by a draw\n" << allLines();
        Matrix34 pose = matrix34Identity();
        pose.m[9] = -0.5f;
        auto* second = static_cast<Model*>(scene.createModel("panel", "second_sign", pose, 0));
        ASSERT_NE(second, nullptr);
        EXPECT_TRUE(second->push());
        EXPECT_TRUE(second->elements.at(0).flags & kElementPushed);
        EXPECT_EQ(loggedTimes(core.log(), "[" + name), named) << "said again\n" << allLines();
        EXPECT_EQ(lookups(), looked) << "looked for again";
        scene.deleteModel(second);
        scene.deleteModel(panel);
    }
}

// An element whose material has no colour texture shows its material's
// colour alike whether it is drawn first or after a textured element: it
// reads nothing an earlier draw left on the colour sampler. Through the
// shaders it looks as on the fixed pipeline.
TEST_F(ModelDrawGLTest, AnUntexturedElementLooksTheSameAfterATexturedOne) {
    const std::string plainPanel =
        "model plainpanel\nelement face\nlod\nmeshstream 4\n"
        "vertex p -0.25 0.25 0.5 n 0 0 -1 t 0 0\nvertex p 0.25 0.25 0.5 n 0 0 -1 t 1 0\n"
        "vertex p -0.25 -0.25 0.5 n 0 0 -1 t 0 1\nvertex p 0.25 -0.25 0.5 n 0 0 -1 t 1 1\n"
        "index 0 1 2 2 1 3\nsubset 0 0 6 4 kind 6\nbox 0.25 0.25 0.05 at 0 0 0.5\n"
        "lod\nbox 0.5 0.5 0.5\nlod\nbox 0.5 0.5 0.5\n";
    testing_support::CameraScene world{paintedPanel(textures), plainPanel};
    render->textures.allocated = true;
    Scene& scene = *world.scene;
    ASSERT_NE(addLightAlongZ(scene, "panel_sun", 0.5f), nullptr) << allLines();
    Model* painted = placeLitPanel(scene);
    ASSERT_NE(painted, nullptr) << allLines();
    Matrix34 pose = matrix34Identity();
    pose.m[9] = -0.5f;
    auto* plain = static_cast<Model*>(scene.createModel("plainpanel", "plain", pose, 0));
    ASSERT_NE(plain, nullptr) << allLines();
    ASSERT_TRUE(plain->push()) << allLines();
    plain->stateWords[0] |= kModelDrawnThisFrame;
    ASSERT_TRUE(plain->updateDeferred());
    // One frame at a detail level: the painted panel first when asked, then
    // the plain one; the plain panel's colours at two points of its quad
    // (columns 8 to 24, rows 24 to 40), under the paint's two halves.
    auto frame = [&](int details, bool paintedFirst) {
        textures.setup.details = details;
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
        device->BeginScene();
        render->shaders().resetPass();
        if (paintedFirst) {
            EXPECT_TRUE(painted->elements.at(0).render()) << allLines();
        }
        EXPECT_TRUE(plain->elements.at(0).render()) << allLines();
        device->EndScene();
        std::vector<std::uint8_t> bytes;
        D3DSURFACE_DESC desc{};
        readBack(bytes, desc);
        std::vector<Rgb> seen;
        for (int x : {12, 20}) {
            const std::uint8_t* p = &bytes[(std::size_t(32) * 64 + std::size_t(x)) * 4];
            seen.push_back({p[2], p[1], p[0]});
        }
        return seen;
    };
    // Each path's picture of the plain panel drawn alone, before anything
    // textured was drawn: its material's colour, not black.
    const std::vector<Rgb> alone[2] = {frame(0, false), frame(1, false)};
    for (int details : {0, 1})
        for (const Rgb& c : alone[details])
            for (const auto& [value, fixedValue] :
                 {std::pair{c.r, alone[0][0].r}, {c.g, alone[0][0].g}, {c.b, alone[0][0].b}}) {
                EXPECT_GT(value, 40) << details << ": " << c.r << " " << c.g << " " << c.b;
                EXPECT_NEAR(value, fixedValue, 40) << details << ": " << c.r << " " << c.g << " " << c.b;
            }
    for (int details : {0, 1})
        for (bool paintedFirst : {true, false}) {
            const std::vector<Rgb> seen = frame(details, paintedFirst);
            for (std::size_t i = 0; i < seen.size(); ++i) {
                const Rgb& c = seen[i];
                const Rgb& wanted = alone[details][i];
                for (const auto& [value, first] : {std::pair{c.r, wanted.r}, {c.g, wanted.g}, {c.b, wanted.b}})
                    EXPECT_NEAR(value, first, 6)
                        << details << (paintedFirst ? " after the painted panel: " : " after that frame: ") << c.r
                        << " " << c.g << " " << c.b;
            }
        }
    scene.deleteModel(plain);
    scene.deleteModel(painted);
}

// The example of docs/data.md that begins with the line `first`: the
// fenced block after a line "<!-- example: modelwrite -->".
std::string dataPageExample(const std::string& first) {
    std::ifstream page(DATA_PAGE);
    std::string line, block;
    bool example = false, inBlock = false;
    while (std::getline(page, line)) {
        if (inBlock) {
            if (line == "```") {
                if (block.rfind(first, 0) == 0) return block;
                inBlock = example = false;
            } else {
                block += line + "\n";
            }
        } else if (line == "<!-- example: modelwrite -->") {
            example = true;
        } else if (example && line == "```") {
            inBlock = true;
            block.clear();
        }
    }
    return {};
}

// A plain vertex of format 4 ("D+Normal"), beside WaterVertex.
struct PlainVertex {
    float x, y, z;
    float nx, ny, nz;
    float u, v;
};

// The pond of docs/data.md's water section, written by the model writer
// with its checks: its material and the six vertices of its triangles,
// laid over the whole screen as the pond is seen from above (x across, z
// down the screen), its normal up.
struct DataPagePond {
    bool read() {
        const std::string source = dataPageExample("# A pond");
        std::string error;
        if (source.empty() || !model_tools::parseModelDescription(source, written, error) || written.models.size() != 1) {
            ADD_FAILURE() << "the page's pond: " << error;
            return false;
        }
        auto& model = static_cast<Y3ModelDefault&>(*written.models[0].model);
        Y3Mesh& mesh = model.elements.at(0)->lods[0];
        Y3MeshStream* stream = mesh.stream(0);
        if (mesh.subsetCount() != 1 || !stream || stream->getFormat() != 6 || mesh.indices().size() != 6) {
            ADD_FAILURE() << "the page's pond is no quad of format 6";
            return false;
        }
        stored = &mesh.subset(0).material;
        for (int i = 0; i < 6; ++i) {
            WaterVertex& v = vertices[i];
            std::memcpy(&v, stream->getData() + std::size_t(mesh.indices()[std::size_t(i)]) * sizeof v, sizeof v);
            const float x = v.x, z = v.z;
            v.x = x / 2.0f;
            v.y = -z / 2.0f;
            v.z = 0.5f;
        }
        return true;
    }
    model_tools::ModelDescription written;
    const MaterialData* stored = nullptr;
    WaterVertex vertices[6];
};

// The page's pond drawn at every water setting and without shaders: where
// it is seen head-on (the lower half of the picture) it shows the colour of
// its texture. The same pond from a stream without the vertex colour (the
// writer refuses it) is drawn black through the shaders.
TEST_F(ModelDrawGLTest, TheDataPagesPondShowsItsColourAtEveryWaterSetting) {
    DataPagePond pond;
    ASSERT_TRUE(pond.read());
    textures.files["pond.dds"] = solid(220, 80, 30);
    for (const char* frame : {"water_ls_x0000", "water_ls_x0001", "water_ls_x0002"})
        textures.files[std::string(frame) + ".dds"] = solid(220, 80, 30);
    textures.files["water20_normal.dds"] = solid(128, 128, 255);
    textures.files["water20_wave.dds"] = solid(128, 128, 128);
    textures.files["sky_main.dds"] = solid(200, 200, 200);
    render->textures.allocated = true;
    testing_support::CurrentSkyScene sky;
    ASSERT_TRUE(sky.open(SkyClear));

    PlainVertex plain[6];
    for (int i = 0; i < 6; ++i) {
        const WaterVertex& v = pond.vertices[i];
        plain[i] = {v.x, v.y, v.z, v.nx, v.ny, v.nz, v.u, v.v};
    }
    ModelElement coloured, colourless;
    coloured.world = colourless.world = identityMatrix();
    coloured.lods.push_back(level(6, pond.vertices));
    colourless.lods.push_back(level(4, plain));

    // The mean colour of the lower half, the pond seen nearly head-on.
    auto draw = [&](ModelElement& element, int details, int water) {
        textures.setup.details = details;
        textures.setup.water = water;
        textures.setup.waterReflection = 0;
        material.release();
        material.setupFromData(*pond.stored);
        EXPECT_TRUE(material.allocate()) << allLines();
        for (int c = 0; c < 3; ++c)
            material.colours[0][c] = 0.5f, material.colours[1][c] = 1.0f, material.colours[3][c] = 1.0f;
        material.colours[0][3] = material.colours[1][3] = material.colours[3][3] = 1.0f;
        std::vector<std::uint8_t> bytes;
        D3DSURFACE_DESC desc{};
        drawKind(element, -1, bytes, desc);
        long sum[3] = {};
        long count = 0;
        for (UINT y = 48; y < 63; ++y)
            for (UINT x = 0; x < 64; ++x, ++count)
                for (int c = 0; c < 3; ++c) sum[c] += bytes[(std::size_t(y) * desc.Width + x) * 4 + 2 - c];
        return Rgb{int(sum[0] / count), int(sum[1] / count), int(sum[2] / count)};
    };
    const struct {
        const char* what;
        int details, water;
    } settings[] = {{"details minimum", 0, 0}, {"water low", 1, 0}, {"water normal", 1, 1}, {"water high", 2, 2}};
    for (const auto& setting : settings) {
        SCOPED_TRACE(setting.what);
        const Rgb seen = draw(coloured, setting.details, setting.water);
        EXPECT_GT(seen.r, 60) << seen.r << " " << seen.g << " " << seen.b;
        EXPECT_GT(seen.r, seen.b + 30) << seen.r << " " << seen.g << " " << seen.b;
        if (setting.details > 0) {
            const Rgb black = draw(colourless, setting.details, setting.water);
            EXPECT_LT(black.r, 30) << black.r << " " << black.g << " " << black.b;
        }
    }
    material.release();
}

// The water's own maps damaged: each is named when the water is first
// drawn and never again, however many frames draw it (neither looked for
// again nor decoded again at each bind), and the water is still drawn.
TEST_F(ModelDrawGLTest, ADamagedWaterMapIsNamedOnce) {
    DataPagePond pond;
    ASSERT_TRUE(pond.read());
    const std::vector<std::uint8_t> red = solid(220, 80, 30);
    textures.files["pond.dds"] = red;
    textures.files["sky_main.dds"] = solid(20, 40, 200);
    ModelElement element;
    element.world = identityMatrix();
    element.lods.push_back(level(6, pond.vertices));

    const auto cut = [](std::vector<std::uint8_t> bytes) {
        bytes.resize(bytes.size() / 2);
        return bytes;
    };
    const struct {
        const char* what;
        const char* texture;  // the damaged one
        std::optional<std::vector<std::uint8_t>> bytes;  // none: gone
        int details, water;
    } cases[] = {
        {"wave map gone", "water20_wave", std::nullopt, 1, 1},
        {"normal map cut", "water20_normal", cut(solid(128, 128, 255)), 2, 2},
        {"first ripple frame cut", "water_ls_x0000", cut(red), 0, 0},
    };
    // Each case a launch of its own with its packages' maps: a new renderer,
    // whose library has looked for nothing yet.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        textures.files["water_ls_x0001.dds"] = red;
        if (c.bytes) textures.files[std::string(c.texture) + ".dds"] = *c.bytes;
        else textures.files.erase(std::string(c.texture) + ".dds");
        restartRender();
        render->textures.allocated = true;
        testing_support::CurrentSkyScene sky;
        ASSERT_TRUE(sky.open(SkyClear));
        material.setupFromData(*pond.stored);
        ASSERT_TRUE(material.allocate()) << allLines();
        textures.setup.details = c.details;
        textures.setup.water = c.water;
        textures.setup.waterReflection = 0;
        core.log().clear();
        std::size_t named = 0;
        for (int frame = 0; frame < 4; ++frame) {
            device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
            device->BeginScene();
            EXPECT_TRUE(Model::drawElementKind(element, -1)) << allLines();
            device->EndScene();
            if (frame == 0) {
                named = loggedTimes(core.log(), std::string("[") + c.texture);
                EXPECT_GE(named, 1u) << allLines();
            }
        }
        EXPECT_EQ(loggedTimes(core.log(), std::string("[") + c.texture), named) << allLines();
        std::vector<std::uint8_t> bytes;
        D3DSURFACE_DESC desc{};
        readBack(bytes, desc);
        const std::uint8_t* p = &bytes[(std::size_t(56) * desc.Width + 32) * 4];
        EXPECT_GT(p[2] + p[1] + p[0], 0) << "the water is not drawn";
        material.release();
    }
}

// Each render sorts the element's lights for the camera distance: within
// the resource's fill range a fill light only adds its fill colour to the
// material's ambient; between the ranges every light takes a pass; beyond
// the no-light range (below the high detail level) every light adds its
// fill colour instead, which the unlit picture shows. A light of the other
// lighting class and a hidden light take no part.
TEST_F(ModelDrawGLTest, TheElementsLightsSortIntoPassesAndFillColoursByDistance) {
    VariablesCore variables;
    testing_support::ScopedCoreMember<VariablesCore> useVariables{gameCore.variables, &variables};
    ScriptVariable* root = variables.globals().ensureRoot();
    for (const auto& [range, value] : {std::pair{"lod1", 100.0f}, {"fill_light", 2.0f}, {"no_light", 3.0f}}) {
        const std::string path = std::string("levelofdetails.entry.range.") + range + ".panel";
        ASSERT_TRUE(root->createPath(path.c_str()));
        root->resolvePath(path.c_str())->setNumber(value);
    }
    testing_support::CameraScene world{paintedPanel(textures)};
    render->textures.allocated = true;
    Scene& scene = *world.scene;
    Light* key = addLightAlongZ(scene, "key", 0.4f);
    Light* glow = addLightAlongZ(scene, "glow", 0.2f, kY3LightFill);
    Light* inside = addLightAlongZ(scene, "inside", 0.5f, 0, 1);  // lights interior materials only
    Light* hidden = addLightAlongZ(scene, "hidden", 0.5f);
    ASSERT_TRUE(key && glow && inside && hidden) << allLines();
    hidden->setVisible(false);

    Model* model = placeLitPanel(scene);
    ASSERT_NE(model, nullptr) << allLines();
    ModelElement& element = model->elements.at(0);
    ASSERT_EQ(element.lights.size(), 4u) << allLines();
    Material& material = *element.lod()->materials.at(0);
    ASSERT_EQ(material.parameters.lightSetIndex, 0u);

    float keyFill[3] = {}, glowFill[3] = {};
    key->accumulateFillColor(0, keyFill);
    glow->accumulateFillColor(0, glowFill);
    ASSERT_GT(glowFill[0], 0.0f);
    const float none[3] = {};
    const float both[3] = {keyFill[0] + glowFill[0], keyFill[1] + glowFill[1], keyFill[2] + glowFill[2]};
    struct Case {
        const char* what;
        float distance;  // squared, as the ranges are kept
        int details;
        bool keyPass, glowPass;
        const float* fill;
    };
    const Case cases[] = {
        {"within the fill range", 1.0f, 1, true, false, glowFill},
        {"between the ranges", 5.0f, 1, true, true, none},
        {"beyond the no-light range", 16.0f, 1, false, false, both},
        {"beyond it at the high detail level", 16.0f, 2, true, true, none},
    };
    for (const Case& c : cases) {
        textures.setup.details = c.details;
        for (Light* light : {key, glow, inside, hidden}) light->flags |= kLightPassMark;
        device->BeginScene();
        EXPECT_TRUE(element.render(c.distance)) << c.what << allLines();
        device->EndScene();
        EXPECT_EQ((key->flags & kLightPassMark) != 0, c.keyPass) << c.what;
        EXPECT_EQ((glow->flags & kLightPassMark) != 0, c.glowPass) << c.what;
        EXPECT_EQ(inside->flags & kLightPassMark, 0u) << c.what;
        EXPECT_EQ(hidden->flags & kLightPassMark, 0u) << c.what;
        for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(material.ambientTerm[i], c.fill[i]) << c.what << " " << i;
    }

    // Beyond the no-light range the unlit draw is brighter by the fill
    // colours than with every light hidden.
    textures.setup.details = 1;
    auto redAt = [&](float distance) {
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
        device->BeginScene();
        EXPECT_TRUE(element.render(distance)) << allLines();
        device->EndScene();
        std::vector<std::uint8_t> bytes;
        D3DSURFACE_DESC desc{};
        readBack(bytes, desc);
        return bytes.at((std::size_t(32) * 64 + 44) * 4 + 2);
    };
    const int filled = redAt(16.0f);
    for (Light* light : {key, glow, inside}) light->setVisible(false);
    const int dark = redAt(16.0f);
    EXPECT_GT(filled, dark + 20);
    scene.deleteModel(model);
}

// A pond of still water 2 m across, its colour "deep.dds".
constexpr const char* kPond =
    "model pond\nelement surface\nlod\nmeshstream 4\n"
    "vertex p -1 0 -1 n 0 1 0 t 0 0\nvertex p 1 0 -1 n 0 1 0 t 1 0\n"
    "vertex p -1 0 1 n 0 1 0 t 0 1\nvertex p 1 0 1 n 0 1 0 t 1 1\n"
    "index 0 1 2 2 1 3\nsubset 0 0 6 4 kind 26 diffuse deep\nbox 1 0.05 1\n"
    "lod\nbox 1 1 1\nlod\nbox 1 1 1\n";

// A drawn water element hands the camera its plane every frame (its
// position and up axis), wherever the pond lies: the mirror reflects about
// it.
TEST_F(ModelDrawGLTest, AReflectingElementHandsTheCameraItsPlane) {
    textures.files["deep.dds"] = solid(20, 20, 20);
    render->textures.allocated = true;
    textures.setup.details = 1;
    textures.setup.water = 1;
    textures.setup.waterReflection = 1;
    ASSERT_TRUE(render->allocateReflectionTarget()) << allLines();
    ProcMirror* mirror = render->mirrorTarget();
    ASSERT_NE(mirror, nullptr);
    testing_support::CameraScene world{{kPond}};
    world.camera().pose = testing_support::poseAt(0.0f, 0.0f, 8.0f);
    for (const float height : {2.0f, -1.5f, 0.25f}) {
        SCOPED_TRACE(height);
        auto* pond = static_cast<Model*>(world.scene->createModel("pond", "pond", testing_support::poseAt(0, height, 0), 0));
        ASSERT_NE(pond, nullptr) << allLines();
        ASSERT_TRUE(pond->push()) << allLines();
        ASSERT_TRUE(pond->elements.at(0).flags & kElementReflects);
        mirror->renderRequested = false;
        // A frame: the camera takes its pose, the renderer culls the pond;
        // then the first model pass with the scheduler's reflection bit.
        const CurrentTime sample = testing_support::frameAt(1.0, 1.0 / 60.0);
        EXPECT_TRUE(world.scene->updatePhase1(sample, 0));
        render->takeCamera();
        render->updateContexts();
        ASSERT_TRUE(pond->stateWords[0] & kModelDrawnThisFrame);
        pond->prepareFrame(sample, 2);
        EXPECT_TRUE(mirror->renderRequested);
        EXPECT_FLOAT_EQ(mirror->mirrorPoint[1], height);
        EXPECT_FLOAT_EQ(mirror->mirrorNormal[1], 1.0f);
        world.scene->deleteModel(pond);
    }
}

// The scene's model pass gives the reflecting elements the bit that hands
// the camera their planes on every turn while the current video mode draws
// the water's reflection (details, water above their lowest, reflection
// on), with post-processing off as on a small card; otherwise never.
TEST_F(ModelDrawGLTest, TheScenesModelPassAsksForTheMirrorWhileTheReflectionIsOn) {
    textures.files["deep.dds"] = solid(20, 20, 20);
    render->textures.allocated = true;
    textures.setup.details = 1;
    textures.setup.water = 1;
    textures.setup.waterReflection = 1;
    textures.setup.pp_bloom = 0;
    textures.setup.pp_depth = 0;
    ASSERT_TRUE(render->allocateReflectionTarget()) << allLines();
    ProcMirror* mirror = render->mirrorTarget();
    ASSERT_NE(mirror, nullptr);
    testing_support::CameraScene world{{kPond}};
    world.camera().pose = testing_support::poseAt(0.0f, 0.0f, 8.0f);
    auto* pond = static_cast<Model*>(world.scene->createModel("pond", "pond", testing_support::poseAt(0, -1.5f, 0), 0));
    ASSERT_NE(pond, nullptr) << allLines();
    ASSERT_TRUE(pond->push()) << allLines();
    const struct {
        const char* what;
        std::int32_t details, water, reflection;
        bool asked;
    } cases[] = {
        {"reflection on", 1, 1, 1, true},
        {"reflection on, details high", 2, 2, 1, true},
        {"reflection off", 1, 1, 0, false},
        {"water low", 1, 0, 1, false},
    };
    double at = 1.0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        textures.setup.details = c.details;
        textures.setup.water = c.water;
        textures.setup.waterReflection = c.reflection;
        mirror->renderRequested = false;
        // A frame: the camera takes its pose, the renderer culls the pond,
        // then the scene's model pass.
        const CurrentTime sample = testing_support::frameAt(at += 1.0, 1.0 / 60.0);
        EXPECT_TRUE(world.scene->updatePhase1(sample, 0));
        render->takeCamera();
        render->updateContexts();
        ASSERT_TRUE(pond->stateWords[0] & kModelDrawnThisFrame);
        world.scene->updatePhase0(sample, 0);
        EXPECT_EQ(mirror->renderRequested, c.asked);
        if (c.asked) {
            EXPECT_FLOAT_EQ(mirror->mirrorPoint[1], -1.5f);
        }
    }
    world.scene->deleteModel(pond);
}

// An element of an interior material (its light class 1) is lit by the
// lights of the interior and of both classes; an exterior light leaves it
// as dark as no light.
TEST_F(ModelDrawGLTest, AnInteriorMaterialIsLitByTheLightsOfItsClass) {
    std::string panel = paintedPanel(textures);
    const std::string subset = "kind 6 diffuse paint";
    panel.replace(panel.find(subset), subset.size(), subset + " interior");
    // A dim grey leaves room for the light on both paths.
    textures.files["paint.dds"] = solid(50, 50, 50);
    testing_support::CameraScene world{panel};
    render->textures.allocated = true;
    Scene& scene = *world.scene;
    const struct {
        const char* name;
        std::uint32_t lightClass;
        bool lights;
    } cases[] = {{"indoor_lamp", 1, true}, {"any_lamp", 2, true}, {"street_lamp", 0, false}};
    std::vector<Light*> lamps;
    for (const auto& c : cases) {
        lamps.push_back(addLightAlongZ(scene, c.name, 0.5f, 0, c.lightClass));
        ASSERT_NE(lamps.back(), nullptr) << c.name << allLines();
    }
    Model* model = placeLitPanel(scene);
    ASSERT_NE(model, nullptr) << allLines();
    ModelElement& element = model->elements.at(0);
    ASSERT_EQ(element.lights.size(), std::size(cases)) << allLines();
    ASSERT_EQ(element.lod()->materials.at(0)->parameters.lightSetIndex, 1u);
    const auto redAt = [&](int details) { return int(renderElement(element, details).at((32 * 64 + 44) * 4 + 2)); };
    // The shader paths (the fixed pipeline draws its unlit pass at full
    // strength, so its lit and unlit pictures do not order).
    for (int details : {1, 2}) {
        for (Light* lamp : lamps) lamp->setVisible(false);
        const int dark = redAt(details);
        for (std::size_t i = 0; i < lamps.size(); ++i) {
            SCOPED_TRACE(testing::Message() << cases[i].name << " at details " << details);
            for (Light* lamp : lamps) lamp->setVisible(lamp == lamps[i]);
            const int seen = redAt(details);
            if (cases[i].lights) EXPECT_GT(seen, dark + 20);
            else EXPECT_NEAR(seen, dark, 3);
        }
    }
    scene.deleteModel(model);
}

// A skinned element whose second bone is turned a quarter about z draws the
// same picture through the fixed pipeline (the CPU-skinned copy) and through
// the shader path (the palette in "mBones").
TEST_F(ModelDrawGLTest, ASkinnedElementDrawsAlikeOnTheCpuAndThroughThePalette) {
    textures.files["chalk.dds"] = solid(255, 255, 255);
    render->textures.allocated = true;
    Y3Mesh mesh;
    ASSERT_TRUE(mesh_test::loadMesh(mesh,
                                    "mesh l.mh l.my\nmeshstream 3\n"
                                    "vertex p 0 -0.05 0.5 c 0xFFFFFFFF t 0 0 i 0 0 0 0 w 1 0 0 0\n"
                                    "vertex p 0 0.05 0.5 c 0xFFFFFFFF t 0 1 i 0 0 0 0 w 1 0 0 0\n"
                                    "vertex p 0.8 -0.05 0.5 c 0xFFFFFFFF t 1 0 i 1 0 0 0 w 1 0 0 0\n"
                                    "vertex p 0.8 0.05 0.5 c 0xFFFFFFFF t 1 1 i 1 0 0 0 w 1 0 0 0\n"
                                    "index 0 1 2 2 1 3\nsubset 0 0 6 4 kind 3 bones 1 face 1 diffuse chalk\n"
                                    "bone hip 0\nbone limb 1\n"))
        << allLines();
    MeshMatrix turn;
    turn.m[0][0] = 0, turn.m[0][1] = 1, turn.m[1][0] = -1, turn.m[1][1] = 0;  // +x goes to +y
    ModelElement element;
    element.world = identityMatrix();
    ModelElementLod& lod = element.lods.emplace_back();
    lod.setMesh(mesh);
    lod.palette = {MeshMatrix(), turn};  // bone order: hip, limb
    lod.boneIndices = {-1, -1};

    auto picture = [&](int details) {
        textures.setup.details = details;
        for (auto& made : lod.materials) {
            made->release();
            made->setupFromData(mesh.subset(0).material);
            EXPECT_TRUE(made->allocate()) << allLines();
            for (int c = 0; c < 4; ++c) made->colours[0][c] = made->colours[1][c] = 1.0f;
        }
        lod.material = lod.materials.front().get();
        std::vector<std::uint8_t> bytes;
        D3DSURFACE_DESC desc{};
        drawKind(element, -1, bytes, desc);
        std::vector<bool> covered;
        for (std::size_t i = 0; i + 3 < bytes.size(); i += 4)
            covered.push_back(bytes[i] > 60 || bytes[i + 1] > 60 || bytes[i + 2] > 60);
        return covered;
    };
    // The fixed pipeline draws the CPU-skinned copy of the mesh.
    MeshAnimInstance* instance = mesh.createAnimInstance();
    ASSERT_NE(instance, nullptr);
    ASSERT_TRUE(instance->allocate()) << allLines();
    instance->skin(lod.palette.data(), 2);
    lod.meshInstance = instance;
    const std::vector<bool> cpu = picture(0);
    // The shader path draws the mesh itself with the palette.
    lod.meshInstance = nullptr;
    const std::vector<bool> shader = picture(1);
    ASSERT_EQ(cpu.size(), std::size_t(64) * 64);
    ASSERT_EQ(shader.size(), cpu.size());
    int cpuCount = 0, differing = 0;
    for (std::size_t i = 0; i < cpu.size(); ++i) {
        cpuCount += cpu[i];
        differing += cpu[i] != shader[i];
    }
    EXPECT_GT(cpuCount, 40);
    EXPECT_LE(differing, 6);
    // Turned up the screen (clip y 0.8 is row 6), not to the right.
    auto covered = [](const std::vector<bool>& c, int x, int y) { return bool(c[std::size_t(y) * 64 + std::size_t(x)]); };
    for (const std::vector<bool>* one : {&cpu, &shader}) {
        bool up = false;
        for (int x = 28; x < 36; ++x) up = up || covered(*one, x, 8);
        EXPECT_TRUE(up);
        EXPECT_FALSE(covered(*one, 56, 32));
    }
    for (auto& made : lod.materials) made->release();
    instance->deallocate();
    mesh.destroyAnimInstance(instance);
}

}  // namespace

/*
 * Exercises a Direct3D 9 implementation through its public interfaces and checks result codes, log
 * lines, counters and pixels read back from memory. Tests that need a special setting change the
 * fixture's environment, call install() and only then create Direct3D, so that the new objects
 * work under that setting. Others go straight to open(), which leaves a direct3d and a device to
 * work on. The draw fixture adds a declaration, four vertices and six indices, all bound to the
 * device, and the expected refusal texts follow from those sizes. Creation failures, format
 * answers and device loss are injected, so their order relative to the calls matters.
 */
#include "platform/Display.h"
#include "platform/d3d9/ShaderBody.h"
#include "platform/d3d9/PixelFormat.h"
#include "platform/D3D9TestSupport.h"
#include "support/TestSupport.h"

#include <algorithm>
#include <cstring>

using d3d9_test::D3D9Test;
using platform::d3d9::AdapterProfile;
using platform::d3d9::FormatCheck;

namespace {

// Entries belong to the adapter line above them, so the last mode is the second card's. A mode
// without a fourth number is counted as X8R8G8B8; the 23 on the 1024 x 768 mode is the value of
// D3DFMT_R5G6B5. The tests below depend on the order of the modes as well as on their number.
const char* const kProfileText =
    "# two adapters\n"
    "adapter RADEON 9600 SERIES\n"
    "vendor 0x1002\n"
    "desktop 1280 1024 75\n"
    "mode 640 480 60\n"
    "mode 800 600 60\n"
    "mode 800 600 85\n"
    "mode 1024 768 60 23\n"
    "vs 2.0\n"
    "ps 2.0\n"
    "maxtexture 2048 2048\n"
    "alphacmpcaps 0x40\n"
    "devicetypes 1 2\n"
    "multisample 0 1\n"
    "adapter Second Card\n"
    "mode 1024 768 60\n";

// Three floats and a packed colour make 16 bytes, with the colour at offset 12. kElements repeats
// these offsets by hand, so a change here must be made there too, and in the stride message that
// names 16 bytes.
struct Vertex {
    float x, y, z;
    std::uint32_t colour;
};

// The position takes bytes 0 to 11 and the colour bytes 12 to 15 of stream 0. D3DDECL_END closes
// the list, because CreateVertexDeclaration is given no count.
const D3DVERTEXELEMENT9 kElements[] = {
    {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
    {0, 12, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0},
    D3DDECL_END(),
};

}  // namespace

// Loads the profile text from a real file and asks for each part of it through the public
// interface, so parser and enumeration are checked together.
TEST_F(D3D9Test, FixtureProfileEnumeratesAdaptersModesAndCaps) {
    testing_support::TempDir dir;
    ASSERT_TRUE(testing_support::writeFile(dir.file("profile.txt"), kProfileText));
    auto profile = std::make_shared<AdapterProfile>();
    std::string error;
    ASSERT_TRUE(profile->load(dir.file("profile.txt"), error)) << error;
    // The profile has to be in the environment before install(), and install() has to come before
    // Direct3DCreate9; otherwise the queries below would not be answered from this profile.
    environment.profile = profile;
    install();

    direct3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(direct3d, nullptr);
    ASSERT_EQ(direct3d->GetAdapterCount(), 2u);
    D3DADAPTER_IDENTIFIER9 id{};
    ASSERT_EQ(direct3d->GetAdapterIdentifier(0, 0, &id), S_OK);
    EXPECT_STREQ(id.Description, "RADEON 9600 SERIES");
    EXPECT_EQ(id.VendorId, 0x1002u);
    ASSERT_EQ(direct3d->GetAdapterIdentifier(1, 0, &id), S_OK);
    EXPECT_STREQ(id.Description, "Second Card");

    // Modes by format: three of X8R8G8B8, one of R5G6B5.
    ASSERT_EQ(direct3d->GetAdapterModeCount(0, D3DFMT_X8R8G8B8), 3u);
    // The adapter has four modes in all, but each format is counted by itself: three without a
    // format number and one with 23.
    EXPECT_EQ(direct3d->GetAdapterModeCount(0, D3DFMT_R5G6B5), 1u);
    D3DDISPLAYMODE mode{};
    // The index runs within the format, from zero and in the order of the profile: 640x480 at 60,
    // 800x600 at 60, then 800x600 at 85 as index 2. Index 3 is past the end, although the adapter
    // has a fourth mode in another format.
    ASSERT_EQ(direct3d->EnumAdapterModes(0, D3DFMT_X8R8G8B8, 2, &mode), S_OK);
    EXPECT_EQ(mode.Width, 800u);
    EXPECT_EQ(mode.RefreshRate, 85u);
    EXPECT_EQ(direct3d->EnumAdapterModes(0, D3DFMT_X8R8G8B8, 3, &mode), D3DERR_INVALIDCALL);
    // The desktop mode has its own entry and need not be among the listed modes: 1280 x 1024 is
    // not one of them. The full-screen case further down uses this.
    ASSERT_EQ(direct3d->GetAdapterDisplayMode(0, &mode), S_OK);
    EXPECT_EQ(mode.Width, 1280u);
    EXPECT_EQ(mode.RefreshRate, 75u);

    D3DCAPS9 caps{};
    ASSERT_EQ(direct3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps), S_OK);
    EXPECT_EQ(D3DSHADER_VERSION_MAJOR(caps.VertexShaderVersion), 2u);
    EXPECT_EQ(caps.PixelShaderVersion, D3DPS_VERSION(2, 0));
    EXPECT_EQ(caps.MaxTextureWidth, 2048u);
    // The profile's 0x40 is taken as the raw bit mask, and that bit is D3DPCMPCAPS_GREATEREQUAL.
    EXPECT_EQ(caps.AlphaCmpCaps, D3DPCMPCAPS_GREATEREQUAL);
    // The first adapter lists device types 1 and 2, which are HAL and REF, so SW (3) is not
    // available. The second adapter has no such line and does not offer REF, which shows that the
    // list does not carry over from one adapter to the next.
    EXPECT_EQ(direct3d->GetDeviceCaps(0, D3DDEVTYPE_REF, &caps), S_OK);
    EXPECT_EQ(direct3d->GetDeviceCaps(0, D3DDEVTYPE_SW, &caps), D3DERR_NOTAVAILABLE);
    EXPECT_EQ(direct3d->GetDeviceCaps(1, D3DDEVTYPE_REF, &caps), D3DERR_NOTAVAILABLE);

    DWORD quality = 0;
    EXPECT_EQ(direct3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, FALSE, D3DMULTISAMPLE_NONE,
                                                   &quality),
              S_OK);
    // Two samples have the value 2, which the profile's multisample line does not contain.
    EXPECT_EQ(direct3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, FALSE,
                                                   D3DMULTISAMPLE_2_SAMPLES, &quality),
              D3DERR_NOTAVAILABLE);

    // A full-screen device takes a listed mode only.
    D3DPRESENT_PARAMETERS p = windowed(800, 600);
    p.Windowed = FALSE;
    p.SwapEffect = D3DSWAPEFFECT_DISCARD;
    // 800 x 600 is listed at both 60 and 85 Hz, so this size and rate together name an existing
    // mode.
    p.FullScreen_RefreshRateInHz = 85;
    IDirect3DDevice9* full = nullptr;
    ASSERT_EQ(direct3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &p, &full), S_OK);
    full->Release();
    // Only the size changes; the rate stays at 85. The desktop's own size is refused here because
    // no mode line lists it, so being the current desktop mode is not enough for a full-screen
    // device.
    p.BackBufferWidth = 1280;
    p.BackBufferHeight = 1024;
    EXPECT_EQ(direct3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &p, &full),
              D3DERR_INVALIDCALL);
    EXPECT_TRUE(logged("no display mode 1280x1024 at 85 Hz")) << allLines();
}

TEST_F(D3D9Test, DamagedProfilesAreRefusedWithTheirLine) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"mode 640 480 60\n", "line 1: entry before the first adapter [mode]"},
        {"adapter A\nmode 640 x 60\n", "line 2: bad value of [mode]"},
        {"adapter A\nvs two\n", "line 2: bad value of [vs]"},
        {"adapter A\nfrobnicate 1\n", "line 2: unknown key [frobnicate]"},
        {"adapter A\ndevicetypes 4\n", "line 2: bad device type in [devicetypes]"},
        {"# nothing\n", "no adapter"},
    };
    for (const auto& c : cases) {
        // A new profile and error string for each case keep an adapter or a message of one text
        // from reaching the next.
        AdapterProfile profile;
        std::string error;
        EXPECT_FALSE(profile.parse(c.text, error)) << c.text;
        // The whole message is compared, not a part of it, so a change of wording in the parser
        // has to be made in the table too.
        EXPECT_EQ(error, c.error);
    }
}

// No profile is put into the environment here, so the adapter is described from the desktop
// resolution.
TEST_F(D3D9Test, DefaultProfileComesFromTheDisplay) {
    direct3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(direct3d, nullptr);
    ASSERT_EQ(direct3d->GetAdapterCount(), 1u);
    D3DDISPLAYMODE desktop{};
    ASSERT_EQ(direct3d->GetAdapterDisplayMode(0, &desktop), S_OK);
    std::int32_t width = 0, height = 0;
    platform::desktopResolution(width, height);
    // Width and height each have a lower bound, 640 and 480. On a host that reports 0 x 0 the
    // adapter still shows a 640 x 480 desktop; one that reports 1920 x 1080 keeps its size.
    EXPECT_EQ(desktop.Width, UINT(std::max(width, 640)));
    EXPECT_EQ(desktop.Height, UINT(std::max(height, 480)));
    ASSERT_GT(direct3d->GetAdapterModeCount(0, D3DFMT_X8R8G8B8), 0u);
    D3DADAPTER_IDENTIFIER9 id{};
    ASSERT_EQ(direct3d->GetAdapterIdentifier(0, 0, &id), S_OK);
    EXPECT_STREQ(id.Description, "Null Direct3D 9 device");
}

// Over a rasteriser that draws on the CPU the caps offer no anisotropic
// filter (the driver's takes seconds over a surface seen edge-on), so the
// video settings fall back to linear filtering; a GPU keeps the adapter's.
TEST(AdapterCaps, ASoftwareRasteriserOffersNoAnisotropicFilter) {
    // The radeonsi name contains "LLVM" although it belongs to a GPU, so that word alone must not
    // mark a renderer as software. An empty name counts as no CPU rasteriser, which the null
    // backend relies on.
    const struct {
        const char* renderer;
        bool software;
    } renderers[] = {
        {"llvmpipe (LLVM 15.0.7, 256 bits)", true},
        {"softpipe", true},
        {"Software Rasterizer", true},
        {"swrast", true},
        {"kms_swrast", true},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"NVIDIA GeForce RTX 3080/PCIe/SSE2", false},
        {"AMD Radeon RX 6800 XT (radeonsi, navi21, LLVM 15.0.7, DRM 3.49, 6.1.0)", false},
        {"", false},
    };
    const D3DCAPS9 adapter = AdapterProfile::standardAdapter("adapter", 1024, 768).caps;
    const DWORD anisotropic = D3DPTFILTERCAPS_MINFANISOTROPIC | D3DPTFILTERCAPS_MAGFANISOTROPIC;
    // The adapter must offer both anisotropic bits to begin with. Without them the checks for
    // cleared bits below would hold even if capsForRenderer did nothing.
    ASSERT_EQ(adapter.TextureFilterCaps & anisotropic, anisotropic);
    for (const auto& r : renderers) {
        const D3DCAPS9 caps = platform::d3d9::capsForRenderer(adapter, r.renderer);
        EXPECT_EQ(caps.MaxAnisotropy, r.software ? 1u : adapter.MaxAnisotropy) << r.renderer;
        EXPECT_EQ(caps.TextureFilterCaps & anisotropic, r.software ? 0u : anisotropic) << r.renderer;
        EXPECT_EQ(caps.CubeTextureFilterCaps & anisotropic, r.software ? 0u : anisotropic) << r.renderer;
        // Only the anisotropic part may change: linear filtering and the shader version have to
        // come through for every renderer, as the settings fall back on the former.
        EXPECT_NE(caps.TextureFilterCaps & D3DPTFILTERCAPS_MINFLINEAR, 0u) << r.renderer;
        EXPECT_EQ(caps.VertexShaderVersion, adapter.VertexShaderVersion) << r.renderer;
    }
}

// Caps that follow the renderer: before a device exists the adapter answers
// by the host's surfaceless display; a device by the renderer it draws with
// itself (here the null backend's, which names none: no CPU rasteriser),
// whatever the host's display is.
TEST_F(D3D9Test, ADeviceAnswersCapsByTheRendererItDrawsWith) {
    auto profile = std::make_shared<AdapterProfile>(AdapterProfile::forBackend(platform::d3d9::BackendKind::Null));
    // With this flag set the adapter and the device can give different answers, so the two sets of
    // caps are fetched separately below.
    profile->capsFollowRenderer = true;
    environment.profile = profile;
    install();
    open();
    ASSERT_NE(device, nullptr);
    const DWORD anisotropic = D3DPTFILTERCAPS_MINFANISOTROPIC | D3DPTFILTERCAPS_MAGFANISOTROPIC;
    D3DCAPS9 adapterCaps{}, deviceCaps{};
    ASSERT_EQ(direct3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &adapterCaps), S_OK);
    ASSERT_EQ(device->GetDeviceCaps(&deviceCaps), S_OK);
    // The expected adapter value is taken from the host at run time, so the test holds on machines
    // with and without a GPU. The device's value is fixed at 16, since it does not depend on the
    // host.
    const bool hostSoftware = platform::d3d9::hostGLStack().software;
    EXPECT_EQ(adapterCaps.MaxAnisotropy, hostSoftware ? 1u : 16u);
    EXPECT_EQ(deviceCaps.MaxAnisotropy, 16u);
    EXPECT_EQ(deviceCaps.TextureFilterCaps & anisotropic, anisotropic);
}

// An absent runtime and a wrong SDK version both show up as a null pointer from Direct3DCreate9,
// which is all that a caller gets to see.
TEST_F(D3D9Test, Direct3DCanBeAbsent) {
    environment.present = false;
    install();
    EXPECT_EQ(Direct3DCreate9(D3D_SDK_VERSION), nullptr);
    // The runtime is put back first, so that the next null can only come from the version number
    // 31, which is not D3D_SDK_VERSION. The last call then shows that the right number works
    // again.
    environment.present = true;
    install();
    EXPECT_EQ(Direct3DCreate9(31), nullptr);
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
    d3d->Release();
}

// Gives each draw test a device with everything a draw needs already bound. The buffers hold just
// four vertices (64 bytes) and six 16-bit indices (12 bytes), so a draw of one more than that runs
// past the end.
class D3D9DrawTest : public D3D9Test {
protected:
    void SetUp() override {
        // The base set-up has to run first, as open() and the device belong to it.
        D3D9Test::SetUp();
        open();
        ASSERT_NE(device, nullptr);
        ASSERT_EQ(device->CreateVertexDeclaration(kElements, &declaration), S_OK);
        // The vertices are never filled in here. The draw tests look at validation and counters,
        // for which the size of the buffer matters and not its contents.
        ASSERT_EQ(device->CreateVertexBuffer(4 * sizeof(Vertex), D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED, &vertices,
                                             nullptr),
                  S_OK);
        ASSERT_EQ(device->CreateIndexBuffer(6 * 2, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_MANAGED, &indices,
                                            nullptr),
                  S_OK);
        std::uint16_t* index = nullptr;
        ASSERT_EQ(indices->Lock(0, 0, reinterpret_cast<void**>(&index), 0), S_OK);
        // Two triangles share the edge between vertices 1 and 2. The indices span 0 to 3, so a
        // valid indexed draw names the vertex range 0+4; the 3 at position 5 is the one that a
        // range of three vertices fails on.
        const std::uint16_t quad[6] = {0, 1, 2, 2, 1, 3};
        std::memcpy(index, quad, sizeof quad);
        ASSERT_EQ(indices->Unlock(), S_OK);
        device->SetVertexDeclaration(declaration);
        device->SetStreamSource(0, vertices, 0, sizeof(Vertex));
        device->SetIndices(indices);
    }

    // Runs even when an ASSERT in SetUp stopped half-way, so each pointer may still be null. The
    // objects go before the base tear-down, while the device they were made by still exists.
    void TearDown() override {
        if (declaration) declaration->Release();
        if (vertices) vertices->Release();
        if (indices) indices->Release();
        D3D9Test::TearDown();
    }

    IDirect3DVertexDeclaration9* declaration = nullptr;
    IDirect3DVertexBuffer9* vertices = nullptr;
    IDirect3DIndexBuffer9* indices = nullptr;
};

TEST_F(D3D9DrawTest, DrawsOutsideTheSceneAreRefused) {
    // Declaration, stream and indices are bound by SetUp, so the missing scene is the only reason
    // left to refuse this draw.
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3DERR_INVALIDCALL);
    EXPECT_TRUE(logged("DrawPrimitive refused: draw outside BeginScene/EndScene")) << allLines();
    EXPECT_EQ(device->EndScene(), D3DERR_INVALIDCALL);
    ASSERT_EQ(device->BeginScene(), S_OK);
    // Scenes do not nest: a second BeginScene is refused and leaves the first one open, as the
    // draws after it show.
    EXPECT_EQ(device->BeginScene(), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), S_OK);
    EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2), S_OK);
    // Present inside a scene is refused; the same call succeeds once EndScene has run.
    EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_INVALIDCALL);
    ASSERT_EQ(device->EndScene(), S_OK);
    EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), S_OK);
    const auto* stats = platform::d3d9::statistics(device);
    ASSERT_NE(stats, nullptr);
    // Refused calls leave the counters alone. Three draws were tried and two count, with two
    // triangles each, which makes four primitives; of the two Present calls only the one after
    // EndScene counts.
    EXPECT_EQ(stats->draws, 2u);
    EXPECT_EQ(stats->primitives, 4u);
    EXPECT_EQ(stats->presents, 1u);
}

TEST_F(D3D9DrawTest, TheScissorRectangleIsCheckedKeptAndCountedInDraws) {
    // A new device holds the whole back buffer (64 x 32).
    RECT seen{};
    ASSERT_EQ(device->GetScissorRect(&seen), S_OK);
    EXPECT_EQ(seen.right, 64);
    EXPECT_EQ(seen.bottom, 32);
    const RECT area{4, 2, 20, 10};
    ASSERT_EQ(device->SetScissorRect(&area), S_OK);
    // The first two rectangles have a negative left or top edge; the other two have their right
    // edge left of the left one or their bottom above the top.
    const RECT refused[] = {{-1, 0, 8, 8}, {0, -1, 8, 8}, {8, 0, 4, 8}, {0, 8, 8, 4}};
    for (const RECT& r : refused) EXPECT_EQ(device->SetScissorRect(&r), D3DERR_INVALIDCALL) << r.left << " " << r.top;
    EXPECT_EQ(device->SetScissorRect(nullptr), D3DERR_INVALIDCALL);
    EXPECT_TRUE(logged("SetScissorRect refused: (8, 0) to (4, 8)")) << allLines();
    // The refused calls, the null pointer among them, must leave the rectangle as it was last set:
    // 4 to 20 across.
    ASSERT_EQ(device->GetScissorRect(&seen), S_OK);
    EXPECT_EQ(seen.left, 4);
    EXPECT_EQ(seen.right, 20);

    // Draws count as scissored only while the test is on.
    ASSERT_EQ(device->BeginScene(), S_OK);
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), S_OK);
    device->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), S_OK);
    EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2), S_OK);
    device->SetRenderState(D3DRS_SCISSORTESTENABLE, FALSE);
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), S_OK);
    ASSERT_EQ(device->EndScene(), S_OK);
    EXPECT_EQ(platform::d3d9::statistics(device)->draws, 4u);
    // Of the four draws, the second and third fall between the two changes of the render state. A
    // rectangle that is set while the test is off does not count.
    EXPECT_EQ(platform::d3d9::statistics(device)->scissoredDraws, 2u);

    // A new render target resets the rectangle to its whole size.
    IDirect3DTexture9* target = nullptr;
    ASSERT_EQ(device->CreateTexture(16, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &target,
                                    nullptr),
              S_OK);
    IDirect3DSurface9* level = nullptr;
    ASSERT_EQ(target->GetSurfaceLevel(0, &level), S_OK);
    // The rectangle was last 4 to 20 across, which reaches beyond a target 16 wide. Setting the
    // target replaces it by 0, 0, 16, 8, so a caller that wants a smaller one has to set it again
    // after each change of target.
    ASSERT_EQ(device->SetRenderTarget(0, level), S_OK);
    ASSERT_EQ(device->GetScissorRect(&seen), S_OK);
    EXPECT_EQ(seen.left, 0);
    EXPECT_EQ(seen.top, 0);
    EXPECT_EQ(seen.right, 16);
    EXPECT_EQ(seen.bottom, 8);
    // Both references go while the texture is still render target 0.
    // ReleasedObjectsLeaveNoBindingBehind checks what the device does then.
    level->Release();
    target->Release();
}

TEST_F(D3D9DrawTest, DrawsPastTheBuffersAreRefused) {
    ASSERT_EQ(device->BeginScene(), S_OK);
    // Rows that are not indexed draw a strip and use only start and count. Three strip triangles
    // need 3 + 2 = 5 vertices, 0 to 4, of which there are four. Two list triangles from index 3
    // need indices 3 to 8 of six. Base vertex 1 with four vertices ends one past the buffer, and a
    // range of three leaves out the index 3 at position 5.
    const struct {
        bool indexed;
        INT base;
        UINT minVertex, numVertices, start, count;
        const char* line;
    } cases[] = {
        {false, 0, 0, 0, 0, 3, "vertices 0 to 4 lie past the end of vertex buffer [vertex buffer #"},
        {false, 0, 0, 0, 3, 1, "vertices 3 to 5 lie past the end"},
        {true, 0, 0, 4, 3, 2, "indices 3 to 8 lie past the end of index buffer"},
        {true, 1, 0, 4, 0, 2, "vertex range 1+4 lies past the end"},
        {true, 0, 0, 3, 0, 2, "index 3 at 5 outside the vertex range 0+3"},
    };
    for (const auto& c : cases) {
        // Emptying the log for each case keeps an older line from satisfying logged(), and lets
        // the size check below prove that a refused draw writes exactly one line.
        lines.clear();
        const HRESULT hr = c.indexed ? device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, c.base, c.minVertex,
                                                                    c.numVertices, c.start, c.count)
                                     : device->DrawPrimitive(D3DPT_TRIANGLESTRIP, c.start, c.count);
        EXPECT_EQ(hr, D3DERR_INVALIDCALL) << c.line;
        EXPECT_TRUE(logged(c.line)) << allLines();
        EXPECT_EQ(lines.size(), 1u);
    }
    // A stride smaller than the declaration's vertex.
    device->SetStreamSource(0, vertices, 0, 12);
    EXPECT_EQ(device->DrawPrimitive(D3DPT_POINTLIST, 0, 1), D3DERR_INVALIDCALL);
    EXPECT_TRUE(logged("stride 12 does not hold the declaration's 16-byte vertex")) << allLines();
    // No declaration.
    device->SetStreamSource(0, vertices, 0, sizeof(Vertex));
    // The full stride is put back before this, so that the missing declaration is the only fault
    // left.
    device->SetVertexDeclaration(nullptr);
    EXPECT_EQ(device->DrawPrimitive(D3DPT_POINTLIST, 0, 1), D3DERR_INVALIDCALL);
    EXPECT_TRUE(logged("no vertex declaration set")) << allLines();
    device->EndScene();
    // None of the draws in this test got through, so the counter must still be at zero.
    EXPECT_EQ(platform::d3d9::statistics(device)->draws, 0u);
}

TEST_F(D3D9DrawTest, SecondLocksAreRefusedAndDiscardRenewsDynamicBuffers) {
    void* data = nullptr;
    ASSERT_EQ(vertices->Lock(0, 0, &data, 0), S_OK);
    void* again = nullptr;
    // A buffer takes one lock at a time, whatever range the second one asks for. The refused call
    // hands out no pointer.
    EXPECT_EQ(vertices->Lock(0, 0, &again, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(again, nullptr);
    EXPECT_TRUE(logged("Lock of [vertex buffer #")) << allLines();
    EXPECT_TRUE(logged("refused: already locked")) << allLines();
    ASSERT_EQ(device->BeginScene(), S_OK);
    // The buffer is still bound to stream 0 from SetUp, and a draw may not read it between Lock
    // and Unlock.
    EXPECT_EQ(device->DrawPrimitive(D3DPT_POINTLIST, 0, 1), D3DERR_INVALIDCALL);
    EXPECT_TRUE(logged("is locked")) << allLines();
    device->EndScene();
    ASSERT_EQ(vertices->Unlock(), S_OK);
    // Each Unlock must match one Lock; the pair was already closed on the line above.
    EXPECT_EQ(vertices->Unlock(), D3DERR_INVALIDCALL);
    // Offset 60 lies inside the 64 bytes, but 60 + 8 = 68 does not, so the end of the range is
    // checked as well as its start.
    EXPECT_EQ(vertices->Lock(60, 8, &data, 0), D3DERR_INVALIDCALL);
    EXPECT_TRUE(logged("range outside the buffer")) << allLines();

    // A dynamic buffer keeps its bytes under NOOVERWRITE and loses them under DISCARD.
    IDirect3DVertexBuffer9* dynamic = nullptr;
    ASSERT_EQ(device->CreateVertexBuffer(16, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &dynamic,
                                         nullptr),
              S_OK);
    std::uint8_t* bytes = nullptr;
    ASSERT_EQ(dynamic->Lock(0, 0, reinterpret_cast<void**>(&bytes), 0), S_OK);
    std::memset(bytes, 7, 16);
    dynamic->Unlock();
    ASSERT_EQ(dynamic->Lock(4, 4, reinterpret_cast<void**>(&bytes), D3DLOCK_NOOVERWRITE), S_OK);
    // Lock returns a pointer to the start of the locked range, so bytes[0] is byte 4 of the buffer
    // here.
    EXPECT_EQ(bytes[0], 7);
    dynamic->Unlock();
    ASSERT_EQ(dynamic->Lock(0, 0, reinterpret_cast<void**>(&bytes), D3DLOCK_DISCARD), S_OK);
    // Discarded bytes read as 0xCD instead of the old 7, so code that counts on its earlier
    // contents after a discard gets visibly wrong data.
    EXPECT_EQ(bytes[0], 0xCD);
    // Fills the buffer with a known value again, so that the partial discard below can be told
    // apart from the bytes around it.
    std::memset(bytes, 7, 16);
    dynamic->Unlock();
    // A discard hands out fresh bytes for the range it locks and leaves the
    // rest alone: discarding to write a few vertices costs only those.
    ASSERT_EQ(dynamic->Lock(4, 4, reinterpret_cast<void**>(&bytes), D3DLOCK_DISCARD), S_OK);
    EXPECT_EQ(bytes[0], 0xCD);
    dynamic->Unlock();
    ASSERT_EQ(dynamic->Lock(0, 0, reinterpret_cast<void**>(&bytes), D3DLOCK_NOOVERWRITE), S_OK);
    // The discard covered bytes 4 to 7. Bytes 3 and 8 are its direct neighbours, where a range
    // that is one too wide would show.
    EXPECT_EQ(bytes[3], 7);
    EXPECT_EQ(bytes[8], 7);
    dynamic->Unlock();
    dynamic->Release();

    // Texture levels: one lock at a time, and no lock of a render target.
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(device->CreateTexture(8, 8, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), S_OK);
    // Asking for zero levels gives the whole chain down to one pixel: 8, 4, 2 and 1.
    EXPECT_EQ(texture->GetLevelCount(), 4u);
    D3DLOCKED_RECT rect{};
    ASSERT_EQ(texture->LockRect(1, &rect, nullptr, 0), S_OK);
    // Level 1 is four pixels wide at four bytes each, hence a pitch of 16.
    EXPECT_EQ(rect.Pitch, 16);
    EXPECT_EQ(texture->LockRect(1, &rect, nullptr, 0), D3DERR_INVALIDCALL);
    EXPECT_TRUE(logged("LockRect of [texture #")) << allLines();
    // Locks are kept for each level: level 0 can be locked while level 1 still is, and the two may
    // be unlocked in either order.
    EXPECT_EQ(texture->LockRect(0, &rect, nullptr, 0), S_OK);
    texture->UnlockRect(0);
    texture->UnlockRect(1);
    texture->Release();
    ASSERT_EQ(device->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &texture, nullptr),
              S_OK);
    EXPECT_EQ(texture->LockRect(0, &rect, nullptr, 0), D3DERR_INVALIDCALL);
    EXPECT_TRUE(logged("not lockable")) << allLines();
    texture->Release();
}

// The null backend has no store of its own: a static buffer's memory image
// is all there is of its bytes, and stays after every unlock.
TEST_F(D3D9DrawTest, OnTheNullBackendAStaticBufferKeepsItsImage) {
    const std::uint64_t held = platform::d3d9::imageBytes(device);
    // The 64 bytes of vertices and 12 bytes of indices from SetUp are the least that must be held.
    // The test asks for at least that much, so other images of the device may count as well.
    EXPECT_GE(held, 4 * sizeof(Vertex) + 12);
    std::uint8_t* bytes = nullptr;
    ASSERT_EQ(vertices->Lock(0, 0, reinterpret_cast<void**>(&bytes), 0), S_OK);
    // Each of the 64 bytes gets its own value, so a shifted or partly lost image fails at the byte
    // that is printed.
    for (std::size_t i = 0; i < 4 * sizeof(Vertex); ++i) bytes[i] = std::uint8_t(i);
    ASSERT_EQ(vertices->Unlock(), S_OK);
    // The same total as before means that the unlock neither dropped the image nor added a second
    // one.
    EXPECT_EQ(platform::d3d9::imageBytes(device), held);
    // The buffer was created write-only, yet a read-only lock gives back what was written.
    ASSERT_EQ(vertices->Lock(0, 0, reinterpret_cast<void**>(&bytes), D3DLOCK_READONLY), S_OK);
    for (std::size_t i = 0; i < 4 * sizeof(Vertex); ++i) ASSERT_EQ(bytes[i], std::uint8_t(i)) << i;
    ASSERT_EQ(vertices->Unlock(), S_OK);
    // A null device is a valid argument and counts as holding nothing.
    EXPECT_EQ(platform::d3d9::imageBytes(nullptr), 0u);
}

TEST_F(D3D9Test, BufferUsagesAndPoolsFollowTheRules) {
    open();
    // The pool decides together with the usage: a dynamic buffer may live in the system or default
    // pool but not in the managed one, while point buffers may be managed. A non-zero vertex
    // format, a length of zero and a render-target usage are refused.
    const struct {
        DWORD usage;
        D3DPOOL pool;
        DWORD fvf;
        UINT length;
        HRESULT result;
    } vertexCases[] = {
        {D3DUSAGE_DYNAMIC | D3DUSAGE_DONOTCLIP | D3DUSAGE_WRITEONLY, D3DPOOL_SYSTEMMEM, 0, 96, S_OK},
        {D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, 0, 96, S_OK},
        {D3DUSAGE_POINTS | D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, 0, 96, S_OK},
        {D3DUSAGE_POINTS | D3DUSAGE_WRITEONLY, D3DPOOL_MANAGED, 0, 96, S_OK},
        {D3DUSAGE_DYNAMIC, D3DPOOL_MANAGED, 0, 96, D3DERR_INVALIDCALL},
        {0, D3DPOOL_MANAGED, 0x142, 96, D3DERR_INVALIDCALL},
        {0, D3DPOOL_MANAGED, 0, 0, D3DERR_INVALIDCALL},
        {D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT, 0, 96, D3DERR_INVALIDCALL},
    };
    for (const auto& c : vertexCases) {
        IDirect3DVertexBuffer9* buffer = nullptr;
        EXPECT_EQ(device->CreateVertexBuffer(c.length, c.usage, c.fvf, c.pool, &buffer, nullptr), c.result)
            << c.usage << " " << c.pool;
        // The pointer starts as null for each row and stays so on a refusal, so only created
        // buffers are described and released. The description has to return usage and pool just as
        // they were passed in.
        if (buffer) {
            D3DVERTEXBUFFER_DESC desc{};
            buffer->GetDesc(&desc);
            EXPECT_EQ(desc.Usage, c.usage);
            EXPECT_EQ(desc.Pool, c.pool);
            buffer->Release();
        }
    }
    IDirect3DIndexBuffer9* indices = nullptr;
    EXPECT_EQ(device->CreateIndexBuffer(64, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_MANAGED, &indices, nullptr), S_OK);
    indices->Release();
    EXPECT_EQ(device->CreateIndexBuffer(64, D3DUSAGE_WRITEONLY, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &indices, nullptr),
              D3DERR_INVALIDCALL);
    EXPECT_TRUE(logged("CreateIndexBuffer refused: format D3DFMT_A8R8G8B8")) << allLines();
    // Textures: render targets only in the default pool, no depth formats, sizes within the caps.
    IDirect3DTexture9* texture = nullptr;
    EXPECT_EQ(device->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(device->CreateTexture(8, 8, 1, 0, D3DFMT_D24S8, D3DPOOL_MANAGED, &texture, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->CreateTexture(8192, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr),
              D3DERR_INVALIDCALL);
    // An 8 x 8 texture has four levels at most (8, 4, 2, 1), so a fifth is refused rather than cut
    // down.
    EXPECT_EQ(device->CreateTexture(8, 8, 5, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->CreateTexture(8, 8, 1, 0, D3DFMT_R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3DERR_INVALIDCALL);
    EXPECT_TRUE(logged("CreateTexture refused: format D3DFMT_R8G8B8 is not supported by the adapter")) << allLines();
    // After five refusals the pointer must still be null; a caller may test it instead of the
    // result code.
    EXPECT_EQ(texture, nullptr);
}

TEST_F(D3D9Test, ObjectsOfAnotherDeviceAreRefused) {
    open();
    // A second device from the same fixture. Objects belong to the device that created them, not
    // to the Direct3D object or the process.
    IDirect3DDevice9* other = createDevice();
    ASSERT_NE(other, nullptr);
    IDirect3DTexture9* foreign = nullptr;
    ASSERT_EQ(other->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &foreign, nullptr), S_OK);
    foreign->SetDebugName("foreign");
    EXPECT_EQ(device->SetTexture(0, foreign), D3DERR_INVALIDCALL);
    EXPECT_TRUE(logged("SetTexture refused: texture [foreign] was not created by [device 0]")) << allLines();
    // The same call on the texture's own device succeeds, so the refusal above was about the owner
    // and not about the texture.
    EXPECT_EQ(other->SetTexture(0, foreign), S_OK);
    // Sampler indices from 16 on are refused even when the call would only clear the slot.
    EXPECT_EQ(device->SetTexture(16, nullptr), D3DERR_INVALIDCALL);
    IDirect3DVertexBuffer9* buffer = nullptr;
    ASSERT_EQ(other->CreateVertexBuffer(64, 0, 0, D3DPOOL_MANAGED, &buffer, nullptr), S_OK);
    EXPECT_EQ(device->SetStreamSource(0, buffer, 0, 16), D3DERR_INVALIDCALL);
    // Both objects are released before the device that made them, as a device reports whatever is
    // still alive when it goes.
    buffer->Release();
    foreign->Release();
    other->Release();
}

TEST_F(D3D9Test, InjectedLossGivesLostThenNotReset) {
    open();
    EXPECT_EQ(device->TestCooperativeLevel(), S_OK);
    // The 2 is the number of TestCooperativeLevel calls that still answer "lost". The Present in
    // between answers "lost" too but does not use one up, so the third query is the first to say
    // "not reset", and it stays that way until a Reset succeeds.
    platform::d3d9::loseDevice(device, 2);
    EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICELOST);
    EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICELOST);
    EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);

    // Reset waits for the default-pool objects to go.
    IDirect3DTexture9* target = nullptr;
    // Creating a default-pool texture works even while the device waits for its Reset, which is
    // how the blocking object gets here.
    ASSERT_EQ(device->CreateTexture(16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &target, nullptr),
              S_OK);
    target->SetDebugName("procdepth");
    D3DPRESENT_PARAMETERS p = windowed();
    // A refused Reset changes nothing that would stop a later one: the same parameters are passed
    // three times, and the third call succeeds once both references are gone.
    EXPECT_EQ(device->Reset(&p), D3DERR_INVALIDCALL);
    EXPECT_TRUE(logged("Reset refused: texture [procdepth] in D3DPOOL_DEFAULT is still alive")) << allLines();
    target->Release();
    IDirect3DSurface9* back = nullptr;
    // A reference to the back buffer blocks a Reset just as a default-pool object does, since the
    // swap chain has to be replaced.
    ASSERT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), S_OK);
    EXPECT_EQ(device->Reset(&p), D3DERR_INVALIDCALL);
    EXPECT_TRUE(logged("Reset refused: [back buffer #1] is still referenced")) << allLines();
    back->Release();
    ASSERT_EQ(device->Reset(&p), S_OK);
    EXPECT_EQ(device->TestCooperativeLevel(), S_OK);
}

// Of two named textures one is released in time and one is not; only the second may appear in the
// log, by name and with its number of references.
TEST_F(D3D9Test, ReleasingTheDeviceReportsLeaksByName) {
    open();
    IDirect3DTexture9* kept = nullptr;
    IDirect3DTexture9* released = nullptr;
    ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_L8, D3DPOOL_MANAGED, &kept, nullptr), S_OK);
    ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_L8, D3DPOOL_MANAGED, &released, nullptr), S_OK);
    kept->SetDebugName("proclightattenuation");
    released->SetDebugName("procghostmap");
    released->Release();
    IDirect3DSurface9* level = nullptr;
    ASSERT_EQ(kept->GetSurfaceLevel(0, &level), S_OK);
    // The level's reference is returned at once, so it must not show in the count reported below.
    level->Release();
    // The binding is left in place on purpose of the count: the log must say one reference, the
    // creator's, so a bound texture is not counted twice.
    device->SetTexture(0, kept);
    // The count reaches zero although a texture is still alive, so textures hold no reference to
    // the device that the caller could see.
    EXPECT_EQ(device->Release(), 0u);
    // The device is gone, so the fixture's pointer is cleared to keep later code from using it.
    device = nullptr;
    EXPECT_TRUE(logged("Leaked texture [proclightattenuation] (1 references) when [device 0] was released"))
        << allLines();
    EXPECT_FALSE(logged("procghostmap")) << allLines();
    // The device's own back buffer is not a leak of the caller and must not be reported.
    EXPECT_FALSE(logged("back buffer")) << allLines();
    // The leaked texture outlives its device safely.
    IDirect3DDevice9* none = nullptr;
    // The texture's memory still belongs to the caller. Calls that need the device fail with a
    // result code, and the last Release still works and returns zero.
    EXPECT_EQ(kept->GetDevice(&none), D3DERR_INVALIDCALL);
    D3DLOCKED_RECT rect{};
    EXPECT_EQ(kept->LockRect(0, &rect, nullptr, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(kept->Release(), 0u);
}

TEST_F(D3D9Test, TheNthCreationFailsAsInjected) {
    open();
    // Counting starts with this call: the first creation succeeds, the second fails with the
    // default error D3DERR_OUTOFVIDEOMEMORY, and the third succeeds again, as the fault strikes
    // once.
    faults->failCreation(2);
    IDirect3DTexture9* textures[3] = {};
    EXPECT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &textures[0], nullptr), S_OK);
    EXPECT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &textures[1], nullptr),
              D3DERR_OUTOFVIDEOMEMORY);
    EXPECT_EQ(textures[1], nullptr);
    EXPECT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &textures[2], nullptr), S_OK);
    for (auto* t : textures)
        if (t) t->Release();
    // Device creation counts as well.
    faults->failCreation(1, E_OUTOFMEMORY);
    IDirect3DDevice9* second = nullptr;
    D3DPRESENT_PARAMETERS p = windowed();
    EXPECT_EQ(direct3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &p, &second),
              E_OUTOFMEMORY);
    EXPECT_EQ(second, nullptr);
}

TEST_F(D3D9Test, FormatChecksGiveChosenAnswers) {
    direct3d = Direct3DCreate9(D3D_SDK_VERSION);
    // This answer is taken before any fault is set, to show that the later refusal of the same
    // query comes from the injected answer.
    EXPECT_EQ(direct3d->CheckDepthStencilMatch(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_D24S8), S_OK);
    EXPECT_EQ(direct3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE,
                                          D3DFMT_D15S1),
              D3DERR_NOTAVAILABLE);
    // An answer is tied to one kind of check and one format: D24S8 is refused from here on, while
    // D16 in the same check still passes.
    faults->answer(FormatCheck::DepthStencilMatch, D3DFMT_D24S8, D3DERR_NOTAVAILABLE);
    // D3DFMT_UNKNOWN stands for whatever format is asked about, as the X8R8G8B8 and A8R8G8B8 query
    // below gets this answer.
    faults->answer(FormatCheck::DeviceType, D3DFMT_UNKNOWN, D3DERR_NOTAVAILABLE);
    // Answers can also turn a query into a success. Sixteen samples are then accepted, and the
    // number of quality levels is reported as 1.
    faults->answer(FormatCheck::MultiSample, D3DFMT_X8R8G8B8, S_OK);
    EXPECT_EQ(direct3d->CheckDepthStencilMatch(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_D24S8),
              D3DERR_NOTAVAILABLE);
    EXPECT_EQ(direct3d->CheckDepthStencilMatch(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_D16), S_OK);
    EXPECT_EQ(direct3d->CheckDeviceType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, FALSE),
              D3DERR_NOTAVAILABLE);
    DWORD quality = 0;
    EXPECT_EQ(direct3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, FALSE,
                                                   D3DMULTISAMPLE_16_SAMPLES, &quality),
              S_OK);
    EXPECT_EQ(quality, 1u);
}

TEST_F(D3D9Test, ShaderBodiesAndConstantRegistersAreChecked) {
    open();
    platform::d3d9::ShaderBody body;
    // Kind 0 is a vertex body and kind 1, used further down, a pixel body. The kind is stored in
    // the written code and is what the two creation calls compare.
    body.kind = 0;
    body.profile = "vs_2_0";
    body.entryPoint = "VS_SHADOWD";
    body.sourceId = 201;
    body.constants.push_back({"mWorld", 2, 0, 4, 3, 3, 4, 4, 1});
    const auto vertexCode = platform::d3d9::writeShaderBody(body);
    IDirect3DVertexShader9* vs = nullptr;
    ASSERT_EQ(device->CreateVertexShader(reinterpret_cast<const DWORD*>(vertexCode.data()), &vs), S_OK);
    IDirect3DPixelShader9* ps = nullptr;
    // The bytes are the ones that CreateVertexShader has just accepted, so only the kind can be
    // the reason for the refusal.
    EXPECT_EQ(device->CreatePixelShader(reinterpret_cast<const DWORD*>(vertexCode.data()), &ps), D3DERR_INVALIDCALL);
    EXPECT_TRUE(logged("CreatePixelShader refused: a vertex body")) << allLines();

    vs->Release();
    // Cleared so that the null check after the next refused creation means something.
    vs = nullptr;
    // Real Direct3D bytecode (a vs_2_0 version token, then the end token) is not ours.
    const DWORD bytecode[] = {0xFFFE0200u, 0x0000FFFFu};
    EXPECT_EQ(device->CreateVertexShader(bytecode, &vs), D3DERR_INVALIDCALL);
    EXPECT_EQ(vs, nullptr);
    EXPECT_TRUE(logged("CreateVertexShader refused: not a shader body of ours")) << allLines();

    // A pixel constant past register 31.
    body.kind = 1;
    body.profile = "ps_2_0";
    // The 31 is the first register and the 2 after it the number of registers, so the constant
    // takes 31 and 32. With 32 pixel registers, 0 to 31, the second one is out of range.
    body.constants = {{"vColorDiffuse", 2, 31, 2, 1, 3, 1, 4, 1}};
    const auto pixelCode = platform::d3d9::writeShaderBody(body);
    EXPECT_EQ(device->CreatePixelShader(reinterpret_cast<const DWORD*>(pixelCode.data()), &ps), D3DERR_INVALIDCALL);
    EXPECT_TRUE(logged("constant [vColorDiffuse] uses registers 31 to 32 of 32")) << allLines();

    const float values[8 * 4] = {};
    // Four registers from 252 end at 255, the last of 256. Starting at 253 they would end at 256,
    // one too far, and the whole call is refused rather than shortened.
    EXPECT_EQ(device->SetVertexShaderConstantF(252, values, 4), S_OK);
    EXPECT_EQ(device->SetVertexShaderConstantF(253, values, 4), D3DERR_INVALIDCALL);
    EXPECT_TRUE(logged("SetVertexShaderConstantF refused: registers 253 to 256 past the 256 registers")) << allLines();
    EXPECT_EQ(device->SetPixelShaderConstantF(31, values, 1), S_OK);
    EXPECT_EQ(device->SetPixelShaderConstantF(31, values, 2), D3DERR_INVALIDCALL);
}

TEST_F(D3D9Test, ClearAndStretchRectWorkOnMemoryAndTheCallLogIsOptional) {
    open();
    // The viewport covers columns 8 to 23 and rows 4 to 11. Clear is called without rectangles and
    // fills just this area, not the whole 64 x 32 buffer.
    D3DVIEWPORT9 viewport{8, 4, 16, 8, 0.0f, 1.0f};
    ASSERT_EQ(device->SetViewport(&viewport), S_OK);
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0x80112233u, 1.0f, 0), S_OK);
    IDirect3DSurface9* back = nullptr;
    ASSERT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), S_OK);
    std::vector<std::uint8_t> bytes;
    D3DSURFACE_DESC desc{};
    ASSERT_TRUE(platform::d3d9::readSurface(back, bytes, desc));
    ASSERT_EQ(desc.Width, 64u);
    // Rows follow each other without padding, 64 * 4 bytes apart. The bytes are stored as blue,
    // green, red and the unused one, so joining them from the lowest up gives the usual 0xAARRGGBB
    // value.
    auto pixel = [&](int x, int y) {
        const std::uint8_t* p = &bytes[std::size_t(y) * 64 * 4 + std::size_t(x) * 4];
        return std::uint32_t(p[0] | (p[1] << 8) | (p[2] << 16) | (p[3] << 24));
    };
    EXPECT_EQ(pixel(8, 4), 0xFF112233u);  // X8R8G8B8: the unused byte reads as opaque
    // (8, 4) and (23, 11) are the first and last pixel of the viewport; (7, 4) and (24, 11) lie
    // just outside it and still hold the zeros of an image nobody has drawn to.
    EXPECT_EQ(pixel(23, 11), 0xFF112233u);
    EXPECT_EQ(pixel(7, 4), 0u);
    EXPECT_EQ(pixel(24, 11), 0u);

    // The back buffer scaled down into a render-target texture.
    IDirect3DTexture9* target = nullptr;
    ASSERT_EQ(device->CreateTexture(32, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &target, nullptr),
              S_OK);
    IDirect3DSurface9* level = nullptr;
    ASSERT_EQ(target->GetSurfaceLevel(0, &level), S_OK);
    ASSERT_EQ(device->StretchRect(back, nullptr, level, nullptr, D3DTEXF_NONE), S_OK);
    ASSERT_TRUE(platform::d3d9::readSurface(level, bytes, desc));
    auto small = [&](int x, int y) {
        const std::uint8_t* p = &bytes[std::size_t(y) * 32 * 4 + std::size_t(x) * 4];
        return std::uint32_t(p[0] | (p[1] << 8) | (p[2] << 16) | (p[3] << 24));
    };
    // Both sides are halved, so (4, 2) comes from around (8, 4), inside the cleared area. The
    // pixel at (0, 0) was never drawn and had a zero in its unused byte, yet it arrives as opaque
    // black: the copy to A8R8G8B8 sets alpha to 255.
    EXPECT_EQ(small(4, 2), 0xFF112233u);
    EXPECT_EQ(small(0, 0), 0xFF000000u);
    // A surface cannot be source and destination of the same stretch.
    EXPECT_EQ(device->StretchRect(level, nullptr, level, nullptr, D3DTEXF_NONE), D3DERR_INVALIDCALL);
    level->Release();
    target->Release();
    back->Release();

    // No call log unless asked for; then one line a call.
    EXPECT_EQ(platform::d3d9::environment().callLog, nullptr);
    environment.callLog = std::make_shared<platform::d3d9::CallLog>();
    install();
    // A new Direct3D object is made after install(), as the log is part of the environment it is
    // created under.
    IDirect3D9* withLog = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS p = windowed();
    IDirect3DDevice9* logging = nullptr;
    ASSERT_EQ(withLog->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &p, &logging), S_OK);
    logging->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    logging->Release();
    withLog->Release();
    const auto& calls = environment.callLog->lines;
    // States are logged by number: D3DRS_ALPHABLENDENABLE is 27 and TRUE is 1. The lines can still
    // be read after the device is released because the environment shares ownership of the log.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "SetRenderState(27, 1)"), calls.end());
}

TEST_F(D3D9Test, TheSwapChainTakesItsMemoryImageOnlyWhenFirstUsed) {
    // A 1024 x 1024 swap chain holds 4 MiB of back buffer and 4 MiB of depth.
    D3DPRESENT_PARAMETERS p = windowed(1024, 1024);
    {
        // The scope ends the measurement before the test reads the surface, since that read needs
        // 4 MiB of its own.
        testing_support::LargestAllocation largest;
        device = createDevice(p);
        ASSERT_NE(device, nullptr);
        // Where allocations are not recorded there is nothing to compare. Otherwise 1 MiB is a
        // clear limit: an image made at creation would be 1024 * 1024 * 4 bytes, four times as
        // much.
        if (testing_support::LargestAllocation::recording()) {
            EXPECT_LT(largest.bytes(), 1u << 20);
        }
    }
    IDirect3DSurface9* back = nullptr;
    ASSERT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), S_OK);
    // Read before anything is drawn: zero, as a filled image was.
    std::vector<std::uint8_t> bytes;
    D3DSURFACE_DESC desc{};
    ASSERT_TRUE(platform::d3d9::readSurface(back, bytes, desc));
    ASSERT_EQ(bytes.size(), 1024u * 1024u * 4u);
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; }));
    // A clear draws into the image the read made.
    D3DVIEWPORT9 viewport{0, 0, 16, 16, 0.0f, 1.0f};
    ASSERT_EQ(device->SetViewport(&viewport), S_OK);
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0x00445566u, 1.0f, 0), S_OK);
    ASSERT_TRUE(platform::d3d9::readSurface(back, bytes, desc));
    // Row 15 is the last one inside the 16 x 16 viewport. Column 15 must hold the clear colour,
    // with blue 0x66 first and red 0x44 third, and column 16 must still be zero.
    const std::uint8_t* row = bytes.data() + 15 * 1024 * 4;
    EXPECT_EQ(row[15 * 4 + 0], 0x66);
    EXPECT_EQ(row[15 * 4 + 2], 0x44);
    EXPECT_EQ(row[16 * 4 + 0], 0x00);
    back->Release();
}

TEST_F(D3D9Test, TheStateCacheDefaultsAreAccepted) {
    open();
    // The sequence that forces a known state after every device creation.
    for (DWORD stage = 0; stage < 8; ++stage) {
        EXPECT_EQ(device->SetTexture(stage, nullptr), S_OK);
        // Zero is not a listed value for some of these states, but the device has to accept it,
        // because the sequence sets them all to zero without looking at each.
        for (auto state : {D3DTSS_BUMPENVMAT00, D3DTSS_BUMPENVMAT01, D3DTSS_BUMPENVMAT10, D3DTSS_BUMPENVMAT11,
                           D3DTSS_BUMPENVLSCALE, D3DTSS_BUMPENVLOFFSET, D3DTSS_COLOROP, D3DTSS_ALPHAOP,
                           D3DTSS_RESULTARG, D3DTSS_COLORARG0, D3DTSS_ALPHAARG0, D3DTSS_TEXCOORDINDEX,
                           D3DTSS_TEXTURETRANSFORMFLAGS, D3DTSS_CONSTANT})
            EXPECT_EQ(device->SetTextureStageState(stage, state, 0), S_OK) << stage << " " << state;
        EXPECT_EQ(device->SetSamplerState(stage, D3DSAMP_SRGBTEXTURE, 0), S_OK);
        EXPECT_EQ(device->SetSamplerState(stage, D3DSAMP_ELEMENTINDEX, 0), S_OK);
        EXPECT_EQ(device->SetSamplerState(stage, D3DSAMP_DMAPOFFSET, 256), S_OK);
        EXPECT_EQ(device->SetSamplerState(stage, D3DSAMP_MAXANISOTROPY, 1), S_OK);
    }
    for (auto state : {D3DRS_LASTPIXEL, D3DRS_STENCILENABLE, D3DRS_NORMALIZENORMALS, D3DRS_SPECULARMATERIALSOURCE,
                       D3DRS_EMISSIVEMATERIALSOURCE, D3DRS_AMBIENTMATERIALSOURCE, D3DRS_DIFFUSEMATERIALSOURCE,
                       D3DRS_VERTEXBLEND, D3DRS_CLIPPLANEENABLE, D3DRS_POINTSPRITEENABLE,
                       D3DRS_INDEXEDVERTEXBLENDENABLE, D3DRS_TWEENFACTOR, D3DRS_TWOSIDEDSTENCILMODE, D3DRS_DEPTHBIAS,
                       D3DRS_SEPARATEALPHABLENDENABLE, D3DRS_MULTISAMPLEANTIALIAS, D3DRS_DITHERENABLE,
                       D3DRS_SLOPESCALEDEPTHBIAS, D3DRS_BLENDFACTOR, D3DRS_COLORWRITEENABLE})
        EXPECT_EQ(device->SetRenderState(state, 0), S_OK) << state;
    D3DMATRIX identity{};
    for (int i = 0; i < 4; ++i) identity.m[i][i] = 1.0f;
    for (auto transform : {D3DTS_VIEW, D3DTS_PROJECTION, D3DTS_TEXTURE0, D3DTS_TEXTURE7, D3DTS_WORLD})
        EXPECT_EQ(device->SetTransform(transform, &identity), S_OK);
    D3DLIGHT9 light{};
    light.Type = D3DLIGHT_DIRECTIONAL;
    for (DWORD i = 0; i < 8; ++i) {
        EXPECT_EQ(device->SetLight(i, &light), S_OK);
        EXPECT_EQ(device->LightEnable(i, FALSE), S_OK);
    }
    D3DMATERIAL9 material{{1, 1, 1, 1}, {1, 1, 1, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}, 0};
    EXPECT_EQ(device->SetMaterial(&material), S_OK);
    // This has to stand before the calls below, which are meant to be refused.
    EXPECT_EQ(platform::d3d9::statistics(device)->refused, 0u) << allLines();

    // Out of range: a ninth light, a light of no type, stage 8 of the fixed pipeline, an unknown transform.
    EXPECT_EQ(device->SetLight(8, &light), D3DERR_INVALIDCALL);
    light.Type = D3DLIGHTTYPE(0);
    EXPECT_EQ(device->SetLight(0, &light), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->SetTextureStageState(8, D3DTSS_COLOROP, 1), D3DERR_INVALIDCALL);
    // The value 4 falls between D3DTS_PROJECTION (3) and D3DTS_TEXTURE0 (16) and names no
    // transform.
    EXPECT_EQ(device->SetTransform(D3DTRANSFORMSTATETYPE(4), &identity), D3DERR_INVALIDCALL);
    // A row of the matrix serves as the four plane coefficients. The same row is accepted for
    // plane 0, so it is the index 6 that is refused.
    EXPECT_EQ(device->SetClipPlane(6, identity.m[0]), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->SetClipPlane(0, identity.m[0]), S_OK);
}

TEST_F(D3D9Test, ReleasedObjectsLeaveNoBindingBehind) {
    open();
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(device->CreateTexture(4, 4, 2, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), S_OK);
    ASSERT_EQ(device->SetTexture(3, texture), S_OK);
    // A level keeps its texture alive: its references are the texture's.
    IDirect3DSurface9* level = nullptr;
    ASSERT_EQ(texture->GetSurfaceLevel(1, &level), S_OK);
    // Texture and level share one count: creation and GetSurfaceLevel make two, and this Release
    // leaves one. The binding to stage 3 adds nothing to it.
    EXPECT_EQ(texture->Release(), 1u);
    D3DSURFACE_DESC desc{};
    ASSERT_EQ(level->GetDesc(&desc), S_OK);
    EXPECT_EQ(desc.Width, 2u);
    IDirect3DBaseTexture9* bound = nullptr;
    ASSERT_EQ(device->GetTexture(3, &bound), S_OK);
    EXPECT_EQ(bound, texture);
    // GetTexture adds a reference for the caller. If it were kept, the level's Release below would
    // return 1 and the texture would stay alive.
    bound->Release();
    // The last reference is given back through the level, and this destroys the whole texture. The
    // device must then have emptied stage 3 itself, or it would hand out a dangling pointer.
    EXPECT_EQ(level->Release(), 0u);
    ASSERT_EQ(device->GetTexture(3, &bound), S_OK);
    EXPECT_EQ(bound, nullptr);

    // A render target that goes while set falls back to the back buffer.
    ASSERT_EQ(device->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &texture, nullptr),
              S_OK);
    ASSERT_EQ(texture->GetSurfaceLevel(0, &level), S_OK);
    ASSERT_EQ(device->SetRenderTarget(0, level), S_OK);
    // After these two releases no reference is left, although the level is still set as render
    // target 0.
    level->Release();
    texture->Release();
    IDirect3DSurface9* target = nullptr;
    ASSERT_EQ(device->GetRenderTarget(0, &target), S_OK);
    ASSERT_EQ(target->GetDesc(&desc), S_OK);
    // The target was 8 wide and the back buffer is 64, so the width tells which of them is set
    // now. The Clear after it shows that the device can go on drawing.
    EXPECT_EQ(desc.Width, 64u);
    target->Release();
    EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0), S_OK);
}

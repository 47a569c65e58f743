/*
 * Loads compiled shader bodies from the package container and, at draw time, turns them into
 * Direct3D shaders with their constants and pass states. Loading finds and checks bodies by
 * profile and name; device shaders, constant tables and the families' program objects are made
 * later, when a program is selected or drawn. Programs point into the container's data without
 * copying it, so they are released before the container is reloaded or released. Flags and applied
 * marks record what is already done: selecting clears Bound, and prepareDraw sends states, then
 * programs, then applies the cache.
 */
#include "render/shaders/ShaderCore.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <system_error>

#include "app/GameCore.h"
#include "foundation/AppPaths.h"
#include "foundation/IniFile.h"
#include "foundation/Math.h"
#include "foundation/SettingsReader.h"
#include "foundation/TimeCore.h"
#include "render/VideoCore.h"
#include "render/VideoDevice.h"
#include "render/shaders/Container.h"
#include "render/states/DXStateCache.h"

namespace {

using RS = DXStateCache;

// The shortest compiled body: a version word and the word after it (our
// bodies' total size, Direct3D's end token).
constexpr DWORD kSmallestBody = 8;

// Blend table: depth write, blending, source, destination by blend mode.
struct BlendRow {
    std::uint32_t depthWrite, blend, source, destination;
};
// Indexed by the pass's blend mode, 0 to 14. Mode 3 is ordinary alpha blending like mode 2 but
// also writes depth; modes 0 and 1 both draw opaque and differ only in the depth write.
const BlendRow kBlendModes[15] = {
    {1, 0, D3DBLEND_ONE, D3DBLEND_ZERO},
    {0, 0, D3DBLEND_ONE, D3DBLEND_ZERO},
    {0, 1, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA},
    {1, 1, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA},
    {0, 1, D3DBLEND_ONE, D3DBLEND_INVSRCALPHA},
    {0, 1, D3DBLEND_ZERO, D3DBLEND_INVSRCALPHA},
    {0, 0, 0, 0},  // 6: unchanged
    {0, 1, D3DBLEND_SRCALPHA, D3DBLEND_ONE},
    {0, 1, D3DBLEND_ONE, D3DBLEND_ONE},
    {0, 1, D3DBLEND_ZERO, D3DBLEND_ONE},
    {0, 1, D3DBLEND_SRCALPHA, D3DBLEND_INVDESTCOLOR},
    {0, 1, D3DBLEND_INVSRCALPHA, D3DBLEND_SRCALPHA},
    {1, 1, D3DBLEND_INVSRCALPHA, D3DBLEND_SRCALPHA},
    {0, 1, D3DBLEND_ONE, D3DBLEND_ZERO},
    {1, 1, D3DBLEND_ONE, D3DBLEND_ZERO},
};

// Depth function modes 1-7.
const std::uint32_t kDepthFunctions[8] = {0,           D3DCMP_ALWAYS,   D3DCMP_LESS,     D3DCMP_GREATER,
                                          D3DCMP_EQUAL, D3DCMP_NOTEQUAL, D3DCMP_LESSEQUAL, D3DCMP_GREATEREQUAL};

}  // namespace

// ---------------------------------------------------------------- programs

ShaderProgram::~ShaderProgram() { releaseBody(nullptr); }

// The flags are overwritten, not merged, so BodyLoaded and Bound are gone after this, while body
// and shader pointers stay until releaseBody. A source below 0 marks an empty row, which
// loadProgram passes over unless forced. A longer name is cut, and the zero fill keeps it
// terminated.
void ShaderProgram::setup(std::int32_t programKind, std::int32_t tableIndex, const char* programName,
                          std::int32_t source) {
    kind = programKind;
    index = tableIndex;
    sourceId = source;
    std::memset(name, 0, sizeof name);
    if (programName) std::strncpy(name, programName, sizeof name - 1);
    flags = source >= 0 ? std::uint32_t(Exists) : 0u;
}

const char* ShaderProgram::kindWord() const {
    return kind == KindVertex ? "vertex" : kind == KindPixel ? "pixel" : "unknown";
}

bool ShaderProgram::createDeviceShader(IDirect3DDevice9* device, DXStateCache* cache) {
    if (!has(BodyLoaded)) return false;
    // BodyLoaded is taken away until the device shader exists. After a failure it stays off, so
    // commitProgram turns the program away at once instead of trying and logging again at each
    // draw.
    flags &= ~(Bound | BodyLoaded);
    releaseDeviceShader(cache);
    for (VertexData* variable : variables)
        if (variable) variable->setDevice(device);
    HRESULT result = D3DERR_INVALIDCALL;
    if (device) {
        const auto* code = reinterpret_cast<const DWORD*>(body);
        result = kind == KindVertex ? device->CreateVertexShader(code, &vertexShader)
                                    : device->CreatePixelShader(code, &pixelShader);
    }
    if (FAILED(result))
        return engineLog().error("Cannot create %s shader [%s]: %s", kindWord(), name, d3dErrorText(result));
    if (vertexShader) vertexShader->SetDebugName(name);
    if (pixelShader) pixelShader->SetDebugName(name);
    flags |= BodyLoaded | DeviceShaderMade;
    return true;
}

void ShaderProgram::releaseDeviceShader(DXStateCache* cache) {
    if (vertexShader) {
        // The cache's pointers to this shader are cleared before the Release, so none is left to
        // an object that may be gone. Without a cache, as from the destructor, this step is
        // skipped.
        if (cache && cache->vertexShaderDesired == vertexShader) cache->vertexShaderDesired = nullptr;
        if (cache && cache->vertexShaderCurrent == vertexShader) cache->vertexShaderCurrent = nullptr;
        vertexShader->Release();
        vertexShader = nullptr;
    }
    if (pixelShader) {
        if (cache && cache->pixelShaderDesired == pixelShader) cache->pixelShaderDesired = nullptr;
        if (cache && cache->pixelShaderCurrent == pixelShader) cache->pixelShaderCurrent = nullptr;
        pixelShader->Release();
        pixelShader = nullptr;
    }
    flags &= ~DeviceShaderMade;
}

VertexData*& ProgramVariables::operator[](std::size_t slot) {
    if (!slots_) slots_ = std::make_unique<VertexData*[]>(kCount);
    return slots_[slot];
}

void ProgramVariables::clear() {
    if (!slots_) return;
    for (std::size_t i = 0; i < kCount; ++i) delete slots_[i];
    slots_.reset();
}

void ShaderProgram::releaseVariables() {
    // The variable objects were given the table's pointer, so they go before the table is
    // released.
    variables.clear();
    if (table) {
        table->Release();
        table = nullptr;
    }
}

// Takes the program back to its state before readBody. The body is only forgotten, since its bytes
// belong to the container; clearing variablesBuilt lets prepareProgram build the variables again
// from the next body.
void ShaderProgram::releaseBody(DXStateCache* cache) {
    releaseVariables();
    releaseDeviceShader(cache);
    body = nullptr;
    variablesBuilt = false;
    bodySize = 0;
    flags &= ~(Bound | BodyLoaded);
}

bool ShaderProgram::checkBody(const char* programName, std::span<const std::uint8_t> data) {
    const auto size = DWORD(data.size());
    // The device and the constant table take a body by pointer and read as
    // far as its own size field says: a body must lie within its entry.
    if (size < kSmallestBody)
        return engineLog().error("Shader [%s]: a body of %u bytes is too short to be one", programName,
                                 unsigned(size));
    // An entry may hold more than the body claims, but not less: with 400 bytes in the entry, a
    // claim of 400 or 380 passes and 404 is refused.
    const UINT claimed = D3DXGetShaderSize(reinterpret_cast<const DWORD*>(data.data()));
    if (claimed > size)
        return engineLog().error("Shader [%s]: its body claims %u bytes, its entry holds %u", programName,
                                 unsigned(claimed), unsigned(size));
    return true;
}

// Keeps a pointer to the container's bytes, so data must outlive the program's use of it. Setting
// BodyLoaded is left to the caller, and an earlier body has to be released first.
bool ShaderProgram::readBody(std::span<const std::uint8_t> data) {
    if (body) return engineLog().error("Can't read shader [%s]. Release current body first", name);
    if (!checkBody(name, data)) return false;
    body = data.data();
    bodySize = DWORD(data.size());
    return true;
}

bool ShaderProgram::loadVariables(const ShaderVariablesMapper& mapper, ShaderFrameState* frame, ShaderPassState* pass,
                                  IDirect3DDevice9* device) {
    if (!body) return engineLog().error("Can't load shader variable: COMPILE FIRST");
    releaseVariables();
    if (FAILED(D3DXGetShaderConstantTable(reinterpret_cast<const DWORD*>(body), &table)) || !table)
        return engineLog().error("%s", "");
    D3DXCONSTANTTABLE_DESC tableDesc{};
    table->GetDesc(&tableDesc);
    for (UINT i = 0; i < tableDesc.Constants; ++i) {
        const D3DXHANDLE handle = table->GetConstant(nullptr, i);
        D3DXCONSTANT_DESC desc{};
        UINT count = 1;
        if (!handle || FAILED(table->GetConstantDesc(handle, &desc, &count)) || !desc.Name || !desc.Name[0]) continue;
        VertexData::ClassCode code;
        const bool array = desc.Elements > 1;
        // Texture objects are passed over without a message, while samplers get a variable; other
        // objects and structures are logged and left out. More than one element selects the array
        // class, so an array of one is treated as a plain value.
        if (desc.Class == D3DXPC_SCALAR)
            code = array ? VertexData::ClassScalarArray : VertexData::ClassScalar;
        else if (desc.Class == D3DXPC_VECTOR)
            code = array ? VertexData::ClassVectorArray : VertexData::ClassVector;
        else if (desc.Class == D3DXPC_MATRIX_ROWS || desc.Class == D3DXPC_MATRIX_COLUMNS)
            code = array ? VertexData::ClassMatrixArray : VertexData::ClassMatrix;
        else if (desc.Class == D3DXPC_OBJECT && desc.Type >= D3DXPT_SAMPLER && desc.Type <= D3DXPT_SAMPLERCUBE)
            code = VertexData::ClassSampler;
        else if (desc.Class == D3DXPC_OBJECT && desc.Type >= D3DXPT_TEXTURE && desc.Type <= D3DXPT_TEXTURECUBE)
            continue;
        else {
            engineLog().warning("Unsupported variable type [%s] in function [%s]", desc.Name, name);
            continue;
        }
        const int slot = mapper.find(desc.Name);
        if (slot < 0) continue;
        // Two constants can map to one slot; the second adds its register to the existing object,
        // since a new one would overwrite the owning pointer and lose the first.
        if (variables[slot]) {
            variables[slot]->addRegister(std::int32_t(desc.RegisterIndex));
            continue;
        }
        VertexDataSetup setup;
        setup.name = mapper.name(slot);
        setup.frame = frame;
        setup.pass = pass;
        setup.device = device;
        setup.table = table;
        setup.handle = handle;
        setup.elements = std::int32_t(std::max<UINT>(desc.Elements, 1));
        setup.registerIndex = std::int32_t(desc.RegisterIndex);
        switch (code) {
            case VertexData::ClassScalar: variables[slot] = new VertexDataScalar(setup); break;
            case VertexData::ClassScalarArray: variables[slot] = new VertexDataScalarArray(setup); break;
            case VertexData::ClassVector: variables[slot] = new VertexDataVector(setup); break;
            case VertexData::ClassVectorArray: variables[slot] = new VertexDataVectorArray(setup); break;
            case VertexData::ClassMatrix: variables[slot] = new VertexDataMatrix(setup); break;
            case VertexData::ClassMatrixArray: variables[slot] = new VertexDataMatrixArray(setup); break;
            case VertexData::ClassSampler: variables[slot] = new VertexDataSampler(setup); break;
        }
    }
    return true;
}

void ShaderProgram::commitVariables(bool onlyIfChanged) {
    for (VertexData* variable : variables)
        if (variable) variable->commit(onlyIfChanged);
}

// -------------------------------------------------------------------- core

ShaderCore::ShaderCore()
    : container_(std::make_unique<Container>("render shaders", PathShaderCacheFile)),
      mapper_(std::make_unique<ShaderVariablesMapper>()),
      table_(std::make_unique<ShaderProgramTable>()) {
    frame.view = frame.viewInverse = frame.projection = frame.viewProjection = identityMatrix();
    clearPassTextures();
}

ShaderCore::~ShaderCore() { release(); }

void ShaderCore::attach(IDirect3DDevice9* device, DXStateCache* cache) {
    device_ = device;
    cache_ = cache;
}

bool ShaderCore::fixedPipeline() const { return gameCore.video && gameCore.video->videoDevice.isFixedPipeline(); }

void ShaderCore::setGlobalDefines() {
    GlobalShaderDefines values;
    values.vendorIndex = vendorIndex;
    values.cardIndex = cardIndex;
    values.maxBones = frame.maxBones;
    values.maxParticles = frame.maxParticles;
    setGlobalShaderDefines(defines, values);
}

// Formats like printf into 2048 bytes, cutting longer text. A null or empty format adds the define
// with an empty value, which logDefines prints as a bare #define.
void ShaderCore::addDefine(const char* name, const char* format, ...) {
    char value[2048] = {};
    if (format && *format) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(value, sizeof value, format, args);
        va_end(args);
    }
    defines.add(name ? name : "", value);
}

void ShaderCore::logDefines() const {
    for (const auto& [name, value] : defines.defines()) {
        if (value.empty())
            engineLog().message("#define %s", name.c_str());
        else
            engineLog().message("#define %s %s", name.c_str(), value.c_str());
    }
}

// get() hands over the result once and leaves the future invalid, so a later initialize reads the
// package anew. With the fixed pipeline nothing is read and ready_ is untouched, yet the answer is
// true.
bool ShaderCore::initialize() {
    // A read started ahead answers for this start.
    if (packageRead_.valid()) return packageRead_.get();
    if (fixedPipeline()) return true;
    beginPackageRead();
    return readPackage();
}

// beginPackageRead runs on the calling thread; only readPackage goes to the other one. Until
// initialize or release has waited for it, programs, families and container belong to that thread.
// If no thread starts, packageRead_ stays invalid and initialize begins from the start.
void ShaderCore::readPackageAhead() {
    if (packageRead_.valid() || fixedPipeline()) return;
    beginPackageRead();
    // Only the package, its entries and the programs' bodies are touched
    // there, none of which the device's creation uses.
    try {
        packageRead_ = std::async(std::launch::async, [this] { return readPackage(); });
    } catch (const std::system_error&) {
        // No thread to be had: initialize reads it.
    }
}

void ShaderCore::beginPackageRead() {
    ready_ = 0;
    frame.maxBones = 78;
    frame.maxParticles = 61;
    setGlobalDefines();
    loadedCount = 0;
    // The rows' flags are set from the tables here, so only rows with a source count as existing;
    // bodies still held from an earlier load are dropped by releasePrograms below.
    for (int i = 0; i < kVertexProgramCount; ++i)
        vertexPrograms[i].setup(ShaderProgram::KindVertex, i, table_->vertexNames[i], table_->vertexSources[i]);
    for (int i = 0; i < kPixelProgramCount; ++i)
        pixelPrograms[i].setup(ShaderProgram::KindPixel, i, table_->pixelNames[i], table_->pixelSources[i]);

    if (gameCore.paths) gameCore.paths->setPathFormat(PathShaderCacheName, "shaders.%04d", kShaderDataVersion);
    // Bodies lie in the package's content, which the load replaces.
    releasePrograms();
}

// Two passes: vertex programs, then pixel programs. The first failure stops further loading
// through ok, but a container marked as modified is still saved before the failure is returned.
bool ShaderCore::readPackage() {
    if (!container_->load()) {
        const std::string path = gameCore.paths ? gameCore.paths->get(PathShaderCacheFile) : std::string();
        return engineLog().systemError("Fail to load shaders data package at [%s]", logPath(path).c_str());
    }

    // The permutation families load their programs ahead of the standalone
    // ones in each pass.
    loadPass = 0;
    // In each pass the profile in use is within range and the other one is past findBody's limits
    // (pixel 5, vertex 4), so a lookup of the wrong kind finds nothing. One of the two is 0
    // whenever a family loads here, which makes its lowProfile true in both passes.
    vertexProfile = 0;
    pixelProfile = 5;
    bool ok = true;
    for (MultyShader* family : families) ok = ok && loadFamily(*family, false);
    ok = ok && loadPassPrograms(vertexPrograms, kStandaloneVertexPrograms, false);
    if (ok) {
        loadPass = 1;
        vertexProfile = 4;
        pixelProfile = 0;
        for (MultyShader* family : families) ok = ok && loadFamily(*family, true);
        ok = ok && loadPassPrograms(pixelPrograms, kStandalonePixelPrograms, true);
    }
    if (container_->flags() & Container::kModified) container_->save();
    if (!ok) return false;
    // Every body was checked; the few a draw asks for are read again from
    // the file's pages when it does.
    container_->releaseResidentPages();
    table_->loadedSources.clear();
    ready_ = 1;
    return true;
}

bool ShaderCore::loadPassPrograms(ShaderProgram* programs, std::int32_t count, bool pixel) {
    for (std::int32_t i = 0; i < count; ++i) {
        // Each standalone pixel row has a profile of its own; the vertex rows keep the one set for
        // the pass.
        if (pixel) pixelProfile = table_->pixelProfiles[i];
        // An empty row loads as a success and is counted like one.
        if (!loadProgram(programs[i], false)) return false;
        ++loadedCount;
    }
    return true;
}

// Fills one of the family's slot tables by walking its permutations. The walk sets the family's
// values, and name and slot index are both taken from them within the visit, so entry and index
// belong to the same permutation. A family without source gets slots with no entry.
bool ShaderCore::loadFamily(MultyShader& family, bool pixel) {
    family.lowProfile = vertexProfile == 0 || pixelProfile == 0;
    const std::int32_t index = pixel ? family.pixelIndex : family.vertexIndex;
    const std::int32_t sourceId = pixel ? table_->pixelSources[index] : table_->vertexSources[index];
    const std::int32_t kind = pixel ? ShaderProgram::KindPixel : ShaderProgram::KindVertex;
    ShaderSlotTable& found = pixel ? family.pixelSlots : family.vertexSlots;
    found.clear();
    // Each permutation's body is looked up and checked here; its program is
    // made when a draw first asks for it (familyProgram).
    const bool walked = family.walk(pixel, [&] {
        ++loadedCount;
        const ContainerEntry* entry = nullptr;
        if (sourceId >= 0) {
            char name[256];
            pixel ? family.pixelName(name) : family.vertexName(name);
            entry = findBody(kind, name);
            const bool read = entry && ShaderProgram::checkBody(name, container_->entryData(*entry));
            if (entry && !read) engineLog().error("Can't load cached shader [%s]: read failed.", name);
            if (!read) {
                // The defines the permutation stands beside, for the log.
                setGlobalDefines();
                family.appendDefines(defines);
                logDefines();
                return false;
            }
        }
        const std::int32_t slot = pixel ? family.pixelSlotIndex() : family.vertexSlotIndex();
        if (slot >= 0) found.push_back({slot, entry, nullptr});
        return true;
    });
    if (!walked) {
        found.clear();
        return false;
    }
    // One slot to an index: a permutation found again replaces the one
    // found before, as a later load replaced an earlier.
    std::stable_sort(found.begin(), found.end(),
                     [](const ShaderSlot& a, const ShaderSlot& b) { return a.index < b.index; });
    // last is the end of the kept part. The stable sort leaves equal indices in walk order, so of
    // indices 3, 3, 7 the first 3 is kept, the second overwrites it in place, and 7 moves up to
    // the second position.
    auto last = found.begin();
    for (auto it = found.begin(); it != found.end(); ++it) {
        if (last != found.begin() && std::prev(last)->index == it->index)
            *std::prev(last) = *it;
        else
            *last++ = *it;
    }
    found.erase(last, found.end());
    found.shrink_to_fit();
    return true;
}

// Gives the program for the family's current values, or null when they have no slot. It is made
// once and then kept in the slot; the device shader itself comes later, in commitProgram.
ShaderProgram* ShaderCore::familyProgram(MultyShader& family, bool pixel) {
    ShaderSlot* slot = pixel ? family.pixelSlot() : family.vertexSlot();
    if (!slot) return nullptr;
    if (slot->program) return slot->program;
    auto program = std::unique_ptr<ShaderProgram>(new (std::nothrow) ShaderProgram);
    if (!program) {
        engineLog().error(pixel ? "Exception: cant create new pixel shader object"
                                : "Exception: cant create new vertex shader object");
        return nullptr;
    }
    const std::int32_t tableIndex = pixel ? family.pixelIndex : family.vertexIndex;
    const std::int32_t sourceId = pixel ? table_->pixelSources[tableIndex] : table_->vertexSources[tableIndex];
    // The entry's name is the profile followed by the program name.
    const char* profile = pixel ? kPixelProfiles[0] : kVertexProfiles[0];
    const std::string_view key = slot->entry ? container_->entryName(*slot->entry) : std::string_view();
    // min is there for the slot without an entry: its key is empty, and substr throws for a start
    // past the end. The result is then an empty name.
    const std::string name(key.substr(std::min(key.size(), std::strlen(profile))));
    program->setup(pixel ? ShaderProgram::KindPixel : ShaderProgram::KindVertex, tableIndex, name.c_str(), sourceId);
    if (slot->entry) {
        if (!program->readBody(container_->entryData(*slot->entry))) return nullptr;  // checked when found: not reached
        program->flags |= ShaderProgram::BodyLoaded;
    }
    // From here the slot owns the program and deleteFamilyPrograms deletes it; on an early return
    // above the unique_ptr does.
    slot->program = program.release();
    return slot->program;
}

void ShaderCore::deleteFamilyPrograms(MultyShader& family) {
    for (ShaderSlotTable* slots : {&family.vertexSlots, &family.pixelSlots}) {
        for (ShaderSlot& slot : *slots) {
            ShaderProgram* program = slot.program;
            if (!program) continue;
            // A deleted program must not stay selected, or the next applyPrograms would use it.
            if (program == currentVertex_) currentVertex_ = nullptr;
            if (program == currentPixel_) currentPixel_ = nullptr;
            // Released with the cache first, since the destructor releases without one and would
            // leave the cache's pointers behind.
            program->releaseBody(cache_);
            delete program;
        }
        ShaderSlotTable().swap(*slots);
    }
}

void ShaderCore::selectFamilyPrograms(MultyShader& family) {
    ShaderProgram* vertex = familyProgram(family, false);
    selectPrograms(vertex, familyProgram(family, true));
}

// Answers true even when loading fails: what was loaded is released and drawing is switched over
// to the fixed pipeline, so the caller can go on without shaders.
bool ShaderCore::start() {
    if (initialize()) return true;
    engineLog().systemError("Shaders are not available: drawing with the fixed pipeline");
    release();
    if (gameCore.video) gameCore.video->useFixedPipeline();
    if (cache_) cache_->samplerFixedPipeline = cache_->stageFixedPipeline = 1;
    return true;
}

bool ShaderCore::loadProgram(ShaderProgram& program, bool force) {
    if (!program.has(ShaderProgram::Exists) && !force) return true;
    if (program.body) program.releaseBody(cache_);
    if (program.sequence != 0) program.sequence = loadedCount;

    const ContainerEntry* entry = findBody(program.kind, program.name);
    if (!entry) return false;
    if (!program.readBody(container_->entryData(*entry)))
        return engineLog().error("Can't load cached shader [%s]: read failed.", program.name);
    if (!program.body) return engineLog().error("Can't load shader [%s]", program.name);
    program.flags |= ShaderProgram::BodyLoaded;
    return true;
}

const ContainerEntry* ShaderCore::findBody(std::int32_t kind, const char* name) {
    // The profile followed by the name, made on the stack: every permutation
    // of the families is looked up at each start.
    const char* profile = nullptr;
    // A profile out of range leaves profile null, which is logged and then ends as a body not
    // found.
    if (kind == ShaderProgram::KindVertex && vertexProfile >= 0 && vertexProfile < 3)
        profile = kVertexProfiles[vertexProfile];
    else if (kind == ShaderProgram::KindPixel && pixelProfile >= 0 && pixelProfile < 4)
        profile = kPixelProfiles[pixelProfile];
    else
        engineLog().systemError("Can't generate shader full name");
    char key[16 + 256];
    if (profile) {
        const std::size_t profileLength = std::strlen(profile);
        // The name is cut so that profile, name and the closing zero fit into key.
        const std::size_t nameLength = strnlen(name, sizeof key - 1 - profileLength);
        std::memcpy(key, profile, profileLength);
        std::memcpy(key + profileLength, name, nameLength);
        key[profileLength + nameLength] = 0;
    }

    const ContainerEntry* entry = profile ? container_->findEntry(key) : nullptr;
    if (!entry) {
        engineLog().error("Can't find shader [%s]: update you'r shaders DB", name);
        return nullptr;
    }
    if (container_->flags() & Container::kModified) engineLog().info("Load shader [%s] from cache", name);
    return entry;
}

void ShaderCore::prepareProgram(ShaderProgram& program) {
    if (program.variablesBuilt || !program.body) return;
    // Marked before loading, so a program whose constant table cannot be read is not tried again
    // at each draw. releaseBody clears the mark.
    program.variablesBuilt = true;
    // Reading the body touches the package's pages; the mark tells releasePackagePages that there
    // is something to give back.
    bodiesRead_ = true;
    program.loadVariables(*mapper_, &frame, &pass, device_);
}

void ShaderCore::releasePackagePages() {
    if (!bodiesRead_) return;
    bodiesRead_ = false;
    container_->releaseResidentPages();
}

void ShaderCore::releasePrograms() {
    currentPixel_ = currentVertex_ = nullptr;
    for (auto& p : vertexPrograms) p.releaseBody(cache_);
    for (auto& p : pixelPrograms) p.releaseBody(cache_);
    for (MultyShader* family : families) deleteFamilyPrograms(*family);
}

void ShaderCore::release() {
    // A read started ahead ends first: it fills what is released here.
    if (packageRead_.valid()) packageRead_.wait();
    packageRead_ = {};
    // A failed load may have left bodies behind.
    releasePrograms();
    if (!ready_) return;
    loadedCount = 0;
    defines.clear();
    // Comes after releasePrograms, because the programs' bodies point into the container's
    // content.
    container_->release();
    ready_ = 0;
}

// Bodies and variables stay, so commitProgram can make the shaders again. Bound may still be set
// then, but createDeviceShader clears it, and the variables are committed in full.
void ShaderCore::releaseDeviceShaders() {
    if (!ready_) return;
    for (auto& p : pixelPrograms) p.releaseDeviceShader(cache_);
    for (auto& p : vertexPrograms) p.releaseDeviceShader(cache_);
    for (MultyShader* family : families)
        for (const ShaderSlotTable* slots : {&family->vertexSlots, &family->pixelSlots})
            for (const ShaderSlot& slot : *slots)
                if (slot.program) slot.program->releaseDeviceShader(cache_);
}

void ShaderCore::selectPrograms(ShaderProgram* vertex, ShaderProgram* pixel) {
    // Tested before currentPixel_ changes: the reset is for going from no pixel program to one,
    // not for switching between two.
    if (pixel && !currentPixel_ && cache_) cache_->resetTexCoordIndices();
    if (vertex) prepareProgram(*vertex);
    if (pixel) prepareProgram(*pixel);
    currentVertex_ = vertex;
    currentPixel_ = pixel;
    // With Bound off the next commitProgram sends all variables and sets the shader, also when the
    // same program is selected again.
    if (vertex) vertex->flags &= ~ShaderProgram::Bound;
    if (pixel) pixel->flags &= ~ShaderProgram::Bound;
}

VertexData* ShaderCore::programVariable(ShaderProgram* program, const char* name) const {
    if (!program || !name) return nullptr;
    const int slot = mapper().find(name);
    // Null also for a variable that the program's constant table lacks or that prepareProgram has
    // not built yet, so look it up after selecting the program.
    return slot < 0 ? nullptr : program->variables[static_cast<std::size_t>(slot)];
}

void ShaderCore::selectPixelProgram(std::int32_t index) {
    // An index out of range unselects the pixel program; the vertex program is left as it is.
    ShaderProgram* program = index >= 0 && index < kPixelProgramCount ? &pixelPrograms[index] : nullptr;
    if (program && !currentPixel_ && cache_) cache_->resetTexCoordIndices();
    if (program) prepareProgram(*program);
    currentPixel_ = program;
    if (program) program->flags &= ~ShaderProgram::Bound;
}

void ShaderCore::selectVertexProgram(std::int32_t index) {
    ShaderProgram* program = index >= 0 && index < kVertexProgramCount ? &vertexPrograms[index] : nullptr;
    if (program) prepareProgram(*program);
    currentVertex_ = program;
    if (program) program->flags &= ~ShaderProgram::Bound;
}

// Clearing the applied marks makes the next draw send cull, alpha, blend and depth again. A stage
// whose textureSet is 0 is passed over there, so this does not unbind textures the device still
// holds.
void ShaderCore::clearPassTextures() {
    std::memset(pass.textureSet, 0, sizeof pass.textureSet);
    std::memset(pass.textureApplied, 0, sizeof pass.textureApplied);
    std::memset(pass.textures, 0, sizeof pass.textures);
    pass.alphaApplied = pass.blendApplied = pass.cullApplied = pass.fourthApplied = pass.depthApplied = 0;
    std::memset(pass.fogColor, 0, sizeof pass.fogColor);
}

void ShaderCore::resetPass() {
    currentPixel_ = currentVertex_ = nullptr;
    clearPassTextures();
    resetFrame();
}

void ShaderCore::resetFrame() {
    if (cache_) cache_->vertexShaderDesired = nullptr;
    const float t = gameCore.clocks ? float(gameCore.clocks->gameTime.now(1.0)) : 0.0f;
    frame.time = t;
    frame.time2 = t * t;
    // Gives 0 in place of a division by zero: t = 4 makes time2 16 and timeInverse 0.25, while t =
    // 0 leaves all three at 0.
    frame.timeInverse = t != 0.0f ? 1.0f / t : 0.0f;
    if (cache_) {
        cache_->setTransform(DXStateCache::TransformView, frame.view);
        cache_->setTransform(DXStateCache::TransformProjection, frame.projection);
    }
}

void ShaderCore::setCameraFrame(const float* view, const float* world, const float* projection,
                                const float* viewProjection) {
    std::memcpy(&frame.view, view, sizeof frame.view);
    // Nothing is inverted here: the caller must pass world as the inverse of view, since it is
    // stored as viewInverse. The orientation is copied from the start of the same matrix.
    std::memcpy(&frame.viewInverse, world, sizeof frame.viewInverse);
    std::memcpy(&frame.projection, projection, sizeof frame.projection);
    std::memcpy(&frame.viewProjection, viewProjection, sizeof frame.viewProjection);
    std::memcpy(frame.cameraOrientation, world, sizeof frame.cameraOrientation);
    std::memset(frame.cameraBlock, 0, sizeof frame.cameraBlock);
    frame.cameraBlock[0] = 1.0f;
    frame.cameraBlock[5] = 1.0f;
    // direction x (0, 1, 0) = (-dz, 0, dx)
    float right[3] = {-world[10], 0.0f, world[8]};
    // Needed because leaving out the height shortens the vector: looking 60 degrees down leaves a
    // length of 0.5. Looking along +z, direction (0, 0, 1), gives (-1, 0, 0).
    vector3Normalize(right);
    std::memcpy(frame.rightAxis, right, sizeof right);
    frame.upAxis[0] = 0.0f;
    frame.upAxis[1] = 1.0f;
    frame.upAxis[2] = 0.0f;
}

// Fog is sent at each call, the other groups only while their applied mark is 0, so whoever
// changes a mode must clear its mark. A cull, blend or depth mode outside the handled range leaves
// the earlier setting in place.
void ShaderCore::applyPassState() {
    if (!cache_) return;
    DXStateCache& c = *cache_;
    switch (pass.fogMode) {
        case 0:
            c.setRender(RS::RsFogEnable, 0);
            break;
        case 1:
            c.setRender(RS::RsFogEnable, 1);
            c.setRender(RS::RsRangeFogEnable, 0);
            c.setRender(RS::RsFogVertexMode, D3DFOG_NONE);
            c.setRender(RS::RsFogTableMode, D3DFOG_LINEAR);
            c.setRenderFloat(RS::RsFogStart, pass.fogStart);
            c.setRenderFloat(RS::RsFogEnd, pass.fogEnd);
            break;
        case 2:
        case 3:
            c.setRender(RS::RsFogEnable, 1);
            c.setRender(RS::RsFogVertexMode, D3DFOG_NONE);
            c.setRender(RS::RsFogTableMode, pass.fogMode == 2 ? D3DFOG_EXP : D3DFOG_EXP2);
            // The exponential modes have no start distance; fogStart carries the density instead.
            c.setRenderFloat(RS::RsFogDensity, pass.fogStart);
            break;
        default:
            break;
    }
    if (pass.fogMode >= 1 && pass.fogMode <= 3) {
        // These modes add the surface to what is already on the screen, so a fog color would be
        // added on top once more; black fog fades the surface out instead.
        const bool additive = pass.blendMode == 4 || pass.blendMode == 7 || pass.blendMode == 8;
        c.setRender(RS::RsFogColor, additive ? 0 : packColorRGB(pass.fogColor[0], pass.fogColor[1], pass.fogColor[2]));
    }

    if (!pass.cullApplied) {
        pass.cullApplied = 1;
        // 0, 1 and 2 become Direct3D's 1, 2 and 3: no culling, clockwise, counterclockwise.
        if (pass.cullMode >= 0 && pass.cullMode <= 2) c.setRender(RS::RsCullMode, std::uint32_t(pass.cullMode + 1));
    }

    if (!pass.alphaApplied) {
        pass.alphaApplied = 1;
        switch (pass.alphaMode) {
            case 0:
                c.setRender(RS::RsAlphaTestEnable, 0);
                break;
            // 1 and 2 differ only in the reference: with the default settings 127 and 1, mode 1
            // drops alpha below 127 and mode 2 drops only alpha 0.
            case 1:
            case 2:
                c.setRender(RS::RsAlphaTestEnable, 1);
                c.setRender(RS::RsAlphaRef, std::uint32_t(std::lround(pass.alphaMode == 1 ? alphaSharp : alphaSmooth)));
                c.setRender(RS::RsAlphaFunc, D3DCMP_GREATEREQUAL);
                break;
            case 3:
                c.setRender(RS::RsAlphaRef, std::uint32_t(std::lround(alphaMask)));
                c.setRender(RS::RsAlphaFunc, D3DCMP_LESSEQUAL);
                break;
            default:
                break;
        }
    }

    if (!pass.blendApplied) {
        pass.blendApplied = 1;
        if (pass.blendMode >= 0 && pass.blendMode <= 14 && pass.blendMode != 6) {
            const BlendRow& row = kBlendModes[pass.blendMode];
            c.setRender(RS::RsZWriteEnable, row.depthWrite);
            c.setRender(RS::RsAlphaBlendEnable, row.blend);
            c.setRender(RS::RsSrcBlend, row.source);
            c.setRender(RS::RsDestBlend, row.destination);
            c.setRender(RS::RsBlendOp, D3DBLENDOP_ADD);
            c.setRender(RS::RsSeparateAlphaBlendEnable, 0);
        }
        // Smooth alpha on an opaque mode blends for this draw and is set
        // again on the next one.
        if (pass.alphaMode == 2 && (pass.blendMode == 0 || pass.blendMode == 1)) {
            c.setRender(RS::RsAlphaBlendEnable, 1);
            c.setRender(RS::RsSrcBlend, D3DBLEND_SRCALPHA);
            c.setRender(RS::RsDestBlend, D3DBLEND_INVSRCALPHA);
            // Left unmarked so that the table row comes back when alphaMode alone changes: with
            // blend mode 0 and alpha mode going from 2 to 0, the next call sends blending off,
            // one, zero.
            pass.blendApplied = 0;
        }
    }

    if (!pass.depthApplied) {
        pass.depthApplied = 1;
        if (pass.depthFunction >= 1 && pass.depthFunction <= 7)
            c.setRender(RS::RsZFunc, kDepthFunctions[pass.depthFunction]);
    }

    applyPassTextures();
}

void ShaderCore::applyPassTextures() {
    IDirect3DDevice9* device = cache_ ? cache_->device() : nullptr;
    for (int stage = 0; stage < 16; ++stage) {
        // A stage marked as set with a null texture is sent too, which unbinds it.
        if (!pass.textureSet[stage] || pass.textureApplied[stage]) continue;
        if (device) device->SetTexture(DWORD(stage), pass.textures[stage]);
        pass.textureApplied[stage] = 1;
    }
}

// Does the late work in a fixed order: variables first, as createDeviceShader passes them the
// device, then the device shader, the constants and last the binding.
void ShaderCore::commitProgram(ShaderProgram& program) {
    if (!program.has(ShaderProgram::BodyLoaded)) return;
    prepareProgram(program);
    if (!program.has(ShaderProgram::DeviceShaderMade)) {
        bodiesRead_ = true;
        if (!program.createDeviceShader(device_, cache_)) return;
    }
    // Read after createDeviceShader, which clears Bound. A bound program sends only changed
    // variables; one just selected sends all, as the registers may hold another program's
    // constants.
    const bool bound = program.has(ShaderProgram::Bound);
    program.commitVariables(bound);
    if (bound) return;
    if (cache_) {
        if (program.kind == ShaderProgram::KindVertex) cache_->setVertexShader(program.vertexShader);
        if (program.kind == ShaderProgram::KindPixel) cache_->setPixelShader(program.pixelShader);
    }
    program.flags |= ShaderProgram::Bound;
}

void ShaderCore::applyPrograms(bool force) {
    // A pixel program is required; force allows drawing without a vertex program, not without a
    // pixel one.
    if (!currentPixel_ || (!currentVertex_ && !force)) return;
    if (currentVertex_) commitProgram(*currentVertex_);
    commitProgram(*currentPixel_);
}

void ShaderCore::prepareDraw(bool force) {
    applyPassState();
    applyPrograms(force);
    if (cache_) cache_->apply();
}

// Without settings the members keep their values; the numbers here are the defaults handed to
// readSetting. applyPassState rounds the three values and uses them as references of the alpha
// test.
void ShaderCore::readAlphaSettings() {
    if (!gameCore.settings) return;
    IniCategory& render = gameCore.settings->getCategory("render");
    readSetting(render, "alpha_sharp", alphaSharp, 127.0f);
    readSetting(render, "alpha_smooth", alphaSmooth, 1.0f);
    readSetting(render, "alpha_mask", alphaMask, 254.0f);
}

void ShaderCore::readDebugSettings() {
    if (!gameCore.settings) return;
    readSetting(gameCore.settings->getCategory("debug"), "debug_shader_name", debugShaderName, "");
}

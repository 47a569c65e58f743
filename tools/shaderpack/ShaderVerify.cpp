/*
 * Unpacks a package file into key and body pairs, picks a repeatable subset of keys, and creates a
 * shader on a device from one pair. The reader and the key picker need no device, so a caller can
 * narrow the entries first and compile afterwards. The picker builds its keys from the engine's
 * own program tables and family walk, not from a package, so a sampled key may have no entry in a
 * given file.
 */
#include "shaderpack/ShaderVerify.h"

#include <fstream>
#include <iterator>

#include "foundation/DataStream.h"
#include "foundation/PackedStream.h"
#include "render/shaders/Container.h"
#include "render/shaders/MultyShader.h"
#include "render/shaders/ShaderProgramTable.h"
#include "shaderpack/ShaderPacker.h"

bool readShaderPackage(const std::string& path, std::vector<PackageEntry>& entries, std::string& error) {
    entries.clear();
    std::ifstream file(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (!file.good() && !file.eof()) bytes.clear();
    if (bytes.empty()) {
        error = "can't read [" + path + "]";
        return false;
    }
    MemoryStream packed(bytes.data(), std::int32_t(bytes.size()));
    MemoryStream content;
    Container container("shader package", 0);
    if (readPackedStream(-1, content, false, packed) < 0 || container.read(content) < 0) {
        error = "[" + path + "] is no shader package";
        return false;
    }
    for (std::int32_t i = 0; i < container.count(); ++i) {
        const ContainerEntry& entry = container.entry(i);
        const std::span<const std::uint8_t> data = container.entryData(entry);
        entries.push_back(
            {std::string(container.entryName(entry)), std::vector<std::uint8_t>(data.begin(), data.end())});
    }
    return true;
}

std::vector<std::string> sampleShaderKeys(int between) {
    std::vector<std::string> keys;
    for (const ShaderProgramRow& row : ShaderProgramTable::vertexRows())
        if (row.index < kStandaloneVertexPrograms) keys.push_back(ShaderProgramTable::fullName(kVertexProfiles[0], row.name));
    for (const ShaderProgramRow& row : ShaderProgramTable::pixelRows())
        if (row.index < kStandalonePixelPrograms)
            keys.push_back(ShaderProgramTable::fullName(kPixelProfiles[row.profile], row.name));
    // The walks in order, one list of keys each.
    std::vector<std::vector<std::string>> walks;
    const MultyShader* lastFamily = nullptr;
    bool lastPixel = false;
    forEachFamilyPermutation([&](MultyShader& family, bool pixel, const char* name) {
        // A new list starts when the family object or the stage changes, so this relies on the
        // walk finishing one family's stage before it moves on.
        if (&family != lastFamily || pixel != lastPixel) walks.emplace_back();
        lastFamily = &family;
        lastPixel = pixel;
        walks.back().push_back(ShaderProgramTable::fullName(pixel ? kPixelProfiles[0] : kVertexProfiles[0], name));
        return true;
    });
    for (const std::vector<std::string>& walk : walks) {
        const std::size_t n = walk.size();
        const std::size_t picks = std::min<std::size_t>(n, std::size_t(between) + 2);
        for (std::size_t i = 0; i < picks; ++i) {
            // Integer steps from the first index to the last: with n = 10 and between = 6, picks
            // is 8 and the indexes are 0, 1, 2, 3, 5, 6, 7, 9. A single pick is handled apart, as
            // picks - 1 would divide by zero.
            const std::size_t at = picks == 1 ? 0 : i * (n - 1) / (picks - 1);
            if (i == 0 || keys.back() != walk[at]) keys.push_back(walk[at]);
        }
    }
    return keys;
}

bool compileShaderEntry(IDirect3DDevice9* device, const PackageEntry& entry) {
    const DWORD* code = reinterpret_cast<const DWORD*>(entry.body.data());
    HRESULT result = D3DERR_INVALIDCALL;
    // The key's prefix alone decides the stage: a key that doesn't start with "vs_" goes to
    // CreatePixelShader. The shader is released at once, since just the result counts.
    if (entry.key.rfind("vs_", 0) == 0) {
        IDirect3DVertexShader9* shader = nullptr;
        result = device->CreateVertexShader(code, &shader);
        if (shader) shader->Release();
    } else {
        IDirect3DPixelShader9* shader = nullptr;
        result = device->CreatePixelShader(code, &shader);
        if (shader) shader->Release();
    }
    return SUCCEEDED(result);
}

// shaderpack <package file>: writes the compiled-shader package (for the
// game, "shaders.0050" beside the executable) from the program sources the
// engine carries.
// shaderpack --verify <package file>: compiles every program of a package
// on the GL backend (headless) and lists the ones that fail.
// shaderpack --verify-sample <package file>: the same for a fixed sample
// (every standalone program, each family walk's first, last and a spread).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "WriterOutput.h"
#include "render/shaders/ShaderProgramTable.h"
#include "shaderpack/ShaderPacker.h"
#include "shaderpack/ShaderVerify.h"

namespace {

// Returns the process exit code: 0 when every chosen program compiled, 1 for an unreadable
// package, a missing sample key, no device or a failed program. A failed program doesn't end the
// run, so one run lists them all.
int verify(const std::string& path, bool sample) {
    std::vector<PackageEntry> entries;
    std::string error;
    if (!readShaderPackage(path, entries, error)) {
        std::fprintf(stderr, "shaderpack: %s\n", error.c_str());
        return 1;
    }
    if (sample) {
        const std::vector<std::string> keys = sampleShaderKeys(6);
        std::vector<PackageEntry> chosen;
        // The sample follows the order of the keys, not of the file. A key without an entry ends
        // the run, because it means the package lacks a program that the tables or the family walk
        // name.
        for (const std::string& key : keys) {
            const auto found = std::find_if(entries.begin(), entries.end(),
                                            [&](const PackageEntry& e) { return e.key == key; });
            if (found == entries.end()) {
                std::fprintf(stderr, "shaderpack: [%s] is not in the package\n", key.c_str());
                return 1;
            }
            chosen.push_back(*found);
        }
        entries = std::move(chosen);
    }
    platform::d3d9::Environment environment;
    environment.backend = platform::d3d9::BackendKind::GL;
    std::string lastMessage;
    // Keeps just the latest line, through a reference to the local string, so the sink must not be
    // used after this function returns.
    environment.sink = [&](const char* line) { lastMessage = line; };
    platform::d3d9::setEnvironment(environment);
    // The GL backend compiles a body with the source the engine carries.
    for (const ShaderSourceText& source : shaderSourceTexts()) platform::d3d9::registerShaderSource(source.id, source.text);
    IDirect3D9* direct3d = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS p{};
    // Nothing is drawn or presented here; the small back buffer is there because creating a device
    // takes one.
    p.BackBufferWidth = p.BackBufferHeight = 16;
    p.BackBufferFormat = D3DFMT_X8R8G8B8;
    p.BackBufferCount = 1;
    p.SwapEffect = D3DSWAPEFFECT_DISCARD;
    p.Windowed = TRUE;
    IDirect3DDevice9* device = nullptr;
    if (!direct3d ||
        FAILED(direct3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &p, &device))) {
        std::fprintf(stderr, "shaderpack: no GL device: %s\n", lastMessage.c_str());
        if (direct3d) direct3d->Release();
        return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    int failed = 0;
    for (const PackageEntry& entry : entries) {
        // Cleared before each program so that a failure without a message isn't reported with the
        // text of an earlier one.
        lastMessage.clear();
        if (compileShaderEntry(device, entry)) continue;
        ++failed;
        std::fprintf(stderr, "shaderpack: [%s] does not compile: %s\n", entry.key.c_str(), lastMessage.c_str());
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    device->Release();
    direct3d->Release();
    // Comes after both releases, so the device has the sink for as long as it lives, and replaces
    // the environment whose sink refers to lastMessage before that string goes away.
    platform::d3d9::setEnvironment({});
    std::printf("shaderpack: %zu programs compiled in %.1f s, %d failed\n", entries.size(), seconds, failed);
    return failed == 0 ? 0 : 1;
}

}  // namespace

const char kUsage[] = "<package file> | --verify <package file> | --verify-sample <package file>";
const char kFormat[] =
    "Writes the compiled-shader package (for the game, \"shaders.0050\" beside the\n"
    "executable) from the program sources the engine carries; it reads no input.\n"
    "--verify compiles every program of a package on the GL backend and lists the\n"
    "ones that fail; --verify-sample does so for a fixed sample. Details: docs/data.md.\n";

int main(int argc, char** argv) {
    // Asked first, so that a help request isn't taken for a package path by the argument checks
    // below.
    if (writer_output::answerHelp(argc, argv, "shaderpack", kUsage, kFormat)) return 0;
    if (argc == 3 && (std::strcmp(argv[1], "--verify") == 0 || std::strcmp(argv[1], "--verify-sample") == 0))
        return verify(std::filesystem::absolute(argv[2]).string(), std::strcmp(argv[1], "--verify-sample") == 0);
    // Wrong usage exits with 2, which keeps it apart from the 1 of a failed build or verification.
    if (argc != 2) {
        std::fprintf(stderr, "usage: shaderpack %s\n", kUsage);
        return 2;
    }
    std::vector<PackedShader> shaders;
    std::string error;
    const std::string path = std::filesystem::absolute(argv[1]).string();
    // The order matters: the bodies are built in memory first, so a damaged source stops the run
    // before the folder is made or the package file is written. Each step runs only if the one
    // before it succeeded, and the shared error then holds the message of the step that failed.
    if (!buildShaderBodies(shaders, error) || !writer_output::makeFolderOf(path, error) ||
        !writeShaderPackage(path, shaders, error)) {
        std::fprintf(stderr, "shaderpack: %s\n", error.c_str());
        return 1;
    }
    std::printf("shaderpack: %zu programs into %s\n", shaders.size(), path.c_str());
    return 0;
}

// Recorded GL work made again in bare GL calls (platform/d3d9/GLReplay.h),
// shared by the floors that replay it (no engine code, only GL); and the
// tour record's file, the distinct frames of a whole
// play-through written one after the other, each with the objects it makes
// first and the objects no later frame uses, so that a replay can read and
// draw one frame at a time.
#pragma once

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/d3d9/GLReplay.h"

namespace bench_replay {

using namespace platform::d3d9::glreplay;

// ---- The tour record's file.
//
// "GLTOUR2\n", then each kept frame: "frame", its number among the frames
// played, the times it is drawn in a row, the shaders, textures and buffers (vertex or index bytes) it
// uses first, its framebuffers, presented framebuffer and steps (a draw
// names its shaders, textures and buffers by the record's keys), and the
// textures and buffers no later frame uses; "end", the frames played. All
// numbers in the host's byte order.

struct TourDraw {
    platform::d3d9::GLRecordedDraw draw;  // vertices and indices empty
    unsigned vertexBuffer = 0, indexBuffer = 0;  // keys of the record's buffers (0: not indexed)
};

struct TourFrame {
    std::uint32_t number = 0;  // among the frames played
    // Drawn this many times in a row: the frames of its kind the game drew
    // from it to the next kept frame of the kind.
    std::uint32_t repeats = 1;
    std::vector<std::pair<unsigned, std::pair<unsigned, std::string>>> shaders;  // made first here: key, stage, text
    std::vector<std::pair<unsigned, GLRecordedTexture>> textures;                // made first here
    std::vector<std::pair<unsigned, std::vector<std::uint8_t>>> buffers;         // made first here
    std::vector<std::pair<unsigned, GLRecordedFramebuffer>> framebuffers;
    unsigned presented = 0;
    std::vector<std::pair<platform::d3d9::GLFrameRecord::Kind, std::size_t>> steps;
    std::vector<TourDraw> draws;
    std::vector<platform::d3d9::GLRecordedClear> clears;
    std::vector<platform::d3d9::GLRecordedBlit> blits;
    std::vector<unsigned> lastTextures, lastBuffers;  // no later frame uses them
};

class TourFile {
public:
    // Opens the file for writing (write true) or reading.
    TourFile(const std::string& path, bool write) : file_(std::fopen(path.c_str(), write ? "wb" : "rb")), write_(write) {
        if (!file_) return;
        char magic[8] = "GLTOUR2";
        if (write_) ok_ = std::fwrite(magic, 1, 8, file_) == 8;
        else ok_ = std::fread(magic, 1, 8, file_) == 8 && std::memcmp(magic, "GLTOUR2", 8) == 0;
    }
    ~TourFile() {
        if (file_) std::fclose(file_);
    }
    TourFile(const TourFile&) = delete;
    TourFile& operator=(const TourFile&) = delete;

    bool ok() const { return ok_; }

    bool writeFrame(TourFrame& f) {
        std::uint32_t tag = kFrame;
        io(tag);
        frame(f);
        return ok_;
    }
    bool writeEnd(std::uint32_t played) {
        std::uint32_t tag = kEnd;
        io(tag);
        io(played);
        if (file_ && std::fflush(file_) != 0) ok_ = false;
        return ok_;
    }
    // The next frame: true with f read; false at the end (played read) or
    // on a damaged file (ok() false).
    bool readFrame(TourFrame& f, std::uint32_t& played) {
        std::uint32_t tag = 0;
        io(tag);
        if (ok_ && tag == kEnd) {
            io(played);
            return false;
        }
        if (tag != kFrame) ok_ = false;
        if (!ok_) return false;
        f = TourFrame{};
        frame(f);
        return ok_;
    }

private:
    static constexpr std::uint32_t kFrame = 0x46524D45u, kEnd = 0x454E4421u;

    template <class T>
    void io(T& value) {
        static_assert(std::is_trivially_copyable_v<T>);
        if (!ok_) return;
        ok_ = write_ ? std::fwrite(&value, sizeof value, 1, file_) == 1 : std::fread(&value, sizeof value, 1, file_) == 1;
    }
    template <class T>
    void io(std::vector<T>& values) {
        std::uint64_t count = values.size();
        io(count);
        if (!ok_ || count > (std::uint64_t(1) << 32)) {
            ok_ = false;
            return;
        }
        if (!write_) values.resize(std::size_t(count));
        if constexpr (std::is_trivially_copyable_v<T>) {
            if (count == 0) return;
            ok_ = write_ ? std::fwrite(values.data(), sizeof(T), values.size(), file_) == values.size()
                         : std::fread(values.data(), sizeof(T), values.size(), file_) == values.size();
        } else {
            for (T& value : values) item(value);
        }
    }
    void io(std::string& text) {
        std::vector<char> bytes(text.begin(), text.end());
        io(bytes);
        if (!write_) text.assign(bytes.begin(), bytes.end());
    }
    template <class A, class B>
    void item(std::pair<A, B>& p) {
        io(p.first);
        item(p.second);
    }
    template <class T>
    void item(T& value) {
        if constexpr (std::is_same_v<T, GLRecordedTexture>) {
            io(value.target);
            io(value.internalFormat);
            io(value.levels);
            io(value.width);
            io(value.height);
            io(value.swizzle);
            io(value.compressed);
            io(value.readFormat);
            io(value.readType);
            io(value.images);
        } else if constexpr (std::is_same_v<T, TourDraw>) {
            auto& d = value.draw;
            io(d.vertexShader);
            io(d.pixelShader);
            for (auto& block : d.uniformBlocks) io(block);
            for (auto& u : d.uniforms) io(u);
            io(d.textures);
            io(d.samplers);
            io(d.state);
            io(d.framebuffer);
            io(d.attributes);
            io(d.stride);
            io(d.mode);
            io(d.count);
            io(d.indexType);
            io(value.vertexBuffer);
            io(value.indexBuffer);
        } else {
            io(value);
        }
    }
    void frame(TourFrame& f) {
        io(f.number);
        io(f.repeats);
        io(f.shaders);
        io(f.textures);
        io(f.buffers);
        io(f.framebuffers);
        io(f.presented);
        io(f.steps);
        io(f.draws);
        io(f.clears);
        io(f.blits);
        io(f.lastTextures);
        io(f.lastBuffers);
    }

    std::FILE* file_ = nullptr;
    bool write_ = false;
    bool ok_ = false;
};

}  // namespace bench_replay

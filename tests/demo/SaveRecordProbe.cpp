// Writes a copy of a save file whose one object record names a scene the
// save does not hold, for the end-to-end tests of a restore refused by its
// check: the record's own data reads as before, and the load could not make
// the object. Given a new name, the record's scene stays and the model's
// instance name (the first field of its data) is renamed instead: the game
// comes back with that model under the new name. Given "physics-y" and a
// number, the model's record stays and the record of its physics model
// (the handle the model's record links) gets that number as the height of
// the actor its character stands in: a value every reader takes, which the
// game it gives may not.
//
//   saverecordprobe SAVE_FILE OUT_FILE OBJECT_NAME [NEW_INSTANCE_NAME]
//   saverecordprobe SAVE_FILE OUT_FILE MODEL_NAME physics-y NUMBER
//
// The game data (the packed record after the screenshot, the magic and the
// game time; the screenshot's length is the footer's last word but one) is
// unpacked, the record head of the object named OBJECT_NAME is found (type,
// scene, handle, subtype, the name's length and the name), its scene handle
// (or its instance name, of the same length as the new one) is changed and
// the data packed again between the same header and footer. Prints "record
// TYPE HANDLE SCENE" of the changed record.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "foundation/DataStream.h"
#include "foundation/PackedStream.h"

namespace {

std::uint32_t u32At(const std::string& bytes, std::size_t offset) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[offset + i]);
    return value;
}

void putU32(std::string& bytes, std::size_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<char>(value >> (8 * i) & 0xFF);
}

// A handle no saved object has: the repository's handles are small.
constexpr std::uint32_t kNoScene = 0x00FFFFFE;
// The record head's fields before the name: type, scene, handle, subtype,
// the name's length.
constexpr std::size_t kHeadBeforeName = 17;

}  // namespace

int main(int argc, char** argv) {
    const bool physicsY = argc == 6 && std::strcmp(argv[4], "physics-y") == 0;
    if (argc != 4 && argc != 5 && !physicsY) {
        std::fprintf(stderr, "usage: saverecordprobe SAVE_FILE OUT_FILE OBJECT_NAME [NEW_INSTANCE_NAME]\n"
                             "       saverecordprobe SAVE_FILE OUT_FILE MODEL_NAME physics-y NUMBER\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string name = argv[3];
    if (file.size() < 20 || name.empty() || name.size() > 255) {
        std::fprintf(stderr, "no save file or no name\n");
        return 1;
    }
    const std::size_t dataStart = u32At(file, file.size() - 8) + 12;
    if (dataStart + 9 > file.size() || file[dataStart] != 1) {
        std::fprintf(stderr, "no packed game data\n");
        return 1;
    }
    const std::size_t dataEnd = dataStart + 9 + u32At(file, dataStart + 1);
    MemoryStream whole;
    whole.write(file.data(), static_cast<std::int32_t>(file.size()));
    whole.setPosition(static_cast<std::int32_t>(dataStart));
    MemoryStream unpacked;
    if (dataEnd > file.size() || readPackedStream(0, unpacked, true, whole) <= 0) {
        std::fprintf(stderr, "the game data does not unpack\n");
        return 1;
    }
    std::string data(reinterpret_cast<const char*>(unpacked.data()), static_cast<std::size_t>(unpacked.size()));

    // The name with its length byte, behind a head whose type is small and
    // whose scene and handle are set.
    const std::string key = std::string(1, static_cast<char>(name.size())) + name;
    std::size_t at = std::string::npos;
    for (std::size_t found = data.find(key); found != std::string::npos; found = data.find(key, found + 1)) {
        if (found + 1 < kHeadBeforeName) continue;
        const std::size_t head = found + 1 - kHeadBeforeName;
        if (u32At(data, head) < 64 && u32At(data, head + 4) != 0 && u32At(data, head + 8) != 0) {
            at = head;
            break;
        }
    }
    if (at == std::string::npos) {
        std::fprintf(stderr, "no object record named [%s]\n", name.c_str());
        return 1;
    }
    std::printf("record %u %u %u\n", u32At(data, at), u32At(data, at + 8), u32At(data, at + 4));
    if (physicsY) {
        // The model's data: its instance name (a u16 length and its bytes),
        // its pose (12 floats), scale (3), two distances, then the link.
        const std::size_t instance = at + kHeadBeforeName + name.size();
        const std::size_t length = instance + 2 <= data.size()
                                       ? (static_cast<unsigned char>(data[instance]) |
                                          static_cast<unsigned char>(data[instance + 1]) << 8)
                                       : 0;
        const std::size_t linkAt = instance + 2 + length + 4 * (12 + 3 + 2);
        const std::uint32_t link = linkAt + 4 <= data.size() ? u32At(data, linkAt) & 0x00FFFFFF : 0;
        // The physics model's record head: type 2 and that handle.
        std::size_t physics = std::string::npos;
        for (std::size_t head = 0; link && head + kHeadBeforeName <= data.size(); ++head) {
            if (u32At(data, head) == 2 && (u32At(data, head + 8) & 0x00FFFFFF) == link && u32At(data, head + 4) != 0) {
                physics = head;
                break;
            }
        }
        if (physics == std::string::npos) {
            std::fprintf(stderr, "no physics model record of [%s]\n", name.c_str());
            return 1;
        }
        // Its data: scale (3 floats), scene, source, flags, the controller's
        // actor index, the actor count, then per actor its flags and pose
        // (12 floats, the position last).
        const std::size_t own = physics + kHeadBeforeName + static_cast<unsigned char>(data[physics + 16]);
        const std::int32_t controller = static_cast<std::int32_t>(u32At(data, own + 24));
        const std::uint32_t actors = u32At(data, own + 28);
        if (controller < 0 || static_cast<std::uint32_t>(controller) >= actors ||
            own + 32 + 52 * static_cast<std::size_t>(controller + 1) > data.size()) {
            std::fprintf(stderr, "the physics model of [%s] has no character actor\n", name.c_str());
            return 1;
        }
        const float value = std::strtof(argv[5], nullptr);
        std::uint32_t bits = 0;
        std::memcpy(&bits, &value, sizeof(bits));
        putU32(data, own + 32 + 52 * static_cast<std::size_t>(controller) + 4 + 4 * 10, bits);
        std::printf("physics %u actor %i\n", link, static_cast<int>(controller));
    } else if (argc == 5) {
        // The instance name behind the head: a u16 length and its bytes.
        const std::string renamed = argv[4];
        const std::size_t instance = at + kHeadBeforeName + name.size();
        const std::size_t length = instance + 2 <= data.size()
                                       ? (static_cast<unsigned char>(data[instance]) |
                                          static_cast<unsigned char>(data[instance + 1]) << 8)
                                       : 0;
        if (length == 0 || length != renamed.size() || instance + 2 + length > data.size()) {
            std::fprintf(stderr, "the record's instance name is not %zu letters long\n", renamed.size());
            return 1;
        }
        data.replace(instance + 2, length, renamed);
    } else {
        putU32(data, at + 4, kNoScene);
    }

    MemoryStream source;
    source.write(data.data(), static_cast<std::int32_t>(data.size()));
    MemoryStream packed;
    if (writePackedStream(source, 6, true, packed) <= 0) {
        std::fprintf(stderr, "the game data does not pack\n");
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary);
    out << file.substr(0, dataStart)
        << std::string(reinterpret_cast<const char*>(packed.data()), static_cast<std::size_t>(packed.size()))
        << file.substr(dataEnd);
    return out ? 0 : 1;
}

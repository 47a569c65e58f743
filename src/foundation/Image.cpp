/*
 * Decodes PNG, TGA and JPEG data into one in-memory form and encodes it back to a stream or a disk
 * file. That form, TgaImage, keeps a TGA header and the pixels together in one block, with colour
 * stored blue first, so the PNG and JPEG paths swap red and blue in both directions. Callers enter
 * through decodeImage, encodeImage and saveImageFile, which pick a format and pass on to its
 * reader or writer. The readers build their result aside and move it into the caller's image on
 * success. libpng and libjpeg report failure by longjmp, so each library run sits in its own
 * function working on a heap-allocated job.
 */
#include "foundation/Image.h"

#include <cctype>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>

#include "foundation/DataStream.h"
#include "foundation/ExportSettings.h"
#include "foundation/Log.h"
#include "foundation/PackedStream.h"

namespace {

constexpr std::uint8_t kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// The sides are tested first, so the byte product is formed just for bounded sides. The 64-bit
// parameters matter: callers pass 32-bit values whose product could wrap if it were taken before
// this check.
bool withinCaps(std::uint64_t width, std::uint64_t height, std::uint64_t bytesPerPixel) {
    return width <= kMaxImageSide && height <= kMaxImageSide && width * height * bytesPerPixel <= kMaxImageBytes;
}

bool isPng(const std::uint8_t* data, std::size_t size) {
    return data && size >= 8 && std::memcmp(data, kPngSignature, 8) == 0;
}

bool isJpeg(const std::uint8_t* data, std::size_t size) { return data && size >= 2 && data[0] == 0xFF && data[1] == 0xD8; }

// The two accepted starts differ only in the third byte, 2 or 10, and readTga takes 10 to mean RLE
// packets. Demanding zeros in the other places lets readTga expect pixel data directly behind the
// fixed header.
constexpr std::uint8_t kTgaPlain[7] = {0, 0, 2, 0, 0, 0, 0};
constexpr std::uint8_t kTgaPacked[7] = {0, 0, 10, 0, 0, 0, 0};

bool isTga(const std::uint8_t* data, std::size_t size) {
    return data && size >= 7 && (std::memcmp(data, kTgaPlain, 7) == 0 || std::memcmp(data, kTgaPacked, 7) == 0);
}

// Decodes RLE packets from in (size bytes) into count pixels of bpp bytes.
// out may be null (validation only). Returns the packed bytes consumed, or
// 0 when the packets overrun the input or the pixel count.
std::size_t rleDecode(const std::uint8_t* in, std::size_t size, std::uint8_t* out, std::uint64_t count,
                      std::uint32_t bpp) {
    // pos never passes size, since each packet is measured before it is consumed. That keeps the
    // size - pos subtractions below from wrapping.
    std::size_t pos = 0;
    std::uint64_t produced = 0;
    while (produced < count) {
        if (pos >= size) return 0;
        const std::uint8_t head = in[pos++];
        // The low seven bits hold the pixel count less one and the top bit marks a run. With bpp
        // 3, head 0x82 repeats one 3-byte pixel three times, while head 0x02 is followed by three
        // literal pixels, 9 bytes.
        const std::uint32_t n = (head & 127u) + 1u;
        // A packet may not cross the end of the picture, even if its bytes are there. This is what
        // keeps writes to out within count * bpp.
        if (produced + n > count) return 0;
        if (head >= 128) {
            if (size - pos < bpp) return 0;
            if (out)
                for (std::uint32_t i = 0; i < n; ++i) std::memcpy(out + (produced + i) * bpp, in + pos, bpp);
            pos += bpp;
        } else {
            const std::size_t bytes = static_cast<std::size_t>(n) * bpp;
            if (size - pos < bytes) return 0;
            if (out) std::memcpy(out + produced * bpp, in + pos, bytes);
            pos += bytes;
        }
        produced += n;
    }
    // A count of zero also gives 0 here, so callers see an empty picture as a failure.
    return pos;
}

// Swaps rows from the outside in through one spare row. An odd middle row stays in place: with
// height 5, rows 0 and 4 swap, then 1 and 3. The test on height keeps height - 1 from wrapping
// when there are no rows.
void reverseRows(std::uint8_t* pixels, std::uint32_t rowSize, std::uint32_t height) {
    std::vector<std::uint8_t> row(rowSize);
    for (std::uint32_t top = 0, bottom = height ? height - 1 : 0; top < bottom; ++top, --bottom) {
        std::uint8_t* a = pixels + static_cast<std::size_t>(top) * rowSize;
        std::uint8_t* b = pixels + static_cast<std::size_t>(bottom) * rowSize;
        std::memcpy(row.data(), a, rowSize);
        std::memcpy(a, b, rowSize);
        std::memcpy(b, row.data(), rowSize);
    }
}

}  // namespace

// ---- TgaImage

bool TgaImage::create(bool alpha, std::uint32_t w, std::uint32_t h) {
    // Sets up a zeroed picture of 3 or 4 bytes per pixel. The caps are checked before a member
    // changes, so a refused size leaves the image as it was. The header bytes are zero too until
    // updateHeader fills them.
    const std::uint32_t bpp = alpha ? 4 : 3;
    if (!withinCaps(w, h, bpp))
        return engineLog().error("Can't create image [%ux%u]: too large", w, h);
    width = w;
    height = h;
    bytesPerPixel = bpp;
    flags = alpha ? kImageAlpha : 0;
    rowSize = w * bpp;
    pixelByteCount = rowSize * h;
    block.assign(kHeaderSize + pixelByteCount, 0);
    return true;
}

// Rewrites the header from the fields. Other methods change the fields without touching these
// bytes, so this has to run before the block is written out as a TGA, as encodeImage does.
void TgaImage::updateHeader() {
    if (block.size() < kHeaderSize) block.resize(kHeaderSize);
    std::uint8_t* h = block.data();
    std::memset(h, 0, kHeaderSize);
    h[2] = (flags & kImageRle) ? 10 : 2;
    // Sizes are stored low byte first, 16 bits each: a width of 640 (0x0280) becomes 0x80, 0x02.
    h[12] = static_cast<std::uint8_t>(width);
    h[13] = static_cast<std::uint8_t>(width >> 8);
    h[14] = static_cast<std::uint8_t>(height);
    h[15] = static_cast<std::uint8_t>(height >> 8);
    h[16] = bytesPerPixel == 1 ? 8 : (hasAlpha() ? 32 : 24);
    // Bit 0x20 says the first stored row is the top one, the order readTga brings its pixels into.
    // The low bits give the number of alpha bits, 8 or none.
    h[17] = static_cast<std::uint8_t>(0x20 | (hasAlpha() ? 8 : 0));
}

// Reads 24- and 32-bit TGA data, plain or RLE, into unpacked rows running from top to bottom. Data
// that are too short for the header or do not match isTga return false without a log line, and
// decodeImage reports the short header itself.
bool TgaImage::readTga(const std::uint8_t* data, std::size_t size) {
    if (!data || size < kHeaderSize || !isTga(data, size)) return false;
    const bool rle = data[2] == 10;

    const std::uint32_t w = data[12] | (data[13] << 8);
    const std::uint32_t h = data[14] | (data[15] << 8);
    const std::uint32_t depth = data[16];
    const std::uint32_t bpp = depth / 8;
    const std::uint8_t descriptor = data[17];
    if (depth != 24 && depth != 32)
        return engineLog().error("Can't read TGA image: unsupported pixel depth %u", depth);
    if (w == 0 || h == 0) return engineLog().error("Can't read TGA image: empty size [%ux%u]", w, h);
    if (!withinCaps(w, h, bpp)) return engineLog().error("Can't read TGA image [%ux%u]: too large", w, h);
    // Alpha only where the pixels have room for it.
    const bool alpha = bpp == 4;
    // With this bit clear the file stores its bottom row first, so the rows are reversed after
    // loading.
    const bool bottomUp = (descriptor & 0x20) == 0;
    const std::uint64_t count = static_cast<std::uint64_t>(w) * h;
    const std::uint32_t bytes = static_cast<std::uint32_t>(count * bpp);
    const std::uint8_t* in = data + kHeaderSize;
    const std::size_t inSize = size - kHeaderSize;

    // Everything is filled in here and moved into this object at the end, so a failed read leaves
    // the old picture intact.
    TgaImage result;
    result.width = w;
    result.height = h;
    result.bytesPerPixel = bpp;
    result.flags = alpha ? kImageAlpha : 0;
    result.rowSize = w * bpp;
    if (!rle) {
        if (inSize < bytes)
            return engineLog().error("Can't read TGA image [%ux%u]: %zu pixel bytes where %u are needed", w, h,
                                     inSize, bytes);
        // The header bytes are copied as they came, even if the rows are reversed or unpacked
        // afterwards. The fields are what the other methods go by; updateHeader brings the bytes
        // back in line. Data behind the last pixel are dropped.
        result.block.assign(data, data + kHeaderSize + bytes);
        result.pixelByteCount = bytes;
        if (bottomUp) reverseRows(result.pixels(), result.rowSize, h);
    } else {
        // The packets are checked before the pixel block is allocated.
        if (rleDecode(in, inSize, nullptr, count, bpp) == 0)
            return engineLog().error("Can't read TGA image [%ux%u]: bad RLE data", w, h);
        result.block.assign(kHeaderSize + bytes, 0);
        std::memcpy(result.block.data(), data, kHeaderSize);
        // The return value needs no check, because the same input, count and bpp have just passed
        // the validating run.
        rleDecode(in, inSize, result.pixels(), count, bpp);
        result.pixelByteCount = bytes;
        if (bottomUp) reverseRows(result.pixels(), result.rowSize, h);
    }
    *this = std::move(result);
    return true;
}

// Turns RLE packets into plain pixels and clears the RLE flag; a plain image returns true at once.
// The new block replaces the old one only after decoding has succeeded, so on failure the packed
// image is unchanged.
bool TgaImage::unpack() {
    if (!(flags & kImageRle)) return true;
    const std::uint64_t count = static_cast<std::uint64_t>(width) * height;
    if (!withinCaps(width, height, bytesPerPixel) || (bytesPerPixel != 3 && bytesPerPixel != 4) ||
        block.size() < kHeaderSize)
        return engineLog().error("Can't unpack TGA image [%ux%u]: bad size", width, height);
    const std::uint32_t bytes = static_cast<std::uint32_t>(count * bytesPerPixel);
    std::vector<std::uint8_t> unpacked(kHeaderSize + bytes, 0);
    std::memcpy(unpacked.data(), block.data(), kHeaderSize);
    // The input length is the whole rest of the block, not pixelByteCount, and packets left over
    // behind the last pixel are ignored. An RLE image without pixels fails here, since rleDecode
    // then returns 0.
    if (rleDecode(block.data() + kHeaderSize, block.size() - kHeaderSize, unpacked.data() + kHeaderSize, count,
                  bytesPerPixel) == 0)
        return engineLog().error("Can't unpack TGA image [%ux%u]: bad RLE data", width, height);
    block = std::move(unpacked);
    rowSize = width * bytesPerPixel;
    pixelByteCount = bytes;
    flags &= ~kImageRle;
    return true;
}

// Copies the block as it stands, so an RLE image stays packed in the copy. loadPngAlpha uses this
// to work on a copy it can throw away.
void TgaImage::copyTo(TgaImage& other) const {
    if (&other == this) return;
    other.flags = flags;
    other.width = width;
    other.height = height;
    other.bytesPerPixel = bytesPerPixel;
    other.rowSize = rowSize;
    other.pixelByteCount = pixelByteCount;
    other.block = block;
}

// Makes a 3-byte picture without alpha: either the colour bytes in their stored order, or, with
// alphaAsGrey, the alpha value repeated in all three. An alpha of 128 becomes 128, 128, 128.
// Packed images are refused, not unpacked, because this object is const. The result is built
// aside, so other may be this same image.
bool TgaImage::toRgb24(TgaImage& other, bool alphaAsGrey) const {
    if (width == 0 || height == 0 || (flags & kImageRle) || bytesPerPixel < 3) return false;
    if (alphaAsGrey && !hasAlpha()) return false;
    if (pixelByteCount < static_cast<std::uint64_t>(width) * height * bytesPerPixel) return false;
    TgaImage result;
    if (!result.create(false, width, height)) return false;
    const std::uint8_t* src = pixels();
    std::uint8_t* dst = result.pixels();
    const std::size_t count = static_cast<std::size_t>(width) * height;
    for (std::size_t i = 0; i < count; ++i, src += bytesPerPixel, dst += 3) {
        if (alphaAsGrey) {
            dst[0] = dst[1] = dst[2] = src[3];
        } else {
            dst[0] = src[0];
            dst[1] = src[1];
            dst[2] = src[2];
        }
    }
    other = std::move(result);
    return true;
}

// Adds or removes the alpha channel in place, unpacking RLE first. It reports nothing: a request
// that does not apply, or a block shorter than its size calls for, simply returns. value and
// alphaOnly count only when alpha is switched on.
void TgaImage::setAlpha(bool on, std::uint8_t value, bool alphaOnly) {
    if ((flags & kImageRle) && !unpack()) return;
    const std::size_t count = static_cast<std::size_t>(width) * height;
    if (block.size() < kHeaderSize + count * bytesPerPixel) return;
    if (!on) {
        if (!hasAlpha() || bytesPerPixel != 4) return;
        std::uint8_t* p = pixels();
        // Closes the pixels up from 4 to 3 bytes, front to back. Source and target overlap near
        // the start (pixel 1 moves from bytes 4-6 to 3-5), hence memmove. The spare tail is cut
        // off by the final resize.
        for (std::size_t i = 0; i < count; ++i) std::memmove(p + i * 3, p + i * 4, 3);
        bytesPerPixel = 3;
        flags &= ~kImageAlpha;
    } else {
        if (hasAlpha() || bytesPerPixel != 3) return;
        // Replaces the colour by one alpha byte per pixel. This is a one-way step: with
        // bytesPerPixel at 1, neither branch of this method will convert the image again.
        if (alphaOnly) {
            bytesPerPixel = 1;
            block.resize(kHeaderSize + count);
            std::memset(block.data() + kHeaderSize, value, count);
        } else {
            block.resize(kHeaderSize + count * 4);
            // Fetched after the resize, which may have moved the block.
            std::uint8_t* p = block.data() + kHeaderSize;
            // Widens from the last pixel to the first, and from the highest byte down within a
            // pixel, so nothing is overwritten before it is read. Pixel 1 goes from bytes 3-5 to
            // 4-6 with alpha at 7; going forward, the alpha of pixel 0 at byte 3 would destroy its
            // blue.
            for (std::size_t i = count; i-- > 0;) {
                p[i * 4 + 3] = value;
                p[i * 4 + 2] = p[i * 3 + 2];
                p[i * 4 + 1] = p[i * 3 + 1];
                p[i * 4 + 0] = p[i * 3 + 0];
            }
            bytesPerPixel = 4;
        }
        flags |= kImageAlpha;
    }
    rowSize = width * bytesPerPixel;
    pixelByteCount = static_cast<std::uint32_t>(count * bytesPerPixel);
    block.resize(kHeaderSize + pixelByteCount);
}

// Paints each pixel in one colour and leaves the alpha byte of 4-byte pixels alone. Packed and
// one-byte images are skipped without a report.
void TgaImage::fillRgb(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    if ((flags & kImageRle) || bytesPerPixel < 3) return;
    const std::size_t count = static_cast<std::size_t>(width) * height;
    if (block.size() < kHeaderSize + count * bytesPerPixel) return;
    std::uint8_t* p = pixels();
    for (std::size_t i = 0; i < count; ++i, p += bytesPerPixel) {
        p[0] = blue;
        p[1] = green;
        p[2] = red;
    }
}

// ---- PNG

namespace {

// Read cursor over the caller's bytes, which must outlive the read. position never exceeds size,
// as pngReadData moves it only after checking what is left.
struct PngReadSource {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t position;
};

struct PngContext {
    std::string error;  // what the library reported
};

// libpng requires that this handler does not return. It saves the message in the context given to
// the create call, then jumps to the setjmp in runPngRead or runPngWrite, which return false.
void pngError(png_structp png, png_const_charp message) {
    auto* context = static_cast<PngContext*>(png_get_error_ptr(png));
    if (context) context->error = message ? message : "";
    png_longjmp(png, 1);
}

// Being installed, this empty handler keeps libpng from printing warnings to stderr.
void pngWarning(png_structp, png_const_charp) {}

void pngReadData(png_structp png, png_bytep out, png_size_t count) {
    auto* source = static_cast<PngReadSource*>(png_get_io_ptr(png));
    // png_error does not come back, so the copy below runs only if enough bytes remain.
    if (!source || source->size - source->position < count) png_error(png, "read past the end of the data");
    std::memcpy(out, source->data + source->position, count);
    source->position += count;
}

void pngWriteData(png_structp png, png_bytep data, png_size_t count) {
    auto* stream = static_cast<DataStream*>(png_get_io_ptr(png));
    // The stream takes a signed 32-bit count, so larger blocks are refused before the cast. A
    // short write counts as a failure as well.
    if (count > 0x7FFFFFFF || stream->write(data, static_cast<std::int32_t>(count)) != static_cast<std::int32_t>(count))
        png_error(png, "stream write failed");
}

// Must be passed even though it does nothing: with a null flush function libpng falls back to its
// own, which treats the io pointer as a FILE.
void pngFlush(png_structp) {}

// A decoded PNG: 8-bit rows of 1 (grey), 3 (RGB) or 4 (RGBA) channels.
struct PngPicture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int colorType = 0;  // 0 grey, 2 RGB, 6 RGBA
    std::uint32_t channels = 0;
    std::vector<std::uint8_t> pixels;
    // One pointer per row into pixels, so pixels must have its final size before they are set.
    // Moving the picture keeps them valid, because a moved vector hands over its buffer.
    std::vector<png_bytep> rows;
};

// Everything the jump can skip lives behind this pointer, never in locals.
struct PngReadJob {
    PngReadSource source;
    PngContext context;
    PngPicture picture;
    png_structp png = nullptr;
    png_infop info = nullptr;
    // Names the step in progress. readPngPicture logs it in front of the library's message after a
    // jump.
    const char* stage = "PNG READER: Error during read_image";
    bool tooLarge = false;
    bool tooShort = false;
};

bool runPngRead(PngReadJob* job) {
    // Returns 0 when first called and non-zero when pngError jumps back. It has to come before the
    // other libpng calls here, which may all end in that jump. The caller destroys the structs in
    // both cases.
    if (setjmp(png_jmpbuf(job->png))) return false;
    job->stage = "PNG READER: Error during init_io";
    png_set_read_fn(job->png, &job->source, pngReadData);
    job->stage = "PNG READER: Error during read_image";
    // A side beyond the cap makes png_read_info fail through pngError, which leaves tooLarge below
    // for the total byte count.
    png_set_user_limits(job->png, kMaxImageSide, kMaxImageSide);
    png_read_info(job->png, job->info);
    const std::uint32_t width = png_get_image_width(job->png, job->info);
    const std::uint32_t height = png_get_image_height(job->png, job->info);
    const int colorType = png_get_color_type(job->png, job->info);
    const int depth = png_get_bit_depth(job->png, job->info);
    if (!withinCaps(width, height, 4)) {
        job->tooLarge = true;
        return false;
    }
    // The pixel rows are zlib-packed in the data that follow: a size they
    // cannot hold is refused before the rows are allocated.
    const std::uint64_t rowBits = static_cast<std::uint64_t>(width) * png_get_channels(job->png, job->info) *
                                  static_cast<std::uint64_t>(depth);
    // Each row is rounded up to whole bytes: 10 pixels of one 1-bit channel take 2 bytes, so 4
    // such rows take 8. This uses the file's own layout, before the conversions below.
    const std::uint64_t packedRows = height * ((rowBits + 7) / 8);
    if (packedRows > maxUnpackedSize(job->source.size - job->source.position)) {
        job->tooShort = true;
        return false;
    }
    // Everything becomes 8-bit grey, RGB or RGBA.
    if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(job->png);
    if (colorType == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(job->png);
    // Only palette and RGB files have their transparency turned into an alpha channel. Grey files
    // stay at one channel, and a tRNS chunk in them has no effect.
    if ((colorType == PNG_COLOR_TYPE_PALETTE || colorType == PNG_COLOR_TYPE_RGB) &&
        png_get_valid(job->png, job->info, PNG_INFO_tRNS))
        png_set_tRNS_to_alpha(job->png);
    // Keeps the high byte of each 16-bit sample: 0xABCD becomes 0xAB.
    if (depth == 16) png_set_strip_16(job->png);
    // Grey with alpha becomes RGBA, so that two-channel pixels never reach the code that unpacks
    // the picture.
    if (colorType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(job->png);
    png_set_interlace_handling(job->png);
    // From here on the info struct describes the converted output, not the file. The conversions
    // must be requested before this call, and colour type, channels and row size are read again
    // after it.
    png_read_update_info(job->png, job->info);

    PngPicture& picture = job->picture;
    picture.width = width;
    picture.height = height;
    picture.colorType = png_get_color_type(job->png, job->info);
    picture.channels = png_get_channels(job->png, job->info);
    const std::size_t rowBytes = png_get_rowbytes(job->png, job->info);
    // The readers of the picture step through it by channels with no row padding, so any other
    // layout is refused. The error jumps back to the setjmp above.
    if (png_get_bit_depth(job->png, job->info) != 8 || rowBytes != static_cast<std::size_t>(width) * picture.channels)
        png_error(job->png, "unexpected row layout");
    picture.pixels.assign(rowBytes * height, 0);
    picture.rows.resize(height);
    for (std::uint32_t y = 0; y < height; ++y) picture.rows[y] = picture.pixels.data() + rowBytes * y;
    png_read_image(job->png, picture.rows.data());
    // Reads on to the end chunk, so a fault behind the pixels still fails the whole read. The null
    // info drops what those chunks hold.
    png_read_end(job->png, nullptr);
    return true;
}

// Walks the chunk list behind the signature up to the end chunk: every
// chunk (length, type, data, CRC) must lie within the data. The library
// takes a chunk's length as it stands and allocates it before it reads, so
// a few bytes could claim gigabytes. False, logged, for one that does not.
bool pngChunksFit(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kChunkFrame = 12;  // length, type and CRC
    std::size_t at = 8;
    while (at < size) {
        // This test also keeps the subtraction in the length check below from wrapping. Comparing
        // against what remains, rather than adding length to the position, avoids overflow for
        // huge lengths.
        if (size - at < kChunkFrame) return engineLog().error("PNG READER: chunk header cut short at byte %zu", at);
        // The length is stored high byte first. A first chunk with 13 data bytes moves the
        // position from 8 to 8 + 12 + 13 = 33.
        const std::uint32_t length = std::uint32_t(data[at]) << 24 | std::uint32_t(data[at + 1]) << 16 |
                                     std::uint32_t(data[at + 2]) << 8 | data[at + 3];
        char type[5] = {};
        for (int i = 0; i < 4; ++i) {
            const char c = static_cast<char>(data[at + 4 + i]);
            // Keeps the name printable in the log, whatever the bytes are.
            type[i] = std::isalpha(static_cast<unsigned char>(c)) ? c : '?';
        }
        if (length > size - at - kChunkFrame)
            return engineLog().error("PNG READER: chunk [%s] of %u bytes runs past the end of the data", type, length);
        at += kChunkFrame + length;
        // Bytes behind the end chunk are not checked. Data that stop without one pass this walk,
        // and pngReadData raises the error once libpng asks for more.
        if (std::memcmp(type, "IEND", 4) == 0) break;
    }
    return true;
}

// Reads a whole PNG into picture; false, logged, on any failure.
bool readPngPicture(const std::uint8_t* data, std::size_t size, PngPicture& picture) {
    if (!data || size < 8) return engineLog().error("PNG READER: File could not be read");
    if (std::memcmp(data, kPngSignature, 8) != 0) return engineLog().error("PNG READER: File could not be read");
    if (!pngChunksFit(data, size)) return false;
    auto job = std::make_unique<PngReadJob>();
    job->source = {data, size, 0};
    job->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &job->context, pngError, pngWarning);
    if (!job->png) return engineLog().error("PNG READER: png_create_read_struct failed");
    job->info = png_create_info_struct(job->png);
    if (!job->info) {
        png_destroy_read_struct(&job->png, nullptr, nullptr);
        return engineLog().error("PNG READER: png_create_info_struct failed");
    }
    const bool ok = runPngRead(job.get());
    // Runs after success and failure alike. The picture is unaffected, since its pixels belong to
    // the job and not to libpng.
    png_destroy_read_struct(&job->png, &job->info, nullptr);
    if (!ok) {
        if (job->tooLarge) return engineLog().error("PNG READER: image too large");
        if (job->tooShort) return engineLog().error("PNG READER: image data too short for its size");
        return engineLog().error("%s: %s", job->stage, job->context.error.c_str());
    }
    // Guarantees 1, 3 or 4 channels to decodePng and loadPngAlpha, which have no case for other
    // counts.
    if (job->picture.colorType != PNG_COLOR_TYPE_GRAY && job->picture.colorType != PNG_COLOR_TYPE_RGB &&
        job->picture.colorType != PNG_COLOR_TYPE_RGB_ALPHA)
        return engineLog().error("PNG READER: wrong PNG color scheme");
    picture = std::move(job->picture);
    return true;
}

// The writing counterpart of PngReadJob: pixels and rows are filled by writePng before the library
// starts, and a jump out of runPngWrite leaves them to the job's destructor.
struct PngWriteJob {
    DataStream* stream = nullptr;
    PngContext context;
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::vector<std::uint8_t> pixels;
    std::vector<png_bytep> rows;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int colorType = 0;
    const char* stage = "PNG READER: Error during writing header";
};

// Writes the prepared rows as an 8-bit, non-interlaced PNG. Each stage text is set before the call
// it describes, so that a jump finds the right one.
bool runPngWrite(PngWriteJob* job) {
    if (setjmp(png_jmpbuf(job->png))) return false;
    png_set_write_fn(job->png, job->stream, pngWriteData, pngFlush);
    png_set_IHDR(job->png, job->info, job->width, job->height, 8, job->colorType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(job->png, job->info);
    job->stage = "PNG READER: Error during writing bytes";
    png_write_image(job->png, job->rows.data());
    job->stage = "PNG READER: Error during end of write";
    png_write_end(job->png, nullptr);
    return true;
}

}  // namespace

// Yields 4-byte pixels for RGBA pictures and 3-byte ones otherwise, with grey repeated in all
// three colour bytes. image is replaced only on success.
bool decodePng(const std::uint8_t* data, std::size_t size, TgaImage& image) {
    PngPicture picture;
    if (!readPngPicture(data, size, picture)) return false;
    TgaImage result;
    if (!result.create(picture.colorType == PNG_COLOR_TYPE_RGB_ALPHA, picture.width, picture.height)) return false;
    const std::size_t count = static_cast<std::size_t>(picture.width) * picture.height;
    const std::uint8_t* src = picture.pixels.data();
    std::uint8_t* dst = result.pixels();
    for (std::size_t i = 0; i < count; ++i, src += picture.channels, dst += result.bytesPerPixel) {
        if (picture.channels == 1) {
            dst[0] = dst[1] = dst[2] = src[0];
        } else {
            dst[0] = src[2];
            dst[1] = src[1];
            dst[2] = src[0];
            if (picture.channels == 4) dst[3] = src[3];
        }
    }
    image = std::move(result);
    return true;
}

// Puts the alpha of a PNG onto an existing image of the same size and keeps that image's colour.
// The PNG must be grey, where brightness serves as alpha, or RGBA. Plain RGB is refused because
// its last channel would be blue.
bool loadPngAlpha(const std::uint8_t* data, std::size_t size, TgaImage& image) {
    PngPicture picture;
    if (!readPngPicture(data, size, picture)) return false;
    if (picture.colorType == PNG_COLOR_TYPE_RGB) return engineLog().error("PNG READER: Can't load alpha from PNG");
    if (picture.width != image.width || picture.height != image.height)
        return engineLog().error("PNG READER: Can't load alpha. Image size is different: expected [%ix%i] but found [%ix%i]",
                                 static_cast<int>(image.width), static_cast<int>(image.height),
                                 static_cast<int>(picture.width), static_cast<int>(picture.height));
    // All work is done on a copy, so a failure leaves the caller's image as it was, packed or not.
    TgaImage result;
    image.copyTo(result);
    if (!result.unpack()) return false;
    const std::size_t count = static_cast<std::size_t>(result.width) * result.height;
    // setAlpha returns without a report on a short block or an unfitting pixel size. Checking here
    // first means the loop below can count on 4-byte pixels when alpha is added.
    if (result.bytesPerPixel < 3 || result.block.size() < TgaImage::kHeaderSize + count * result.bytesPerPixel)
        return engineLog().error("PNG READER: Can't load alpha into a damaged image");
    if (!result.hasAlpha()) result.setAlpha(true, 255, false);
    const std::uint8_t* src = picture.pixels.data();
    std::uint8_t* dst = result.pixels();
    for (std::size_t i = 0; i < count; ++i, src += picture.channels, dst += 4)
        dst[3] = src[picture.channels - 1];
    image = std::move(result);
    return true;
}

bool convertPng(const std::uint8_t* data, std::size_t size, TgaImage& image, PngConversion conversion) {
    switch (conversion) {
    case PngConversion::Rgb: return decodePng(data, size, image);
    case PngConversion::AlphaMerge: return loadPngAlpha(data, size, image);
    case PngConversion::GrayMono: return engineLog().error("Can't load PNG gray mono to rgb");
    case PngConversion::Mono: return engineLog().error("Can't load PNG mono to rgb");
    }
    return false;
}

// Writes the picture as RGB or RGBA, or with alphaOnly as a grey PNG made from the alpha bytes,
// which loadPngAlpha can read back. RLE images are refused, so unpack them first, as encodeImage
// does. Output goes straight to the stream, so a failure midway can leave part of a PNG there.
bool writePng(const TgaImage& image, DataStream& stream, bool alphaOnly) {
    const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
    if ((image.flags & kImageRle) || image.block.size() < TgaImage::kHeaderSize + count * image.bytesPerPixel ||
        image.width == 0 || image.height == 0)
        return engineLog().error("PNG READER: wrong data structure");
    auto job = std::make_unique<PngWriteJob>();
    job->stream = &stream;
    job->width = image.width;
    job->height = image.height;
    std::uint32_t channels;
    if (alphaOnly) {
        if (!image.hasAlpha() || image.bytesPerPixel != 4)
            return engineLog().error("PNG READER: Trying to read empty alpha channel");
        job->colorType = PNG_COLOR_TYPE_GRAY;
        channels = 1;
    } else if (image.bytesPerPixel == 3 || image.bytesPerPixel == 4) {
        job->colorType = image.bytesPerPixel == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
        channels = image.bytesPerPixel;
    } else {
        return engineLog().error("PNG READER: wrong data structure");
    }
    job->pixels.resize(count * channels);
    const std::uint8_t* src = image.pixels();
    std::uint8_t* dst = job->pixels.data();
    for (std::size_t i = 0; i < count; ++i, src += image.bytesPerPixel, dst += channels) {
        if (alphaOnly) {
            dst[0] = src[3];
        } else {
            dst[0] = src[2];
            dst[1] = src[1];
            dst[2] = src[0];
            if (channels == 4) dst[3] = src[3];
        }
    }
    job->rows.resize(image.height);
    for (std::uint32_t y = 0; y < image.height; ++y)
        job->rows[y] = job->pixels.data() + static_cast<std::size_t>(y) * image.width * channels;

    job->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &job->context, pngError, pngWarning);
    if (!job->png) return engineLog().error("PNG READER: png_create_write_struct failed");
    job->info = png_create_info_struct(job->png);
    if (!job->info) {
        png_destroy_write_struct(&job->png, nullptr);
        return engineLog().error("PNG READER: png_create_info_struct failed");
    }
    const bool ok = runPngWrite(job.get());
    // Frees both structs after success and failure; the stage and message logged next live in the
    // job.
    png_destroy_write_struct(&job->png, &job->info);
    if (!ok) return engineLog().error("%s: %s", job->stage, job->context.error.c_str());
    return true;
}

// ---- JPEG

namespace {

struct JpegError {
    jpeg_error_mgr manager;  // first: the library hands back this pointer
    std::jmp_buf jump;
    // Holds the fatal error, or else the first damage warning. It is logged by decodeJpeg or
    // writeImage after the library object is gone.
    char message[JMSG_LENGTH_MAX];
    bool damaged;  // a warning about the scan data came
};

// libjpeg requires that this does not return. The message is formatted first, while the library's
// error state is at hand, and the jump lands in runJpegRead or runJpegWrite.
void jpegErrorExit(j_common_ptr info) {
    auto* error = reinterpret_cast<JpegError*>(info->err);
    (*info->err->format_message)(info, error->message);
    std::longjmp(error->jump, 1);
}

void jpegEmitMessage(j_common_ptr info, int level) {
    // Warnings only. Scan data that end early or are corrupt leave a wrong
    // picture; warnings about the file's labels leave it whole.
    if (level >= 0) return;
    const int code = info->err->msg_code;
    if (code == JWRN_ADOBE_XFORM || code == JWRN_JFIF_MAJOR || code == JWRN_BOGUS_ICC) return;
    auto* error = reinterpret_cast<JpegError*>(info->err);
    // Only the first warning is kept, as later ones tend to follow from it. Decoding is not
    // stopped here; runJpegRead looks at the flag between library calls.
    if (error->damaged) return;
    error->damaged = true;
    (*info->err->format_message)(info, error->message);
}

// Replaces libjpeg's own output to stderr.
void jpegOutputMessage(j_common_ptr) {}

void installJpegErrors(JpegError& error) {
    // Fills in the whole handler table, so it has to come before the three replacements. The table
    // must be attached to the info struct before jpeg_create_decompress or jpeg_create_compress,
    // which can already report errors.
    jpeg_std_error(&error.manager);
    error.manager.error_exit = jpegErrorExit;
    error.manager.emit_message = jpegEmitMessage;
    error.manager.output_message = jpegOutputMessage;
    error.message[0] = 0;
    error.damaged = false;
}

struct JpegReadJob {
    JpegError error;
    jpeg_decompress_struct info;
    TgaImage image;
    std::vector<std::uint8_t> row;
    bool alpha = false;
    bool tooLarge = false;
    bool tooShort = false;
    std::uint32_t claimedWidth = 0;
    std::uint32_t claimedHeight = 0;
};

bool runJpegRead(JpegReadJob* job, const std::uint8_t* data, std::size_t size) {
    // Set before the first library call, as even creating the decompressor may jump. The caller
    // destroys the decompressor whichever way this returns.
    if (setjmp(job->error.jump)) return false;
    jpeg_create_decompress(&job->info);
    jpeg_mem_src(&job->info, data, static_cast<unsigned long>(size));
    jpeg_read_header(&job->info, TRUE);
    // The size is checked before the library allocates for it: against the
    // caps, and (Huffman coding spends at least one bit on every 8 x 8 block
    // of every component) against the data that follow the header.
    if (!withinCaps(job->info.image_width, job->info.image_height, 4)) {
        job->tooLarge = true;
        return false;
    }
    // Arithmetic coding can spend less than a bit on a block, so the lower bound holds for Huffman
    // files only. A grey 800 x 600 picture has 100 x 75 = 7500 blocks and needs at least 938
    // bytes; with 937, that is 7496 bits, it is refused.
    if (!job->info.arith_code) {
        std::uint64_t blocks = 0;
        for (int c = 0; c < job->info.num_components; ++c)
            blocks += static_cast<std::uint64_t>(job->info.comp_info[c].width_in_blocks) *
                      job->info.comp_info[c].height_in_blocks;
        if (blocks > static_cast<std::uint64_t>(job->info.src->bytes_in_buffer) * 8) {
            job->tooShort = true;
            // Saved for the log line, because decodeJpeg destroys the info struct before it
            // reports.
            job->claimedWidth = job->info.image_width;
            job->claimedHeight = job->info.image_height;
            return false;
        }
    }
    // Asks the library for three components whatever the file stores. A colour space it cannot
    // convert ends in jpegErrorExit.
    job->info.out_color_space = JCS_RGB;
    // A multi-scan file is read whole here: damage found doing so ends the
    // decode before the picture is allocated.
    jpeg_start_decompress(&job->info);
    if (job->error.damaged) return false;
    const std::uint32_t width = job->info.output_width;
    const std::uint32_t height = job->info.output_height;
    if (job->info.output_components != 3 || !withinCaps(width, height, 4) ||
        !job->image.create(job->alpha, width, height)) {
        job->tooLarge = true;
        return false;
    }
    std::vector<std::uint8_t>& row = job->row;
    row.resize(static_cast<std::size_t>(width) * 3);
    while (job->info.output_scanline < height) {
        JSAMPROW rows[1] = {row.data()};
        // Taken before the read, which advances output_scanline.
        const std::uint32_t y = job->info.output_scanline;
        if (jpeg_read_scanlines(&job->info, rows, 1) != 1 || job->error.damaged) return false;
        std::uint8_t* dst = job->image.pixels() + static_cast<std::size_t>(y) * job->image.rowSize;
        for (std::uint32_t x = 0; x < width; ++x, dst += job->image.bytesPerPixel) {
            dst[0] = row[x * 3 + 2];
            dst[1] = row[x * 3 + 1];
            dst[2] = row[x * 3 + 0];
            if (job->alpha) dst[3] = 255;
        }
    }
    // May still raise a damage warning, which is why decodeJpeg checks the flag again after a true
    // return.
    jpeg_finish_decompress(&job->info);
    return true;
}

struct JpegWriteJob {
    JpegError error;
    jpeg_compress_struct info;
    // Allocated by the library through jpeg_mem_dest and released with std::free in writeImage.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    std::vector<std::uint8_t> row;
};

bool runJpegWrite(JpegWriteJob* job, const TgaImage& image, int quality) {
    if (setjmp(job->error.jump)) return false;
    jpeg_create_compress(&job->info);
    jpeg_mem_dest(&job->info, &job->buffer, &job->size);
    // Size, component count and colour space must be set before jpeg_set_defaults, which chooses
    // the file's colour space from them. The quality comes after it, since the defaults would
    // overwrite it.
    job->info.image_width = image.width;
    job->info.image_height = image.height;
    job->info.input_components = 3;
    job->info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&job->info);
    jpeg_set_quality(&job->info, quality, TRUE);
    jpeg_start_compress(&job->info, TRUE);
    std::vector<std::uint8_t>& row = job->row;
    row.resize(static_cast<std::size_t>(image.width) * 3);
    // jpeg_write_scanlines advances next_scanline, so the loop has no counter of its own. An alpha
    // byte, if there is one, is stepped over.
    while (job->info.next_scanline < image.height) {
        const std::uint8_t* src =
            image.pixels() + static_cast<std::size_t>(job->info.next_scanline) * image.width * image.bytesPerPixel;
        for (std::uint32_t x = 0; x < image.width; ++x, src += image.bytesPerPixel) {
            row[x * 3 + 0] = src[2];
            row[x * 3 + 1] = src[1];
            row[x * 3 + 2] = src[0];
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&job->info, rows, 1);
    }
    jpeg_finish_compress(&job->info);
    return true;
}

}  // namespace

// Decodes to 3-byte pixels, or with alpha to 4-byte ones whose alpha is 255 throughout. Damaged
// scan data fail the whole decode, and image then keeps its old content.
bool decodeJpeg(const std::uint8_t* data, std::size_t size, TgaImage& image, bool alpha) {
    if (!isJpeg(data, size))
        return engineLog().error("Can't decode JPEG image: no JPEG data");
    // make_unique zeroes the plain members of the job. jpeg_destroy_decompress therefore finds a
    // null memory manager and does nothing if creation jumped out early.
    auto job = std::make_unique<JpegReadJob>();
    job->alpha = alpha;
    installJpegErrors(job->error);
    job->info.err = &job->error.manager;
    const bool ok = runJpegRead(job.get(), data, size);
    jpeg_destroy_decompress(&job->info);
    if (!ok || job->error.damaged) {
        if (job->tooLarge) return engineLog().error("Can't decode JPEG image: unsupported size or components");
        if (job->tooShort)
            return engineLog().error("Can't decode JPEG image: the data are too short for its size [%ux%u]",
                                     job->claimedWidth, job->claimedHeight);
        return engineLog().error("Can't decode JPEG image: %s", job->error.message);
    }
    image = std::move(job->image);
    return true;
}

// Encodes the picture as a JPEG, dropping alpha. The whole file is built in memory before the
// stream is touched, so an encoding error writes nothing to it. Packed and one-byte images are
// refused.
bool writeImage(const TgaImage& image, DataStream& stream, int quality) {
    const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
    if ((image.flags & kImageRle) || image.width == 0 || image.height == 0 || image.bytesPerPixel < 3 ||
        image.block.size() < TgaImage::kHeaderSize + count * image.bytesPerPixel)
        return engineLog().error("Can't encode JPEG image: wrong data structure");
    // The marker value is replaced before the limits are applied, so the configured quality is
    // also held to 1..100.
    if (quality == kJpegExportQuality) quality = exportSettings.jpgQuality;
    if (quality < 1) quality = 1;
    if (quality > 100) quality = 100;
    auto job = std::make_unique<JpegWriteJob>();
    installJpegErrors(job->error);
    job->info.err = &job->error.manager;
    const bool ok = runJpegWrite(job.get(), image, quality);
    jpeg_destroy_compress(&job->info);
    // Takes over the library's buffer, so that each return below releases it.
    std::unique_ptr<unsigned char, decltype(&std::free)> buffer(job->buffer, &std::free);
    if (!ok) return engineLog().error("Can't encode JPEG image: %s", job->error.message);
    if (job->size > 0x7FFFFFFF ||
        stream.write(job->buffer, static_cast<std::int32_t>(job->size)) != static_cast<std::int32_t>(job->size))
        return engineLog().error("Can't encode JPEG image: stream write failed");
    return true;
}

// ---- Front doors

bool isPngOrJpeg(const std::uint8_t* data, std::size_t size) {
    return isPng(data, size) || isJpeg(data, size);
}

// Chooses the decoder from the leading bytes alone. The three formats start with different bytes
// (0x89, 0 and 0xFF), so at most one test can match. On failure image is unchanged.
bool decodeImage(const std::uint8_t* data, std::size_t size, TgaImage& image) {
    if (isPng(data, size)) return decodePng(data, size, image);
    if (isTga(data, size)) {
        TgaImage result;
        if (!result.readTga(data, size)) {
            // readTga gives up silently on a short header, so that case is reported here; its
            // other failures have been logged already.
            if (size < TgaImage::kHeaderSize) return engineLog().error("Can't decode image: TGA header too short");
            return false;  // damaged TGA, already reported
        }
        image = std::move(result);
        return true;
    }
    if (isJpeg(data, size)) return decodeJpeg(data, size, image, false);
    return engineLog().error("Can't decode image: unknown format");
}

// Changes the image it is given: RLE data are unpacked in place, and for TGA the header is
// rewritten too. quality matters to JPEG only.
bool encodeImage(int format, TgaImage& image, DataStream& stream, int quality) {
    if (!image.unpack()) return false;
    switch (format) {
        case ImageFormatTga: {
            // Only the header and the bytes the size calls for are written, even if the block is
            // longer.
            const std::size_t bytes = static_cast<std::size_t>(image.width) * image.height * image.bytesPerPixel;
            if (image.block.size() < TgaImage::kHeaderSize + bytes || image.bytesPerPixel == 0)
                return engineLog().error("Can't encode TGA image: no pixel data");
            image.updateHeader();
            const auto total = static_cast<std::int32_t>(TgaImage::kHeaderSize + bytes);
            if (stream.write(image.block.data(), total) != total)
                return engineLog().error("Can't encode TGA image: stream write failed");
            return true;
        }
        case ImageFormatJpeg: return writeImage(image, stream, quality);
        case ImageFormatPng: return writePng(image, stream, false);
        default: return engineLog().error("Can't encode image: unknown format %i", format);
    }
}

bool saveImageFile(int format, TgaImage& image, std::string_view path, int quality) {
    // Indexed by format, so the order must follow the ImageFormat values. The range check below
    // comes before the lookup.
    static const char* const kExtensions[3] = {".tga", ".jpg", ".png"};
    if (format < 0 || format > 2) return engineLog().error("Can't save image [%.*s]: unknown format %i",
                                                           static_cast<int>(path.size()), path.data(), format);
    // Encoding goes to memory first. CREATE_ALWAYS empties an existing file, so opening it only
    // after a successful encode keeps the old file when the image cannot be encoded.
    MemoryStream memory;
    if (!encodeImage(format, image, memory, quality)) return false;
    const std::string name = std::string(path) + kExtensions[format];
    ensurePathFolders(name);
    std::unique_ptr<WinFileStream> file(
        WinFileStream::open(name, platform::GENERIC_WRITE, 0, platform::CREATE_ALWAYS));
    if (!file) return engineLog().error("Can't save image [%s]: can't create the file", logPath(name).c_str());
    if (file->write(memory.data(), memory.size()) != memory.size())
        return engineLog().error("Can't save image [%s]: write failed", logPath(name).c_str());
    return true;
}

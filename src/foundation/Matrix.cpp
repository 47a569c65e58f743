/*
 * Transforms, inverts and checks poses, and inverts general 4-by-4 matrices. The 3-by-4 inverse
 * builds on the 3-by-3 one, which reports nothing for a singular matrix but yields entries that
 * are not finite. The pose check relies on that: it inverts the pose, then tests the size of the
 * result and multiplies it back. The 4-by-4 path is separate and reports a singular matrix by its
 * return value, which the move into object space passes on.
 */
#include "foundation/Matrix.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

void vector3Transform(float* point, const Matrix34& m) {
    const double x = point[0], y = point[1], z = point[2];
    for (int j = 0; j < 3; ++j)
        point[j] = static_cast<float>(x * m.m[j] + y * m.m[3 + j] + z * m.m[6 + j] + m.m[9 + j]);
}

namespace {

struct Vec {
    double x, y, z;
};

Vec vec(const float* r) { return {r[0], r[1], r[2]}; }
Vec cross(const Vec& a, const Vec& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double dot(const Vec& a, const Vec& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

}  // namespace

void matrix33Inverse(Matrix33& out, const float* r0, const float* r1, const float* r2) {
    const Vec a = vec(r0), b = vec(r1), c = vec(r2);
    // Column k of the inverse is the cross product of the other two rows
    // over the determinant, each column computing its own.
    const Vec columns[3] = {cross(b, c), cross(c, a), cross(a, b)};
    const Vec* rows[3] = {&a, &b, &c};
    for (int k = 0; k < 3; ++k) {
        // Each determinant is a row dotted with its own column, so the matching diagonal entry of
        // the product comes out as 1 up to rounding. For rows (2,0,0), (0,4,0), (0,0,5), column 0
        // is (20,0,0), the determinant 40 and the first entry 0.5. A zero determinant is divided
        // by all the same; callers must test the result.
        const double det = dot(*rows[k], columns[k]);
        out.m[0 * 3 + k] = static_cast<float>(columns[k].x / det);
        out.m[1 * 3 + k] = static_cast<float>(columns[k].y / det);
        out.m[2 * 3 + k] = static_cast<float>(columns[k].z / det);
    }
}

void matrix34Inverse(const Matrix34& in, Matrix34& out) {
    Matrix33 inverse;
    matrix33Inverse(inverse, in.m, in.m + 3, in.m + 6);
    for (int i = 0; i < 9; ++i) out.m[i] = inverse.m[i];
    // Undoing p * R + t gives p * inverse(R) - t * inverse(R), hence the negated product. With an
    // x scale of 2 and x position 6, the inverse has scale 0.5 and position -3.
    const double t0 = in.m[9], t1 = in.m[10], t2 = in.m[11];
    for (int j = 0; j < 3; ++j)
        out.m[9 + j] = static_cast<float>(-(t0 * inverse.m[j] + t1 * inverse.m[3 + j] + t2 * inverse.m[6 + j]));
}

void matrix33FromAxisAngle(Matrix33& out, float angle, float x, float y, float z) {
    const double c = std::cos(static_cast<double>(angle));
    const double s = std::sin(static_cast<double>(angle));
    const double k = 1.0 - c;
    const double ax = x, ay = y, az = z;
    // The signs suit row vectors: a quarter turn about z makes row 0 (0, 1, 0), so x turns towards
    // y. The axis is not normalised here; another length would distort the result.
    const double m[9] = {
        ax * ax * k + c,      ax * ay * k + az * s, ax * az * k - ay * s,
        ax * ay * k - az * s, ay * ay * k + c,      ay * az * k + ax * s,
        ax * az * k + ay * s, ay * az * k - ax * s, az * az * k + c,
    };
    for (int i = 0; i < 9; ++i) out.m[i] = static_cast<float>(m[i]);
}

namespace {

bool isNaNBits(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    // Infinity, 0x7F800000, has an empty mantissa and so does not count; 0x7FC00000 does.
    return (bits & 0x7F800000u) == 0x7F800000u && (bits & 0x007FFFFFu) != 0;
}

}  // namespace

bool moveAlongXAxis(Matrix34& pose, float offset) {
    double moved[3];
    for (int c = 0; c < 3; ++c) {
        // Row 0 is used at its own length, so a scaled pose moves further: row (2, 0, 0) with
        // offset 3 moves 6 units. All three coordinates are checked before any is stored, which
        // keeps the pose whole on failure.
        moved[c] = double(pose.m[9 + c]) + double(offset) * double(pose.m[c]);
        // Written so that NaN fails too; past the float range is no place.
        if (!(std::fabs(moved[c]) <= double(std::numeric_limits<float>::max()))) return false;
    }
    for (int c = 0; c < 3; ++c) pose.m[9 + c] = static_cast<float>(moved[c]);
    return true;
}

bool withinPlaceLimit(const float* values, int count) {
    for (int i = 0; i < count; ++i)
        if (!(std::fabs(values[i]) <= kPlaceLimit)) return false;
    return true;
}

bool inverseUndoesPose(const float* pose, const float* inverse) {
    for (int k = 0; k < 4; ++k)  // the product's rows: the three axes, then the position
        for (int c = 0; c < 3; ++c) {
            // Poses have an implied fourth column of 0, 0, 0, 1, so only the position row takes in
            // the inverse's translation.
            double sum = k == 3 ? inverse[9 + c] : 0.0;
            double size = std::fabs(sum);
            for (int j = 0; j < 3; ++j) {
                const double term = double(pose[k * 3 + j]) * double(inverse[j * 3 + c]);
                sum += term;
                size += std::fabs(term);
            }
            const double wanted = k == c ? 1.0 : 0.0;
            // The tolerance grows with the terms that cancel. For a pose at x = 1e6 with plain
            // axes, 1e6 and -1e6 give a size of 2e6 and allow an error of about 2000, where a
            // fixed 0.001 could refuse sound poses far from the origin.
            if (!(std::fabs(sum - wanted) <= 1e-3 * (1.0 + size))) return false;
        }
    return true;
}

const char* poseFault(const Matrix34& pose) {
    if (!withinPlaceLimit(pose.m, 12)) return "an entry beyond a billion or no number";
    Matrix34 inverse;
    matrix34Inverse(pose, inverse);
    // The limit on the inverse catches the non-finite entries of a singular pose and also axes
    // that are too short: a scale of 1e-10 inverts to 1e10 and is refused.
    if (!withinPlaceLimit(inverse.m, 12) || !inverseUndoesPose(pose.m, inverse.m)) return "axes without an inverse";
    return nullptr;
}

bool vector3HasNaN(const float* v) { return isNaNBits(v[0]) || isNaNBits(v[1]) || isNaNBits(v[2]); }

bool matrix34HasNaN(const Matrix34& m) {
    for (int row = 0; row < 4; ++row)
        if (vector3HasNaN(m.m + 3 * row)) return true;
    return false;
}

void matrix44Multiply(const float* a, const float* b, float* out) {
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col) {
            double sum = 0.0;
            for (int k = 0; k < 4; ++k) sum += static_cast<double>(a[row * 4 + k]) * b[k * 4 + col];
            out[row * 4 + col] = static_cast<float>(sum);
        }
}

bool matrix44Inverse(const float* in, float* out) {
    // Gauss-Jordan elimination with partial pivoting, in double precision.
    double a[4][8];
    // The left half starts as the input and the right half as the identity; the row steps that
    // turn the left into the identity turn the right into the inverse.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 8; ++c) a[r][c] = c < 4 ? in[r * 4 + c] : (c - 4 == r ? 1.0 : 0.0);
    for (int col = 0; col < 4; ++col) {
        int pivot = col;
        for (int r = col + 1; r < 4; ++r)
            if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
        // This bound is absolute, so a matrix whose entries are all below 1e-12 counts as singular
        // whatever its shape.
        if (std::fabs(a[pivot][col]) < 1e-12) return false;
        if (pivot != col)
            for (int c = 0; c < 8; ++c) std::swap(a[pivot][c], a[col][c]);
        const double scale = 1.0 / a[col][col];
        for (int c = 0; c < 8; ++c) a[col][c] *= scale;
        for (int r = 0; r < 4; ++r) {
            if (r == col) continue;
            // Saved first, because the loop's own step at c == col sets a[r][col] to 0.
            const double factor = a[r][col];
            for (int c = 0; c < 8; ++c) a[r][c] -= factor * a[col][c];
        }
    }
    // Nothing is written before this point, so out stays untouched on failure and may also be the
    // input array.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) out[r * 4 + c] = static_cast<float>(a[r][c + 4]);
    return true;
}

bool toObjectSpace(const float* world, float* position, float* direction) {
    float inverse[16];
    if (!matrix44Inverse(world, inverse)) return false;
    const float p[3] = {position[0], position[1], position[2]};
    // Translation applies to the position only, and there is no division by a fourth coordinate,
    // so world must have 0, 0, 0, 1 as its last column. With scale 2 and x position 10, a point at
    // x = 14 lands at 14 * 0.5 - 5 = 2.
    for (int c = 0; c < 3; ++c)
        position[c] = p[0] * inverse[c] + p[1] * inverse[4 + c] + p[2] * inverse[8 + c] + inverse[12 + c];
    if (!direction) return true;
    const float v[3] = {direction[0], direction[1], direction[2]};
    for (int c = 0; c < 3; ++c) direction[c] = v[0] * inverse[c] + v[1] * inverse[4 + c] + v[2] * inverse[8 + c];
    if (vector3Dot(direction, direction) > 0.0f) vector3Normalize(direction);
    return true;
}

// Operations on the engine's 3-by-3 and 3-by-4 matrices (foundation/Math.h):
// point transformation, inverses, rotation from an axis and an angle, and
// NaN tests that read the bits of each float.
//
// Row vectors throughout: row i of the 3-by-3 part is the image of axis i
// and a point p maps to p times the 3-by-3 part plus the translation row.
// Each function computes in double precision and stores floats.
#pragma once

#include "foundation/Math.h"

// The point (3 floats) transformed by m, in place.
void vector3Transform(float* point, const Matrix34& m);
// out = the inverse of the matrix with rows r0, r1, r2; out must not hold
// any of them. A singular matrix gives non-finite entries.
void matrix33Inverse(Matrix33& out, const float* r0, const float* r1, const float* r2);
// out = the inverse transform of in; out and in must differ.
void matrix34Inverse(const Matrix34& in, Matrix34& out);
// out = the rotation by angle (radians) about the unit axis (x, y, z).
void matrix33FromAxisAngle(Matrix33& out, float angle, float x, float y, float z);

// Moves the pose's position offset units along the pose's own x axis (a
// teleport's place beside its waypoint); false, with the pose unchanged,
// when that place would be no finite point.
bool moveAlongXAxis(Matrix34& pose, float offset);

// The largest magnitude of a saved object's place, pose or scale: beyond it
// the game's arithmetic with the object overflows, so that no later save of
// the game could be read back. A load refuses more, and so does every
// setter that places an object.
constexpr float kPlaceLimit = 1e9f;
// Whether every one of the values lies within kPlaceLimit (NaN does not).
bool withinPlaceLimit(const float* values, int count);
// Whether an inverse (12 floats, the axes then the position) undoes its
// pose, as the one computed from the pose does, within what float rounding
// leaves: each entry of the product is checked against the size of the
// terms that make it.
bool inverseUndoesPose(const float* pose, const float* inverse);
// Why a pose can't place a saved object, or null when it can: an entry
// beyond kPlaceLimit or no number, or axes without an inverse (one of them
// 0 0 0, or all three in a plane), which give whatever hangs on the object
// a place that is no number.
const char* poseFault(const Matrix34& pose);

// True when a float's bits are a NaN (all exponent bits, non-zero mantissa,
// either sign); infinities are no NaN. No floating-point comparison is made.
bool vector3HasNaN(const float* v);
bool matrix34HasNaN(const Matrix34& m);

// 4-by-4 matrices of 16 floats, row vectors: out = a x b (out may not be a
// or b).
void matrix44Multiply(const float* a, const float* b, float* out);
// out = the inverse of in; false (out untouched) for a singular matrix.
bool matrix44Inverse(const float* in, float* out);
// Moves a position and (unless null) a direction into the space of an
// object whose 4x4 world matrix (row vectors) is given; the direction is
// normalised. A singular matrix leaves both (false).
bool toObjectSpace(const float* world, float* position, float* direction);

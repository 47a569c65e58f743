// The key slerp against a double-precision slerp of the same float keys,
// over the whole range of the keys' dot product, on both hemispheres.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "animation/KeyMath.h"

namespace {

struct Double4 {
    double x, y, z, w;
};

// The textbook slerp in double precision along the shorter arc; keys whose
// angle has no sine to divide by blend linearly.
Double4 slerp(const Quaternion& a, const Quaternion& b, double t) {
    double d = double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z + double(a.w) * b.w;
    const double sign = d < 0.0 ? -1.0 : 1.0;
    d = std::fmin(std::fabs(d), 1.0);
    const double angle = std::acos(d), sine = std::sin(angle);
    double w0 = 1.0 - t, w1 = t;
    if (sine > 1e-300) {
        w0 = std::sin((1.0 - t) * angle) / sine;
        w1 = std::sin(t * angle) / sine;
    }
    w1 *= sign;
    return {w0 * a.x + w1 * b.x, w0 * a.y + w1 * b.y, w0 * a.z + w1 * b.z, w0 * a.w + w1 * b.w};
}

// A key whose dot product with the unit key a is cosine (before rounding
// to float): a turned towards a unit key p perpendicular to it.
Quaternion keyAt(const Double4& a, const Double4& p, double cosine) {
    const double sine = std::sqrt(std::fmax(0.0, 1.0 - cosine * cosine));
    return {float(cosine * a.x + sine * p.x), float(cosine * a.y + sine * p.y), float(cosine * a.z + sine * p.z),
            float(cosine * a.w + sine * p.w)};
}

TEST(KeySlerpTest, EveryDotProductStaysWithin1e5OfADoubleSlerp) {
    // Two first keys, each with a unit key perpendicular to it.
    const double r = 1.0 / std::sqrt(30.0);
    const struct {
        Double4 a, p;
    } bases[] = {{{1 * r, 2 * r, 3 * r, 4 * r}, {2 * r, -1 * r, 4 * r, -3 * r}},
                 {{0.0, 0.0, 0.0, 1.0}, {0.6, 0.0, 0.8, 0.0}}};
    const float fractions[] = {0.01f, 0.1f, 0.25f, 0.5f, 0.73f, 0.9f, 0.999f};
    // The largest error of any component over the cosines given, and where.
    const auto worstOver = [&](const std::vector<double>& cosines) {
        struct {
            double error = 0.0, cosine = 0.0;
        } worst;
        for (const auto& base : bases)
            for (double cosine : cosines) {
                const Quaternion a{float(base.a.x), float(base.a.y), float(base.a.z), float(base.a.w)};
                const Quaternion b = keyAt(base.a, base.p, cosine);
                for (float t : fractions) {
                    Quaternion got;
                    keySlerp(a, b, got, t);
                    const Double4 want = slerp(a, b, t);
                    const double error = std::fmax(std::fmax(std::fabs(got.x - want.x), std::fabs(got.y - want.y)),
                                                   std::fmax(std::fabs(got.z - want.z), std::fabs(got.w - want.w)));
                    if (error > worst.error) worst = {error, cosine};
                }
            }
        return worst;
    };
    // The whole range in fine steps, both hemispheres, with the cosines
    // where a polynomial alone erred most and round the change of form.
    std::vector<double> sweep;
    for (int i = -2000; i <= 2000; ++i) sweep.push_back(i / 2000.0);
    for (double c : {0.129, -0.129, 0.021, 0.13, 0.3, 0.4999, 0.5001, 0.9374, 0.9376, -0.9376}) sweep.push_back(c);
    const auto swept = worstOver(sweep);
    EXPECT_LT(swept.error, 1e-5) << "at cos " << swept.cosine;
    // Keys up to about 50 degrees apart, where most neighbouring keys lie,
    // within a millionth (each side of the change to the short polynomial).
    std::vector<double> close;
    for (double c : sweep)
        if (std::fabs(c) >= 0.9) close.push_back(c);
    const auto closeWorst = worstOver(close);
    EXPECT_LT(closeWorst.error, 1e-6) << "at cos " << closeWorst.cosine;
    // Keys within 0.05 degrees of each other (half-angles from 0 and 1e-7
    // to 4.4e-4 radians), and of each other's negation.
    std::vector<double> near = {1.0, -1.0};
    for (double half = 1e-7; half < 4.4e-4; half *= 1.5) {
        near.push_back(std::cos(half));
        near.push_back(-std::cos(half));
    }
    const auto nearlyEqual = worstOver(near);
    EXPECT_LT(nearlyEqual.error, 1e-5) << "at cos " << nearlyEqual.cosine;
}

}  // namespace

/*
 * Checks numbers from scripts before they are narrowed to a float or a 32-bit integer. Each
 * refusal logs a script error built from the caller's wording and leaves the output as it was.
 */
#include <cfloat>
#include <cmath>
#include <cstdio>

#include "foundation/Log.h"
#include "script/ScriptBinding.h"

std::string scriptNumberText(double value) {
    // Very large values have more digits than fit; snprintf cuts them to 63 characters.
    char text[64];
    std::snprintf(text, sizeof(text), "%f", value);
    return text;
}

bool finiteScriptNumber(double value, const std::string& what) {
    if (std::isfinite(value)) return true;
    return engineLog().scriptError("Can't %s: %s is no finite number", what.c_str(), scriptNumberText(value).c_str());
}

bool floatScriptNumber(double value, float& out, const std::string& what) {
    // Needed first: NaN would pass the range test below, since comparing it gives false.
    if (!finiteScriptNumber(value, what)) return false;
    if (std::fabs(value) > static_cast<double>(FLT_MAX))
        return engineLog().scriptError("Can't %s: %s is outside the numbers a float holds", what.c_str(),
                                       scriptNumberText(value).c_str());
    out = static_cast<float>(value);
    return true;
}

// A refused value gives -1, but other negative numbers pass through: -5 stays -5.
std::int32_t scriptIndexOrNone(double value, const std::string& what) {
    std::int32_t index = -1;
    return wholeScriptNumber(value, index, what) ? index : -1;
}

bool wholeScriptNumber(double value, std::int32_t& out, const std::string& what) {
    if (!finiteScriptNumber(value, what)) return false;
    // Truncated before the range test, so 2147483647.9 is accepted as 2147483647 while 2147483648
    // is refused.
    const double whole = std::trunc(value);
    if (whole < -2147483648.0 || whole > 2147483647.0)
        return engineLog().scriptError("Can't %s: %s is outside the whole numbers of 32 bits", what.c_str(),
                                       scriptNumberText(value).c_str());
    out = static_cast<std::int32_t>(whole);
    return true;
}

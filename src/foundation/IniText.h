// The checks of the settings' text that a writer of settings needs beside
// the store: whether a name or value reads back from a file line as it is,
// and the float read that tells apart a text that is no number.
#pragma once

#include <string_view>

// Whether a file line written with this name or value reads back as the
// same: a line break or NUL byte cuts the line; a name that holds '=' or
// starts with a blank, a tab, ';' or '[' reads as another name or line.
bool iniNameReadsBack(std::string_view name);
bool iniValueReadsBack(std::string_view value);

// parseFloat's read, false for a text that is no number (out = -12345.0,
// parseFloat's answer), so that a reader can say which text it could not
// read.
bool parseFloatText(const char* text, float& out);

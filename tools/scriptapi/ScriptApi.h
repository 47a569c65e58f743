// The script reference written from the bindings themselves: a Lua state
// opened as the game opens it (the engine's global functions and every
// scripted class of the registration table), walked for its classes, their
// methods, properties and constants, the global objects and functions, and
// written as a markdown page. The argument and result types come from the
// bound C++ functions' own signatures (luabind keeps them with each
// function), so the page cannot name a type the binding does not take.
// Hand-written descriptions come from a notes file merged into the page.
#pragma once

#include <string>
#include <vector>

namespace script_api {

// The page for the notes text. False, with the reasons in errors, when a
// note names nothing bound, a handler property has no note or a section is
// unknown; the page is still written as far as it goes.
bool writeReference(const std::string& notes, std::string& page, std::vector<std::string>& errors);

// Every bound name the page must hold ("World", "World.light",
// "World.quitGame", "world", "msg", ...), in page order.
std::vector<std::string> boundNames();

}  // namespace script_api

/*
 * Builds a Markdown reference of the Lua script interface by registering the bindings in a fresh
 * Lua state, reading luabind's own records back and joining them with written notes.
 * writeReference drives it: readNotes parses the notes, readBindings collects classes and globals,
 * and Page and writeClass lay them out. Signatures arrive as text, which parseSignature and
 * scriptType translate with two function-local static tables, so those tables must be filled
 * before a signature is read. Problems gather in an error list; the page is produced regardless,
 * and the result is true when that list is empty.
 */
#include "scriptapi/ScriptApi.h"

#include <cxxabi.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include <lua.hpp>
#include <luabind/detail/call.hpp>
#include <luabind/detail/class_rep.hpp>
#include <luabind/detail/object_rep.hpp>
#include <luabind/detail/primitives.hpp>
#include <luabind/luabind.hpp>
#include <luabind/make_function.hpp>

#include "app/GameCore.h"
#include "app/ScriptClasses.h"
#include "foundation/Log.h"
#include "script/ScriptCall.h"
#include "script/ScriptEngine.h"
#include "script/ScriptWorld.h"
#include "script/VariablesCore.h"

namespace script_api {
namespace {

// The class constants (enumerations) of a class are kept in a member
// luabind has no reader for; an explicit instantiation may name it.
using StaticConstants = std::map<const char*, int, luabind::detail::ltstr>;
// Carries the pointer-to-member type and, being a type of this namespace, lets argument-dependent
// lookup find memberOf from a call that passes it.
struct StaticConstantsTag {
    using type = StaticConstants luabind::detail::class_rep::*;
};
// Declares the function that ExposeMember defines as a friend. Its body comes into being when the
// template is instantiated below; without that instantiation the call in readClass would have no
// definition.
StaticConstantsTag::type memberOf(StaticConstantsTag);
// The member pointer is a template argument, so the friend function can return it without naming
// the member itself.
template <class Tag, typename Tag::type Member>
struct ExposeMember {
    friend typename Tag::type memberOf(Tag) { return Member; }
};
// Access checks do not apply to names written in an explicit instantiation. The StaticConstants
// alias must match the member's declared type exactly, key comparison included, or this does not
// compile.
template struct ExposeMember<StaticConstantsTag, &luabind::detail::class_rep::m_static_constants>;

}  // namespace
}  // namespace script_api

namespace script_api {
namespace {

using luabind::detail::class_rep;
using luabind::detail::function_object;

// ---- types -------------------------------------------------------------

std::string trim(std::string text) {
    // Strips spaces but not tabs or line ends. For "  a b " first is 2 and last is 4, so 3
    // characters remain, "a b"; a text that is empty or all spaces gives an empty string.
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    const std::size_t last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

std::string demangled(const std::string& name) {
    int status = 0;
    // __cxa_demangle allocates its result with malloc, hence std::free as the deleter. A name it
    // can't decode comes back unchanged.
    std::unique_ptr<char, void (*)(void*)> text(abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status),
                                                std::free);
    return status == 0 && text ? std::string(text.get()) : name;
}

std::string lowerCase(std::string text) {
    // The cast to unsigned char matters: std::tolower is undefined for negative values other than
    // EOF, which a plain char may hold.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool endsWith(const std::string& text, const char* tail) {
    const std::size_t n = std::strlen(tail);
    // The length test must come first, because size() - n would wrap round for a tail longer than
    // the text.
    return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

// The script class of each bound C++ type, by the type's demangled name:
// a bound class held by a smart pointer prints as the pointer's type.
std::map<std::string, std::string>& scriptClassOfType() {
    // Lives as long as the process and is filled by readBindings before it reads signatures; until
    // then scriptType returns bound classes under their C++ names.
    static std::map<std::string, std::string> classes;
    return classes;
}

// A parameter or result type as a script sees it: the C++ type luabind
// printed (a bound class by its script name, any other type as "custom
// [mangled name]"), its references and constness taken away.
std::string scriptType(std::string type) {
    bool pointer = false;
    // Repeats until a pass strips nothing, since qualifiers stack. "char const*" loses "*" in the
    // first pass and " const" in the second, leaving "char" with pointer set, which reads as
    // "string".
    for (bool changed = true; changed;) {
        changed = false;
        type = trim(type);
        for (const char* tail : {" const", "&", "*"}) {
            if (endsWith(type, tail)) {
                if (std::strcmp(tail, "*") == 0) pointer = true;
                type.resize(type.size() - std::strlen(tail));
                changed = true;
            }
        }
    }
    // The prefix is 8 characters and the closing bracket 1, hence size - 9. "custom [3Foo]" has 13
    // characters, so the 4 from index 8, "3Foo", are demangled to "Foo".
    if (type.rfind("custom [", 0) == 0 && endsWith(type, "]")) type = demangled(type.substr(8, type.size() - 9));
    // Must precede the integer list, which also holds "char": the remembered star is all that
    // tells a C string from a single character.
    if (type == "char" && pointer) return "string";
    if (type == "wchar_t" && pointer) return "wide string";
    if (type == "std::string" || type.rfind("std::__cxx11::basic_string<char", 0) == 0) return "string";
    if (type.rfind("std::__cxx11::basic_string<wchar_t", 0) == 0) return "wide string";
    if (type == "bool") return "boolean";
    for (const char* integer : {"int", "unsigned int", "short", "unsigned short", "long", "unsigned long", "long long",
                                "unsigned long long", "char", "unsigned char", "signed char"})
        if (type == integer) return "integer";
    if (type == "float" || type == "double") return "number";
    if (type == "luabind::object" || type == "luabind::adl::object" || type == "luabind::argument" ||
        type == "luabind::adl::argument")
        return "any";
    if (type == "table") return "table";
    // An empty result stands for void, and resultText later prints it as a dash.
    if (type == "void") return "";
    // The prefix takes 16 characters and the closing bracket 1, so "std::shared_ptr<Foo>", 20
    // long, leaves the 3 of "Foo" for the class lookup.
    if (type.rfind("std::shared_ptr<", 0) == 0 && endsWith(type, ">")) type = trim(type.substr(16, type.size() - 17));
    const auto bound = scriptClassOfType().find(type);
    return bound != scriptClassOfType().end() ? bound->second : type;
}

// A C++ type that stands for a script class without being bound itself (a
// reference object luabind reads through get_pointer): the notes name its
// class ("type <C++ type>: <class>"); a note whose type no signature shows
// fails the page.
struct TypeNames {
    // Maps the C++ type, spelled as scriptType returns it, to the class name its note gives.
    std::map<std::string, std::string> names;
    // Types actually met in a signature; writeReference compares this with names at the end to
    // find stale notes.
    std::set<std::string> used;
};
// Shared by signature parsing and the final check. writeReference resets it at the start, so one
// run does not inherit the notes or the used marks of another.
TypeNames& notedTypes() {
    static TypeNames types;
    return types;
}
// Runs on what scriptType returned, so the note must spell the type without references or
// constness. A hit also marks the note as used; other types pass through unchanged.
std::string notedType(const std::string& type) {
    const auto found = notedTypes().names.find(type);
    if (found == notedTypes().names.end()) return type;
    notedTypes().used.insert(type);
    return found->second;
}

// One overload in script terms. The object a method is called on is still the first parameter
// until dropSelf removes it.
struct Signature {
    std::string result;
    std::vector<std::string> parameters;
};

// Splits luabind's "<result> <name>(<type>,<type>)" and translates its types;
// the Lua state a function may take is no script argument.
Signature parseSignature(const std::string& text, const std::string& name) {
    Signature signature;
    // The space before and the bracket after keep the name from matching part of a longer word. If
    // it is not found, the whole text becomes the result, so an unexpected format still shows on
    // the page.
    const std::size_t open = text.find(" " + name + "(");
    if (open == std::string::npos) {
        signature.result = text;
        return signature;
    }
    signature.result = notedType(scriptType(text.substr(0, open)));
    // The 2 covers the space and the opening bracket. In "int add(float,lua_State*)" open is 3 and
    // first is 8, giving the result "integer" and the single parameter "number".
    const std::size_t first = open + name.size() + 2;
    const std::size_t close = text.rfind(')');
    const std::string list = close > first ? text.substr(first, close - first) : std::string();
    // Counts open brackets so that commas inside them do not split: "std::map<int,float>,int"
    // yields two types, not three.
    int depth = 0;
    std::string current;
    auto push = [&] {
        const std::string raw = trim(current);
        current.clear();
        // An empty piece is dropped, so "()" gives no parameters. current is cleared before this,
        // so the next type starts afresh whichever way push leaves.
        if (raw.empty()) return;
        if (raw == "lua_State*" || raw == "lua_State") return;
        signature.parameters.push_back(notedType(scriptType(raw)));
    };
    for (char c : list) {
        if (c == '<' || c == '[' || c == '(') ++depth;
        if (c == '>' || c == ']' || c == ')') --depth;
        if (c == ',' && depth == 0)
            push();
        else
            current += c;
    }
    // The last type has no comma after it and would be lost without this call.
    push();
    return signature;
}

// ---- the Lua state -----------------------------------------------------

// The bound function at the index: luabind keeps its overloads as a chain of
// function objects in the closure's first upvalue.
std::vector<Signature> signaturesAt(lua_State* state, int index, const std::string& name) {
    std::vector<Signature> result;
    // Turns a relative index into an absolute one, so later pushes can't shift it: with 5 values
    // on the stack, -1 becomes 5. The registry index and the pseudo-indices below it stay as they
    // are.
    if (index < 0 && index > LUA_REGISTRYINDEX) index = lua_gettop(state) + index + 1;
    // A function luabind did not make yields an empty list, which the callers treat as an unknown
    // signature rather than an error.
    if (!luabind::detail::is_luabind_function(state, index)) return result;
    if (!lua_getupvalue(state, index, 1)) return result;
    // The upvalue holds a pointer to the head of the chain. Popping it is fine because the
    // closure, still on the stack, keeps it alive.
    auto** holder = static_cast<function_object**>(lua_touserdata(state, -1));
    lua_pop(state, 1);
    for (function_object* f = holder ? *holder : nullptr; f; f = f->next) {
        // Leaves the formatted text on the stack; it is copied into a Signature before the pop, so
        // the stack is level again for the next overload.
        f->format_signature(state, name.c_str());
        result.push_back(parseSignature(lua_tostring(state, -1) ? lua_tostring(state, -1) : "", name));
        lua_pop(state, 1);
    }
    return result;
}

// One type serves constants, properties and methods; which list of ClassInfo a member sits in
// decides which of its fields mean anything.
struct Member {
    std::string name;
    std::vector<Signature> signatures;  // methods: each overload
    std::string type;                   // properties
    bool writable = false;
    int value = 0;  // constants
};

// Holds copies of names and signatures rather than pointers into luabind, so it outlives the Lua
// state. constructors has at most one member, "__init", with a signature for each overload.
struct ClassInfo {
    std::string name;
    std::vector<std::string> bases;
    std::vector<Member> constructors, constants, properties, methods, metamethods;
};

// kind may also be another Lua type name, such as "string", when a global fits none of the cases
// readBindings tests for.
struct GlobalInfo {
    std::string name;
    std::string kind;  // "object", "function", "number", "table"
    std::string type;  // the class of an object, the value of a number
    std::vector<Signature> signatures;
};

// A script writes the object before the colon, so it is no argument: for class Foo, (Foo, integer)
// becomes (integer). Only the first parameter is looked at, so a second Foo stays.
void dropSelf(std::vector<Signature>& signatures, const std::string& className) {
    for (Signature& s : signatures)
        if (!s.parameters.empty() && (s.parameters.front() == className || s.parameters.front() == "any"))
            s.parameters.erase(s.parameters.begin());
}

// Gathers one class from two places: bases and constants from the class_rep, the rest from its Lua
// table. It leaves the stack at the height it found.
ClassInfo readClass(lua_State* state, class_rep* crep) {
    ClassInfo info;
    info.name = crep->name();
    for (class_rep* base : crep->bases())
        if (base) info.bases.push_back(base->name());
    for (const auto& [name, value] : crep->*memberOf(StaticConstantsTag{})) {
        Member constant;
        constant.name = name;
        constant.value = value;
        info.constants.push_back(constant);
    }
    crep->get_table(state);
    // An absolute index is needed, since the key and value that lua_next pushes would shift a
    // relative one.
    const int table = lua_gettop(state);
    lua_pushnil(state);
    while (lua_next(state, table)) {
        // The key's type is tested before lua_tostring is used on it: converting a number key in
        // place would confuse the next lua_next.
        if (lua_type(state, -2) == LUA_TSTRING && lua_type(state, -1) == LUA_TFUNCTION) {
            Member member;
            member.name = lua_tostring(state, -2);
            // luabind stores a property as a closure over property_tag, with the getter as upvalue
            // 1 and the setter as upvalue 2. A nil setter means the property is read only.
            if (lua_tocfunction(state, -1) == &luabind::detail::property_tag) {
                lua_getupvalue(state, -1, 1);
                std::vector<Signature> getter = signaturesAt(state, -1, "get");
                lua_pop(state, 1);
                lua_getupvalue(state, -1, 2);
                member.writable = !lua_isnil(state, -1);
                lua_pop(state, 1);
                // The type is what the getter's first overload returns; "?" marks a getter whose
                // signature could not be read.
                member.type = getter.empty() ? std::string("?") : getter.front().result;
                info.properties.push_back(member);
            } else {
                member.signatures = signaturesAt(state, -1, member.name);
                dropSelf(member.signatures, info.name);
                // Tested before the "__" prefix, which "__init" also has, or constructors would
                // land among the metamethods.
                if (member.name == "__init")
                    info.constructors.push_back(member);
                else if (member.name.rfind("__", 0) == 0)
                    info.metamethods.push_back(member);
                else
                    info.methods.push_back(member);
            }
        }
        // Drops the value but keeps the key, from which lua_next goes on.
        lua_pop(state, 1);
    }
    lua_pop(state, 1);
    auto byName = [](const Member& a, const Member& b) { return a.name < b.name; };
    // Lua walks a table in no fixed order, so without sorting the page could change from one run
    // to the next. The constructors need no sorting, being one member at most.
    for (auto* list : {&info.constants, &info.properties, &info.methods, &info.metamethods})
        std::sort(list->begin(), list->end(), byName);
    return info;
}

// Returns copied names in sorted order, so callers can fetch globals afterwards without a table
// walk in progress.
std::set<std::string> globalNames(lua_State* state) {
    std::set<std::string> names;
    lua_pushnil(state);
    while (lua_next(state, LUA_GLOBALSINDEX)) {
        if (lua_type(state, -2) == LUA_TSTRING) names.insert(lua_tostring(state, -2));
        lua_pop(state, 1);
    }
    return names;
}

struct Bindings {
    std::vector<ClassInfo> classes;
    std::vector<GlobalInfo> globals;
    std::vector<std::string> errors;
};

// Registers everything in a private state and reads it in two passes, first the type names and
// then the members, because a signature may mention a class that comes later.
Bindings readBindings() {
    Bindings bindings;
    // Lua's own libraries are no part of the reference; luabind's globals
    // ("class", "property") are listed with the game's.
    lua_State* bare = luaL_newstate();
    luaL_openlibs(bare);
    const std::set<std::string> builtIn = globalNames(bare);
    lua_close(bare);

    // The variable globals ("globals", "locales", "locales_temp1"..) exist
    // where the game has its variables: empty trees stand for its packages'.
    VariablesCore variables;
    variables.globals().ensureRoot();
    variables.locales().ensureRoot();
    // gameCore is about to point at a local object, so the old pointer is kept and put back before
    // the function returns.
    VariablesCore* const gameVariables = gameCore.variables;
    gameCore.variables = &variables;

    // Remembers how many errors were logged already, so that earlier ones are not reported as
    // registration errors.
    const std::size_t errorsBefore = engineLog().recentErrors().size();
    auto engine = std::make_unique<ScriptEngine>();
    installScriptClasses(*engine);
    lua_State* state = luaL_newstate();
    luaL_openlibs(state);
    registerScriptGlobals(state);
    registerScriptClasses(state, *engine);
    const std::vector<std::string> errors = engineLog().recentErrors();
    for (std::size_t i = errorsBefore; i < errors.size(); ++i)
        bindings.errors.push_back("registration: " + errors[i]);

    // The script names of the bound C++ types, before any signature is read.
    for (const std::string& name : globalNames(state)) {
        lua_getglobal(state, name.c_str());
        if (luabind::detail::is_class_rep(state, -1)) {
            const auto* crep = static_cast<const class_rep*>(lua_touserdata(state, -1));
            // Registers the class under its C++ type name, which is how scriptType finds the
            // script name for a type luabind printed as custom.
            scriptClassOfType()[crep->type().name()] = crep->name();
        }
        lua_pop(state, 1);
    }
    std::map<std::string, ClassInfo> classes;
    for (const std::string& name : globalNames(state)) {
        if (builtIn.count(name)) continue;
        lua_getglobal(state, name.c_str());
        GlobalInfo global;
        global.name = name;
        if (luabind::detail::is_class_rep(state, -1)) {
            auto* crep = static_cast<class_rep*>(lua_touserdata(state, -1));
            classes[name] = readClass(state, crep);
            // This branch skips the pop at the end of the loop, so it needs its own to keep the
            // stack level.
            lua_pop(state, 1);
            continue;
        }
        if (luabind::detail::object_rep* object = luabind::detail::get_instance(state, -1)) {
            global.kind = "object";
            global.type = object->crep() ? object->crep()->name() : "?";
        } else if (lua_type(state, -1) == LUA_TFUNCTION) {
            global.kind = "function";
            global.signatures = signaturesAt(state, -1, name);
        } else if (lua_type(state, -1) == LUA_TNUMBER) {
            global.kind = "number";
            // The value goes through an integer, so a numeric global is shown as a whole number.
            global.type = std::to_string(lua_tointeger(state, -1));
        } else {
            global.kind = lua_typename(state, lua_type(state, -1));
        }
        bindings.globals.push_back(global);
        lua_pop(state, 1);
    }
    // Classes in the order the game registers them.
    std::size_t count = 0;
    const ScriptClassRegistration* table = scriptClassTable(count);
    for (std::size_t i = 0; i < count; ++i) {
        // A row names its classes in one comma-separated string, so "Foo, Bar" gives "Foo" and,
        // after trimming, "Bar".
        std::stringstream names(table[i].classes);
        for (std::string name; std::getline(names, name, ',');) {
            name = trim(name);
            auto found = classes.find(name);
            if (found == classes.end()) {
                bindings.errors.push_back("the registration table names the class [" + name +
                                          "], which is not bound");
                continue;
            }
            bindings.classes.push_back(found->second);
            // Taking the class out leaves in the map just those the table does not name, which are
            // appended below in name order. It also means a class named a second time is reported
            // as not bound.
            classes.erase(found);
        }
    }
    for (auto& [name, info] : classes) bindings.classes.push_back(info);
    // Closed while the engine and the variables it was registered with still exist; as locals they
    // are destroyed on return.
    lua_close(state);
    // Must happen before variables goes out of scope, or gameCore would keep a dangling pointer.
    gameCore.variables = gameVariables;
    return bindings;
}

// ---- the notes ---------------------------------------------------------

struct Notes {
    // Keys are a global or class name, "Class.member", or the shared forms "Class.on*" and
    // "*.method". "type ..." keys are here too until writeReference moves them out.
    std::map<std::string, std::string> lines;           // key: text
    std::map<std::string, std::string> sections;        // id: markdown
    std::vector<std::string> errors;
};

// The ids writeReference asks for. A new one needs both an entry here and a call to Page::section,
// otherwise it is rejected or never printed.
const char* const kSections[] = {"intro", "globals", "entry-points", "events", "handlers", "classes"};

Notes readNotes(const std::string& text) {
    Notes notes;
    std::istringstream in(text);
    std::string line;
    std::string section;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // Comes before the comment test because inside a section the text is Markdown, where a
        // leading "#" is a heading. Just a line that is exactly "end" closes the section.
        if (!section.empty()) {
            if (line == "end") {
                section.clear();
                continue;
            }
            notes.sections[section] += line + "\n";
            continue;
        }
        if (line.empty() || line[0] == '#') continue;
        if (line.rfind("section ", 0) == 0) {
            section = trim(line.substr(8));
            if (std::find(std::begin(kSections), std::end(kSections), section) == std::end(kSections))
                notes.errors.push_back("notes line " + std::to_string(number) + ": unknown section [" + section + "]");
            // Creates the entry even if no text follows, so an empty section still counts as
            // present.
            notes.sections[section];
            continue;
        }
        // Splits at the first colon followed by a space, so "type ns::Foo: Foo" gives the key
        // "type ns::Foo" and the text "Foo"; the double colon does not split.
        const std::size_t colon = line.find(": ");
        if (colon == std::string::npos) {
            notes.errors.push_back("notes line " + std::to_string(number) + ": expected \"<name>: <text>\"");
            continue;
        }
        const std::string key = trim(line.substr(0, colon));
        if (notes.lines.count(key))
            notes.errors.push_back("notes line " + std::to_string(number) + ": [" + key + "] noted twice");
        // A repeated key is reported above, and the later text replaces the earlier one.
        notes.lines[key] = trim(line.substr(colon + 2));
    }
    if (!section.empty()) notes.errors.push_back("notes: section [" + section + "] has no \"end\"");
    return notes;
}

// ---- the page ----------------------------------------------------------

std::string joinParameters(const std::vector<std::string>& parameters) {
    // Puts the separator before all but the first item. It serves base class lists as well as
    // parameters.
    std::string text;
    for (const std::string& p : parameters) text += (text.empty() ? "" : ", ") + p;
    return text;
}

std::string callText(const std::string& name, const Signature& s) {
    std::string text = "`" + name + "(" + joinParameters(s.parameters) + ")`";
    return text;
}

std::string resultText(const Signature& s) { return s.result.empty() ? "—" : s.result; }

// Collects the page text and remembers which notes were asked for. It keeps a reference to the
// Notes, which must therefore outlive it.
class Page {
public:
    explicit Page(Notes& notes) : notes_(notes) {}

    // The note of a bound name; it is marked used.
    std::string note(const std::string& key) {
        // Marks the key whether or not a note exists; unusedNotes walks the notes themselves, so
        // keys without one do no harm.
        used_.insert(key);
        auto found = notes_.lines.find(key);
        return found == notes_.lines.end() ? std::string() : found->second;
    }
    // Looks without marking, so a shared note counts as used only once its text is really taken.
    bool noted(const std::string& key) const { return notes_.lines.count(key) != 0; }
    void section(const std::string& id) {
        auto found = notes_.sections.find(id);
        if (found != notes_.sections.end()) text += found->second;
    }
    // Meaningful only after the whole page is written, since notes are marked as they are printed.
    std::vector<std::string> unusedNotes() const {
        std::vector<std::string> unused;
        for (const auto& [key, line] : notes_.lines)
            if (!used_.count(key)) unused.push_back(key);
        return unused;
    }

    std::string text;

private:
    Notes& notes_;
    std::set<std::string> used_;
};

// Appends one class to the page, leaving out the tables that would be empty. The sole error it
// adds is for a handler property without a note.
void writeClass(Page& page, const ClassInfo& info, std::vector<std::string>& errors) {
    std::string& out = page.text;
    out += "### " + info.name + "\n\n";
    const std::string classNote = page.note(info.name);
    if (!classNote.empty()) out += classNote + "\n\n";
    if (!info.bases.empty()) out += "Derives from " + joinParameters(info.bases) + ".\n\n";
    for (const Member& c : info.constructors)
        for (const Signature& s : c.signatures) out += "Made by " + callText(info.name, s) + ".\n\n";
    if (!info.constants.empty()) {
        out += "| constant | value | |\n|---|---|---|\n";
        for (const Member& c : info.constants)
            out += "| `" + info.name + "." + c.name + "` | " + std::to_string(c.value) + " | " +
                   page.note(info.name + "." + c.name) + " |\n";
        out += "\n";
    }
    if (!info.properties.empty()) {
        out += "| property | type | | |\n|---|---|---|---|\n";
        for (const Member& p : info.properties) {
            const std::string key = info.name + "." + p.name;
            // "onClick" is a handler; "only" is not, its third letter being lower case. The size
            // test keeps "on" itself from counting.
            const bool handler = p.name.size() > 2 && p.name.rfind("on", 0) == 0 && std::isupper(p.name[2]);
            std::string note = page.note(key);
            // The property's own note wins; the class-wide "on*" note is used, and marked, only
            // where there is none.
            if (handler && note.empty() && page.noted(info.name + ".on*")) note = page.note(info.name + ".on*");
            if (handler && note.empty())
                errors.push_back("the handler property [" + key + "] has no note saying what its handler receives");
            out += "| `" + p.name + "` | " + (p.type.empty() ? std::string("—") : p.type) + " | " +
                   (p.writable ? "read, write" : "read only") + " | " + note + " |\n";
        }
        out += "\n";
    }
    if (!info.methods.empty() || !info.metamethods.empty()) {
        out += "| method | result | |\n|---|---|---|\n";
        for (const auto* list : {&info.methods, &info.metamethods})
            for (const Member& m : *list) {
                std::string note = page.note(info.name + "." + m.name);
                // A note of the form "*.name" describes a method of that name in whichever classes
                // lack a note of their own.
                if (note.empty() && page.noted("*." + m.name)) note = page.note("*." + m.name);
                // Each overload gets a row, with the note on the first alone. Methods carry a
                // leading colon, as a script calls them; metamethods do not.
                for (std::size_t i = 0; i < m.signatures.size(); ++i)
                    out += "| " + callText((list == &info.methods ? ":" : "") + m.name, m.signatures[i]) + " | " +
                           resultText(m.signatures[i]) + " | " + (i == 0 ? note : std::string()) + " |\n";
                // A method whose signature could not be read still gets a row, so it does not
                // vanish from the page.
                if (m.signatures.empty()) out += "| `" + m.name + "` | ? | " + note + " |\n";
            }
        out += "\n";
    }
}

}  // namespace

// The order matters: type notes must be in place before readBindings translates signatures, and
// the checks for unused notes must follow the writing of the page. Whatever errors held before is
// replaced.
bool writeReference(const std::string& notesText, std::string& page, std::vector<std::string>& errors) {
    Notes notes = readNotes(notesText);
    errors = notes.errors;
    notedTypes() = TypeNames{};
    for (auto line = notes.lines.begin(); line != notes.lines.end();) {
        if (line->first.rfind("type ", 0) != 0) {
            ++line;
            continue;
        }
        notedTypes().names[trim(line->first.substr(5))] = line->second;
        // Taken out of the plain notes so unusedNotes does not report it. erase returns the next
        // entry, which is why this branch does not advance the iterator itself.
        line = notes.lines.erase(line);
    }
    Bindings bindings = readBindings();
    errors.insert(errors.end(), bindings.errors.begin(), bindings.errors.end());

    Page out(notes);
    out.text +=
        "# Script API reference\n\n"
        "<!-- Written by the scriptapi tool from the script bindings and tools/scriptapi/ScriptApiNotes.txt; "
        "edit those, then regenerate: ninja -C build/<config> script_api_doc -->\n\n";
    out.section("intro");

    out.text += "## Globals\n\n";
    out.section("globals");
    out.text += "| global | kind | |\n|---|---|---|\n";
    for (const GlobalInfo& g : bindings.globals) {
        std::string kind = g.kind;
        // The link target is in lower case to match the anchor a Markdown viewer makes from the
        // class heading.
        if (g.kind == "object") kind = "object of class [" + g.type + "](#" + lowerCase(g.type) + ")";
        if (g.kind == "number") kind = "number, " + g.type;
        if (g.kind == "function" && !g.signatures.empty()) {
            // The word "function" gives way to the overloads, joined by line breaks within one
            // table cell; a function without readable signatures keeps the plain word.
            kind.clear();
            for (const Signature& s : g.signatures)
                kind += (kind.empty() ? "" : "<br>") + callText(g.name, s) + " → " + resultText(s);
        }
        out.text += "| `" + g.name + "` | " + kind + " | " + out.note(g.name) + " |\n";
    }
    out.text += "\n";

    out.text += "## Entry points the engine calls\n\n";
    out.section("entry-points");

    out.text += "## Event numbers\n\n";
    out.section("events");
    out.text += "| number | event |\n|---|---|\n";
    // The event number is the loop index, so the rows follow the numbering scripts see and stop
    // before S_EVENT_COUNT.
    for (int event = 0; event < S_EVENT_COUNT; ++event)
        out.text += "| " + std::to_string(event) + " | `" + scriptEventName(event) + "` |\n";
    out.text += "\n";

    out.text += "## Handlers and what they receive\n\n";
    out.section("handlers");

    out.text += "## Classes\n\n";
    out.section("classes");
    for (const ClassInfo& info : bindings.classes) writeClass(out, info, errors);

    for (const std::string& key : out.unusedNotes())
        errors.push_back("the note [" + key + "] names nothing bound");
    // The used marks were set while readBindings translated signatures, so what is unmarked here
    // appeared in none of them.
    for (const auto& [type, name] : notedTypes().names)
        if (!notedTypes().used.count(type)) errors.push_back("the note [type " + type + "] names a type no binding takes");
    // Filled even when there are errors, so the caller must go by the result and not by whether
    // the page has text.
    page = out.text;
    return errors.empty();
}

}  // namespace script_api

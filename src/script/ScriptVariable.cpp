/*
 * Builds trees of named, typed values, finds nodes in them by dotted path or 1-based index,
 * converts their values and stores them in a binary stream. Path lookups split with firstComponent
 * and search with findChild; a failed lookup logs through report, while a test for a missing path
 * stays silent. writeFull and readFull walk the tree in the same field order, so a change to one
 * needs the same change in the other. The changed flag selects the nodes writeChanged stores, and
 * makes readValue step over a stored boolean, text or number without taking it. The value setters
 * leave that flag alone; callers set it with setChanged.
 */
#include "script/ScriptVariable.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/DataStream.h"
#include "foundation/StringHelper.h"
#include "platform/TextCodec.h"
#include "script/VariablesCore.h"

namespace {

// Deepest nesting a stored record may have; deeper data is refused rather
// than recursed into.
constexpr int kMaxDepth = 256;
// Smallest full node record: name length, type and child count.
constexpr std::int32_t kMinRecordBytes = 1 + 4 + 4;

constexpr unsigned kUtf8CodePage = 65001;

// Indexed by type code, so the order must follow the Type enum: entry 5 is "invalid" and entry 7
// is "2d-array".
const char* const kTypeNames[] = {"empty", "boolean", "string", "wstring", "number", "invalid", "array", "2d-array"};

// Passes the same code page argument as the fallback in widen; the two must change together or
// text would not survive the round trip.
std::string narrow(const std::u16string& text) { return toMultiByteString(text, 0); }
// A script's text is read as UTF-8 when it is well-formed UTF-8 (a script
// file's own letters: "café €"), else in the scripts' code page: a text of
// that code page with letters beyond ASCII is almost never well-formed
// UTF-8.
std::u16string widen(const std::string& text) {
    std::u16string wide;
    if (platform::narrowToWide(text, kUtf8CodePage, wide)) return wide;
    return toWideString(text, 0);
}

// The framed error report; node may be null (its location is then "locales").
bool report(const ScriptVariable* node, const char* message) {
    std::string location;
    VariablesCore::locate(node, location);
    Log& log = engineLog();
    const std::string dashes(80, '-');
    log.error("\n\n\n%s", dashes.c_str());
    log.error("Reached error at variable [%s]", location.c_str());
    // The message goes through "%s" because it may contain percent signs from names or paths,
    // which must not be read as a format.
    log.error("%s", message);
    log.error("%s\n\n\n", dashes.c_str());
    log.flush();
    // The constant false lets a failing bool function end with "return report(...)"; the pointer
    // getters discard it with a comma and return null.
    return false;
}

bool reportf(const ScriptVariable* node, const char* format, ...) ENGINE_PRINTF(2, 3);
// report() of a printf message (a null format reports an empty one).
bool vreportf(const ScriptVariable* node, const char* format, va_list args) {
    char buffer[2048];
    buffer[0] = 0;
    // A message longer than 2047 characters is cut here; vsnprintf still terminates it.
    if (format) std::vsnprintf(buffer, sizeof(buffer), format, args);
    return report(node, buffer);
}

bool reportf(const ScriptVariable* node, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const bool result = vreportf(node, format, args);
    va_end(args);
    return result;
}

// Splits a dotted path at its first ".": the component's length and the
// rest (null when there is none).
std::size_t firstComponent(const char* path, const char*& rest) {
    // "system.SF_ui_title" gives length 6 and rest "SF_ui_title". A trailing dot, as in "a.",
    // leaves rest pointing at an empty string rather than null, so one more component, with an
    // empty name, is looked up.
    const char* dot = std::strchr(path, '.');
    rest = dot ? dot + 1 : nullptr;
    return dot ? static_cast<std::size_t>(dot - path) : std::strlen(path);
}

// The component is not terminated at its own end, so both length and bytes are compared: "sf" out
// of "sf.x" matches a child "sf" but not "sf2". The scan is linear and stops at the first match,
// which hides later children of the same name.
ScriptVariable* findChild(const ScriptVariable* node, const char* component, std::size_t length) {
    for (std::int32_t i = 0; i < node->childCount(); ++i) {
        ScriptVariable* c = node->child(i);
        if (std::strlen(c->name()) == length && std::memcmp(c->name(), component, length) == 0) return c;
    }
    return nullptr;
}

// Keeps the path within 1023 characters by cutting the name. At 1020 characters the dot makes 1021
// and two characters of the name still fit; at 1023 nothing is added.
void appendPath(std::string& path, const char* name) {
    const std::size_t limit = ScriptVariable::kPathBufferSize - 1;
    if (!path.empty() && path.size() < limit) path += '.';
    const std::size_t room = limit > path.size() ? limit - path.size() : 0;
    path.append(name, std::min(room, std::strlen(name)));
}

}  // namespace

ScriptVariable::ScriptVariable(const char* name, std::int32_t type) : type_(type) { setName(name); }

ScriptVariable::~ScriptVariable() { releaseValues(); }

const char* ScriptVariable::typeName(std::int32_t type) {
    // setType and readValue store codes unchecked, so a value outside the table can arrive here;
    // -1 or 9 gives "invalid" instead of reading past the array.
    if (type < 0 || type > TypeArray2D) return kTypeNames[TypeInvalid];
    return kTypeNames[type];
}

void ScriptVariable::setName(const char* name) { copyString64(name, name_); }

void ScriptVariable::freeValue() {
    // Swapping with a temporary gives the memory back, where clear() could keep the capacity.
    // flag_ and number_ stay as they are.
    std::string().swap(text_);
    std::u16string().swap(wideText_);
}

void ScriptVariable::setBool(bool flag) {
    freeValue();
    type_ = TypeBoolean;
    flag_ = flag;
}

// Null still turns the node into a string, one with empty text.
void ScriptVariable::setString(const char* text) {
    freeValue();
    type_ = TypeString;
    if (text) text_ = text;
}

void ScriptVariable::setWString(const char16_t* text) {
    freeValue();
    type_ = TypeWString;
    if (text) wideText_ = text;
}

void ScriptVariable::setWString(const std::u16string& text) {
    freeValue();
    type_ = TypeWString;
    // Stops at an embedded terminator, as the zero-terminated form does.
    wideText_ = text.c_str();
}

void ScriptVariable::setNumber(float value) {
    freeValue();
    type_ = TypeNumber;
    number_ = value;
}

bool ScriptVariable::toBool() const {
    switch (type_) {
        case TypeBoolean:
            return flag_;
        case TypeString:
        case TypeWString: {
            const std::string text = toString();
            // Text is false when it starts with '0' or is exactly "false", so "0" and "0.5" are
            // false while "no" and "False" are true. Empty text is true: text[0] then reads the
            // string's terminator, which is not '0'.
            return !(text[0] == '0' || text == "false");
        }
        case TypeNumber:
            return number_ != 0.0f;
        default:
            return false;
    }
}

float ScriptVariable::toFloat() const {
    switch (type_) {
        case TypeBoolean:
            return flag_ ? 1.0f : 0.0f;
        case TypeString:
        case TypeWString:
            // atof reads a leading number and ignores what follows, so "12abc" gives 12; text
            // without a leading number gives 0.
            return static_cast<float>(std::atof(toString().c_str()));
        case TypeNumber:
            return number_;
        default:
            return 0.0f;
    }
}

std::string ScriptVariable::toString() const {
    switch (type_) {
        case TypeEmpty:
            return {};
        case TypeBoolean:
            return flag_ ? "true" : "false";
        case TypeString:
            return text_;
        case TypeWString:
            return narrow(wideText_);
        case TypeNumber: {
            char buffer[128];
            // "%f" prints six decimals: 0.5 becomes "0.500000" and 0.0000001 becomes "0.000000",
            // so small values do not survive a trip through text. The largest float needs under 50
            // characters, well within the buffer.
            std::snprintf(buffer, sizeof(buffer), "%f", static_cast<double>(number_));
            return buffer;
        }
        default:
            // Arrays and invalid nodes have no value, so their type name stands in for it, for
            // example "array".
            return typeName(type_);
    }
}

std::u16string ScriptVariable::toWString() const {
    // Wide text is returned directly because the route through toString would narrow it and could
    // lose characters.
    if (type_ == TypeWString) return wideText_;
    return widen(toString());
}

ScriptVariable* ScriptVariable::child(std::int32_t index) const {
    if (index < 0 || index >= childCount()) return nullptr;
    return children_[static_cast<std::size_t>(index)].get();
}

// On a bad index name keeps its old content, so check the result before using it.
bool ScriptVariable::childName(std::int32_t index, std::string& name) const {
    const ScriptVariable* c = child(index);
    if (!c) return false;
    name = c->name_;
    return true;
}

ScriptVariable* ScriptVariable::getChild(std::int32_t index) {
    if (!hasIndex(index)) {
        reportError("Cannot find variable by index [%i]", index);
        return nullptr;
    }
    // Script index 1 is children_[0]; hasIndex has already refused 0 and anything above
    // childCount().
    return children_[static_cast<std::size_t>(index - 1)].get();
}

ScriptVariable* ScriptVariable::resolvePath(ScriptVariable* node, const char* path) {
    if (!node) {
        report(nullptr, "Requested variable object has NULL ptr");
        return nullptr;
    }
    if (!path) {
        report(node, "Then variable name pattern is NULL");
        return nullptr;
    }
    // One level: the first segment below this node, the rest below the
    // child it names. A failure reports at every level it passes, from the
    // deepest out, each with the path of its own level.
    const char* rest = nullptr;
    const std::size_t length = firstComponent(path, rest);
    ScriptVariable* child = findChild(node, path, length);
    ScriptVariable* found = child && rest ? resolvePath(child, rest) : child;
    // If "a.b.c" lacks only c, three reports appear: [c] at b, [b.c] at a and [a.b.c] at the
    // starting node. Call test first where a missing path is normal.
    if (!found) reportf(node, "Variable path [%s] is invalid", path);
    return found;
}

ScriptVariable* ScriptVariable::get(ScriptVariable* node, std::int32_t index, std::int32_t index2) {
    if (!node) return report(nullptr, "Request variable object at NULL ptr"), nullptr;
    ScriptVariable* first = node->getChild(index);
    // This adds to the report getChild has already made: the first names the bad index, this one
    // the failed step.
    if (!first) return node->reportError("Script variable child has NULL PTR"), nullptr;
    return first->getChild(index2);
}

ScriptVariable* ScriptVariable::get(ScriptVariable* node, const char* path, std::int32_t index) {
    if (!node) return report(nullptr, "Request variable object at NULL ptr"), nullptr;
    ScriptVariable* first = resolvePath(node, path);
    if (!first) return node->reportError("Script variable child has NULL PTR"), nullptr;
    return first->getChild(index);
}

ScriptVariable* ScriptVariable::get(ScriptVariable* node, const char* path, const char* path2) {
    if (!node) return report(nullptr, "Request variable object at NULL ptr"), nullptr;
    ScriptVariable* first = resolvePath(node, path);
    if (!first) return node->reportError("Script variable child has NULL PTR"), nullptr;
    // path2 is relative to the node found by path, so "a" then "b.c" reaches the same node as
    // "a.b.c" does.
    return resolvePath(first, path2);
}

ScriptVariable* ScriptVariable::get(ScriptVariable* node, std::int32_t index, const char* path) {
    if (!node) return report(nullptr, "Request variable object at NULL ptr"), nullptr;
    ScriptVariable* first = node->getChild(index);
    if (!first) return node->reportError("Script variable child has NULL PTR"), nullptr;
    return resolvePath(first, path);
}

bool ScriptVariable::test(const ScriptVariable* node, const char* path) {
    if (!path) return report(node, "Requested TEST pattern has NULL ptr");
    if (!node) return report(nullptr, "Requested TEST variable object at NULL ptr");
    const ScriptVariable* current = node;
    const char* component = path;
    while (component) {
        const char* rest = nullptr;
        const std::size_t length = firstComponent(component, rest);
        // Follows the same matching rules as resolvePath, so a path that passes here also resolves
        // there, to the same first match. The loop ends when rest is null, after the last
        // component.
        current = findChild(current, component, length);
        if (!current) return false;
        component = rest;
    }
    return true;
}

bool ScriptVariable::test(const ScriptVariable* node, std::int32_t index, std::int32_t index2) {
    if (!node) return report(nullptr, "Request variable object test at NULL ptr");
    // The order of the two checks matters: hasIndex guarantees that child(index - 1) is not null
    // before it is dereferenced.
    return node->hasIndex(index) && node->child(index - 1)->hasIndex(index2);
}

bool ScriptVariable::test(const ScriptVariable* node, const char* path, std::int32_t index) {
    if (!node) return report(nullptr, "Request variable object test at NULL ptr");
    // Tested before resolving because resolvePath would log a framed report for a missing path,
    // and a test should answer false quietly.
    if (!test(node, path)) return false;
    const ScriptVariable* first = const_cast<ScriptVariable*>(node)->resolvePath(path);
    return first && first->hasIndex(index);
}

bool ScriptVariable::test(const ScriptVariable* node, const char* path, const char* path2) {
    if (!node) return report(nullptr, "Request variable object test at NULL ptr");
    if (!test(node, path)) return false;
    // The cast is needed because resolvePath takes a non-const node; it just searches and changes
    // nothing in the tree.
    const ScriptVariable* first = const_cast<ScriptVariable*>(node)->resolvePath(path);
    return first && test(first, path2);
}

bool ScriptVariable::test(const ScriptVariable* node, std::int32_t index, const char* path) {
    if (!node) return report(nullptr, "Request variable object test at NULL ptr");
    return node->hasIndex(index) && test(node->child(index - 1), path);
}

// No check for an existing child of that name: a duplicate is added but path lookups keep finding
// the first. The returned pointer stays valid as the vector grows, since growth moves the owning
// pointers and not the nodes.
ScriptVariable* ScriptVariable::appendChild(const char* name, std::int32_t type) {
    children_.push_back(std::make_unique<ScriptVariable>(name, type));
    return children_.back().get();
}

void ScriptVariable::resizeChildren(std::int32_t count) {
    // A negative count empties the list. Dropped children are destroyed from the end, so plain
    // pointers to them or to their descendants become invalid.
    if (count < 0) count = 0;
    while (childCount() > count) children_.pop_back();
    while (childCount() < count) children_.push_back(std::make_unique<ScriptVariable>());
}

// The nodes change owner but keep their addresses. source must be a different node, because the
// loop would otherwise append to the vector it is walking.
void ScriptVariable::takeChildren(ScriptVariable& source) {
    for (auto& c : source.children_) children_.push_back(std::move(c));
    source.children_.clear();
}

bool ScriptVariable::createPath(const char* path) {
    if (!path) return false;
    char work[kPathBufferSize];
    // A path longer than 1023 characters is cut, and the cut path is what gets created.
    std::snprintf(work, sizeof(work), "%s", path);
    ScriptVariable* current = this;
    const char* component = work;
    while (component) {
        const char* rest = nullptr;
        std::size_t length = firstComponent(component, rest);
        // Cut before the search, not after it, so that a repeated call finds the node made earlier
        // under the shortened name instead of appending a duplicate.
        if (length > kNameSize - 1) length = kNameSize - 1;
        ScriptVariable* next = findChild(current, component, length);
        if (!next) {
            // Zero-filled, and at most 63 bytes are copied in, so the name stays terminated.
            char name[kNameSize] = {};
            std::memcpy(name, component, length);
            next = current->appendChild(name, TypeArray);
        }
        // A component that already exists is reused with its type and value unchanged.
        current = next;
        component = rest;
    }
    return true;
}

bool ScriptVariable::equals(const ScriptVariable& other) const {
    // No conversion takes place: the number 1 and the string "1" differ. Names, flags and children
    // play no part in the result.
    if (type_ != other.type_) return false;
    switch (type_) {
        case TypeBoolean:
            return flag_ == other.flag_;
        case TypeString:
            return text_ == other.text_;
        case TypeWString:
            return wideText_ == other.wideText_;
        case TypeNumber:
            return number_ == other.number_;
        default:
            return true;
    }
}

void ScriptVariable::copyFrom(const ScriptVariable& source) {
    // A source named "system.SF_ui_title" gives this node the name "SF_ui_title".
    const char* dot = std::strrchr(source.name_, '.');
    char name[kNameSize];
    copyString64(dot ? dot + 1 : source.name_, name);
    std::memcpy(name_, name, kNameSize);
    // source must be another node, since the text is freed here before it is copied. The changed
    // flag and the children of this node stay as they were.
    freeValue();
    type_ = source.type_;
    flag_ = source.flag_;
    number_ = source.number_;
    if (type_ == TypeString) text_ = source.text_;
    if (type_ == TypeWString) wideText_ = source.wideText_;
}

// Leaves this node out: one child that has two children of its own gives 1 + 2 = 3.
std::int32_t ScriptVariable::countNodes() const {
    std::int32_t count = 0;
    for (const auto& c : children_) count += 1 + c->countNodes();
    return count;
}

// Counts this node too, unlike writeChanged, which writes no record for its top node; the two
// differ by one when the top node is flagged.
std::int32_t ScriptVariable::countChanged() const {
    std::int32_t count = changed() ? 1 : 0;
    for (const auto& c : children_) count += c->countChanged();
    return count;
}

// Name, type and flags survive, so the node can be filled again. Plain pointers to its descendants
// do not.
void ScriptVariable::releaseValues() {
    freeValue();
    // Children release their own subtrees as they are destroyed.
    std::vector<std::unique_ptr<ScriptVariable>>().swap(children_);
}

bool ScriptVariable::reportError(const char* format, ...) const {
    va_list args;
    va_start(args, format);
    // Shares vreportf with reportf because variable arguments cannot be passed on directly, just
    // as a va_list.
    const bool result = vreportf(this, format, args);
    va_end(args);
    return result;
}

std::weak_ptr<ScriptVariable*> ScriptVariable::lifeToken() {
    // Made on first request. The node holds the owning pointer, so tokens expire with it; a holder
    // should keep a locked token only briefly, because the raw pointer inside would outlive the
    // node.
    if (!life_) life_ = std::make_shared<ScriptVariable*>(this);
    return life_;
}

// ---- stored records ----
//
// Full node record: u8 name length (0..63), the name, u32 type, the value
// by type (1: u8; 2: u16 byte count and bytes; 3: u16 unit count and UTF-16
// units; 4: f32; others nothing), u32 child count, the children.
// Changed-value record: u32 path length, the dotted path, u32 type, value.

std::int32_t ScriptVariable::writeValue(DataStream& stream) const {
    // Writes no type code. writeFull and writeChanged write it just before, since readValue needs
    // it to know which value follows.
    switch (type_) {
        case TypeBoolean:
            return writeU8(stream, flag_ ? 1 : 0);
        case TypeString: {
            std::int32_t total = 0;
            // The length field is 16 bits wide, so a text of 70000 bytes is stored as its first
            // 65535. Without this cap the cast would wrap and the length would not match the
            // bytes.
            const std::size_t n = std::min<std::size_t>(text_.size(), 0xFFFF);
            if (n < text_.size())
                engineLog().warning("Variable [%s]: text of %zu bytes stored as its first 65535", name_, text_.size());
            if (!addField(total, writeU16(stream, static_cast<std::uint16_t>(n)))) return total;
            if (n && !addField(total, stream.write(text_.data(), static_cast<std::int32_t>(n)))) return total;
            return total;
        }
        case TypeWString: {
            std::int32_t total = 0;
            const std::size_t n = std::min<std::size_t>(wideText_.size(), 0xFFFF);
            if (n < wideText_.size())
                engineLog().warning("Variable [%s]: text of %zu characters stored as its first 65535", name_,
                                    wideText_.size());
            if (!addField(total, writeU16(stream, static_cast<std::uint16_t>(n)))) return total;
            for (std::size_t i = 0; i < n; ++i)
                if (!addField(total, writeU16(stream, static_cast<std::uint16_t>(wideText_[i])))) return total;
            return total;
        }
        case TypeNumber:
            return writeF32(stream, number_);
        default:
            // Zero bytes is a valid result: the record then goes straight from the type to the
            // next field.
            return 0;
    }
}

namespace {

// Writes the changed-value records of node's subtree; top contributes no
// path component and is never written itself.
std::int32_t writeChanged(const ScriptVariable& node, DataStream& stream, std::string& path, bool top) {
    std::int32_t total = 0;
    // One path string serves the whole walk; its length is kept so the name added here can be
    // taken off again before the next sibling adds its own.
    const std::size_t before = path.size();
    if (!top) appendPath(path, node.name());
    if (!top && node.changed()) {
        // A changed boolean at "a.b" takes 4 + 3 + 4 + 1 = 12 bytes: path length, path, type and
        // value.
        if (!addField(total, writeU32(stream, static_cast<std::uint32_t>(path.size())))) return total;
        if (!path.empty() && !addField(total, stream.write(path.data(), static_cast<std::int32_t>(path.size()))))
            return total;
        if (!addField(total, writeU32(stream, static_cast<std::uint32_t>(node.type())))) return total;
        if (!addField(total, node.writeValue(stream))) return total;
    }
    // Children are visited even when this node is unchanged, since a flagged node may lie at any
    // depth below it.
    for (std::int32_t i = 0; i < node.childCount(); ++i)
        if (!addField(total, writeChanged(*node.child(i), stream, path, false))) return total;
    path.resize(before);
    return total;
}

std::int32_t writeFull(const ScriptVariable& node, DataStream& stream) {
    std::int32_t total = 0;
    const std::size_t nameLength = std::strlen(node.name());
    // One byte is enough for the length because names hold at most 63 characters. A number named
    // "ab" without children takes 1 + 2 + 4 + 4 + 4 = 15 bytes.
    if (!addField(total, writeU8(stream, static_cast<std::uint8_t>(nameLength)))) return total;
    if (nameLength && !addField(total, stream.write(node.name(), static_cast<std::int32_t>(nameLength))))
        return total;
    if (!addField(total, writeU32(stream, static_cast<std::uint32_t>(node.type())))) return total;
    if (!addField(total, node.writeValue(stream))) return total;
    if (!addField(total, writeU32(stream, static_cast<std::uint32_t>(node.childCount())))) return total;
    for (std::int32_t i = 0; i < node.childCount(); ++i)
        if (!addField(total, writeFull(*node.child(i), stream))) return total;
    return total;
}

}  // namespace

std::int32_t ScriptVariable::write(DataStream& stream, bool changedOnly, std::string& path) const {
    if (!changedOnly) return writeFull(*this, stream);
    // This form has no record count and no end mark, so whoever reads it must learn from elsewhere
    // where the records stop.
    return writeChanged(*this, stream, path, true);
}

std::int32_t ScriptVariable::readValue(DataStream& stream) {
    std::int32_t total = 0;
    std::uint32_t type = 0;
    if (!addField(total, readU32(stream, type))) return total;
    // The value is read in full even when it will be dropped, so the stream stands at the next
    // field either way.
    const bool keep = changed();
    switch (type) {
        case TypeBoolean: {
            std::uint8_t flag = 0;
            if (!addField(total, readU8(stream, flag))) return total;
            if (!keep) setBool(flag != 0);
            return total;
        }
        case TypeString: {
            std::uint16_t n = 0;
            if (!addField(total, readU16(stream, n))) return total;
            std::string text(n, '\0');
            // A failed read returns before the node is touched, so its old type and value remain.
            if (n && !addField(total, readExact(stream, text.data(), n))) return total;
            if (!keep) setString(text.c_str());
            return total;
        }
        case TypeWString: {
            std::uint16_t n = 0;
            if (!addField(total, readU16(stream, n))) return total;
            std::u16string text(n, u'\0');
            for (std::uint16_t i = 0; i < n; ++i) {
                std::uint16_t unit = 0;
                if (!addField(total, readU16(stream, unit))) return total;
                text[i] = static_cast<char16_t>(unit);
            }
            if (!keep) setWString(text);
            return total;
        }
        case TypeNumber: {
            float value = 0.0f;
            if (!addField(total, readF32(stream, value))) return total;
            if (!keep) setNumber(value);
            return total;
        }
        default:
            freeValue();
            type_ = static_cast<std::int32_t>(type);
            return total;
    }
}

namespace {

std::int32_t readFull(ScriptVariable& node, DataStream& stream, bool merge, int depth) {
    // The top node has depth 0, so depth 256 is still accepted and 257 refused. The limit keeps
    // damaged data from exhausting the call stack.
    if (depth > kMaxDepth) return node.reportError("Variable [%s]: records nested deeper than %i", node.name(), kMaxDepth), -1;
    std::int32_t total = 0;
    std::uint8_t nameLength = 0;
    if (!addField(total, readU8(stream, nameLength))) return total;
    // Must come before the name is read: the byte can say up to 255 while the buffer holds 64.
    if (nameLength > ScriptVariable::kNameSize - 1)
        return node.reportError("Variable record name is %u bytes long: at most 63 allowed", nameLength), -1;
    char name[ScriptVariable::kNameSize] = {};
    if (nameLength && !addField(total, readExact(stream, name, nameLength))) return total;
    if (merge) {
        // Merging matches by position, so names must agree in the same order. Nodes already read
        // before a mismatch keep their new values.
        if (std::strcmp(name, node.name()) != 0) return node.reportError("Variables data structure has been changed"), -1;
    } else {
        // Marks the node invalid until readValue sets the stored type, so data that ends early
        // does not leave the old type behind.
        node.setType(ScriptVariable::TypeInvalid);
        node.setName(name);
    }
    if (!addField(total, node.readValue(stream))) return total;
    std::uint32_t count = 0;
    if (!addField(total, readU32(stream, count))) return total;
    // A child takes at least 9 bytes, so with 90 bytes left more than 10 children cannot be real.
    // This stops a damaged count from allocating a huge number of nodes.
    if (count > static_cast<std::uint32_t>(bytesLeft(stream) / kMinRecordBytes))
        return node.reportError("Variable [%s] declares %u children: more than the data holds", node.name(), count), -1;
    if (merge) {
        if (count != static_cast<std::uint32_t>(node.childCount()))
            return node.reportError("Variable [%s] change elements count, exit, than run again", node.name()), -1;
    } else {
        // Children already present are reused, and the recursion below gives them their stored
        // names.
        node.resizeChildren(static_cast<std::int32_t>(count));
    }
    for (std::uint32_t i = 0; i < count; ++i)
        if (!addField(total, readFull(*node.child(static_cast<std::int32_t>(i)), stream, merge, depth + 1))) return total;
    return total;
}

}  // namespace

std::int32_t ScriptVariable::read(DataStream& stream, bool merge) { return readFull(*this, stream, merge, 0); }

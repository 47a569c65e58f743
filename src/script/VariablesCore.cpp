/*
 * Loads, merges, saves and searches trees of script variables. A whole tree comes from one stored
 * file through readSingleFile, and compiled resources are then hung into it by readResource and
 * attach. Saved games hold only changed nodes, each under its path, so loadState needs a tree that
 * already exists and puts the saved values over it. VariablesCore applies this to the globals and
 * locales, saves the globals alone, and finds the dotted location of a node by walking both trees.
 */
#include "script/VariablesCore.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/GameCore.h"
#include "foundation/DataStream.h"
#include "foundation/IniFile.h"
#include "foundation/Log.h"
#include "resources/FilePackageDBData.h"
#include "resources/PackageDatabase.h"

namespace {

constexpr std::uint32_t kMaxPath = ScriptVariable::kPathBufferSize - 1;
// Smallest changed-value record: path length and type.
constexpr std::int32_t kMinChangedRecordBytes = 8;

std::int32_t gTempVarsCount = 10;

// Appends "." and name, keeping the text within 1,023 characters.
void appendLocation(std::string& text, const char* name) {
    // The dot counts towards the limit too. With 1,020 characters present, the dot makes 1,021 and
    // only the first two characters of the name still fit.
    if (text.size() < kMaxPath) text += '.';
    const std::size_t room = kMaxPath > text.size() ? kMaxPath - text.size() : 0;
    text.append(name, std::min(room, std::strlen(name)));
}

// Depth-first walk that shares one text buffer between all levels. Each call appends its own name
// and cuts the text back to its old length if the node isn't below it, so on success the text
// holds just the names on the way to the node. Nodes are compared by address, so equal names in
// different branches can't be confused, even where the text is cut short.
bool search(const ScriptVariable* node, const ScriptVariable* sought, std::string& text) {
    const std::size_t before = text.size();
    appendLocation(text, node->name());
    if (node == sought) return true;
    for (std::int32_t i = 0; i < node->childCount(); ++i)
        if (search(node->child(i), sought, text)) return true;
    text.resize(before);
    return false;
}

}  // namespace

std::int32_t scriptTempVarsCount() { return gTempVarsCount; }

// Stores the number only; makeScratchTrees builds the trees from the count passed to it.
void setScriptTempVarsCount(std::int32_t count) { gTempVarsCount = std::clamp(count, 0, kMaxTempVars); }

void readScriptSettings(IniFile& settings) {
    const IniVariable& key = settings.getCategory("script").getVariable("temp_vars_count", true);
    if (key.value().empty()) {
        setScriptTempVarsCount(10);
        return;
    }
    // The leading integer; a huge one saturates before the clamp.
    char* end = nullptr;
    const long long value = std::strtoll(key.value().c_str(), &end, 10);
    // Warns but still uses what was read: "12abc" gives 12, and "abc" gives 0 because no digit was
    // consumed.
    if (!end || end == key.value().c_str() || *end != '\0')
        engineLog().warning("Setting [script] temp_vars_count: [%s] is no whole number, %lli is read from it",
                            key.value().c_str(), value);
    // Clamped while still 64 bits wide, since narrowing first could turn 5000000000 into an
    // unrelated number instead of 1000.
    setScriptTempVarsCount(static_cast<std::int32_t>(std::clamp<long long>(value, 0, kMaxTempVars)));
}

// ---- ScriptVariableTemplate ----

ScriptVariableTemplate::~ScriptVariableTemplate() = default;

ScriptVariable* ScriptVariableTemplate::ensureRoot() {
    if (!root_) root_ = std::make_unique<ScriptVariable>("root");
    return root_.get();
}

// Without update, the path must be new, and the node created there takes over the value and
// children of source. With update, an existing node is allowed, values are copied across and the
// children are merged one by one through the same function, with each child's name as its path.
// Nodes that source lacks stay in the tree.
bool ScriptVariableTemplate::attach(ScriptVariable& root, const char* path, ScriptVariable& source, bool update) {
    if (!ScriptVariable::test(&root, path)) {
        root.createPath(path);
    } else if (!update) {
        return source.reportError("Try to twice attach existing element [%s]", source.name());
    }
    ScriptVariable* node = ScriptVariable::resolvePath(&root, path);
    if (!node) return root.reportError("Can't find node [%s]", path);
    if (!update) {
        node->copyFrom(source);
        node->takeChildren(source);
        return true;
    }
    // A node marked as changed keeps its value, so new resource data doesn't overwrite what was
    // assigned or restored from a save. Its children are still merged below.
    if (!node->changed() && !node->equals(source)) {
        engineLog().info("Update variable value [%s]", source.name());
        node->copyFrom(source);
    }
    for (std::int32_t i = 0; i < source.childCount(); ++i) {
        ScriptVariable* c = source.child(i);
        if (!attach(*node, c->name(), *c, true)) {
            char path[2048];
            std::snprintf(path, sizeof(path), "%s.%s", source.name(), c->name());
            return engineLog().error("Fail map variable [%s]", path);
        }
    }
    return true;
}

std::int32_t ScriptVariableTemplate::readResource(DataStream& stream, const char* name, std::int32_t update) {
    if (!name) name = "";
    std::int32_t total = 0;
    std::uint16_t pathLength = 0;
    // The record starts with a 16-bit path length and the path bytes, followed by the node itself.
    if (!addField(total, readU16(stream, pathLength))) return total;
    if (pathLength > kMaxPath) {
        engineLog().error("Can't read script variables data from variable resource [%s]", name);
        return -1;
    }
    std::string path(pathLength, '\0');
    if (pathLength && !addField(total, readExact(stream, path.data(), pathLength))) return total;
    // Cuts the path at its first zero byte, because it is used as a C string from here on.
    path.resize(std::strlen(path.c_str()));
    for (char& c : path) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

    // The subtree is read into a separate node first, so data that can't be read never touches the
    // live tree. attach then moves or copies from it, and whatever remains is freed on return.
    auto node = std::make_unique<ScriptVariable>();
    const std::int32_t body = node->read(stream, false);
    if (body < 0) {
        engineLog().error("Can't read script variables data from variable resource [%s]", name);
        return body;
    }
    total += body;
    ScriptVariable* root = ensureRoot();
    if (!attach(*root, path.c_str(), *node, update != 0)) {
        engineLog().error("Fail, while attach variable [%s] data", node->name());
        return -1;
    }
    return total;
}

// Compares whole buffers, regardless of the stream's read position. A stream not held in memory,
// no other file name, no package data or a file that can't be found or loaded all give false,
// meaning that no match was established.
bool ScriptVariableTemplate::holdsOtherFile(DataStream& stream) const {
    const char* other = otherFileName();
    auto* memory = dynamic_cast<MemoryStream*>(&stream);
    FilePackageDBData* packages = packageData();
    if (!memory || !*other || !packages ||
        packages->find(singleFileMask(), other, otherFileSource()) == 0)
        return false;
    MemoryStream otherBytes;
    if (!loadResource(singleFileMask(), other, otherFileSource(), otherBytes)) return false;
    // Sizes are compared first, which keeps memcmp within both buffers.
    return otherBytes.size() == memory->size() &&
           std::memcmp(otherBytes.data(), memory->data(), static_cast<std::size_t>(memory->size())) == 0;
}

std::int32_t ScriptVariableTemplate::readSingleFile(DataStream& stream, const char* name, std::int32_t flag) {
    if (flag) return -1;
    ScriptVariable* root = ensureRoot();
    root->releaseValues();
    std::int32_t result = root->read(stream, false);
    // The tree is the whole file, and not the other variable file's: a
    // file holding the very bytes of the other one (the locale file in the
    // globals' place) is that file. Any root name is the maker's choice,
    // and two empty trees are alike without being misplaced.
    const bool others = result >= 0 && root->childCount() > 0 && holdsOtherFile(stream);
    if (others)
        engineLog().error("Variables [%s]: the file holds the [%s] file's tree", name ? name : "", otherFileName());
    // Bytes left after the node record mean the file is not exactly one tree, so even a successful
    // read is turned down. The root's name is set back as well, because the record can bring its
    // own.
    if (result >= 0 && (bytesLeft(stream) != 0 || others)) {
        root->releaseValues();
        root->setName("root");
        result = -1;
    }
    if (result < 0) engineLog().error("Can't read single-file variables [%s] data", name ? name : "");
    return result;
}

// Needs an existing root, as it doesn't create an empty one to write. The space reserved is an
// estimate of 64 bytes a node, so 100 nodes reserve 6,400 bytes.
std::int32_t ScriptVariableTemplate::writeSingleFile(DataStream& stream, const char* name) {
    if (!root_) {
        engineLog().error("Can't write single data package to %s: Create first", name ? name : "");
        return -1;
    }
    // Only a memory stream is grown ahead; reserving in a file stream would
    // write zeros in front of the record.
    if (auto* memory = dynamic_cast<MemoryStream*>(&stream)) memory->reserve(64 * root_->countNodes());
    return root_->write(stream);
}

std::int32_t ScriptVariableTemplate::saveState(DataStream& stream) {
    if (!root_) {
        engineLog().error("[%s] data not created", title());
        return -1;
    }
    // The root has no path and is never written, so it is not counted.
    std::int32_t count = root_->countChanged();
    // The stored count has to match the records that follow, or loading would run past them. With
    // the root and three descendants changed, countChanged gives 4 and 3 is stored.
    if (root_->changed()) {
        --count;
        engineLog().warning("[%s] value assigned to the tree's root [%s] is not saved: only its descendants are",
                            title(), root_->name());
    }
    std::int32_t total = 0;
    if (!addField(total, writeU32(stream, static_cast<std::uint32_t>(count)))) return total;
    std::string path;
    addField(total, root_->write(stream, true, path));
    return total;
}

std::int32_t ScriptVariableTemplate::loadState(DataStream& stream, bool apply) {
    if (!root_) {
        engineLog().error("[%s] data not created", title());
        return -1;
    }
    std::int32_t total = 0;
    std::uint32_t count = 0;
    if (!addField(total, readU32(stream, count))) return total;
    // Checks the count against the bytes left before looping: 40 bytes can hold at most five
    // records, so a count of 6 is refused at once.
    if (count > static_cast<std::uint32_t>(bytesLeft(stream) / kMinChangedRecordBytes)) {
        engineLog().error("[%s] saved variables: %u records are more than the data holds", title(), count);
        return -1;
    }
    // Records take effect one at a time, so if the third fails, the first two have already been
    // applied when apply is set.
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t length = 0;
        if (!addField(total, readU32(stream, length))) return total;
        if (length > kMaxPath) {
            engineLog().error("[%s] saved variable path of %u bytes: at most %u allowed", title(), length, kMaxPath);
            return -1;
        }
        std::string path(length, '\0');
        if (length && !addField(total, readExact(stream, path.data(), static_cast<std::int32_t>(length))))
            return total;
        path.resize(std::strlen(path.c_str()));
        if (!apply) {
            // The value has to be read even when it is thrown away, since that moves the stream to
            // the next record.
            ScriptVariable scratch;
            if (!addField(total, scratch.readValue(stream))) return total;
        } else if (ScriptVariable::test(root_.get(), path.c_str())) {
            ScriptVariable* node = ScriptVariable::resolvePath(root_.get(), path.c_str());
            if (!node) {
                engineLog().error("Can't find saved variable [%s]. Data format is changed until last save",
                                  path.c_str());
                return -1;
            }
            // The mark is cleared before reading and set only once the value is in, so a failed
            // read leaves the node unmarked. A restored node counts as changed and goes into the
            // next save too.
            node->setChanged(false);
            if (!addField(total, node->readValue(stream))) return total;
            node->setChanged(true);
        } else {
            engineLog().warning("Variable format changed: Ignoring deleted variable [%s]", path.c_str());
            ScriptVariable scratch;
            if (!addField(total, scratch.readValue(stream))) return total;
        }
    }
    return total;
}

// ---- VariablesCore ----

VariablesCore::VariablesCore()
    : globals_(std::make_unique<ScriptGlobals>()), locales_(std::make_unique<ScriptLocales>()) {}

VariablesCore::~VariablesCore() = default;

// Both results are taken before they are combined, because && on the calls themselves would skip
// the locales after a failure.
bool VariablesCore::initialize() {
    const bool globals = globals_->initFromPackages(0);
    const bool locales = locales_->initFromPackages(0);
    return globals && locales;
}

std::int32_t VariablesCore::write(DataStream& stream) { return globals_->saveState(stream); }

// Uses loadState's default, so values are applied as they are read.
std::int32_t VariablesCore::read(DataStream& stream) { return globals_->loadState(stream); }

void VariablesCore::makeScratchTrees(std::int32_t count) {
    count = std::clamp(count, 0, kMaxTempVars);
    // Frees the old scratch nodes, so pointers obtained from scratch() before this call are no
    // longer valid.
    scratch_.clear();
    scratch_.reserve(static_cast<std::size_t>(count));
    // Names count from 1 but scratch() counts from 0: scratch(0) is "locales_temp1".
    for (std::int32_t i = 1; i <= count; ++i) {
        char name[ScriptVariable::kNameSize];
        std::snprintf(name, sizeof(name), "locales_temp%i", i);
        scratch_.push_back(std::make_unique<ScriptVariable>(name));
    }
}

// The globals are searched first. The text starts with the tree's label and then the root's own
// name, so a node "hp" directly below a root named "root" gives "globals.root.hp".
bool VariablesCore::locate(const ScriptVariable* node, std::string& location) {
    VariablesCore* core = gameCore.variables;
    if (node && core) {
        location = "globals";
        if (core->globals_->root() && search(core->globals_->root(), node, location)) return true;
        location = "locales";
        if (core->locales_->root() && search(core->locales_->root(), node, location)) return true;
    }
    location = "locales";
    return false;
}

/*
 * Keeps configuration as sorted sections of sorted variables in memory and moves it between INI
 * text and disk. Reading runs from readIniFile through parseIni, which finds or creates each
 * section and variable and stores the value and the comment lines that stood above it. Writing
 * runs the other way: formatIniText builds the text, and writeIniFile puts it in a temporary file
 * that then replaces the target. The fixed flag ties the two together: forced reads set it, the
 * value setters and unforced reads respect it, and the writer selects by it. Lookups depend on
 * names being cut the same way when stored and when searched, and on both lists staying sorted.
 */
#include "foundation/IniFile.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

#include "app/GameCore.h"
#include "foundation/AppPaths.h"
#include "foundation/DataStream.h"
#include "foundation/FilePath.h"
#include "foundation/IniText.h"
#include "foundation/StringHelper.h"
#include "foundation/TextFile.h"
#include "platform/FileSystem.h"

// Empty unless a test sets it; writeIniFile checks for that before calling, since calling an empty
// std::function throws.
std::function<bool()> IniFile::beforeReplaceForTesting;

namespace {

// Counted in bytes. lowerCopy applies the same limit, so the words compared by getBool and getEnum
// are cut to 127 bytes as well.
constexpr std::size_t kNameLength = 127;
constexpr std::size_t kLineLength = 1023;

// The result points into the caller's text, so that text must outlive it.
std::string_view cutName(std::string_view name) { return name.substr(0, std::min(name.size(), kNameLength)); }

// A variable's stored name: cut to 127 characters, then without the blanks,
// tabs and '=' that the parser drops from the end of a name, so that every
// stored name reads back as itself.
std::string_view variableName(std::string_view name) {
    // The cut comes before the stripping, because the cut itself can expose a blank: 126 letters,
    // a blank and more text are cut to 127 bytes ending in that blank, which the loop then
    // removes. Applying the function to its own result changes nothing, so stored names can be
    // passed in again.
    name = cutName(name);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t' || name.back() == '=')) name.remove_suffix(1);
    return name;
}

// Formats into a string measured first, so no argument can overrun it.
std::string formatText(const char* format, va_list args) {
    if (!format) return {};
    // Measuring uses up a va_list, so the first pass works on a copy and leaves args intact for
    // the second.
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // A negative length is a formatting error; it gives an empty string, as an empty result does.
    if (length <= 0) return {};
    // One byte more than the length, because vsnprintf also writes a terminating NUL; the resize
    // below drops it again.
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<std::size_t>(length));
    return text;
}

void appendFormatted(std::string& out, const char* format, ...) ENGINE_PRINTF(2, 3);
void appendFormatted(std::string& out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    out += formatText(format, args);
    va_end(args);
}

// The stored form of a comment: CR removed, each line behind a ';' and ended
// by CR LF.
std::string commentLines(const std::string& text) {
    // "a\nb" becomes ";a\r\n;b\r\n". An empty text still gives the line ";\r\n", so a comment set
    // through this function is never empty, and a text ending in a line feed gains a bare ';'
    // line.
    std::string out = ";";
    for (char c : text) {
        if (c == '\r') continue;
        if (c == '\n')
            out += "\r\n;";
        else
            out += c;
    }
    out += "\r\n";
    return out;
}

std::string lowerCopy(std::string_view text) {
    std::string out(text.substr(0, std::min(text.size(), kNameLength)));
    // Only the ASCII letters A to Z change; other bytes are compared as they are.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

template <typename T>
auto findSorted(const std::vector<std::unique_ptr<T>>& items, std::string_view name) {
    // Gives the match or, when there is none, the place where the name has to be inserted to keep
    // the order. Callers must therefore check for the end and compare the name before using the
    // item.
    return std::lower_bound(items.begin(), items.end(), name,
                            [](const std::unique_ptr<T>& item, std::string_view key) { return item->name() < key; });
}

}  // namespace

// ---- IniVariable

IniVariable::IniVariable(std::string_view name, bool fixed) : fixed_(fixed), name_(variableName(name)) {}

bool IniVariable::getString(std::string& out, const char* defaultValue) const {
    out = value_.empty() ? std::string(defaultValue ? defaultValue : "") : value_;
    return true;
}

namespace {

// Whether the setting's text that is no number is met for the first time
// (every model reads its look distance, for one).
bool firstNoNumber(const std::string& name, const std::string& text) {
    // The set is shared by all variables and lasts as long as the process, hence the lock. Its key
    // has no section, so equal names holding equal text in two sections are reported once; a new
    // bad text for the same name is reported again.
    static std::mutex guard;
    static std::set<std::pair<std::string, std::string>> said;
    const std::lock_guard<std::mutex> hold(guard);
    return said.emplace(name, text).second;
}

}  // namespace

bool iniNameReadsBack(std::string_view name) {
    // The NUL byte needs its own search, because the character list is a C string and ends at its
    // terminator.
    if (name.find_first_of("=\r\n", 0) != std::string_view::npos || name.find('\0') != std::string_view::npos)
        return false;
    // The empty test keeps front() from being called on an empty name. strchr would also match a
    // NUL byte against the list's terminator, but such names have been refused above.
    return name.empty() || !std::strchr(" \t;[", name.front());
}

// Blanks and double quotes are no obstacle here, since formatIniText writes such values in quotes.
bool iniValueReadsBack(std::string_view value) {
    return value.find_first_of("\r\n") == std::string_view::npos && value.find('\0') == std::string_view::npos;
}

bool IniVariable::getFloat(float& out, float defaultValue) const {
    const float old = out;
    if (value_.empty()) {
        out = defaultValue;
    } else if (!parseFloatText(value_.c_str(), out) && firstNoNumber(name_, value_)) {
        // The reader's -12345 stands, as a stored file may rely on it; the
        // line says which setting holds which text, once for each text.
        engineLog().warning("Setting [%s]: [%s] is no number, %f is used", name_.c_str(), value_.c_str(),
                            static_cast<double>(out));
    }
    // Compares the bits rather than the numbers: a NaN that stays the same counts as unchanged,
    // while a step from 0.0 to -0.0 counts as a change.
    return std::memcmp(&old, &out, sizeof(float)) != 0;
}

bool IniVariable::getBool(bool& out, bool defaultValue) const {
    const bool old = out;
    if (value_.empty()) {
        out = defaultValue;
    } else {
        // Any other text means false without a message, "1" included.
        static const char* const kTrueWords[] = {"yes", "true", "on", "enable", "use", "ok"};
        const std::string word = lowerCopy(value_);
        out = std::any_of(std::begin(kTrueWords), std::end(kTrueWords), [&](const char* w) { return word == w; });
    }
    return out != old;
}

bool IniVariable::getEnum(std::int32_t& out, const char* const* names, std::int32_t count,
                          std::int32_t defaultIndex) const {
    // Guards each read of names[defaultIndex]; with an index out of range an empty word is looked
    // up instead.
    const bool defaultValid = names && defaultIndex >= 0 && defaultIndex < count;
    const std::string word =
        lowerCopy(value_.empty() ? std::string(defaultValid ? names[defaultIndex] : "") : value_);
    // The first match wins, so when two names differ only in case the lower index is returned,
    // even if the default is the higher one. A null table skips the loop and ends in the error
    // below.
    for (std::int32_t i = 0; names && i < count; ++i) {
        if (names[i] && lowerCopy(names[i]) == word) {
            out = i;
            return true;
        }
    }
    engineLog().error("Invalid enum value in INI variable [%s]: %s", name_.c_str(),
                      value_.empty() ? (defaultValid ? names[defaultIndex] : "") : value_.c_str());
    // The default index is handed out as given, even when it lies outside the table, so callers
    // that pass such a value must be ready to get it back.
    out = defaultIndex;
    return false;
}

bool IniVariable::setString(const char* text) {
    if (fixed_) return false;
    if (!text || !*text)
        value_.clear();
    else
        value_.assign(text);
    return true;
}

// The upper case reads back because getBool lowers the value first; "NO" gives false simply by not
// being among the true words.
bool IniVariable::setBool(bool flag) { return setString(flag ? "YES" : "NO"); }

bool IniVariable::setFormatted(const char* format, ...) {
    if (fixed_) return false;
    va_list args;
    va_start(args, format);
    // The new text is complete before value_ is replaced, so an argument may point into the old
    // value. An empty result leaves the variable without a value.
    value_ = formatText(format, args);
    va_end(args);
    return true;
}

// The comment setters do not look at the fixed flag; it protects only the value.
void IniVariable::setComment(const char* format, ...) {
    va_list args;
    va_start(args, format);
    comment_ = commentLines(formatText(format, args));
    va_end(args);
}

void IniVariable::prependComment(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string lines = commentLines(formatText(format, args));
    va_end(args);
    // An empty comment gives npos, which the min turns into a valid start for substr. Line breaks
    // at the head of the old comment are dropped, so no gap opens between the new lines and the
    // old.
    const std::size_t start = std::min(comment_.find_first_not_of("\r\n"), comment_.size());
    comment_ = lines + comment_.substr(start);
}

void IniVariable::appendComment(const char* format, ...) {
    va_list args;
    va_start(args, format);
    comment_ += commentLines(formatText(format, args));
    va_end(args);
}

// ---- IniCategory

IniCategory::IniCategory(std::string_view name) : name_(cutName(name)) {}

void IniCategory::setComment(const char* format, ...) {
    va_list args;
    va_start(args, format);
    comment_ = commentLines(formatText(format, args));
    va_end(args);
}

IniVariable& IniCategory::getVariable(std::string_view name, bool fixed) {
    // Must come before the search: stored names went through the same function, so an uncut name
    // would miss its variable and a second one would be inserted.
    name = variableName(name);
    auto it = findSorted(variables_, name);
    if (it != variables_.end() && (*it)->name() == name) return **it;
    // The fixed argument counts only here, at creation; an existing variable keeps its flag. The
    // vector holds pointers, so references handed out earlier stay valid when the insertion shifts
    // its elements.
    return **variables_.insert(it, std::make_unique<IniVariable>(name, fixed));
}

IniVariable* IniCategory::findVariable(std::string_view name) const {
    name = variableName(name);
    auto it = findSorted(variables_, name);
    return it != variables_.end() && (*it)->name() == name ? it->get() : nullptr;
}

// ---- IniFile

IniCategory& IniFile::getCategory(std::string_view name) {
    // Section names are cut but not stripped, unlike variable names: "[a]" and "[a ]" are two
    // sections.
    name = cutName(name);
    auto it = findSorted(categories_, name);
    if (it != categories_.end() && (*it)->name() == name) return **it;
    return **categories_.insert(it, std::make_unique<IniCategory>(name));
}

IniCategory* IniFile::findCategory(std::string_view name) const {
    name = cutName(name);
    auto it = findSorted(categories_, name);
    return it != categories_.end() && (*it)->name() == name ? it->get() : nullptr;
}

// Destroys the sections and their variables, so references and pointers obtained from the store
// earlier must not be used afterwards.
void IniFile::clear() { categories_.clear(); }

bool IniFile::readConfigFiles() {
    if (!gameCore.paths) {
        engineLog().error("Can't read configuration files: no application paths");
        return false;
    }
    // Both files are read with force and the later one replaces values the earlier one fixed, so
    // this order lets the user's file win over the game's.
    const bool gameRead = readIniFile(*this, gameCore.paths->get(PathGameIni), true) >= 0;
    const std::string& user = gameCore.paths->get(PathUserIni);
    // Checked first because the file is optional and readIniFile would log an error for a missing
    // one. Its result does not affect the return value.
    if (platform::pathKind(user) == platform::PathKind::File) readIniFile(*this, user, true);
    return gameRead;
}

// Saving comes before reloading, since the reload overwrites variables that are not fixed and
// would discard values not yet on disk. A flag is cleared whether or not its step succeeds, so a
// failed save is tried again only after savePending is set anew. Without paths both flags stay
// pending.
void IniFile::sync() {
    if (!gameCore.paths) return;
    if (savePending) {
        savePending = false;
        writeSetupFile();
    }
    if (reloadPending) {
        reloadPending = false;
        readIniFile(*this, gameCore.paths->get(PathSetupIni), false);
    }
}

// ---- Files

namespace {

// The value of a quoted text that starts at text[0]: it runs to the next
// double quote that is not doubled, and each doubled one stands for one
// double quote. False when no double quote ends it.
bool readQuoted(std::string_view text, std::string& value) {
    value.clear();
    // Starts behind the opening quote. The text "a ""b"" c" with its outer quotes gives a "b" c,
    // and whatever follows the closing quote is ignored. On failure value holds the part read so
    // far, which parseIni discards.
    for (std::size_t i = 1; i < text.size(); ++i) {
        if (text[i] != '"') {
            value += text[i];
        } else if (i + 1 < text.size() && text[i + 1] == '"') {
            value += '"';
            ++i;
        } else {
            return true;
        }
    }
    return false;
}

}  // namespace

std::int32_t parseIni(IniFile& store, DataStream& stream, bool force) {
    // The whole stream: a NUL byte spoils only its own line.
    std::string bytes;
    readStreamToString(bytes, stream);
    TextFile text;
    splitLines(text, std::move(bytes), false);
    IniCategory* current = nullptr;
    // Gathers ';' lines until a section or variable line takes them. Blank lines and bad lines in
    // between do not clear it, and lines still waiting at the end of the text are dropped.
    std::string comment;
    // Raised before each line is looked at, so the first line is reported as 0.
    std::int32_t lineNumber = -1;
    for (const std::string& whole : text.lines) {
        ++lineNumber;
        const std::size_t start = whole.find_first_not_of(" \t\r\n");
        if (start == std::string::npos) continue;
        const std::string_view line = std::string_view(whole).substr(start);
        if (line.find('\0') != std::string_view::npos) {
            engineLog().warning("INI file error: NUL byte in line %i, the line is skipped", lineNumber);
            continue;
        }
        // The log's %s needs a terminated string, which a view does not promise.
        const std::string shown(line);
        if (line[0] == ';') {
            comment.append(line);
            comment += "\r\n";
            continue;
        }
        if (line[0] == '[') {
            const std::size_t close = line.find(']');
            if (close == std::string_view::npos) {
                engineLog().error("INI file error: invalid category line %i:\"%s\"", lineNumber, shown.c_str());
                continue;
            }
            // In "[abc]" the bracket is found at 4, so 3 characters are taken; text behind it is
            // ignored. A section met again is the same object, and its comment is replaced by the
            // waiting lines even when there are none.
            current = &store.getCategory(line.substr(1, std::min(close - 1, kLineLength)));
            current->setCommentLines(std::move(comment));
            // A moved-from string has unspecified content, so it must be emptied before it gathers
            // lines again.
            comment.clear();
            continue;
        }
        if (!current) {
            engineLog().error("INI file error: expected category before line %i:\"%s\"", lineNumber, shown.c_str());
            continue;
        }
        // The first '=' separates, so a value may hold more of them: "a = b=c" gives the value
        // "b=c".
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            engineLog().error("INI file error: expected variable value operator '='  at line %i:\"%s\"", lineNumber,
                              shown.c_str());
            continue;
        }
        // The variable's name loses its trailing blanks, tabs and '=' there.
        const std::string_view name = line.substr(0, equals);
        std::string_view rest = line.substr(equals + 1);
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
        std::string value;
        if (!rest.empty() && rest.front() == '"') {
            if (!readQuoted(rest, value)) {
                engineLog().error("INI file error: expected variable value end braced [\"] at line %i:\"%s\"",
                                  lineNumber, shown.c_str());
                continue;
            }
        } else {
            // An unquoted value ends at the first blank or tab: "10 fast" gives "10". The search
            // can start at 1 because leading blanks are already gone.
            value = rest.substr(0, rest.find_first_of(" \t", 1));
        }

        IniVariable& variable = current->getVariable(name, false);
        const bool wasFixed = variable.fixed();
        // Taken even when the value is then left alone, so that the comment does not end up on the
        // next variable.
        std::string lines = std::move(comment);
        comment.clear();
        if (wasFixed && !force) continue;
        // setString refuses a fixed variable, so a forced read has to lift the flag first and set
        // it again afterwards. A line with nothing behind '=' removes the value, and with force
        // the variable then stays fixed without one, so getters fall back to their defaults.
        variable.setFixed(false);
        variable.setString(value.c_str());
        if (force) variable.setFixed(true);
        // A variable that was already fixed keeps its earlier comment, though its value is
        // replaced; a line without a comment of its own also leaves the old one in place.
        if (!wasFixed && !lines.empty()) variable.setCommentLines(std::move(lines));
    }
    return 1;
}

std::int32_t readIniFile(IniFile& store, std::string_view path, bool force) {
    const std::string text(path);
    engineLog().message("Read INI file from [%s]", logPath(text).c_str());
    std::unique_ptr<WinFileStream> stream(
        WinFileStream::open(path, platform::GENERIC_READ, 0, platform::OPEN_EXISTING));
    if (!stream) {
        engineLog().error("Can't read configuration file from  [%s]", logPath(text).c_str());
        // The store has not been touched at this point.
        return -1;
    }
    return parseIni(store, *stream, force);
}

namespace {

// A fixed variable qualifies even without a value, which lets its comment be written; one that is
// not fixed needs a value.
bool written(const IniVariable& v, bool fixedKind) {
    return v.fixed() == fixedKind && (fixedKind || !v.value().empty());
}

// Whether the parser reads the line written for the variable back as the same
// name and value: a line break or NUL byte would cut the line; a name that
// starts like a comment, a section or with blanks, or that holds '=', would
// read back as another line or another name.
bool readsBack(const IniVariable& v) {
    return iniNameReadsBack(v.name()) && iniValueReadsBack(v.value());
}

// A ']' would end the name early on reading, whereas a '[' inside it does no harm.
bool readsBack(const IniCategory& category) {
    const std::string& name = category.name();
    return name.find_first_of("]\r\n") == std::string::npos && name.find('\0') == std::string::npos;
}

// The value as written: as it stands, or in double quotes (each double quote
// inside doubled) when a blank or tab would end it or it starts with a double
// quote.
// A value with a blank or a tab, or one that starts with a quote, is written
// quoted, with each quote inside doubled, so that it reads back unchanged.
bool valueNeedsQuotes(const std::string& value) {
    // front() requires a value that is not empty; formatIniText skips empty ones before calling
    // this.
    return value.find_first_of(" \t") != std::string::npos || value.front() == '"';
}

std::string doubledQuotes(const std::string& value) {
    std::string out;
    for (char c : value) {
        out += c;
        if (c == '"') out += '"';
    }
    return out;
}

}  // namespace

namespace {

// The sections of an INI text by name, each with its lines.
std::vector<std::pair<std::string, std::string>> iniSections(const std::string& text) {
    // The first entry has no name and takes the text ahead of the first header. A section's lines
    // run from its header to the next one, so a comment above a header counts towards the section
    // before it.
    std::vector<std::pair<std::string, std::string>> sections(1);
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string_view line(text.data() + at, end - at);
        if (!line.empty() && line[0] == '[') {
            const std::size_t close = line.find(']');
            sections.emplace_back(std::string(line.substr(0, close == std::string_view::npos ? line.size() : close + 1)),
                                  std::string());
        }
        sections.back().second.append(line);
        at = end;
    }
    return sections;
}

// What a write changes: the sections whose lines differ, or that the file
// is new.
std::string changedSections(const std::string& before, const std::string& after, bool existed) {
    if (!existed) return ": a new file";
    const auto old = iniSections(before);
    // Builds text such as ": [video] [sound]" to follow the file name in the log line. Sections
    // that exist only in the old text are not listed, so the result can be empty although the
    // texts differ.
    std::string names;
    for (const auto& [name, lines] : iniSections(after)) {
        if (name.empty()) continue;
        // The binding is captured under a new name because lambdas could not capture structured
        // bindings directly before C++20.
        const auto match =
            std::find_if(old.begin(), old.end(), [&section = name](const auto& s) { return s.first == section; });
        if (match == old.end() || match->second != lines) names += (names.empty() ? ": " : " ") + name;
    }
    return names;
}

}  // namespace

bool IniFile::writeSetupFile() {
    if (!gameCore.paths) return false;
    const std::string& path = gameCore.paths->get(PathSetupIni);
    const bool existed = platform::pathKind(path) == platform::PathKind::File;
    const std::string before = existed ? readTextFile(FilePath(path)) : std::string();
    const std::string after = formatIniText(*this, 0);
    // The existed test matters for an empty store: a missing file also gives an empty text, and
    // without the test the file would never be created.
    if (existed && before == after) return true;
    return writeIniFile(*this, 0, path, changedSections(before, after, existed));
}

std::string formatIniText(const IniFile& store, std::int32_t kind) {
    const bool fixedKind = kind != 0;
    std::string out;
    std::vector<const IniVariable*> chosen;
    for (const auto& category : store.categories()) {
        chosen.clear();
        for (const auto& v : category->variables()) {
            if (!written(*v, fixedKind)) continue;
            if (readsBack(*category) && readsBack(*v))
                chosen.push_back(v.get());
            else
                engineLog().error("Can't write INI variable [%s] of section [%s]: its name or value would read back changed",
                                  v->name().c_str(), category->name().c_str());
        }
        // A section with nothing to write is left out whole, its comment and header included.
        if (chosen.empty()) continue;
        if (!category->comment().empty()) out += "\r\n" + category->comment();
        out += "[" + category->name() + "]\r\n";
        std::size_t width = 0;
        // Names pad to the longest name with a value, so that what reads
        // back writes the same again.
        for (const auto& v : category->variables())
            if (!v->value().empty()) width = std::max(width, v->name().size());
        for (const IniVariable* v : chosen) {
            if (!v->comment().empty()) out += "\r\n" + v->comment();
            if (v->value().empty()) continue;
            // Cannot wrap below zero, since width covers the names of all variables in the section
            // that have a value. With "fov" and "width" it is 5, so "fov" gets two extra blanks,
            // which variableName strips on reading.
            const std::string pad(width - v->name().size(), ' ');
            if (valueNeedsQuotes(v->value()))
                appendFormatted(out, "%s%s = \"%s\"\r\n", v->name().c_str(), pad.c_str(),
                                doubledQuotes(v->value()).c_str());
            else
                appendFormatted(out, "%s%s = %s\r\n", v->name().c_str(), pad.c_str(), v->value().c_str());
        }
        out += "\r\n";
    }
    return out;
}

bool writeIniFile(const IniFile& store, std::int32_t kind, std::string_view path, std::string_view detail) {
    const std::string target(path);
    // The precision bounds the read, because detail need not end in a NUL byte.
    engineLog().message("Write INI file to [%s]%.*s", logPath(target).c_str(), static_cast<int>(detail.size()),
                        detail.data());
    const std::string temporary = target + ".tmp";
    const std::string text = formatIniText(store, kind);
    // A folder that cannot be made shows in the failed open below.
    ensurePathFolders(target);
    bool ok = true;
    {
        std::unique_ptr<WinFileStream> stream(
            WinFileStream::open(temporary, platform::GENERIC_WRITE, 0, platform::CREATE_ALWAYS));
        // A failed open or a short write both count as failure. The stream is destroyed at the end
        // of this block, before the temporary file is renamed or deleted.
        ok = stream && stream->write(text.data(), static_cast<std::int32_t>(text.size())) ==
                           static_cast<std::int32_t>(text.size());
    }
    // Leaves the temporary file in place and the target as it was, with no error logged.
    if (ok && IniFile::beforeReplaceForTesting && !IniFile::beforeReplaceForTesting()) return false;
    if (ok) ok = platform::renameFile(temporary, target);
    if (!ok) {
        // Reached after a failed open, write or rename; the target is left alone and only the
        // temporary file is removed.
        platform::deleteFile(temporary);
        engineLog().error("Can't write configuration file to [%s]", logPath(target).c_str());
    }
    return ok;
}

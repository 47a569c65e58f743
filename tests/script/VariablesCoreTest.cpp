// The variables core over packages written at test time with the variable
// writer and the package tool.
#include "script/VariablesCore.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/DataStream.h"
#include "foundation/IniFile.h"
#include "package/PackageWriter.h"
#include "resources/FilePackageDBData.h"
#include "resources/PackageDatabase.h"
#include "support/TestSupport.h"
#include "variables/VariableWriter.h"

using testing_support::ScopedCoreMember;
using testing_support::ScopedGameCore;
using testing_support::TempDir;

namespace {

// Turns "path type value" lines into the bytes of a stored variable file, by parsing them under a
// root array and writing that tree to memory. The root's name is part of the result, so the same
// text under two names gives two different files; empty text gives a tree of the root alone.
std::string variableFile(const char* text, const char* rootName) {
    ScriptVariable root(rootName, ScriptVariable::TypeArray);
    std::string error;
    // EXPECT and not ASSERT, since gtest's fatal checks need a function returning void. After a
    // failed parse the test is marked failed, but the bytes of whatever was parsed are still
    // returned.
    EXPECT_TRUE(variable_tools::parseVariableText(text, root, error)) << error;
    MemoryStream stream;
    EXPECT_GT(variable_tools::writeVariableTree(root, stream), 0);
    return std::string(reinterpret_cast<const char*>(stream.data()), stream.size());
}

// One package holding the given sections, installed as the game core's
// package database.
class PackageScope {
public:
    // Nothing is thrown when a step fails: the result goes to ok(), which a test has to check
    // before it relies on the package.
    explicit PackageScope(const std::vector<package_tool::Section>& sections) {
        package_tool::Manifest manifest;
        manifest.sections = sections;
        const std::string path = dir_.file("000/data.pak");
        // The order matters: the folder has to exist before the package is written into it, and
        // the file has to be written before the database loads it. The first failure skips the
        // rest.
        ok_ = testing_support::makeFolders(dir_.file("000")) && package_tool::writePackage(manifest, path) &&
              database_.data().loadPackage(path, 0, 0);
    }
    bool ok() const { return ok_; }

private:
    // Members are destroyed in reverse order, so installed_ goes before the database it points to,
    // and the database before the folder holding its package.
    TempDir dir_;
    PackageDatabase database_;
    ScopedCoreMember<PackageDatabase> installed_{gameCore.packages, &database_};
    bool ok_ = false;
};


// A package section with a single stored file. Source and name together are what the variables
// core looks a file up by: "var" with "globals", "loc" with "locale".
package_tool::Section section(const char* source, const char* name, const std::string& bytes) {
    package_tool::Section s;
    s.mask = ".ptxt4";
    s.source = source;
    package_tool::StoredFile file;
    file.name = name;
    file.bytes = bytes;
    s.files.push_back(file);
    return s;
}

// The value is the rest of the line after the type, so it may hold spaces ("Demo game"); dots in
// the path make nested variables.
const char* const kGlobals =
    "system.SF_ui_title string Demo game\n"
    "system.volume number 0.5\n";
const char* const kLocales = "menu.start wstring Start\n";

}  // namespace

TEST(VariablesCore, InitialisesBothTreesFromTheirStoredFiles) {
    ScopedGameCore core;
    PackageScope packages({section("var", "globals", variableFile(kGlobals, "vars")),
                           section("loc", "locale", variableFile(kLocales, "texts"))});
    ASSERT_TRUE(packages.ok());
    VariablesCore variables;
    // Declared after variables, so it ends first and never outlives the object it points to.
    ScopedCoreMember installed(gameCore.variables, &variables);
    ASSERT_TRUE(variables.initialize());
    ScriptVariable* title = variables.globals().root()->resolvePath("system.SF_ui_title");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->toString(), "Demo game");
    EXPECT_EQ(variables.locales().root()->resolvePath("menu.start")->toWString(), u"Start");

    // The stored root's name replaces "root" in locations.
    std::string location;
    EXPECT_TRUE(VariablesCore::locate(title, location));
    EXPECT_EQ(location, "globals.vars.system.SF_ui_title");
    EXPECT_TRUE(VariablesCore::locate(variables.locales().root()->resolvePath("menu"), location));
    EXPECT_EQ(location, "locales.texts.menu");
    // A variable outside both trees has no location, yet the output string is still changed:
    // "locales.texts.menu" from the call before becomes "locales". Only the return value tells
    // whether the text is usable.
    ScriptVariable stray("stray");
    EXPECT_FALSE(VariablesCore::locate(&stray, location));
    EXPECT_EQ(location, "locales");

    // The whole tree written back reads the same.
    MemoryStream written;
    ASSERT_GT(variables.globals().writeSingleFile(written, "globals"), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(written.data()), written.size()),
              variableFile(kGlobals, "vars"));
}

TEST(VariablesCore, MissingGlobalsFailWhileLocalesStillLoad) {
    ScopedGameCore core;
    // The "var" section is there, but its file is called "other", so the lookup of "globals" finds
    // nothing.
    PackageScope packages({section("loc", "locale", variableFile(kLocales, "root")),
                           section("var", "other", variableFile(kGlobals, "root"))});
    ASSERT_TRUE(packages.ok());
    VariablesCore variables;
    EXPECT_FALSE(variables.initialize());
    EXPECT_EQ(variables.globals().root(), nullptr);
    ASSERT_NE(variables.locales().root(), nullptr);
    EXPECT_TRUE(variables.locales().root()->test("menu.start"));
    EXPECT_TRUE(core.log().contains("Can't initialize Game global variables data from single file"));

    MemoryStream block;
    // Writing both trees fails as a whole when one has no root, even though the locales are
    // loaded.
    EXPECT_LT(variables.write(block), 0);
    MemoryStream out;
    EXPECT_LT(variables.globals().writeSingleFile(out, "globals"), 0);
    EXPECT_TRUE(core.log().contains("Can't write single data package to globals: Create first"));
}

TEST(VariablesCore, DamagedStoredTreeFailsItsManager) {
    ScopedGameCore core;
    std::string bad = variableFile(kGlobals, "root");
    // Half a file is still found by its name, so the failure expected here comes from reading it,
    // not from a missing file.
    bad.resize(bad.size() / 2);
    PackageScope packages({section("var", "globals", bad), section("loc", "locale", variableFile(kLocales, "root"))});
    ASSERT_TRUE(packages.ok());
    VariablesCore variables;
    EXPECT_FALSE(variables.initialize());
    EXPECT_TRUE(core.log().contains("Can't read single-file variables [globals] data"));
    EXPECT_NE(variables.locales().root(), nullptr);
}

// Any root name is the maker's: a globals tree named like a locale, a locale
// named like the globals, and two empty trees are taken; a file holding the
// very bytes of the other variable file is that file and is refused.
TEST(VariablesCore, TakesAnyRootNameAndRefusesTheOtherFilesBytes) {
    const std::string locale = variableFile(kLocales, "locale_en");
    // In "both empty" the two files are also byte for byte the same, but they are taken: equal
    // bytes are refused only when the tree holds variables.
    const struct {
        const char* what;
        std::string globals, locale;
        bool globalsRead, localeRead;
    } cases[] = {
        {"globals named locale", variableFile(kGlobals, "locale"), locale, true, true},
        {"globals named locale_settings", variableFile(kGlobals, "locale_settings"), locale, true, true},
        {"locale named globals", variableFile(kGlobals, "root"), variableFile(kLocales, "globals_en"), true, true},
        {"both empty", variableFile("", "root"), variableFile("", "root"), true, true},
        // The same bytes in both places: either may be the misplaced one.
        {"globals holding the locale", locale, locale, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedGameCore core;
        PackageScope packages({section("var", "globals", c.globals), section("loc", "locale", c.locale)});
        ASSERT_TRUE(packages.ok());
        VariablesCore variables;
        // One refused file is enough to make the whole call return false.
        EXPECT_EQ(variables.initialize(), c.globalsRead && c.localeRead);
        EXPECT_EQ(core.log().contains("Can't read single-file variables [globals] data"), !c.globalsRead);
        EXPECT_EQ(core.log().contains("Can't read single-file variables [locale] data"), !c.localeRead);
        if (!c.globalsRead) {
            EXPECT_TRUE(core.log().contains("Variables [globals]: the file holds the [locale] file's tree"));
        }
    }
}

TEST(VariablesCore, ScratchTreeCountComesFromTheSettings) {
    struct Case {
        const char* text;
        std::int32_t count;
    };
    // A missing or empty value gives the default of 10. Otherwise leading digits count ("7 trees"
    // is 7), text without them is 0 and not the default, and the result is held between 0 and
    // kMaxTempVars; 99999999999 is beyond 32 bits and must end at the maximum, not wrap.
    const Case cases[] = {{nullptr, 10}, {"", 10}, {"3", 3}, {"7 trees", 7}, {"none", 0},
                          {"-4", 0},     {"99999999999", kMaxTempVars}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(missing)");
        ScopedGameCore core;
        IniFile settings;
        if (c.text) settings.getCategory("script").getVariable("temp_vars_count").setString(c.text);
        readScriptSettings(settings);
        EXPECT_EQ(scriptTempVarsCount(), c.count);
        // Reading the settings leaves the key in place even when it was missing; a key added that
        // way is marked fixed.
        const IniVariable* key = settings.getCategory("script").findVariable("temp_vars_count");
        ASSERT_NE(key, nullptr);
        if (!c.text) {
            EXPECT_TRUE(key->fixed());
        }
        VariablesCore variables;
        variables.makeScratchTrees(scriptTempVarsCount());
        EXPECT_EQ(variables.scratchCount(), c.count);
    }
    // The count lives outside the objects of this test, so the last case's maximum would carry
    // over into later tests; 10 is the default again.
    setScriptTempVarsCount(10);
}

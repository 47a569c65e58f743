// The writer programs' command line as a game maker meets it: a source that
// is a folder or empty, "--help" and no arguments, outputs that can't be
// files, and a run that fails while writing, which must leave the outputs
// of the run before byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "WriterOutput.h"
#include "platform/FileSystem.h"
#include "support/TestSupport.h"
#include "tools/WriterRun.h"

namespace {

using WriterRun = writer_run::Run;
using Args = std::vector<std::string>;

// A writer, the outputs that follow its source and a source it takes.
struct Writer {
    const char* program;
    Args outputs;
    std::string source;
};

const std::vector<Writer>& writers() {
    static const std::vector<Writer> list = {
        {WRITER_ASWRITE, {"out/hall.as"}, "screen main\n"},
        {WRITER_DLGWRITE, {"out/keeper.dlg"}, "label greet\nphrase hello 0\n"},
        {WRITER_GRIDWRITE, {"out/yard.grid"}, "floor 0\n|...\n"},
        {WRITER_MODELWRITE, {"out"}, "stream good.vs 4\nvertex p 0 0 0\n"},
        {WRITER_OGGWRITE, {"out/chime.ogg"}, "length 0.1\ntone 440 0.5\n"},
        {WRITER_PARTICLEWRITE, {"out/smoke.effect"}, "name smoke\nlayer plume\n"},
        {WRITER_PHYSICSWRITE, {"out"}, "model crate\nactor box body size 1 1 1\n"},
        {WRITER_QUESTWRITE, {"out/harbour.quest"}, "quest harbour\n"},
        {WRITER_RAINWRITE, {"out/yard.rain", "out/yard.raindata"}, "name yard\ngrid 1 1\n"},
        {WRITER_SCENEWRITE, {"out"}, "scene hall\nsky\nlightset hall_default\n"},
        {WRITER_VARWRITE, {"out/globals.ptxt4"}, "a.b number 1\n"},
        {WRITER_PACKTOOL, {"out/game.pak"}, "section mask -\nempty nothing\n"},
        {WRITER_WPWRITE, {"out/hall.wp"},
         "type Point\nid door\npose "
         "0000803F0000000000000000000000000000803F0000000000000000000000000000803F000000000000000000000000\n"},
    };
    return list;
}

// Runs program with the arguments in the run's working folder, its
// standard output joined to its standard error, under a shell's settings
// (a file-size limit, say).
writer_run::Result runInShell(const WriterRun& run, const std::string& settings, const std::string& program,
                              const Args& arguments) {
    Args shell = {"-c", settings + " exec \"$0\" \"$@\" 1>&2", program};
    shell.insert(shell.end(), arguments.begin(), arguments.end());
    return run("/bin/sh", "", shell, true);
}

// A source that is a folder or missing is refused with its name and the
// reason (the texture writer's picture and the script reference's notes
// too); so is a source that defines nothing.
TEST(WriterRuns, AnUnreadableOrEmptySourceIsRefused) {
    std::vector<Writer> readers = writers();
    readers.push_back({WRITER_TEXWRITE, {"out/pic.dds"}, ""});
    // The script reference's notes: said, never an abort.
    readers.push_back({WRITER_SCRIPTAPI, {"out/page.md"}, ""});
    const struct {
        const char* source;
        bool folder;
        const char* reason;
    } unreadable[] = {
        {"adir", true, "can't read [adir]: it is a folder"},
        {"missing.txt", false, "can't read [missing.txt]: No such file"},
    };
    for (const Writer& writer : readers)
        for (const auto& c : unreadable) {
            SCOPED_TRACE(std::string(writer.program) + " " + c.source);
            const WriterRun run;
            if (c.folder) testing_support::makeFolders(run.work() + "/" + c.source);
            Args arguments = {c.source};
            arguments.insert(arguments.end(), writer.outputs.begin(), writer.outputs.end());
            const writer_run::Result result = run(writer.program, "", arguments, true);
            EXPECT_EQ(result.exitCode, 1);
            EXPECT_NE(result.errors.find(c.reason), std::string::npos) << result.errors;
            EXPECT_EQ(result.files, Args{});
        }
    for (const Writer& writer : writers())
        for (const std::string empty : {"", "\n  \n# only a comment\n"}) {
            SCOPED_TRACE(writer.program);
            const WriterRun run;
            const writer_run::Result result = run(writer.program, empty, writer.outputs);
            EXPECT_EQ(result.exitCode, 1);
            EXPECT_NE(result.errors.find("defines nothing"), std::string::npos) << result.errors;
            EXPECT_EQ(result.files, Args{});
        }
}

TEST(WriterRuns, HelpAndNoArgumentsGiveTheUsageAndTheFormat) {
    // The Direct3D 9 smoke tool among them: without a folder it draws nothing.
    std::vector<const char*> programs = {WRITER_TEXWRITE, WRITER_SHADERPACK, WRITER_PACKLIST,
                                         WRITER_SCRIPTAPI, WRITER_D3D9_SMOKE};
#ifdef WRITER_FONTWRITE
    programs.push_back(WRITER_FONTWRITE);
#endif
    for (const Writer& writer : writers()) programs.push_back(writer.program);
    for (const char* program : programs)
        for (const Args& arguments : {Args{"--help"}, Args{}}) {
            SCOPED_TRACE(std::string(program) + (arguments.empty() ? " (no arguments)" : " --help"));
            const WriterRun run;
            const writer_run::Result result = runInShell(run, "", program, arguments);
            EXPECT_EQ(result.exitCode, 0) << result.errors;
            const std::string tool = std::filesystem::path(program).filename().string();
            EXPECT_EQ(result.errors.rfind("usage: " + tool + " ", 0), 0u) << result.errors;
            // The usage, a blank line, and the input's summary.
            EXPECT_NE(result.errors.find("\n\n"), std::string::npos) << result.errors;
            EXPECT_GT(std::count(result.errors.begin(), result.errors.end(), '\n'), 2) << result.errors;
            EXPECT_EQ(result.files, Args{});
        }
}

// Outputs that can't be the files asked for are refused with the reason,
// and nothing is written.
TEST(WriterRuns, OutputsThatCannotBeFilesAreRefused) {
    const struct {
        const char* program;
        std::string source;
        Args outputs;
        const char* folder;  // made before the run, when not null
        const char* file;    // written before the run, when not null
        std::string reason;
    } cases[] = {
        {WRITER_GRIDWRITE, "floor 0\n|...\n", {"newdir/"}, nullptr, nullptr,
         "[newdir/]: it names a folder, not a file"},
        {WRITER_GRIDWRITE, "floor 0\n|...\n", {"existing"}, "existing", nullptr, "[existing]: it is a folder"},
        {WRITER_GRIDWRITE, "floor 0\n|...\n", {""}, nullptr, nullptr, "an empty output name"},
        {WRITER_SCENEWRITE, "scene hall\nsky\nlightset hall_default\n", {""}, nullptr, nullptr, "an empty output folder name"},
        {WRITER_SCENEWRITE, "scene hall\nsky\nlightset hall_default\n", {"taken"}, nullptr, "taken", "a file of that name is there"},
        {WRITER_RAINWRITE, "grid 1 1\n", {"map.rain", "./map.rain"}, nullptr, nullptr, "two outputs are [./map.rain]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        const WriterRun run;
        Args before;
        if (c.folder) testing_support::makeFolders(run.work() + "/" + c.folder);
        if (c.file) {
            testing_support::writeFile(run.work() + "/" + c.file, "kept");
            before.push_back(c.file);
        }
        const writer_run::Result result = run(c.program, c.source, c.outputs);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_NE(result.errors.find(c.reason), std::string::npos) << result.errors;
        EXPECT_EQ(result.files, before);
    }
}

// Every file under the run's top folder with its bytes.
std::map<std::string, std::string> filesOf(const WriterRun& run, const writer_run::Result& result) {
    std::map<std::string, std::string> files;
    for (const std::string& name : result.files) files[name] = testing_support::readFile(run.work() + "/" + name);
    return files;
}

std::string repeated(const std::string& line, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += line;
    return text;
}

std::string numbered(const std::string& head, const std::string& tail, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += head + std::to_string(i) + tail;
    return text;
}

// A run whose later output can't be written (a file-size limit stands in
// for a full disk) leaves every output of the run before as it was, even
// the ones it could have written, and no file of its own.
TEST(WriterRuns, ARunThatFailsToWriteLeavesThePreviousOutputs) {
    const struct {
        const char* program;
        Args outputs;
        std::string first;   // written whole
        std::string second;  // its first output changes, a later one outgrows the limit
    } cases[] = {
        {WRITER_SCENEWRITE, {"out"}, "scene hall\nsky\nlightset hall_default\nwaypoint point door\n",
         "scene hall\nsky\nlightset hall_default\nmodel boat boat_model\n" + numbered("waypoint point door", "\n", 300)},
        {WRITER_MODELWRITE, {"out"}, "stream a.vs 4\nvertex p 0 0 0\nstream b.vs 4\nvertex p 0 0 0\n",
         "stream a.vs 4\nvertex p 1 0 0\nstream b.vs 4\n" + repeated("vertex p 0 0 0\n", 2000)},
        {WRITER_PHYSICSWRITE, {"out"}, "model crate\nactor box body size 1 1 1\n",
         "model crate\nactor mesh body\n" + repeated("vertex 1 2 3\nvertex 4 2 3\nvertex 1 2 6\n", 700)},
        {WRITER_RAINWRITE, {"out/yard.rain", "out/data/yard.raindata"}, "name yard\ngrid 1 1\n",
         "name court\ngrid 1 1\ncell 0 0 0\n"},
        {WRITER_VARWRITE, {"out/globals.ptxt4"}, "a number 1\n", numbered("a.v", " number 1\n", 2000)},
        {WRITER_QUESTWRITE, {"out/harbour.quest"}, "quest harbour\n", numbered("quest q", "\n", 2000)},
        {WRITER_DLGWRITE, {"out/keeper.dlg"}, "label greet\nphrase hello 0\n",
         "label greet\n" + numbered("phrase p", " 0\n", 2000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        const WriterRun run;
        const writer_run::Result first = run(c.program, c.first, c.outputs);
        ASSERT_EQ(first.exitCode, 0) << first.errors;
        const std::map<std::string, std::string> before = filesOf(run, first);
        testing_support::writeFile(run.work() + "/source.txt", c.second);
        Args arguments = {"source.txt"};
        arguments.insert(arguments.end(), c.outputs.begin(), c.outputs.end());
        // At most 8 blocks a file (4 or 8 KiB, as the shell counts them);
        // the signal that would end the writer is ignored, so that the
        // write fails instead.
        const writer_run::Result failed = runInShell(run, "trap '' XFSZ; ulimit -f 8;", c.program, arguments);
        EXPECT_EQ(failed.exitCode, 1) << failed.errors;
        EXPECT_NE(failed.errors.find("can't write ["), std::string::npos) << failed.errors;
        EXPECT_EQ(filesOf(run, failed), before);
        // Without the limit the same run writes its outputs.
        const writer_run::Result again = run(c.program, c.second, c.outputs);
        EXPECT_EQ(again.exitCode, 0) << again.errors;
        EXPECT_EQ(again.files, first.files);
        EXPECT_NE(filesOf(run, again), before);
    }
}

// Runs a program with other user and group ids.
constexpr const char* kSetpriv = "/usr/bin/setpriv";

// How an output path stands: a link or a file, and its permissions.
std::string standing(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return "missing";
    char mode[8];
    std::snprintf(mode, sizeof(mode), "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return (S_ISLNK(st.st_mode) ? "link " : "file ") + std::string(mode);
}

// Runs a copy of program, in a folder anyone may enter, as a user without
// privileges (nobody's ids), from the run's working folder. Leaks are not
// looked for: their suppressions may be out of that user's reach.
writer_run::Result runUnprivileged(const WriterRun& run, const std::string& program, const Args& arguments) {
    const testing_support::TempDir place;
    ::chmod(place.path().c_str(), 0755);
    const std::string copy = place.file(std::filesystem::path(program).filename().string());
    std::filesystem::copy_file(program, copy);
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    Args command = {"--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/env",
                    std::string("ASAN_OPTIONS=") + (sanitizer ? sanitizer : "") + ":detect_leaks=0", copy};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return run(kSetpriv, "", command, true);
}

// Gives the run's whole tree to the user without privileges, the output
// at path (below the working folder) with the mode.
void ownedByNobody(const WriterRun& run, const std::string& path, mode_t mode) {
    ASSERT_EQ(::chown(run.top().c_str(), 65534, 65534), 0);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(run.top()))
        ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod((run.work() + path).c_str(), mode), 0);
}

// A second run over a scene's outputs, each previous output prepared as a
// maker's folder may hold it: a link stays a link to the file it names,
// which takes the new bytes; permissions stay; what runs ended by a signal
// left is cleared, what a running one has is not. A run whose later output
// can't be moved into place puts back the ones it moved: the previous set
// stays whole.
TEST(WriterRuns, ASecondRunReplacesThePreviousOutputsWholeOrNotAtAll) {
    const std::string first = "scene hall\nsky\nlightset hall_default\nwaypoint point door\n";
    const std::string second = "scene hall\nsky\nlightset hall_default\nmodel boat boat_model\nwaypoint point gate\nwaypoint point quay\n";
    const Args outputs = {"out/hall.as", "out/hall.ms4", "out/hall.sky", "out/hall.wp", "out/hall_default.ls"};
    // What the second source writes in a fresh folder.
    std::map<std::string, std::string> fresh;
    {
        const WriterRun run;
        const writer_run::Result result = run(WRITER_SCENEWRITE, second, {"out"});
        ASSERT_EQ(result.exitCode, 0) << result.errors;
        ASSERT_EQ(result.files, outputs);
        fresh = filesOf(run, result);
    }
    const bool root = ::geteuid() == 0;
    const std::string own = "out/.hall.ms4." + std::to_string(::getpid()) + ".writing";
    const struct {
        const char* name;
        std::function<void(const WriterRun&)> prepare;
        bool unprivileged;  // run as a user without privileges (set up as root)
        bool replaced;
        Args remaining;  // files beside the outputs after the run
    } cases[] = {
        {"an output that is a link",
         [](const WriterRun& run) {
             testing_support::makeFolders(run.work() + "/linked");
             std::filesystem::rename(run.work() + "/out/hall.wp", run.work() + "/linked/hall.wp");
             std::filesystem::create_symlink("../linked/hall.wp", run.work() + "/out/hall.wp");
         },
         false, true, {"linked/hall.wp"}},
        {"a read-only output",
         [](const WriterRun& run) { ::chmod((run.work() + "/out/hall.ms4").c_str(), 0444); }, false, true, {}},
        {"what runs ended by a signal left, beside a running one's",
         [&](const WriterRun& run) {
             // Ended by the signal of a file-size limit while it writes.
             testing_support::writeFile(run.work() + "/big.txt",
                                        "scene hall\nsky\nlightset hall_default\n" + numbered("waypoint point door", "\n", 300));
             const writer_run::Result killed = runInShell(run, "ulimit -f 8;", WRITER_SCENEWRITE, {"big.txt", "out"});
             std::filesystem::remove(run.work() + "/big.txt");
             ASSERT_NE(killed.exitCode, 0);
             bool left = false;
             for (const std::string& file : killed.files) left |= file.find(".writing") != std::string::npos;
             ASSERT_TRUE(left) << "the killed run left no temporary file";
             testing_support::writeFile(run.work() + "/" + own, "a running writer's");
         },
         false, true, {own}},
        {"another user's output in a shared folder",
         [](const WriterRun& run) {
             // A folder anyone may write in and each may replace only their
             // own files; the run's user owns every output but hall.wp.
             for (const std::string& folder : {run.top(), run.top() + "/a", run.top() + "/a/b", run.work()})
                 ::chmod(folder.c_str(), 0755);
             ::chmod((run.work() + "/out").c_str(), 01777);
             for (const char* output : {"/out/hall.as", "/out/hall.ms4", "/out/hall.sky", "/out/hall_default.ls"})
                 ASSERT_EQ(::chown((run.work() + output).c_str(), 65534, 65534), 0);
         },
         true, false, {}},
        // Outputs the run's user owns but may not read: their new bytes
        // are flushed before they take that mode.
        {"an output its owner may only write (0200)",
         [](const WriterRun& run) { ownedByNobody(run, "/out/hall.ms4", 0200); }, true, true, {}},
        {"an output of mode 0000", [](const WriterRun& run) { ownedByNobody(run, "/out/hall.wp", 0); }, true, true,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.unprivileged && (!root || !std::filesystem::exists(kSetpriv))) {
            std::printf("[ SKIPPED  ] %s: only root can give an output to another user (with %s)\n", c.name,
                        kSetpriv);
            continue;
        }
        const WriterRun run;
        const writer_run::Result made = run(WRITER_SCENEWRITE, first, {"out"});
        ASSERT_EQ(made.exitCode, 0) << made.errors;
        ASSERT_EQ(made.files, outputs);
        testing_support::writeFile(run.work() + "/source.txt", second);
        c.prepare(run);
        if (testing::Test::HasFatalFailure()) return;
        std::map<std::string, std::string> stood;
        for (const std::string& output : outputs) stood[output] = standing(run.work() + "/" + output);
        const std::map<std::string, std::string> before = filesOf(run, run("/bin/true", "", {}, true));

        const writer_run::Result result = c.unprivileged
                                              ? runUnprivileged(run, WRITER_SCENEWRITE, {"source.txt", "out"})
                                              : run(WRITER_SCENEWRITE, "", {"source.txt", "out"}, true);
        EXPECT_EQ(result.exitCode, c.replaced ? 0 : 1) << result.errors;
        Args expected = c.remaining;
        for (const std::string& output : outputs) expected.push_back(output);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(result.files, expected);
        const std::map<std::string, std::string> after = filesOf(run, result);
        for (const std::string& output : outputs) {
            SCOPED_TRACE(output);
            EXPECT_EQ(standing(run.work() + "/" + output), stood[output]);
            EXPECT_EQ(after.at(output), c.replaced ? fresh.at(output) : before.at(output));
        }
        if (!c.replaced) {
            EXPECT_NE(result.errors.find("can't write [out/hall.wp]"), std::string::npos) << result.errors;
            EXPECT_NE(result.errors.find("no output was replaced"), std::string::npos) << result.errors;
        }
    }
}

// The new bytes reach the disk before they replace a file, and the
// folder's entry after.
TEST(WriterRuns, OutputsAreOnTheDiskBeforeTheyReplaceThePrevious) {
    const testing_support::TempDir top;
    const std::vector<writer_output::Output> outputs = {{top.file("a.bin"), "new a"}, {top.file("b.bin"), "new b"}};
    std::string error;
    ASSERT_TRUE(writer_output::writeOutputs(outputs, error)) << error;
    const std::uint64_t synced = platform::syncedPathCount();
    ASSERT_TRUE(writer_output::writeOutputs(outputs, error)) << error;
    // Each file and its folder.
    EXPECT_EQ(platform::syncedPathCount(), synced + 4);
}

}  // namespace


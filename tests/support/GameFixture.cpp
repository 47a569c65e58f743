/*
 * Builds a runnable game folder inside a temporary directory and drives the game there as a child
 * process. Both constructors write or copy the data first and finish with installProgram; a
 * failing step stores its text in error_ and returns, so ready() has to be checked before the game
 * is run. After that a test either calls run() for one blocking run, or start() followed by
 * waitForLog(), signal() and wait(), which share pid_. The log is read back from the user folder
 * that environment() points into the fixture.
 */
#include "support/GameFixture.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "foundation/DataStream.h"
#include "script/ScriptVariable.h"
#include "shaderpack/ShaderPacker.h"
#include "support/PackageFixture.h"
#include "variables/VariableWriter.h"

namespace testing_support {

namespace {

// The bytes of a variable file (one full node record) from the text form.
bool variableFileBytes(const std::string& text, std::string& bytes, std::string& error) {
    // The parser fills an array variable as the root, and the writer then serialises that whole
    // tree into memory. A parse failure leaves its own message in error; a negative result from
    // the writer gets a fixed one.
    ScriptVariable root("root", ScriptVariable::TypeArray);
    if (!variable_tools::parseVariableText(text, root, error)) return false;
    MemoryStream stream;
    if (variable_tools::writeVariableTree(root, stream) < 0) return error = "variable tree not written", false;
    bytes.assign(reinterpret_cast<const char*>(stream.data()), static_cast<std::size_t>(stream.size()));
    return true;
}

}  // namespace

std::map<std::string, std::string> quittingScripts() {
    return {{"main",
             "function system_reset() end\n"
             "function game_start() world:quitGame() end\n"}};
}

// Package numbers follow the order of the packages list: scripts.pak is 0, variables.pak 1 and
// data.pak 2. When both variable texts are empty, variables.pak is left out and data.pak becomes
// 1.
GameFixture::GameFixture(const GameData& data, const std::string& program) {
    FixturePackage scripts;
    scripts.rule = "scripts.pak";
    for (const auto& [name, text] : data.scripts) scripts.files.push_back({".lua", name, text, "", true});
    std::vector<FixturePackage> packages = {scripts};
    FixturePackage variables;
    variables.rule = "variables.pak";
    // Both variable files share one mask, so the source text is what puts them into separate
    // sections of the package.
    const std::pair<const std::string*, const char*> trees[] = {{&data.globals, "var"}, {&data.locales, "loc"}};
    for (const auto& [text, source] : trees) {
        if (text->empty()) continue;
        std::string bytes;
        if (!variableFileBytes(*text, bytes, error_)) return;
        variables.files.push_back({".ptxt4", std::string(source) == "var" ? "globals" : "locale", bytes, source, true});
    }
    if (!variables.files.empty()) packages.push_back(variables);
    if (!data.dataFiles.empty()) {
        FixturePackage stored;
        stored.rule = "data.pak";
        stored.files = data.dataFiles;
        packages.push_back(stored);
    }
    // This writes data.txt and the packages together, so the list has to be complete by now.
    if (!writeDataRoot(dir_.path(), packages)) {
        error_ = "data root not written";
        return;
    }
    if (!writeFile(dir_.file("game.ini"), data.gameIni)) {
        error_ = "game.ini not written";
        return;
    }
    // The compiled-shader package beside the game, as the build installs it.
    std::error_code failure;
    std::filesystem::copy_file(builtShaderPackage(), dir_.file("shaders.0050"), failure);
    if (failure) {
        error_ = "shader package not copied: " + failure.message();
        return;
    }
    installProgram(program);
}

// Takes data.txt and the subfolders of dataFolder; other loose files at its top level are skipped.
// The files of bin land directly in the fixture's root, beside the executable, while the other
// folders keep their names and are copied recursively.
GameFixture::GameFixture(const std::string& dataFolder, const std::map<std::string, std::string>& scripts,
                         const std::string& program) {
    namespace fs = std::filesystem;
    std::error_code failure;
    const fs::path from(dataFolder);
    fs::copy(from / "data.txt", dir_.file("data.txt"), failure);
    for (const auto& entry : fs::directory_iterator(from, failure)) {
        const std::string name = entry.path().filename().string();
        if (failure || !entry.is_directory()) continue;
        if (name == "bin") {
            // The built game itself is passed over, because installProgram puts the given program
            // under that name.
            for (const auto& file : fs::directory_iterator(entry.path(), failure))
                if (file.is_regular_file() && file.path().filename() != "game")
                    fs::copy_file(file.path(), dir_.file(file.path().filename().string()), failure);
        } else {
            fs::copy(entry.path(), dir_.file(name), fs::copy_options::recursive, failure);
        }
        if (failure) break;
    }
    if (failure) {
        error_ = "data folder not copied: " + failure.message();
        return;
    }
    FixturePackage extra;
    // With folder 1 the rule expands to 001/scripts.pak, the backslash becoming a slash in
    // fixturePackagePath. The 0 passed as package number below matches a scripts rule that stands
    // first in the copied data.txt.
    extra.rule = "#\\scripts.pak";
    extra.folder = 1;
    for (const auto& [name, text] : scripts) extra.files.push_back({".lua", name, text, "", true});
    if (!writeFile(fixturePackagePath(dir_.path(), extra), fixturePackageBytes(extra, 0))) {
        error_ = "scripts package not written";
        return;
    }
    installProgram(program);
}

// Runs last in both constructors. The two folders made here are the ones environment() hands to
// the game as its user data and runtime folders.
void GameFixture::installProgram(const std::string& program) {
    makeFolders(dir_.file("appdata"));
    makeFolders(dir_.file("runtime"));
    // A hard link where the folders allow it: the sanitizer build's game is
    // large, and each game test would copy it.
    std::error_code failure;
    // Linking fails across file systems, for instance when the temporary folder is on another
    // mount; the error is then cleared and a real copy made. Removing the fixture later drops only
    // this name, so the built program stays.
    std::filesystem::create_hard_link(program, executable(), failure);
    if (failure) {
        failure.clear();
        std::filesystem::copy_file(program, executable(), failure);
    }
    if (failure) error_ = "game not copied: " + failure.message();
}

// A game still running is killed and reaped here, before dir_ is destroyed and its folder removed
// from under it.
GameFixture::~GameFixture() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

// The added entries come last on purpose: they are applied in order with putenv, so an added
// SDL_VIDEODRIVER=x11 replaces the one chosen here.
std::vector<std::string> GameFixture::environment() const {
    std::vector<std::string> values = {"XDG_DATA_HOME=" + dir_.file("appdata"),
                                       "XDG_RUNTIME_DIR=" + dir_.file("runtime"), "SDL_AUDIODRIVER=dummy"};
    if (display_.empty()) {
        values.push_back("SDL_VIDEODRIVER=offscreen");
    } else {
        values.push_back("SDL_VIDEODRIVER=x11");
        values.push_back("DISPLAY=" + display_);
    }
    values.insert(values.end(), extra_.begin(), extra_.end());
    return values;
}

int GameFixture::run(int timeoutSeconds, std::string* stderrText) const {
    return runProgram(executable(), {}, environment(), root(), timeoutSeconds, stderrText);
}

// The strings are made before the fork and stay alive in the child until execv, which putenv needs
// because it keeps the pointer instead of copying. Exit status 126 means the folder could not be
// entered, 127 that the program could not be executed.
bool GameFixture::start() {
    const std::vector<std::string> env = environment();
    const std::string program = executable();
    const std::string folder = root();
    pid_ = ::fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
        if (::chdir(folder.c_str()) != 0) ::_exit(126);
        for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        ::execv(program.c_str(), argv);
        ::_exit(127);
    }
    return true;
}

// Polls the log every 20 ms. If the game has ended, it is reaped here and pid_ reset, so a later
// wait() returns -1 instead of the exit status.
bool GameFixture::waitForLog(const std::string& text, int timeoutSeconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (log().find(text) != std::string::npos) return true;
        if (pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            // One more read catches text written between the search above and the end of the game.
            return log().find(text) != std::string::npos;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// The check on pid_ matters: kill with -1 would signal every process the user may reach.
bool GameFixture::signal(int number) { return pid_ > 0 && ::kill(pid_, number) == 0; }

// Polls every 10 ms without blocking, so that the deadline can be kept. An ending by signal is
// reported the way shells do, as 128 plus its number: SIGTERM (15) gives 143.
int GameFixture::wait(int timeoutSeconds) {
    if (pid_ <= 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    int status = 0;
    for (;;) {
        if (::waitpid(pid_, &status, WNOHANG) == pid_) break;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The process is reaped and its number may be reused, so the destructor must not signal it any
    // more.
    pid_ = -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// The name of the folder below Games need not be known: each entry is tried until one holds the
// file. Before the game has created Games, the iteration is empty and so is the result.
std::string GameFixture::userFile(const std::string& relative) const {
    std::error_code failure;
    const std::filesystem::path games = dir_.file("appdata/Games");
    for (const auto& entry : std::filesystem::directory_iterator(games, failure)) {
        const std::filesystem::path candidate = entry.path() / relative;
        if (std::filesystem::exists(candidate, failure)) return candidate.string();
    }
    return {};
}

std::string GameFixture::logPath() const { return userFile("log/game.log"); }

std::string GameFixture::log() const {
    const std::string path = logPath();
    return path.empty() ? std::string() : readFile(path);
}

bool containsInOrder(const std::string& log, const std::vector<std::string>& texts, std::string* missing) {
    std::size_t from = 0;
    for (const std::string& text : texts) {
        const std::size_t at = log.find(text, from);
        if (at == std::string::npos) {
            if (missing) *missing = text;
            return false;
        }
        // Searching resumes behind the match, so matches cannot overlap: in "aba", "ab" is found
        // at 0 and "ba" is then missing, as the search starts at 2.
        from = at + text.size();
    }
    return true;
}

}  // namespace testing_support

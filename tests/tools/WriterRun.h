// Runs a writer program as a game maker does: its source written into a
// working folder, the program started there with its command line, what it
// says on standard error and every file it leaves behind collected.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace writer_run {

struct Result {
    int exitCode = -1;
    std::string errors;
    // Every file under the run's top folder but the source, relative to
    // the working folder ("../x" for one written above it); a link to a
    // file by its own name.
    std::vector<std::string> files;
};

// A fresh top folder with the working folder three levels below it, so
// that a file written up to three levels above the working folder is still
// seen.
class Run {
public:
    Run() : work_(top_.path() + "/a/b/work") { testing_support::makeFolders(work_); }

    const std::string& work() const { return work_; }
    std::string top() const { return top_.path(); }

    // Writes the source as "source.txt" (when not empty) and runs the
    // program with the arguments, "source.txt" standing first unless
    // noSource.
    Result operator()(const std::string& program, const std::string& source, std::vector<std::string> arguments,
                      bool noSource = false) const {
        if (!noSource) {
            testing_support::writeFile(work_ + "/source.txt", source);
            arguments.insert(arguments.begin(), "source.txt");
        }
        Result result;
        result.exitCode = testing_support::runProgram(program, arguments, {}, work_, 300, &result.errors);
        namespace fs = std::filesystem;
        for (const auto& entry : fs::recursive_directory_iterator(top_.path()))
            if (entry.is_regular_file() && entry.path() != fs::path(work_ + "/source.txt"))
                result.files.push_back(entry.path().lexically_relative(work_).generic_string());
        std::sort(result.files.begin(), result.files.end());
        return result;
    }

private:
    testing_support::TempDir top_;
    std::string work_;
};

// A bad line of a source: the line's number and a part of the reason the
// writer gives.
struct Refusal {
    std::string source;
    int line;
    std::string reason;
};

// Each source is refused with exit code 1, "line N: " and the reason on
// standard error, and nothing written. The arguments follow the source.
inline void expectRefusals(const std::string& program, const std::vector<std::string>& arguments,
                           const std::vector<Refusal>& refusals) {
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.source);
        const Run run;
        const Result result = run(program, refusal.source, arguments);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_NE(result.errors.find("line " + std::to_string(refusal.line) + ": "), std::string::npos)
            << result.errors;
        EXPECT_NE(result.errors.find(refusal.reason), std::string::npos) << result.errors;
        EXPECT_EQ(result.files, std::vector<std::string>{});
    }
}

// The output places a writer takes: absent relative folders (plain,
// "./"-led and nested), an absolute one, and the working folder itself.
// For each, output(place) gives the command's output argument; the
// writer's files (expected, relative to the place) must land there and
// nowhere else. A writer without a source is run with output(place) alone.
template <class Output>
void expectOutputPlaces(const std::string& program, const std::string& source, Output output,
                        std::vector<std::string> expected, bool noSource = false) {
    std::sort(expected.begin(), expected.end());
    for (const std::string& place : {std::string("rel"), std::string("./dotted"), std::string("nested/deeper"),
                                     std::string("@abs/made"), std::string(".")}) {
        SCOPED_TRACE(place);
        const Run run;
        const bool absolute = place[0] == '@';
        const std::string folder = absolute ? run.top() + "/" + place.substr(1) : place;
        const Result result = run(program, source, output(folder), noSource);
        EXPECT_EQ(result.exitCode, 0) << result.errors;
        std::vector<std::string> wanted;
        for (const std::string& name : expected) {
            const std::string path = absolute ? "../../../" + place.substr(1) + "/" + name : folder + "/" + name;
            wanted.push_back(std::filesystem::path(path).lexically_normal().generic_string());
        }
        std::sort(wanted.begin(), wanted.end());
        EXPECT_EQ(result.files, wanted);
    }
}

}  // namespace writer_run

// packlist <package file>: prints the directory of a package file.
#include <cstdio>
#include <filesystem>

#include "WriterOutput.h"
#include "package/PackageWriter.h"

// The exit code is 0 for a full listing or the help, 1 when the package can't be opened or read
// whole, and 2 for a wrong argument count.
int main(int argc, char** argv) {
    if (writer_output::answerHelp(argc, argv, "packlist", "<package file>",
                                  "Prints the sections and entries of a package file; it writes nothing.\n"))
        return 0;
    if (argc != 2) {
        std::fprintf(stderr, "usage: packlist <package file>\n");
        return 2;
    }
    std::string listing;
    std::string error;
    const bool ok = package_tool::listPackage(std::filesystem::absolute(argv[1]).string(), listing, error);
    // Printed before ok is tested, so a damaged package still shows what was read of it.
    std::fputs(listing.c_str(), stdout);
    if (!ok) {
        std::fprintf(stderr, "packlist: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

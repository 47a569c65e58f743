/*
 * Fills a database of stored files from package files and hands their unpacked data to callers.
 * build parses the rules, sets the path slots and has loadPackages merge the packages folder by
 * folder. A lookup then turns mask, name and source into an id, 0 meaning none, and the id opens a
 * mapped view or a file stream to unpack from. The free functions forward to the holder in
 * gameCore and return a failure value when there is none. gameCore.paths must be set before a
 * build.
 */
#include "resources/PackageDatabase.h"

#include "app/GameCore.h"
#include "foundation/AppPaths.h"
#include "foundation/DataStream.h"
#include "foundation/FilePath.h"
#include "foundation/Log.h"
#include "foundation/PackedStream.h"
#include "resources/ResourceRules.h"

namespace {

constexpr int kSlotFolderNumber = 23;
constexpr int kSlotLanguage = 24;
// Folder numbers are stored in one byte.
constexpr int kMaxFolders = 256;

// A package name is resolved against the data root unless it is absolute.
std::string packagePath(const AppPaths& paths, const std::string& name) {
    // A leading slash of either kind, or a colon in second place as in "C:\data", keeps the name
    // as given; "packs/a" is appended to the data root. The size tests come first so that a short
    // or empty name is not read past its end.
    const bool absolute = (!name.empty() && (name[0] == '\\' || name[0] == '/')) ||
                          (name.size() >= 2 && name[1] == ':');
    if (absolute) return name;
    FilePath path(paths.get(PathDataRoot));
    path.append(name);
    return path.toString();
}

// Read from gameCore on each call, so a holder replaced or removed there takes effect at the next
// call.
PackageDatabase* holder() { return gameCore.packages; }

void logNotFound(std::string_view mask, std::string_view name, std::string_view source) {
    // The views need not end in a zero, which %s relies on, so each is copied into a string first.
    const std::string n(name), m(mask), s(source);
    engineLog().resourceError("\t\tFailed load resource [%s%s] with mask [%s]: NOT FOUND", n.c_str(), m.c_str(),
                              s.c_str());
}

}  // namespace

PackageDatabase::PackageDatabase() : data_(std::make_unique<FilePackageDBData>()) {}

PackageDatabase::~PackageDatabase() = default;

bool PackageDatabase::build() {
    // Cleared first so that each failure return below leaves built() false, even after an earlier
    // successful build.
    built_ = false;
    data_->close();
    AppPaths* paths = gameCore.paths;
    if (!paths) {
        engineLog().resourceError("Can't initialize resource rules from file [%s]", "");
        return false;
    }
    const std::string rulesFile = paths->get(PathRulesFile);
    ResourceRules rules;
    if (!parseResourceRules(rulesFile, rules)) {
        engineLog().resourceError("Can't initialize resource rules from file [%s]", logPath(rulesFile).c_str());
        return false;
    }
    // The slots set from here on are inputs that no step of the build reads
    // through a derived slot: the path table is rebuilt once, at the end.
    AppPaths::BatchedBuild batch(*paths);
    paths->setPath(kSlotLanguage, paths->get(PathLanguage));
    paths->setPath(kSlotFolderNumber, "00");
    paths->setPath(PathPackageBase, paths->get(PathExeFolder2));
    if (!loadPackages(rules)) {
        engineLog().resourceError("Fail to build data packages DB");
        return false;
    }
    // Switched only after loading: until here the base holds the value of PathExeFolder2, and a
    // failed load returns before the switch.
    paths->setPath(PathPackageBase, paths->get(PathDataFolderInput));
    built_ = true;
    return true;
}

bool PackageDatabase::loadPackages(const ResourceRules& rules) {
    // build has already checked that gameCore.paths is set; another caller would have to do the
    // same.
    AppPaths& paths = *gameCore.paths;
    bool anyFile = false;
    for (int d = 0; d < kMaxFolders; ++d) {
        paths.setPathFormat(kSlotFolderNumber, "%03i", d);
        bool used = false;
        for (int i = 0;; ++i) {
            std::string name;
            const int result = enumeratePackage(rules, i, &name);
            // A skipped package only moves on to the next index, while a negative result ends this
            // folder's list. The loop has no other bound on the index.
            if (result == kRulesSkipped) continue;
            if (result == kRulesNoItems && d == 0)
                engineLog().warning("Package [%s] has no items: the packages listed after it are not loaded",
                                    rules.packages[static_cast<std::size_t>(i)].name.c_str());
            if (result < 0) break;
            // A name without "#" is the same file in every folder: it is
            // loaded with folder "000" only.
            if (d > 0 && !rules.packages[static_cast<std::size_t>(i)].hash) continue;
            const std::string path = packagePath(paths, name);
            // A listed package without a file is no error; it just does not mark the folder as
            // used.
            if (platform::pathKind(path) != platform::PathKind::File) continue;
            used = true;
            anyFile = true;
            if (gameCore.debugFlags & DebugResourceLog)
                engineLog().resourceInfo("Load package [%s]", logPath(path).c_str());
            if (!data_->loadPackage(path, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(d)))
                return false;
        }
        // The first folder without a package file ends the scan, so folder numbers must have no
        // gaps: with files in 000, 001 and 003, the scan stops at 002 and never tries 003. The
        // value set is the last used folder number, 1 in this example, and -1 when even 000 is
        // empty.
        if (!used) {
            data_->setFolderCount(d - 1);
            break;
        }
        data_->setFolderCount(d);
    }
    // Finding no file at all is logged but still returns true, so build then succeeds with nothing
    // loaded.
    if (!anyFile)
        engineLog().systemError("No package file found under data root [%s]", logPath(paths.get(PathDataRoot)).c_str());
    return true;
}

std::uint32_t PackageDatabase::findLogged(std::string_view mask, std::string_view name, std::string_view source) {
    const std::uint32_t id = data_->find(mask, name, source);
    if (id == 0) logNotFound(mask, name, source);
    return id;
}

bool PackageDatabase::loadResource(std::string_view mask, std::string_view name, std::string_view source,
                                   MemoryStream& destination) {
    const std::uint32_t id = findLogged(mask, name, source);
    return id != 0 && loadResourceById(id, destination);
}

bool PackageDatabase::readResourceInSteps(std::string_view mask, std::string_view name, std::string_view source,
                                          const std::function<void(DataStream&)>& read) {
    const std::uint32_t id = findLogged(mask, name, source);
    // findLogged has already reported an id of 0, so the return below adds no message of its own.
    const PackageFileEntry* entry = id ? data_->entry(id) : nullptr;
    if (!entry) return false;
    PackedRecordStream stream;
    bool opened = false;
    std::uint32_t size = 0;
    if (DataFileMap* map = useMaps_ ? data_->openMap(id, &size) : nullptr) {
        // The package's view stays mapped until the database closes: the
        // entry is closed again before it is read, so that its reader may
        // open it too (the rain data checks its entry while it reads).
        MemoryStream view(const_cast<std::uint8_t*>(map->data), static_cast<std::int32_t>(map->size));
        data_->closeMap(id);
        opened = stream.open(view.size(), view);
        if (opened) read(stream);
    } else if (DataStream* file = data_->openFile(id, &size, false)) {
        // An empty entry is an empty file: no record is read behind it.
        opened = stream.open(static_cast<std::int32_t>(size), *file);
        if (opened) read(stream);
        // Unlike the mapped view, the file is closed only after read returns, because the record
        // stream still draws its bytes from it.
        data_->closeFile(id);
    } else if (entry->size == 0) {
        MemoryStream empty;
        read(empty);
        return true;
    } else {
        engineLog().resourceError("\t\tFailed load resource [%s]: READ OPENING FAILED", data_->resourcePath(id).c_str());
        return false;
    }
    // The stream can fail partway through, after read has already consumed some data. On false the
    // caller must therefore discard whatever read built up.
    if (!opened || stream.failed()) {
        engineLog().resourceError("\t\tFailed load resource [%s]: READ FAILED", data_->resourcePath(id).c_str());
        return false;
    }
    return true;
}

bool PackageDatabase::loadResourceById(std::uint32_t id, MemoryStream& destination) {
    const PackageFileEntry* entry = data_->entry(id);
    if (!entry) {
        engineLog().resourceError("Can't load invalid file handler");
        return false;
    }
    // Released before anything is opened, so old contents never survive a failed or empty load.
    // Only an invalid id, refused above, leaves destination untouched.
    destination.release();
    std::int32_t read = 0;
    std::uint32_t size = 0;
    if (DataFileMap* map = useMaps_ ? data_->openMap(id, &size) : nullptr) {
        MemoryStream view(const_cast<std::uint8_t*>(map->data), static_cast<std::int32_t>(map->size));
        read = readPackedStream(static_cast<std::int32_t>(map->size), destination, true, view);
        data_->closeMap(id);
    } else {
        DataStream* stream = data_->openFile(id, &size, false);
        if (!stream) {
            // Without a stream, the size recorded in the entry decides: a file with data has
            // failed to load, while an empty one succeeds and leaves destination released.
            if (entry->size > 0) {
                engineLog().resourceError("\t\tFailed load resource [%s]: READ OPENING FAILED",
                                          data_->resourcePath(id).c_str());
                return false;
            }
            return true;
        }
        // An empty entry is an empty file; reading a record here without a
        // length would trust whatever header follows.
        read = size > 0 ? readPackedStream(static_cast<std::int32_t>(size), destination, false, *stream) : 0;
        data_->closeFile(id);
    }
    // Only a negative count is a failure; 0 is a valid empty file. The release drops data unpacked
    // before the error.
    if (read < 0) {
        destination.release();
        engineLog().resourceError("\t\tFailed load resource [%s]: READ FAILED", data_->resourcePath(id).c_str());
        return false;
    }
    return true;
}

bool buildPackageDB() {
    if (!holder()) {
        engineLog().resourceError("Fail to build data packages DB");
        return false;
    }
    return holder()->build();
}

bool loadResource(std::string_view mask, std::string_view name, std::string_view source, MemoryStream& destination) {
    // A missing holder is reported just like a missing file, so callers need not tell the two
    // apart.
    if (!holder()) {
        logNotFound(mask, name, source);
        return false;
    }
    return holder()->loadResource(mask, name, source, destination);
}

bool loadResourceById(std::uint32_t id, MemoryStream& destination) {
    if (!holder()) {
        engineLog().resourceError("Can't load invalid file handler");
        return false;
    }
    return holder()->loadResourceById(id, destination);
}

bool readResourceInSteps(std::string_view mask, std::string_view name, std::string_view source,
                         const std::function<void(DataStream&)>& read) {
    if (!holder()) {
        logNotFound(mask, name, source);
        return false;
    }
    return holder()->readResourceInSteps(mask, name, source, read);
}

// The one null check behind the four queries here: without a holder they give null, null, an empty
// string and 0, and none of them logs anything.
FilePackageDBData* packageData() { return holder() ? &holder()->data() : nullptr; }

const char* fileName(std::uint32_t id) { return packageData() ? packageData()->fileName(id) : nullptr; }

std::string resourcePath(std::uint32_t id) { return packageData() ? packageData()->resourcePath(id) : std::string(); }

std::int32_t countNameVariants(std::string_view mask, std::string_view prefix, std::string_view source) {
    return packageData() ? packageData()->countNameVariants(mask, prefix, source) : 0;
}

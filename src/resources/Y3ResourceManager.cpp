/*
 * Keeps named resource records in a sorted array and moves each through header, data and
 * allocation, with flag bits recording how far it has got. Lookups try the sorted array first and
 * then a hashed batch of new records, which settle merges in before any pass walks the array. The
 * three load steps depend on each other: loadData refuses a record without its header, and
 * allocate loads missing data itself but not a missing header. The user list on each record
 * decides what the passes do: allocateAll works on records with users, while the collector and
 * releaseUnreferenced unload those without.
 */
#include "resources/Y3ResourceManager.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "app/GameCore.h"
#include "foundation/DataStream.h"
#include "foundation/Log.h"
#include "foundation/MersenneTwister.h"
#include "foundation/TimeCore.h"
#include "resources/PackageDatabase.h"

namespace {

// The flag of GameCore::flags that silences release warnings at exit.
constexpr std::uint32_t kGameFlagQuietRelease = 0x80000000u;

// The collector runs at most once this often, in seconds.
constexpr double kCollectPeriod = 1.0;
// A collection clock above this restarts at 0 rather than keeping the rest.
constexpr double kCollectClockLimit = 2.0;
// The budget formula reaches this cap at 196 records (196 / 4 + 1 = 50); larger sets need more
// collections for a full round.
constexpr std::uint32_t kCollectBudgetMax = 50;

bool quietRelease() { return (gameCore.flags & kGameFlagQuietRelease) != 0; }

// A stage outside the range is allowed: the passes then report kProgressRefreshStage at 0 instead
// of a fraction.
bool realStage(std::int32_t stage) { return stage >= 0 && stage < kProgressStageCount; }

// Loading never reaches the game as one long frame: the world clock starts
// counting afresh.
void resetWorldClock() {
    if (gameCore.clocks) gameCore.clocks->worldTime.reset();
}

// Without clocks the step is 0, so the collection clock stands still and no new collection comes
// due through it.
double realTimeStep() { return gameCore.clocks ? gameCore.clocks->realTime.stepLength : 0.0; }

const char* orEmpty(const char* text) { return text ? text : ""; }

std::uint32_t findStoredFile(const char* mask, const char* name, const char* source) {
    // With no package data the answer is 0, which callers read as "not stored", so a new record is
    // then marked unavailable.
    FilePackageDBData* packages = packageData();
    return packages ? packages->find(orEmpty(mask), orEmpty(name), orEmpty(source)) : 0;
}

bool loadStoredFile(const char* mask, const char* name, const char* source, MemoryStream& stream) {
    return loadResource(orEmpty(mask), orEmpty(name), orEmpty(source), stream);
}

// The length limit matches the cut made when a record is built, so asking again with a name longer
// than 127 characters finds the record kept under its first 127.
int compareNames(const char* a, const char* b) { return std::strncmp(a, b, kResourceNameLength); }

// FNV-1a of the name as it is kept (at most 127 characters).
std::size_t nameHash(const char* name) {
    std::uint64_t h = 14695981039346656037ull;
    // Stopping at the same length as compareNames is required: two names that compare equal must
    // hash equally, or a waiting record would be missed and created twice.
    for (std::int32_t i = 0; i < kResourceNameLength && name[i]; ++i) {
        h ^= static_cast<unsigned char>(name[i]);
        h *= 1099511628211ull;
    }
    // The tables use only the low bits of the hash as a slot, so higher bits are folded down into
    // them.
    return static_cast<std::size_t>(h ^ (h >> 29));
}

}  // namespace

void ReferenceList::release() {
    if (count() > 0 && !quietRelease())
        engineLog().resourceError("Found %i unreferenced instanced. Require release", static_cast<int>(count()));
    // The qualified call reaches the base version; a plain release() here would call this method
    // again without end.
    PointerArray<ResourceUser>::release();
}

// The descriptor's strings are kept as pointers, not copied, so they must outlive the record.
ResourceRecord::ResourceRecord(const char* recordName, const ResourceDescriptor& descriptor)
    : typeLabel(descriptor.typeLabel),
      typeName(descriptor.typeName),
      headerMask(descriptor.headerMask),
      companionMask(descriptor.companionMask),
      dataMask(descriptor.dataMask),
      sourceMask(descriptor.sourceMask),
      sourceName(descriptor.sourceName) {
    // strncpy writes at most bytes 0 to 126 and adds no terminator to a name that fills them, so
    // byte 127 is reserved for the closing zero.
    std::strncpy(name, orEmpty(recordName), kResourceNameLength);
    name[kResourceNameLength] = 0;
}

// Only the user list is freed here. The type's hooks can no longer be reached from a base
// destructor, so the object and its data must already have been dropped through dispose.
ResourceRecord::~ResourceRecord() { users.release(); }

std::int32_t ResourceRecord::readData(DataStream&) { return 0; }
bool ResourceRecord::allocateObject() { return true; }
void ResourceRecord::deallocateObject(bool) {}
void ResourceRecord::dropDebugAllocation() {}
void ResourceRecord::unloadData() {}
void ResourceRecord::releaseDeviceObjects() {}

// Each allocation bit is cleared before its hook runs, so a hook that looks at the flags sees that
// part as already gone. Clearing the data bit matters for a later allocate, which reads the data
// file again only when that bit is off.
bool ResourceRecord::deallocate(bool final) {
    if (has(kResourceAllocated)) {
        flags &= ~kResourceAllocated;
        deallocateObject(final);
    }
    if (has(kResourceAllocatedDebug)) {
        flags &= ~kResourceAllocatedDebug;
        dropDebugAllocation();
    }
    if (has(kResourceDataLoaded)) unloadData();
    flags &= ~kResourceDataLoaded;
    return true;
}

void ResourceRecord::release() {
    if (has(kResourceAllocated)) deallocate(false);
    // deallocate has already dropped the data of an allocated record, so this acts only on one
    // that was loaded but never allocated.
    if (has(kResourceDataLoaded)) unloadData();
    flags &= ~kResourceDataLoaded;
    if (has(kResourceHeaderLoaded)) deleteObject();
    flags &= ~kResourceHeaderLoaded;
}

// Must run while the derived record is still whole, because release goes through its virtual
// hooks. Users are listed after the release, so one that pops itself while the resource is being
// dropped is not reported as lost.
void ResourceRecord::dispose() {
    release();
    Log& log = engineLog();
    if (users.count() > 0 && !quietRelease()) {
        log.resourceError("Resource %s [%s] has lost references to %s(s):", typeLabel, name, typeName);
        for (std::uint32_t i = 0; i < users.count(); ++i) {
            const ResourceUser* user = users[i];
            log.message(" [%i]->%s", static_cast<int>(i), user ? user->resourceUserName() : "NULL");
        }
    }
    // The base version is called directly because the users were just listed by name;
    // ReferenceList::release would report them a second time.
    users.PointerArray<ResourceUser>::release();
    checkReleased();
}

void ResourceRecord::checkReleased() const {
    Log& log = engineLog();
    if (has(kResourceAllocated)) log.resourceError("~%s(%s): need deallocate resource", typeLabel, name);
    if (has(kResourceAllocatedDebug)) log.resourceError("~%s(%s): need deallocate resource debug", typeLabel, name);
    if (has(kResourceHeaderLoaded)) log.resourceError("~%s(%s): need release RAM header data", typeLabel, name);
    if (has(kResourceDataLoaded)) log.resourceError("~%s(%s): need release RAM data", typeLabel, name);
    // Asks the type itself rather than the flags, so it also catches an object that exists
    // although the header bit is clear.
    if (hasObject())
        log.resourceError("~%s(%s): need release resource data (Flags order logic failed)", typeLabel, name);
}

// The random start spreads the managers' collections over different frames instead of letting them
// all come due together.
ResourceManagerBase::ResourceManagerBase(std::int32_t unloadStage, std::int32_t loadStage)
    : unloadStage_(unloadStage), loadStage_(loadStage), clock_(MersenneTwister::range(0.0, 1.0)) {}

// After Y3ResourceManager's own destructor this is a second call, which finds no records left.
ResourceManagerBase::~ResourceManagerBase() { releaseAll(); }

// Looks only in the sorted array, so a caller that gets found false must still ask findWaiting.
// The range is half open: for "d" among "a", "c", "e", mid 1 moves low to 2, mid 2 moves high to
// 2, and 2 is returned as the insertion point.
std::uint32_t ResourceManagerBase::search(const char* name, bool& found) const {
    std::uint32_t low = 0;
    std::uint32_t high = records_.count();
    found = false;
    while (low < high) {
        const std::uint32_t mid = (low + high) / 2;
        const int order = compareNames(records_[mid]->name, name);
        if (order == 0) {
            found = true;
            return mid;
        }
        if (order > 0)
            high = mid;
        else
            low = mid + 1;
    }
    return low;
}

// Does not call settle, so looking names up between creations leaves the batch unsorted and costs
// no merge.
ResourceRecord* ResourceManagerBase::findRecord(const char* name) const {
    name = orEmpty(name);
    bool found = false;
    const std::uint32_t index = search(name, found);
    return found ? records_[index] : findWaiting(name);
}

bool ResourceManagerBase::isStored(const ResourceRecord& record) {
    return findStoredFile(record.headerMask, record.name, record.sourceName) != 0;
}

ResourceRecord* ResourceManagerBase::findWaiting(const char* name) const {
    // This test also protects the mask below: before the first record the table has size 0, and
    // size() - 1 would wrap to a huge index.
    if (waiting_.empty()) return nullptr;
    const std::size_t mask = waitingTable_.size() - 1;
    // The probe ends because a table at most half full has a null slot. Entries are never removed
    // singly, only all at once in settle, so no gap can cut a run of colliding names short.
    for (std::size_t slot = nameHash(name) & mask; waitingTable_[slot]; slot = (slot + 1) & mask)
        if (compareNames(waitingTable_[slot]->name, name) == 0) return waitingTable_[slot];
    return nullptr;
}

bool ResourceManagerBase::addWaiting(ResourceRecord* record) {
    try {
        // Keeps the table at most half full, counting the record about to be added: with 16 slots
        // the ninth record gives 18 > 16 and doubles it to 32.
        if ((waiting_.size() + 1) * 2 > waitingTable_.size()) {
            // The new table is filled aside and swapped in at the end, so running out of memory
            // leaves the old one usable. Entries are placed afresh because the wider mask changes
            // their slots.
            std::vector<ResourceRecord*> table(std::max<std::size_t>(16, waitingTable_.size() * 2), nullptr);
            const std::size_t mask = table.size() - 1;
            for (ResourceRecord* r : waiting_) {
                std::size_t slot = nameHash(r->name) & mask;
                while (table[slot]) slot = (slot + 1) & mask;
                table[slot] = r;
            }
            waitingTable_.swap(table);
        }
        // The last step that can throw. The slot is written only after it succeeds, so the table
        // never holds a record that waiting_ lacks.
        waiting_.push_back(record);
    } catch (const std::bad_alloc&) {
        return false;
    }
    const std::size_t mask = waitingTable_.size() - 1;
    std::size_t slot = nameHash(record->name) & mask;
    while (waitingTable_[slot]) slot = (slot + 1) & mask;
    waitingTable_[slot] = record;
    return true;
}

void ResourceManagerBase::settle() const {
    if (waiting_.empty()) return;
    // Names in the batch are unique, since findOrCreate checks both the array and the batch first,
    // so the order has no ties to settle.
    std::sort(waiting_.begin(), waiting_.end(),
              [](const ResourceRecord* a, const ResourceRecord* b) { return compareNames(a->name, b->name) < 0; });
    const std::uint32_t held = records_.count();
    const std::uint32_t added = static_cast<std::uint32_t>(waiting_.size());
    // Reserving the full size up front lets the appends below run without growing the array. They
    // only extend its length; the merge then overwrites those slots.
    if (records_.reserve(held + added)) {
        for (ResourceRecord* record : waiting_) records_.append(record);
        // Merge from the back: the array's old records and the sorted batch.
        ResourceRecord** data = records_.data();
        std::uint32_t i = held;
        std::uint32_t j = added;
        std::uint32_t w = held + added;
        // w stays equal to i + j, so a write never lands on an old record not yet moved. With old
        // "b", "d" and batch "a", "c", the slots fill from the back as d, c, b, a. When j reaches
        // 0 the remaining old records are already in place.
        while (j > 0) {
            if (i > 0 && compareNames(data[i - 1]->name, waiting_[j - 1]->name) > 0)
                data[--w] = data[--i];
            else
                data[--w] = waiting_[--j];
        }
    } else {
        // The array cannot grow (memory exhausted): the records stay outside
        // it, unavailable, and are never freed.
        for (ResourceRecord* record : waiting_) {
            engineLog().resourceError("Fail while create %s [%s]: out of memory", record->typeLabel, record->name);
            record->flags |= kResourceUnavailable;
        }
    }
    waiting_.clear();
    // The slots must be emptied along with the batch, or later lookups would meet stale entries. A
    // table of up to 1024 slots is kept for reuse; a larger one is freed and the next record
    // starts again at 16.
    if (waitingTable_.size() <= 1024)
        std::fill(waitingTable_.begin(), waitingTable_.end(), nullptr);
    else
        std::vector<ResourceRecord*>().swap(waitingTable_);
}

ResourceRecord* ResourceManagerBase::findOrCreate(const char* name, bool reportMissing) {
    name = orEmpty(name);
    bool found = false;
    const std::uint32_t index = search(name, found);
    if (found) return records_[index];
    if (ResourceRecord* waiting = findWaiting(name)) return waiting;

    // The name is known to be absent from both the array and the batch here, which keeps names
    // unique for the binary search.
    ResourceRecord* record = createRecord(name);
    if (findStoredFile(record->headerMask, record->name, record->sourceName) == 0) {
        // The record is kept even though its file is missing, so asking for the same name again
        // returns it without another package lookup or report.
        record->flags |= kResourceUnavailable;
        if (reportMissing)
            engineLog().resourceError("Fail while create %s [%s]: Resource file [%s%s] not found", record->typeLabel,
                                      record->name, record->name, record->headerMask);
    } else {
        record->flags &= ~kResourceUnavailable;
    }
    if (!addWaiting(record)) {
        // The array cannot grow (memory exhausted): the caller still gets a
        // record, unavailable, which stays outside the array and is never freed.
        engineLog().resourceError("Fail while create %s [%s]: out of memory", record->typeLabel, record->name);
        record->flags |= kResourceUnavailable;
    }
    return record;
}

bool ResourceManagerBase::loadHeader(ResourceRecord* record, DataStream* stream, bool wholeFile) {
    if (!record || record->has(kResourceUnavailable)) return false;
    Log& log = engineLog();
    if (record->has(kResourceHeaderLoaded))
        return log.resourceError("Can't twice load %s [%s] header resource: Already in RAM", record->typeLabel,
                                 record->name);
    // Set before any work, so each failing return below leaves the record refused without clean-up
    // code of its own. It also turns away a nested load of the same record.
    record->flags |= kResourceUnavailable;
    try {
        MemoryStream memory;
        DataStream* source = stream;
        if (!source) {
            if (!loadStoredFile(record->headerMask, record->name, record->sourceName, memory))
                return log.resourceError("Can't load %s resource [%s] header: header resource not found",
                                         record->typeLabel, record->name);
            source = &memory;
        }
        // A negative result means failure. A caller's own stream may go on past this record, so
        // the check for leftover bytes covers it only when wholeFile is set.
        std::int32_t result = record->readHeader(*source);
        // A stored file holds its record alone: bytes after it are another
        // file's (a longer file of another kind whose head reads as one).
        if (result >= 0 && (source == &memory || wholeFile) && record->readsWholeFile() && bytesLeft(*source) != 0) {
            log.resourceError("%s [%s] header: %i bytes after its record", record->typeLabel, record->name,
                              bytesLeft(*source));
            // Turns a successful read into a failed one, so the branch below deletes the object
            // already made. A 128-byte file whose reader stops after 120 bytes ends here with 8
            // left.
            result = -1;
        }
        // Success needs both a non-negative result and an object: a reader that returns 0 without
        // making one also fails.
        if (result < 0 || !record->hasObject()) {
            if (result < 0)
                log.resourceError("Fail read %s [%s] header", record->typeLabel, record->name);
            else
                log.resourceError("Fail while load %s [%s] header", record->typeLabel, record->name);
            // A reader that failed after making its object must not leak it.
            if (record->hasObject()) record->deleteObject();
            return false;
        }
    } catch (...) {
        log.resourceError("Exception: Failed to load %s [%s] header", record->typeLabel, record->name);
        // A partly built object may throw while being deleted; the inner try keeps that from
        // escaping the manager.
        try {
            if (record->hasObject()) record->deleteObject();
        } catch (...) {
        }
        return false;
    }
    // The only place in this method that lifts the refusal, reached once the object exists.
    record->flags &= ~kResourceUnavailable;
    resetWorldClock();
    record->flags |= kResourceHeaderLoaded;
    return true;
}

bool ResourceManagerBase::loadData(ResourceRecord* record, DataStream* stream) {
    if (!record || record->has(kResourceUnavailable)) return false;
    Log& log = engineLog();
    if (!record->has(kResourceHeaderLoaded))
        return log.resourceError("Can't load %s [%s] data resource: First load header", record->typeLabel,
                                 record->name);
    if (record->has(kResourceDataLoaded))
        return log.resourceError("Can't twice load %s [%s] data resource: Already in RAM", record->typeLabel,
                                 record->name);
    record->flags |= kResourceUnavailable;
    // A type without a data file skips the reading but still gets the loaded bit below, which
    // allocate requires.
    if (record->dataMask && record->dataMask[0]) {
        try {
            // Starts as a failure, so a path on which the reader never runs cannot count as
            // loaded.
            std::int32_t result = -1;
            // A stored file is the record whole: bytes after it are another file's.
            auto readRecord = [&](DataStream& source, bool storedFile) {
                result = record->readData(source);
                if (result >= 0 && storedFile && record->readsWholeFile() && bytesLeft(source) != 0) {
                    log.resourceError("%s [%s] data: %i bytes after its record", record->typeLabel, record->name,
                                      bytesLeft(source));
                    result = -1;
                }
            };
            bool found = true;
            if (stream) {
                // A caller's stream may hold more after this record, so leftover bytes are not
                // checked.
                readRecord(*stream, false);
            } else if (record->readsDataInSteps()) {
                // Read through a small buffer, the file never unpacked whole.
                bool read = false;
                const bool whole = readResourceInSteps(orEmpty(record->dataMask), orEmpty(record->name),
                                                       orEmpty(record->sourceName), [&](DataStream& source) {
                                                           read = true;
                                                           readRecord(source, true);
                                                       });
                // The callback running at all shows that the file was found. A false return from
                // readResourceInSteps still fails the load, even if the reader itself was
                // satisfied.
                found = read;
                if (!whole) result = -1;
            } else {
                MemoryStream memory;
                found = loadStoredFile(record->dataMask, record->name, record->sourceName, memory);
                if (found) readRecord(memory, true);
            }
            if (!found)
                return log.resourceError("Can't load %s resource [%s] data: resource not found", record->typeLabel,
                                         record->name);
            // On this ordinary failure the object and its header bit stay, so release can still
            // delete the object, while the unavailable bit blocks further loads.
            if (result < 0) return log.resourceError("Fail read %s [%s] data", record->typeLabel, record->name);
            if (!record->hasObject())
                return log.resourceError("Fail while load %s [%s] data", record->typeLabel, record->name);
        } catch (...) {
            log.resourceError("Exception: Failed to load %s [%s] data", record->typeLabel, record->name);
            // The header flag would otherwise claim an object that is gone.
            try {
                if (record->hasObject()) record->deleteObject();
            } catch (...) {
            }
            record->flags &= ~kResourceHeaderLoaded;
            return false;
        }
    }
    record->flags |= kResourceDataLoaded;
    record->flags &= ~kResourceUnavailable;
    resetWorldClock();
    return true;
}

bool ResourceManagerBase::allocate(ResourceRecord* record) {
    if (!record || record->has(kResourceUnavailable)) return false;
    // Repeating an allocation counts as success, unlike repeating a header or data load, which is
    // logged and refused.
    if (record->has(kResourceAllocated)) return true;
    if (!record->has(kResourceDataLoaded) && !loadData(record)) return false;
    record->flags |= kResourceUnavailable;
    bool allocated = false;
    {
        // The inner block ends the lock before the outcome is logged and the flags are updated.
        LoadingLockGuard lock;
        try {
            allocated = record->allocateObject();
        } catch (...) {
            allocated = false;
        }
    }
    // Cleared whether or not the allocation worked, so a failed one can be tried again by a later
    // pass; a failed load stays refused.
    record->flags &= ~kResourceUnavailable;
    if (!allocated)
        return engineLog().resourceError("Can't allocate %s [%s]: Allocation failed", record->typeLabel,
                                         record->name);
    record->flags |= kResourceAllocated;
    resetWorldClock();
    return true;
}

bool ResourceManagerBase::allocateAll() {
    settle();
    const bool real = realStage(loadStage_);
    float step = 1.0f;
    if (real) {
        std::uint32_t pending = 0;
        for (std::uint32_t i = 0; i < records_.count(); ++i)
            if (records_[i]->users.count() > 0 && !records_[i]->has(kResourceAllocated)) ++pending;
        // Each pending record gets an equal share: with four, the reports are 0, 0.25, 0.5 and
        // 0.75, and the closing call gives 1.
        if (pending > 0) step = 1.0f / static_cast<float>(pending);
    }
    bool ok = true;
    std::uint32_t handled = 0;
    // The loop reads records_ directly, so it does not itself merge a batch in mid-pass; a record
    // made by a type hook meanwhile can wait and be missed by this pass.
    for (std::uint32_t i = 0; i < records_.count(); ++i) {
        ResourceRecord* record = records_[i];
        if (record->users.count() == 0 || record->has(kResourceAllocated)) continue;
        bool allocated = record->has(kResourceAllocated);
        // An unavailable record that has users is not retried, but it still counts as a failure of
        // the pass.
        if (!allocated && !record->has(kResourceUnavailable)) {
            const bool header = record->has(kResourceHeaderLoaded) || loadHeader(record, nullptr);
            allocated = header && allocate(record);
        }
        if (!allocated) {
            engineLog().resourceError("Can't allocate %s resource [%s]", record->typeLabel, record->name);
            ok = false;
        }
        if (real)
            reportLoadingProgress(loadStage_, static_cast<float>(handled) * step);
        else
            reportLoadingProgress(kProgressRefreshStage, 0.0f);
        ++handled;
    }
    if (real) reportLoadingProgress(loadStage_, 1.0f);
    // One failure does not stop the other records, but it skips onAllocated and leaves the manager
    // not ready.
    ready_ = ok && onAllocated();
    return ready_;
}

void ResourceManagerBase::releaseUnreferenced() {
    settle();
    ready_ = false;
    const bool real = realStage(unloadStage_);
    // Counted with the same test as the loop below, so total is at least 1 whenever a record is
    // released and the fraction is computed. Three records report 0, 1/3 and 2/3 before the final
    // 1.
    std::uint32_t total = 0;
    for (std::uint32_t i = 0; i < records_.count(); ++i)
        if (records_[i]->has(kResourceAllocated) && records_[i]->users.count() == 0) ++total;
    std::uint32_t released = 0;
    for (std::uint32_t i = 0; i < records_.count(); ++i) {
        ResourceRecord* record = records_[i];
        if (!record->has(kResourceAllocated) || record->users.count() > 0) continue;
        if (headerHeld(*record))
            record->deallocate(false);
        else
            record->release();
        if (real)
            reportLoadingProgress(unloadStage_, static_cast<float>(released) / static_cast<float>(total));
        else
            reportLoadingProgress(kProgressRefreshStage, 0.0f);
        ++released;
    }
    if (real) reportLoadingProgress(unloadStage_, 1.0f);
}

// Works regardless of users and leaves them registered, which is how a later allocateAll knows
// what to bring back. Data that was loaded but never allocated is left in place.
void ResourceManagerBase::deallocateAll() {
    settle();
    for (std::uint32_t i = 0; i < records_.count(); ++i) {
        ResourceRecord* record = records_[i];
        if (record->has(kResourceAllocated)) {
            record->flags &= ~kResourceAllocated;
            record->deallocateObject(true);
            if (record->has(kResourceAllocatedDebug)) {
                record->flags &= ~kResourceAllocatedDebug;
                record->dropDebugAllocation();
            }
            if (record->has(kResourceDataLoaded)) record->unloadData();
            record->flags &= ~kResourceDataLoaded;
        }
        reportLoadingProgress(kProgressRefreshStage, 0.0f);
    }
    ready_ = false;
    onDeallocated();
}

void ResourceManagerBase::collectUnused() {
    clock_ += realTimeStep();
    if (clock_ < kCollectPeriod) return;
    // A clock of 1.3 carries 0.3 into the next period; one of 2.5, after a long frame, restarts at
    // 0 so that missed periods are not made up in a burst.
    if (clock_ > kCollectClockLimit)
        clock_ = 0.0;
    else
        clock_ -= kCollectPeriod;
    settle();
    // The budget counts records looked at, not records unloaded. It never exceeds the record
    // count, so no record is visited twice in one collection; with 200 records a full round takes
    // four.
    std::uint32_t budget = std::min<std::uint32_t>(records_.count() / 4 + 1, kCollectBudgetMax);
    while (budget > 0 && records_.count() > 0) {
        --budget;
        // The cursor survives between calls so each collection goes on where the last stopped; it
        // is checked again because the array may have changed since.
        if (cursor_ < 0 || static_cast<std::uint32_t>(cursor_) >= records_.count()) cursor_ = 0;
        ResourceRecord* record = records_[static_cast<std::uint32_t>(cursor_)];
        if (record->users.count() == 0) {
            if (record->has(kResourceAllocated)) record->deallocate(false);
            // A header loaded but never allocated is dropped here too, unless headerHeld says
            // something still points into it.
            if (record->has(kResourceHeaderLoaded) && !headerHeld(*record)) record->release();
        }
        ++cursor_;
        if (static_cast<std::uint32_t>(cursor_) >= records_.count()) cursor_ = 0;
    }
}

// The flags are left alone, so a record still counts as loaded, and as allocated if it was, after
// its device objects are gone.
void ResourceManagerBase::releaseDeviceData() {
    settle();
    for (std::uint32_t i = 0; i < records_.count(); ++i)
        if (records_[i]->has(kResourceDataLoaded)) records_[i]->releaseDeviceObjects();
}

void ResourceManagerBase::releaseAll() {
    // Merging first brings waiting records into the array, so they are destroyed along with the
    // rest.
    settle();
    for (std::uint32_t i = 0; i < records_.count(); ++i) {
        ResourceRecord* record = records_[i];
        record->dispose();
        delete record;
        // Clears the slot at once, so the array holds no pointer to a deleted record while later
        // ones are disposed of.
        records_[i] = nullptr;
    }
    records_.release();
    cursor_ = 0;
}

bool ResourceManagerBase::push(ResourceRecord* record, ResourceUser* user) {
    if (!record || !user) return false;
    Log& log = engineLog();
    // The flag belongs to the user, not to the record, so a user can be registered with only one
    // record at a time.
    if (user->resourcePushed()) return log.error("Can't push %s [%s] twice", record->typeLabel, user->resourceUserName());
    // A placeholder record accepts users even while it is unavailable.
    if (record->has(kResourceUnavailable) && !record->has(kResourcePlaceholder)) {
        log.resourceError("Can't push %s: resourse [%s] is invalid", record->typeLabel, record->name);
        return log.error("Can't push %s instance to %s resource repository", record->typeLabel, record->typeName);
    }
    if (record->users.indexOf(user) >= 0) {
        log.resourceError("Can't push %s [%s] to %s [%s]: Already registered", record->typeName,
                          user->resourceUserName(), record->typeLabel, record->name);
        return log.error("Can't push %s instance to %s resource repository", record->typeLabel, record->typeName);
    }
    if (!record->users.append(user))
        return log.error("Can't push %s instance to %s resource repository", record->typeLabel, record->typeName);
    // Set only after the append worked, so the flag and the list agree. Pushing loads nothing; it
    // keeps the record from the collector and marks it for allocateAll.
    user->setResourcePushed(true);
    return true;
}

bool ResourceManagerBase::pop(ResourceRecord* record, ResourceUser* user) {
    if (!record || !user) return false;
    Log& log = engineLog();
    if (!user->resourcePushed())
        return log.error("Can't pop %s [%s]: push first", record->typeLabel, user->resourceUserName());
    const std::int32_t index = record->users.indexOf(user);
    // A user registered with a different record ends up here; its flag stays set, so it can still
    // be popped from the right one.
    if (index < 0) {
        log.resourceError("Can't delete %s [%s] from %s references list [%s]", record->typeName,
                          user->resourceUserName(), record->typeLabel, record->name);
        return log.error("Can't pop %s instance from %s resources repository", record->typeLabel, record->typeName);
    }
    // Removing the last user unloads nothing by itself: the record stays ready for reuse until the
    // collector or a release pass reaches it.
    record->users.removeAt(static_cast<std::uint32_t>(index));
    user->setResourcePushed(false);
    return true;
}

// The process helpers that touch the host's memory management.
#include "platform/Process.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

// How many pages of the mapping are resident.
std::size_t residentPages(void* block, std::size_t bytes) {
    const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> states((bytes + page - 1) / page);
    if (mincore(block, bytes, states.data()) != 0) return 0;
    std::size_t resident = 0;
    for (unsigned char state : states) resident += state & 1;
    return resident;
}

TEST(Process, PopulatePagesMakesALargeBlockResidentAndLeavesSmallOnesAndContentAlone) {
    const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
    const std::size_t bytes = std::size_t(1) << 20;
    void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(block, MAP_FAILED);
    auto* first = static_cast<std::uint8_t*>(block);
    first[0] = 7;  // one page written before
    ASSERT_EQ(residentPages(block, bytes), 1u);
#ifdef MADV_POPULATE_WRITE
    if (madvise(first + page, page, MADV_POPULATE_WRITE) != 0) GTEST_SKIP() << "the host cannot populate pages";
#else
    GTEST_SKIP() << "the host cannot populate pages";
#endif
    ASSERT_EQ(residentPages(block, bytes), 2u);

    // A block under 64 KiB is left to page faults.
    platform::populatePages(first + 8 * page, 8 * page);
    EXPECT_EQ(residentPages(block, bytes), 2u);

    // Only the whole pages inside the block: the first and last partial
    // ones are not asked for.
    platform::populatePages(first + 16 * page + 1, 32 * page);
    EXPECT_EQ(residentPages(block, bytes), 2u + 31u);

    platform::populatePages(block, bytes);
    EXPECT_EQ(residentPages(block, bytes), bytes / page);
    EXPECT_EQ(first[0], 7);
    EXPECT_EQ(first[bytes - 1], 0);
    munmap(block, bytes);
}

}  // namespace

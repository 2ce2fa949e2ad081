// The engine's allocator and the C library's: the small blocks that a
// sweep of the collector frees must not pile up unmerged in glibc's fast
// bins, which glibc would merge all at once later, stopping the script.
#include <malloc.h>

#include "engine_support.h"

namespace {

TEST_F(EngineTest, SweptSmallBlocksDoNotPileUpInFastBins) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 33)
    // 200,000 small tables, dropped and swept: each freed block would stay
    // in a fast bin until glibc merges them.
    run("local t = {} for i = 1, 200000 do t[i] = {} end t = nil collectgarbage()");
    struct mallinfo2 m = mallinfo2();
    EXPECT_LT(m.smblks, 20000u) << "blocks left in fast bins";
#else
    GTEST_SKIP() << "glibc's fast bins are not counted by this C library";
#endif
}

} // namespace

// The bytes of an in-memory medium against a plain copy of the same sectors:
// what is read back, and that only sectors holding more than zeros are kept.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "sector_store.h"

namespace {

struct Layout {
  std::int64_t sectorSize;
  std::int64_t base;  // the first sector the test uses
};

// What one written sector holds.
enum class Fill { kZeros, kPattern, kOneByte, kSameShape };

TEST(SectorStore, ReadsBackWhatAPlainCopyHoldsAndKeepsOnlySectorsThatAreNotZero) {
  constexpr std::int64_t kSectors = 300;  // five groups and some
  const Layout layouts[] = {
      {512, 0},
      {2048, 0},
      {3, 0},                                     // an odd size: sectors end mid-word
      {512, (std::int64_t{1} << 33) - kSectors},  // the end of 4 TiB, off the group grid
  };
  for (const Layout& l : layouts) {
    SCOPED_TRACE("sector size " + std::to_string(l.sectorSize) + ", base " + std::to_string(l.base));
    const std::size_t size = static_cast<std::size_t>(l.sectorSize);
    SectorStore store(l.sectorSize);
    std::vector<BYTE> model(kSectors * size, 0);
    std::mt19937_64 random(l.sectorSize * 7 + 1);
    auto pick = [&](std::int64_t lo, std::int64_t hi) {
      return std::uniform_int_distribution<std::int64_t>(lo, hi)(random);
    };
    auto isZero = [&](const BYTE* p) {
      for (std::size_t i = 0; i < size; ++i) {
        if (p[i]) return false;
      }
      return true;
    };
    auto expectSame = [&](std::int64_t first, std::int64_t count, int step) {
      std::vector<BYTE> back(count * size, 0xEE);
      store.Read(l.base + first, count, back.data());
      ASSERT_TRUE(std::equal(back.begin(), back.end(), model.begin() + first * size))
          << "step " << step << ": sectors " << first << " + " << count;
    };

    for (int step = 0; step < 600; ++step) {
      const std::int64_t first = pick(0, kSectors - 1);
      const std::int64_t count = pick(1, std::min<std::int64_t>(140, kSectors - first));
      std::vector<BYTE> data(count * size, 0);
      for (std::int64_t s = 0; s < count; ++s) {
        BYTE* sector = data.data() + s * size;
        switch (static_cast<Fill>(pick(0, 3))) {
          case Fill::kZeros:
            break;
          case Fill::kPattern:  // differs from step to step and sector to sector
            for (std::size_t i = 0; i < size; ++i) sector[i] = static_cast<BYTE>(step * 31 + s * 7 + i + 1);
            break;
          case Fill::kOneByte:  // the last byte too: a zero test must look at every byte
            sector[pick(0, l.sectorSize - 1)] = static_cast<BYTE>(pick(1, 255));
            break;
          case Fill::kSameShape:  // not zero where the medium is not: overwritten in place
            if (!isZero(&model[(first + s) * size])) sector[pick(0, l.sectorSize - 1)] = 0x5A;
            break;
        }
      }
      store.Write(l.base + first, count, data.data());
      std::copy(data.begin(), data.end(), model.begin() + first * size);
      const std::int64_t readFirst = pick(0, kSectors - 1);
      expectSame(readFirst, pick(1, std::min<std::int64_t>(140, kSectors - readFirst)), step);
      if (HasFatalFailure()) return;
    }
    expectSame(0, kSectors, 600);

    std::int64_t notZero = 0;
    for (std::int64_t s = 0; s < kSectors; ++s) notZero += !isZero(&model[s * size]);
    EXPECT_EQ(store.storedSectors(), notZero);
    // Zeros over everything leave nothing kept.
    store.Write(l.base, kSectors, std::vector<BYTE>(kSectors * size, 0).data());
    EXPECT_EQ(store.storedSectors(), 0);
    EXPECT_EQ(store.groups(), 0u);
  }
}

}  // namespace

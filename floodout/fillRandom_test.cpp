// Tests of the pseudorandom fill.
#include "floodout/fillRandom.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace
{

// Every byte of the range is written and nothing beyond it, and two fills
// differ; an all-zero 4 KiB block, or a repeated one, is as good as certain
// to be a fault.
TEST(FillRandom, FillsExactlyTheRangeWithFreshBytes)
{
    std::array<char, 4096 + 2> first{}, second{};
    first.back() = second.back() = '#';
    fillRandom(first.data() + 1, 4096);
    fillRandom(second.data() + 1, 4096);
    EXPECT_EQ(first.front(), 0);
    EXPECT_EQ(first.back(), '#');
    std::string a(first.data() + 1, 4096), b(second.data() + 1, 4096);
    EXPECT_NE(a, b);
    EXPECT_NE(a.find_first_not_of('\0'), std::string::npos);
    EXPECT_NE(a.substr(0, 2048), a.substr(2048));
}

} // namespace

// lastSupported.h: the choice in a table of variants of one routine.
#pragma once

#include <cstddef>
#include <span>

// The last entry of variants that this processor runs (its `supported` is
// true). Tables list the portable entry first, which every processor runs,
// and the faster ones after it, so this is the fastest that runs here.
template <typename Variant>
const Variant &lastSupported(std::span<const Variant> variants)
{
    for (size_t i = variants.size(); i-- > 1;)
        if (variants[i].supported)
            return variants[i];
    return variants.front();
}

// deviceMap.cpp: what each block of a device holds, the ranges of bad
// blocks, and the verdict they add up to.
#include "floodout/deviceMap.h"

#include "common/addSeparators.h"
#include "floodout/compare.h"
#include "floodout/fillSeeded.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <span>

// The offset that the 16 bytes at got were made for, when they are seeded
// bytes made at a multiple of 16; else -1. Also -1 for at itself: a block
// written there would be good, and a changed block mostly keeps its first
// bytes, so this spares making its bytes again to compare.
static int64_t namedOffset(const char *got, size_t size, int64_t at)
{
    uint64_t index;
    if (size < 16 || seededIndexOf(got, &index) != 0 || index > INT64_MAX / 16)
        return -1;
    int64_t offset = static_cast<int64_t>(index * 16);
    return offset == at ? -1 : offset;
}

// Whether the size bytes at got are the seeded bytes made from offset on.
// Made and compared a block at a time, so that any size fits.
static bool seededFrom(const char *got, size_t size, int64_t offset)
{
    char made[compareBlock];
    for (size_t done = 0; done < size;) {
        size_t piece = std::min(size - done, sizeof made);
        if (fillSeededAt(made, piece, static_cast<uint64_t>(offset) + done) != 0 ||
            std::memcmp(got + done, made, piece) != 0)
            return false;
        done += piece;
    }
    return true;
}

// Whether all size bytes at buf are byte: the first is, and each equals the
// one after it.
static bool allBytes(const char *buf, size_t size, unsigned char byte)
{
    return size > 0 && static_cast<unsigned char>(buf[0]) == byte &&
           std::memcmp(buf, buf + 1, size - 1) == 0;
}

// Counted in a loop that the compiler turns into vector code.
static int64_t differingBytes(const char *got, const char *expected, size_t size)
{
    int64_t count = 0;
    for (size_t i = 0; i < size; i++)
        count += got[i] != expected[i];
    return count;
}

BlockKind classifyBlock(const char *got, const char *expected, size_t size, int64_t at, bool seeded,
                        int64_t *source, int64_t *changedBytes)
{
    *source = -1;
    *changedBytes = 0;
    if (std::memcmp(got, expected, size) == 0)
        return BlockKind::good;
    if (!seeded) {
        *changedBytes = differingBytes(got, expected, size);
        return BlockKind::changed;
    }
    int64_t named = namedOffset(got, size, at);
    if (named >= 0 && seededFrom(got, size, named)) {
        *source = named;
        return BlockKind::moved;
    }
    if (allBytes(got, size, 0x00))
        return BlockKind::neverWrittenZeros;
    if (allBytes(got, size, 0xFF))
        return BlockKind::neverWrittenFF;
    int64_t differing = differingBytes(got, expected, size);
    if (2 * differing > static_cast<int64_t>(size))
        return BlockKind::other;
    *changedBytes = differing;
    return BlockKind::changed;
}

BlockKind classifyBlockPlain(const char *got, const char *expected, size_t size, int64_t at,
                             bool seeded, int64_t *source, int64_t *changedBytes)
{
    *source = -1;
    *changedBytes = 0;
    size_t equal = 0, zeros = 0, ffs = 0;
    for (size_t i = 0; i < size; i++) {
        equal += got[i] == expected[i];
        zeros += got[i] == '\x00';
        ffs += got[i] == '\xff';
    }
    if (equal == size)
        return BlockKind::good;
    if (seeded) {
        int64_t named = namedOffset(got, size, at);
        std::vector<char> made(size);
        bool same =
            named >= 0 && fillSeededAt(made.data(), size, static_cast<uint64_t>(named)) == 0;
        for (size_t i = 0; i < size; i++)
            same = same && got[i] == made[i];
        if (same) {
            *source = named;
            return BlockKind::moved;
        }
        if (zeros == size)
            return BlockKind::neverWrittenZeros;
        if (ffs == size)
            return BlockKind::neverWrittenFF;
        if (2 * equal < size)
            return BlockKind::other;
    }
    *changedBytes = static_cast<int64_t>(size - equal);
    return BlockKind::changed;
}

static int64_t end(const MapRange &r)
{
    return r.start + r.length;
}

void mapAdd(DeviceMap *map, BlockKind kind, int64_t at, size_t size, int64_t source,
            int64_t changedBytes)
{
    int64_t length = static_cast<int64_t>(size);
    if (kind == BlockKind::good) {
        map->good += length;
        return;
    }
    if (length == 0)
        return;
    if (!map->ranges.empty()) {
        MapRange &last = map->ranges.back();
        if (last.kind == kind && end(last) == at &&
            (kind != BlockKind::moved || last.source - last.start == source - at)) {
            last.length += length;
            last.changedBytes += changedBytes;
            last.lastBlockChanged = changedBytes;
            return;
        }
    }
    int64_t changed = kind == BlockKind::changed ? changedBytes : 0;
    map->ranges.push_back({.kind = kind,
                           .start = at,
                           .length = length,
                           .source = kind == BlockKind::moved ? source : -1,
                           .changedBytes = changed,
                           .firstBlockChanged = changed,
                           .lastBlockChanged = changed});
}

// addSepsInt64's text, copied before its buffer is used again.
static std::string grouped(int64_t n)
{
    return addSepsInt64(n);
}

static std::string plural(int64_t n, const char *one, const char *many)
{
    return grouped(n) + (n == 1 ? one : many);
}

std::string mapLine(const MapRange &range)
{
    std::string line = grouped(range.start) + "-" + grouped(end(range) - 1) + " ";
    switch (range.kind) {
    case BlockKind::good:
        return line + "good";
    case BlockKind::moved:
        return line + "moved: holds what was written at offset " + grouped(range.source);
    case BlockKind::neverWrittenZeros:
        return line + "never written (zeros)";
    case BlockKind::neverWrittenFF:
        return line + "never written (0xFF)";
    case BlockKind::changed:
        return line + "changed: " + plural(range.changedBytes, " byte differs", " bytes differ");
    case BlockKind::unreadable:
        return line + "unreadable";
    case BlockKind::other:
        break;
    }
    return line + "other";
}

// The bytes of r that are bad: those that differ in a changed range, all
// of any other.
static int64_t badBytes(const MapRange &r)
{
    return r.kind == BlockKind::changed ? r.changedBytes : r.length;
}

// "N bytes in M ranges are bad".
static std::string badCount(std::span<const MapRange> ranges)
{
    int64_t bytes = 0;
    for (const MapRange &r : ranges)
        bytes += badBytes(r);
    return plural(bytes, " byte", " bytes") + " in " +
           plural(static_cast<int64_t>(ranges.size()), " range", " ranges") +
           (bytes == 1 ? " is bad" : " are bad");
}

// The offset whose bytes a read at x gives on a device of real size period
// that wraps (a write at y lands at y mod period): the last write that
// landed on x mod period, the one at the largest offset congruent to x
// below total.
static int64_t wrappedSource(int64_t x, int64_t period, int64_t total)
{
    return x + (total - 1 - x) / period * period;
}

// Whether the bad range r is what a device of real size period that wraps
// gives back: bytes moved from where a wrap puts them, at r's first byte
// and its last; or a single block of other or changed bytes that a wrap
// point cuts in two, its two parts written in different laps (the points
// where the lap that a byte was last written in changes: the offsets
// total - k * period), or whose bytes cannot name their offset (fewer than
// 16, or not from a multiple of 16).
static bool fitsWrap(const MapRange &r, int64_t period, int64_t total)
{
    if (r.kind == BlockKind::moved)
        return wrappedSource(r.start, period, total) == r.source &&
               wrappedSource(end(r) - 1, period, total) == r.source + r.length - 1;
    if (r.length > compareBlock || (r.kind != BlockKind::other && r.kind != BlockKind::changed))
        return false;
    int64_t cut = r.start + 1 + (total - r.start - 1) % period; // the first after r's first byte
    return cut < end(r) || r.start % 16 != 0 || r.length < 16;
}

// What of the bad range r is damage beside a wrap at period, when r does
// not fit it whole: r without its first or last block where that block
// alone fits (a block that a wrap point cuts, joined by a neighbour that
// went bad alike); nothing (length 0) when both fit and r has no more.
static MapRange besidesWrap(const MapRange &r, int64_t period, int64_t total)
{
    MapRange rest = r;
    if (r.kind != BlockKind::other && r.kind != BlockKind::changed)
        return rest;
    int64_t firstEnd = std::min(end(r), (r.start / compareBlock + 1) * compareBlock);
    if (firstEnd < end(r) &&
        fitsWrap({.kind = r.kind, .start = r.start, .length = firstEnd - r.start}, period, total)) {
        rest.start = firstEnd;
        rest.length = end(r) - firstEnd;
        rest.changedBytes -= r.firstBlockChanged;
    }
    int64_t lastStart = std::max(rest.start, (end(r) - 1) / compareBlock * compareBlock);
    if (lastStart >= rest.start &&
        fitsWrap({.kind = r.kind, .start = lastStart, .length = end(r) - lastStart}, period,
                 total)) {
        rest.length = lastStart - rest.start;
        rest.changedBytes -= r.lastBlockChanged;
    }
    return rest;
}

// A device that wraps, as the map shows it: its real size (0 when the map
// is no wrap) and the bad ranges that are no part of the wrap.
struct Wrap {
    int64_t period = 0;
    std::vector<MapRange> damage;
};

// The wrap at period that the map of the bytes from offset from to total
// shows, if it is one: the bad ranges run without a gap from the first
// byte read to the last lap, which begins at total - period (a good
// stretch below it is no wrap's); most of those bytes are in ranges that
// fit the wrap, the rest damage; and the last lap reads back good, but for
// damage in less than half of it. From an offset below total - period the
// part read still holds the lap before the last, moved by the period
// itself, so the same rules prove the period there. *fitting gets the
// moved bytes that fit.
static Wrap wrapAt(std::span<const MapRange> ranges, int64_t from, int64_t total, int64_t period,
                   int64_t *fitting)
{
    Wrap wrap;
    int64_t lastLap = total - period, at = from, moved = 0, damaged = 0, damagedLastLap = 0;
    for (const MapRange &r : ranges) {
        MapRange damage = r;
        if (r.start >= lastLap) {
            damagedLastLap += r.length;
        } else if (r.start != at) {
            return {};
        } else {
            at = end(r);
            if (fitsWrap(r, period, total)) {
                moved += r.kind == BlockKind::moved ? r.length : 0;
                continue;
            }
            damage = besidesWrap(r, period, total);
            if (damage.length == 0)
                continue;
            damaged += damage.length;
        }
        wrap.damage.push_back(damage);
    }
    if (at < lastLap || damaged >= moved || 2 * damagedLastLap >= period)
        return {};
    wrap.period = period;
    *fitting = moved;
    return wrap;
}

// The periods worth trying for a wrap. Each moved range came from a
// multiple of the period, and a whole lap from the period itself, no fewer
// bytes than from any multiple of it, but for damage: so the distances that
// most moved bytes came from, and, where damage took some of that lap, the
// greatest common divisors of two of them. A stray block moved from
// elsewhere adds a distance that few bytes came from.
static std::vector<int64_t> periodsToTry(std::span<const MapRange> ranges)
{
    // The moved bytes from each distance, most first (for ties, the
    // nearest).
    std::vector<std::pair<int64_t, int64_t>> distances; // distance, bytes
    for (const MapRange &r : ranges)
        if (r.kind == BlockKind::moved && r.source > r.start)
            distances.emplace_back(r.source - r.start, r.length);
    std::sort(distances.begin(), distances.end());
    size_t kept = 0;
    for (const auto &d : distances)
        if (kept > 0 && distances[kept - 1].first == d.first)
            distances[kept - 1].second += d.second;
        else
            distances[kept++] = d;
    distances.resize(kept);
    std::stable_sort(distances.begin(), distances.end(),
                     [](const auto &a, const auto &b) { return a.second > b.second; });
    constexpr size_t mostBytes = 4;
    std::vector<int64_t> periods;
    for (size_t i = 0; i < std::min(mostBytes, distances.size()); i++) {
        periods.push_back(distances[i].first);
        for (size_t j = 0; j < i; j++)
            periods.push_back(std::gcd(distances[i].first, distances[j].first));
    }
    std::sort(periods.begin(), periods.end());
    periods.erase(std::unique(periods.begin(), periods.end()), periods.end());
    return periods;
}

// The wrap that the map shows, if any: of the periods worth trying, the
// one that the most moved bytes fit (for ties, the smallest); the ranges
// that do not fit it are damage beside it.
static Wrap wrapOf(std::span<const MapRange> ranges, int64_t from, int64_t total)
{
    Wrap best;
    int64_t bestFitting = 0;
    for (int64_t period : periodsToTry(ranges)) {
        int64_t fitting = 0;
        Wrap wrap = wrapAt(ranges, from, total, period, &fitting);
        if (wrap.period > 0 && fitting > bestFitting) {
            best = std::move(wrap);
            bestFitting = fitting;
        }
    }
    return best;
}

// The first of the bad ranges that run without a gap to the end of the
// data, or none (ranges.size()).
static size_t tailStart(std::span<const MapRange> ranges, int64_t total)
{
    size_t first = ranges.size();
    if (first == 0 || end(ranges.back()) != total)
        return first;
    first--;
    while (first > 0 && end(ranges[first - 1]) == ranges[first].start)
        first--;
    return first;
}

// What reads past the real capacity give, when all give the same.
static const char *fate(std::span<const MapRange> tail)
{
    BlockKind kind = tail.front().kind;
    for (const MapRange &r : tail)
        if (r.kind != kind)
            return "";
    switch (kind) {
    case BlockKind::moved:
        return " (reads give bytes written at other offsets)";
    case BlockKind::neverWrittenZeros:
        return " (reads give zeros)";
    case BlockKind::neverWrittenFF:
        return " (reads give 0xFF bytes)";
    case BlockKind::unreadable:
        return " (reads fail)";
    default:
        return "";
    }
}

std::string mapVerdict(const DeviceMap &map, int64_t from, int64_t total)
{
    std::span<const MapRange> ranges = map.ranges;
    // A check from an offset speaks only of the bytes it read.
    std::string part = from == 0 ? "" : " from offset " + grouped(from);
    if (ranges.empty())
        return "every byte" + part + " verified";
    if (Wrap wrap = wrapOf(ranges, from, total); wrap.period > 0)
        return "real capacity " + grouped(wrap.period) + " of " + grouped(total) +
               " bytes: writes past it come back at offset 0" +
               (wrap.damage.empty() ? "" : "; besides the wrap, " + badCount(wrap.damage));
    // A tail that is mostly right is a run of changed bytes, not lost space.
    std::span<const MapRange> tail = ranges.subspan(tailStart(ranges, total));
    int64_t tailBad = 0;
    for (const MapRange &r : tail)
        tailBad += badBytes(r);
    if (tail.empty() || 2 * tailBad < total - tail.front().start)
        return badCount(ranges) + "; the rest" + part + " verified";
    // A loss from the first byte read says nothing of the bytes below it.
    int64_t size = tail.front().start;
    if (size == from)
        return "nothing verified" + part + ": all " + grouped(total - from) + " bytes" +
               (from == 0 ? "" : " from there") + " are lost" + fate(tail);
    std::string verdict = "real capacity " + grouped(size) + " of " + grouped(total) +
                          " bytes: what lies past it is lost" + fate(tail);
    if (tail.size() < ranges.size())
        verdict += (from == 0 ? "; below it, " : ";" + part + " to it, ") +
                   badCount(ranges.first(ranges.size() - tail.size()));
    return verdict;
}

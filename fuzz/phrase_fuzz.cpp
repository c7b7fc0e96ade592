// The phrase writer against one fwrite per repeat that stops after the
// first short one, through a stream that takes a given number of bytes and
// then refuses. The area is a heap block of exactly the phrase's length +
// repeatRoom bytes, so AddressSanitizer sees any use beyond it.
//
// Input: two bytes of count, a flags byte and three bytes of room (both
// little-endian), then the phrase (at least one byte; NUL bytes are phrase
// bytes too).
//   count: 0 to 65535 repeats, fewer when they would pass 512 KiB;
//   flags & 1: a count near the largest 64-bit one instead, which only the
//              stream's failure ends;
//   room: the bytes the stream takes before it refuses; all of them from
//         0xff0000 on (512 KiB at most with the huge count).
#include "floodout/writeModes.h"
#include "fuzz/fuzzing.h"
#include "testing/models.h"
#include "testing/streams.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

constexpr int64_t mostBytes = 512 << 10; // output per run, to keep runs fast

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 7)
        return 0;
    const int64_t length = static_cast<int64_t>(size - 6);
    int64_t count = data[0] | data[1] << 8;
    uint32_t roomBits = data[3] | data[4] << 8 | static_cast<uint32_t>(data[5]) << 16;
    size_t room = roomBits >= 0xff0000 ? SIZE_MAX : roomBits;
    if (data[2] & 1) {
        count = INT64_MAX - count;
        room = std::min<size_t>(room, mostBytes);
    } else if (count > mostBytes / length) {
        count = mostBytes / length;
    }
    const std::string phrase(reinterpret_cast<const char *>(data + 6), size - 6);

    const size_t areaSize = phrase.size() + repeatRoom;
    auto *area = static_cast<char *>(std::malloc(areaSize));
    std::memcpy(area, phrase.data(), phrase.size());
    Sink sink;
    sink.room = room;
    FILE *f = openSink(sink, true);
    const int64_t written = writeRepeats(f, area, phrase.size(), count, areaSize, false);
    const bool error = std::ferror(f) != 0;
    std::fclose(f);
    std::free(area);

    const Repeated want = oneWritePerRepeat(phrase, count, room);
    require(written == want.written, "bytes reported written");
    require(sink.bytes == want.bytes, "bytes the stream received");
    require(error == want.error, "error indicator");
    return 0;
}

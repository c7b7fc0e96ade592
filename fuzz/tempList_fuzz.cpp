// The list reader of in-place runs against the list writer: whatever bytes
// a list holds, recovery acts only on entries whose every line is whole
// and exactly as a run writes it.
//
// Input: the text of a list, as a crash, a power cut or someone else may
// have left it.
#include "fuzz/fuzzing.h"
#include "replace/tempList.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace
{

// Whether line (ending in a line feed) stands in text as a whole line.
bool holdsLine(std::string_view text, const std::string &line)
{
    for (size_t at = text.find(line); at != std::string_view::npos; at = text.find(line, at + 1))
        if (at == 0 || text[at - 1] == '\n')
            return true;
    return false;
}

// Whether line, a whole line of a list headed head, is one that a run
// writes: a T line read on its own is the line of the entry it gives, and
// an S line, after a T line of its temporary file, the line of the size it
// gives.
bool writtenLine(const std::string &head, std::string_view line)
{
    ListText alone;
    std::string text = head;
    if (line.starts_with("S ")) {
        size_t end = line.find(' ', 2);
        ListEntry start{.temporary = std::string(line.substr(2, end - 2)), .name = "f"};
        text += startLine(start);
    }
    text += std::string(line) + '\n';
    if (readList(text, &alone) != ListReading::whole || alone.entries.size() != 1)
        return false;
    const ListEntry &e = alone.entries[0];
    return line.starts_with("S ") ? e.newSize >= 0 && wholeLine(e.temporary.c_str(), e.newSize) ==
                                                          std::string(line) + '\n'
                                  : startLine(e) == std::string(line) + '\n';
}

// The text a run would have written for list.
std::string written(const ListText &list)
{
    std::string text = headLine(list.dev, list.ino);
    for (const ListEntry &e : list.entries) {
        text += startLine(e);
        if (e.newSize >= 0)
            text += wholeLine(e.temporary.c_str(), e.newSize);
    }
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string_view text(reinterpret_cast<const char *>(data), size);
    ListText list;
    ListReading reading = readList(text, &list);
    if (reading != ListReading::whole) {
        require(list.entries.empty(), "a list not read whole has no entries");
        return 0;
    }
    require(text.starts_with(headLine(list.dev, list.ino)), "the first line names the list");
    for (const ListEntry &e : list.entries) {
        require(isTemporaryName(e.temporary.c_str()), "an entry names a temporary file");
        require(!e.name.empty() && e.name.find('\0') == std::string::npos, "an entry names a file");
        require(holdsLine(text, startLine(e)), "an entry is a whole line, as written");
        require(e.newSize < 0 || holdsLine(text, wholeLine(e.temporary.c_str(), e.newSize)),
                "a whole text's size is a whole line, as written");
    }
    // No whole line is passed by: each is one that a run writes.
    std::string head = headLine(list.dev, list.ino);
    for (size_t at = head.size(), end; (end = text.find('\n', at)) != std::string_view::npos;
         at = end + 1)
        require(writtenLine(head, text.substr(at, end - at)),
                "every whole line is one that a run writes");
    // What a crash cut short after the last line feed is never acted on.
    ListText cut;
    size_t end = text.rfind('\n');
    require(readList(text.substr(0, end + 1), &cut) == ListReading::whole &&
                written(cut) == written(list),
            "the last line without its line feed changes nothing");
    // The entries read, written again, read the same.
    ListText again;
    std::string rewritten = written(list);
    require(readList(rewritten, &again) == ListReading::whole && written(again) == rewritten,
            "entries written again read the same");
    return 0;
}

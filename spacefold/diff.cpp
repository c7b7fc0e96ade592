// diff.cpp: the hunks of --diff, from the lines that a conversion changed.
#include "spacefold/diff.h"

#include <algorithm>
#include <string>
#include <vector>

namespace
{

constexpr size_t context = 3;

// The lines of text, each without its line feed; whether the last one had
// one is told apart by the caller.
std::vector<std::string_view> linesOf(std::string_view text)
{
    std::vector<std::string_view> lines;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

struct Texts {
    std::vector<std::string_view> old, now;
    bool lastWithoutNewline;
};

void writeLine(FILE *out, char mark, std::string_view line, bool last, const Texts &t)
{
    std::fputc(mark, out);
    std::fwrite(line.data(), 1, line.size(), out);
    std::fputc('\n', out);
    if (last && t.lastWithoutNewline)
        std::fputs("\\ No newline at end of file\n", out);
}

// One hunk: lines first to last (0-based, inclusive).
void writeHunk(FILE *out, const Texts &t, size_t first, size_t last)
{
    size_t count = last - first + 1;
    if (count == 1)
        std::fprintf(out, "@@ -%zu +%zu @@\n", first + 1, first + 1);
    else
        std::fprintf(out, "@@ -%zu,%zu +%zu,%zu @@\n", first + 1, count, first + 1, count);
    size_t end = t.old.size() - 1;
    for (size_t i = first; i <= last;) {
        if (t.old[i] == t.now[i]) {
            writeLine(out, ' ', t.old[i], i == end, t);
            i++;
            continue;
        }
        // A run of changed lines: the old ones, then the new ones.
        size_t j = i;
        while (j <= last && t.old[j] != t.now[j])
            j++;
        for (size_t k = i; k < j; k++)
            writeLine(out, '-', t.old[k], k == end, t);
        for (size_t k = i; k < j; k++)
            writeLine(out, '+', t.now[k], k == end, t);
        i = j;
    }
}

// The name as the headers show it: as it is, unless it holds a blank, a
// control byte, a double quote or a backslash, where patch would take the
// name to end or a new line to begin (a name could then point patch at
// another file); then in double quotes with C escapes, which patch reads
// back.
std::string headerName(std::string_view name)
{
    const auto special = [](unsigned char c) {
        return c <= ' ' || c == 0x7f || c == '"' || c == '\\';
    };
    if (std::none_of(name.begin(), name.end(), special))
        return std::string(name);
    std::string quoted = "\"";
    for (unsigned char c : name) {
        const char *escape = c == '"'    ? "\\\""
                             : c == '\\' ? "\\\\"
                             : c == '\n' ? "\\n"
                             : c == '\t' ? "\\t"
                                         : nullptr;
        if (escape != nullptr) {
            quoted += escape;
        } else if (c < ' ' || c == 0x7f) {
            char octal[5];
            std::snprintf(octal, sizeof octal, "\\%03o", c);
            quoted += octal;
        } else {
            quoted += static_cast<char>(c);
        }
    }
    return quoted + '"';
}

} // namespace

void writeDiff(FILE *out, const char *name, std::string_view text, std::string_view converted)
{
    if (text == converted)
        return;
    Texts t{linesOf(text), linesOf(converted), !text.empty() && text.back() != '\n'};
    std::vector<size_t> changed;
    for (size_t i = 0; i < t.old.size() && i < t.now.size(); i++)
        if (t.old[i] != t.now[i])
            changed.push_back(i);
    const std::string header = headerName(name);
    std::fprintf(out, "--- %s\n+++ %s\n", header.c_str(), header.c_str());
    // Changes closer than twice the context share a hunk, as diff -u joins
    // them.
    for (size_t k = 0; k < changed.size();) {
        size_t first = changed[k] > context ? changed[k] - context : 0, last = changed[k];
        while (k + 1 < changed.size() && changed[k + 1] - last - 1 <= 2 * context)
            last = changed[++k];
        writeHunk(out, t, first, std::min(last + context, t.old.size() - 1));
        k++;
    }
}

// The unified diff of a file's text against its converted text, for
// --diff. A conversion never adds or removes a line feed, so the lines of
// the two texts pair one to one: the hunks are built from the changed lines
// directly, with no general diff algorithm.
#pragma once

#include <cstdio>
#include <string_view>

// Writes to out the diff of text against converted, which hold the same
// lines, under the headers "--- name" and "+++ name" (a name that holds a
// blank, a control byte, a quote or a backslash in double quotes, with C
// escapes) and with three lines of context, as diff -u writes it (a last
// line without a line feed is marked "\ No newline at end of file"), so
// that patch -p0 applied to it gives the converted text. Writes nothing
// when the texts are the same.
void writeDiff(FILE *out, const char *name, std::string_view text, std::string_view converted);

// The files that the operands of -i, --check and --diff stand for: a file
// named is itself; a directory named is walked for the text files below it.
#pragma once

#include <string>
#include <vector>

// A file to convert or check, and whether a walk found it (a file named on
// the command line is always processed; a walk passes over binary files).
struct Operand {
    std::string name;
    bool walked = false;
};

// What a walk passes over, besides the patterns of --exclude.
struct Walk {
    std::vector<const char *> excludes; // shell patterns, matched against each
                                        // path and its last component
    int unreadable = 0;                 // directories that could not be read
};

// The operands in order, each directory among them (a symbolic link to one
// too, when named; with or without a '/' at its end) replaced by the files
// below it, in sorted order: byte order of the names, the same on every
// machine. A walk follows no symbolic link, and passes over the directories
// of version control systems (.git, .hg, .svn, .bzr), files of kinds that
// forbid tabs in their indentation (YAML), special files, and whatever an
// exclusion matches. A file that a walk reaches again, or that is also
// named, is taken once: where it is named, else where a walk first reached
// it (a file named twice is taken twice). A directory that cannot be read
// is told on standard error and counted in walk->unreadable.
std::vector<Operand> expandOperands(char *names[], int count, Walk *walk);

// Whether the first block of the file open at fd holds a NUL byte: a binary
// file, not text. Reads with pread: the file's offset stays where it was.
bool looksBinary(int fd);

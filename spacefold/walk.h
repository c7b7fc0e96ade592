// The files that the operands of -i, --check and --diff stand for: a file
// named is itself; a directory named is walked for the text files below it.
#pragma once

#include <set>
#include <string>
#include <sys/stat.h>
#include <utility>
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
    // The files named and the walked files taken so far, by device and
    // inode (takenAlready).
    std::set<std::pair<dev_t, ino_t>> named, walked;
};

// The operands in order, each directory among them (a symbolic link to one
// too, when named; with or without a '/' at its end) replaced by the files
// below it, in sorted order: byte order of the names, the same on every
// machine. A walk follows no symbolic link, and passes over the directories
// of version control systems (.git, .hg, .svn, .bzr), files of kinds that
// forbid tabs in their indentation (YAML), special files, and whatever an
// exclusion matches. A directory that cannot be read is told on standard
// error and counted in walk->unreadable.
std::vector<Operand> expandOperands(char *names[], int count, Walk *walk);

// Whether file, whose open descriptor has the status st, is to be passed
// over as taken already: a walked file that is also named, or that a walk
// reached before (overlapping operands, another name of the same file). A
// file is so taken once, where it is named, else where a walk first reached
// it; a file named twice is taken twice. Its identity comes from the file
// opened, not from the directory entry, whose inode is not that of a file
// mounted over it, nor unique in an overlay.
bool takenAlready(Walk *walk, const Operand &file, const struct stat &st);
// The same for a file refused before it is open (its settings, its name,
// its permissions): its status is taken by its name. A refusal is so told
// once, where the file was first reached, and later reaches of it are
// passed over as after one that took it.
bool takenAlready(Walk *walk, const Operand &file);

// Whether the first block of the file open at fd holds a NUL byte: a binary
// file, not text. Reads with pread: the file's offset stays where it was.
bool looksBinary(int fd);

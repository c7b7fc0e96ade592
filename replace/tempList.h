// The list of a run's temporary files ("replListXXXXXX" in the current
// directory, beside them): for each temporary file, the file it stands for,
// and, once its text is whole and before that file is emptied, the text's
// size. After a crash it pairs every file that a copy back emptied with the
// one temporary file that holds its new text. Internal to the library.
#pragma once

#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

// A temporary file as the list tells of it.
struct ListEntry {
    std::string temporary;
    std::string name; // the file's name as the caller gave it
    dev_t dev = 0;
    ino_t ino = 0;
    off_t oldSize = 0;
    timespec oldTimes[2] = {}; // access and modification times at start
    bool preserveDates = false;
    off_t newSize = -1; // the whole text's size; -1 while it is not whole
};

// Adds a temporary file that has just been made for the file st under name;
// the list is made (and locked, so that a recovery leaves it alone while
// this process lives) on the first call. 0, or the error number.
int listStarted(const char *temporary, const char *name, const struct stat &st, bool preserveDates);
// Adds the sizes of whole texts, one line for each, at once. 0, or the
// error number.
int listWhole(const std::vector<std::pair<const char *, off_t>> &texts);
// The list's descriptor, for syncing it with the temporary files; -1 when
// there is none.
int listDescriptor();
// Keeps the list when it ends: some temporary file holds the only whole
// copy of a text, and a recovery may need to pair it with its file.
void listKeep();
// Removes the list (unless kept) and closes it.
void listEnd();
// Removes the list (unless kept), but only while its name leads to it; safe
// in a signal handler.
void listRemove();

// The list's entries as the lines of text tell them, in order; a line cut
// short by a crash is left out.
std::vector<ListEntry> readList(const std::string &text);
// Whether name is a list's or a temporary file's name.
bool isListName(const char *name);
bool isTemporaryName(const char *name);

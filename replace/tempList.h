// The list of a run's temporary files ("replListXXXXXX" in the current
// directory, beside them): for each temporary file, the file it stands for,
// and, once its text is whole and before that file is emptied, the text's
// size. After a crash it pairs every file that a copy back emptied with the
// one temporary file that holds its new text. Internal to the library.
#pragma once

#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

// A temporary file as the list tells of it.
struct ListEntry {
    std::string temporary;
    dev_t temporaryDev = 0; // the temporary file itself, as made
    ino_t temporaryIno = 0;
    std::string name; // the file's name as the caller gave it
    dev_t dev = 0;
    ino_t ino = 0;
    timespec born = {};        // the file's birth time; zero where unknown
    mode_t mode = 0;           // its permission bits at start (07777)
    off_t oldSize = 0;         // its size at start
    timespec oldTimes[2] = {}; // access and modification times at start
    bool preserveDates = false;
    off_t newSize = -1; // the whole text's size; -1 while it is not whole
};

// What a list's text tells: its own device and inode (the first line) and
// its entries in order.
struct ListText {
    dev_t dev = 0;
    ino_t ino = 0;
    std::vector<ListEntry> entries;
};

// How a list's text reads. A last line without its line feed is what a
// crash cut short and is passed over; any whole line that is not exactly as
// the library writes it makes the list malformed: it was not written by a
// run alone, and nothing in it is acted on.
enum class ListReading { empty, whole, malformed };
ListReading readList(std::string_view text, ListText *list);

// The lines as the list holds them, ending in a line feed: the first line,
// a temporary file started, and its text whole. A name's '\' and line feeds
// are written "\\" and "\n"; every other byte stands as it is.
std::string headLine(dev_t dev, ino_t ino);
std::string startLine(const ListEntry &e);
std::string wholeLine(const char *temporary, off_t size);

// Makes the list, locked so that a recovery leaves it alone while this
// process lives; its first line, its own device and inode, goes with its
// first entry. 0, or the error number.
int listOpen();
// Adds a temporary file, of status ts, that has just been made for the
// file of status st (birth time born) under name. 0, or the error number.
int listStarted(const char *temporary, const struct stat &ts, const char *name,
                const struct stat &st, const timespec &born, bool preserveDates);
// The entry that listStarted adds for those arguments.
ListEntry startedEntry(const char *temporary, const struct stat &ts, const char *name,
                       const struct stat &st, const timespec &born, bool preserveDates);
// Adds entries again as started, with no whole text, at once: their files
// were never emptied (a later entry of a temporary file is the one that
// counts). Whole or not at all, as listWhole. 0, or the error number.
int listStartedAgain(const std::vector<ListEntry> &entries);
// Adds the sizes of whole texts, one line for each, at once. 0, or the
// error number.
// Either adds its lines whole or none of them: a write that fails part of
// the way is cut back; where it cannot be, every later one fails too.
int listWhole(const std::vector<std::pair<const char *, off_t>> &texts);
// The list's descriptor, for syncing it with the temporary files; -1 when
// there is none.
int listDescriptor();
// Keeps the list when it ends: some temporary file holds the only whole
// copy of a text, and a recovery may need to pair it with its file.
void listKeep();
// Whether listKeep was asked for this list.
bool listKept();
// Removes the list (unless kept) and closes it.
void listEnd();
// Removes the list (unless kept), but only while its name leads to it; safe
// in a signal handler.
void listRemove();

// Whether name is a list's or a temporary file's name: the prefix and the
// six letters or digits that mkstemp chose.
bool isListName(const char *name);
bool isTemporaryName(const char *name);

// Opens the list or temporary file name in the current directory for
// reading, once, and only when nobody else can have made or changed it: a
// regular file of this user's with one link, that no one else may write.
// Neither a link nor a FIFO's or device's open is followed. Returns the
// descriptor with its status in st, or -1 with the reason in *reason, and
// *ours telling whether the name belongs to this user at all (someone
// else's file is theirs to recover, not a matter for this user).
int openOwn(const char *name, struct stat *st, const char **reason, bool *ours);

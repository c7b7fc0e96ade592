// temporary.h: the temporary files that hold new texts, in the current
// directory. While a temporary file is only being filled, a terminating
// signal removes it and then ends the process as it would have; a file is
// removed only while its name still leads to it. Internal to the library.
#pragma once

#include <csignal>
#include <cstdio>
#include <sys/stat.h>

// A temporary file. Its states:
//   idle:  Temporary{}: no file, fd < 0, no name, no stream.
//   open:  fd is mkostemp's descriptor, kept to the end; name its name,
//          entered in the list of temporary files; pending: a terminating
//          signal removes it; stream (once made) writes fd.
//   ended: closed and let go; the file removed, or kept when it holds the
//          only whole copy of a text (a message then names it).
struct Temporary {
    char name[sizeof "replFileXXXXXX"] = "";
    int fd = -1;
    FILE *stream = nullptr;
    bool watching = false; // asked for the terminating signals
    struct stat made = {}; // its status as made (st_ino 0: not known)
};

// Whether t is open: from its making to its closing.
bool isOpen(const Temporary &t);

// Removes t's file under its name, but only while the name still leads to
// it; nothing once its descriptor is closed (it went before). Safe in a
// signal handler, and again after it.
void removeTemporary(const Temporary &t);

// What making a temporary file came to; errno tells why it failed.
enum class Making { made, noFile, notListed, noStream };

// Makes t, open for reading and writing, enters it in the list as standing
// for the file of status st (birth time born) under name; the list is made
// before the first temporary file, so a recovery meanwhile finds it held; and opens its stream with
// mode. The terminating signals wait from before the file exists until a signal would remove it:
// none can leave it behind. After a failure t is still to be ended (closeTemporary, endTemporary),
// as any open one.
Making makeTemporary(Temporary *t, const char *mode, const char *name, const struct stat &st,
                     const timespec &born, bool preserveDates);

// Removes t's file unless keep, and closes it. Touches nothing but t: the
// temporary files of a batch are closed side by side.
void closeTemporary(Temporary *t, bool keep);
// Lets a closed t go: no longer pending, its name cleared, the signals no
// longer watched for it; the list goes with the last temporary file.
void endTemporary(Temporary *t);
// How many temporary files are open: made and not yet ended.
int temporariesOpen();

// Blocks the terminating signals; previous gets the caller's mask back.
void holdSignals(sigset_t *previous);

// The space-to-tab conversion at the heart of spacefold.
#pragma once

#include <cstddef>
#include <cstdio>
#include <span>

// How the conversion treats indentation and tabs. FoldOptions{} is the
// conversion as spacefold has always done it.
struct FoldOptions {
    // Only the spaces of each line's indentation are converted: those before
    // the line's first byte that is neither a space nor (with tabs) a tab.
    // The rest of the line is copied as it is.
    bool leading = false;
    // A tab in the text no longer stops the conversion: it is kept and moves
    // the column to the next tab stop. The unconverted spaces before it in
    // its own cell are dropped (its tab reaches the same column without
    // them); those in an earlier cell, which only spacing 1 leaves, are
    // written. A quoted line keeps its tabs and spaces alike.
    bool tabs = false;
};

// Copies in to out, writing a tab for each run of spaces that reaches a tab
// stop (columns 1 + k*spacing); spaces after a quote character stay as they
// are until the line ends. Returns 0 at the end of the input, 1 when a tab
// character was read without options.tabs (what came before it is written,
// pending spaces are dropped), 2 when a read or write failed (see the
// streams' error indicators). Neither stream is flushed or closed.
int spacefold(FILE *in, int spacing, FILE *out, FoldOptions options = {});

// The same conversion with the same results, read and written a byte at a
// time exactly as the rules are stated. spacefold() uses it for terminal
// input, where each line must come out as soon as it is typed; it is also
// the model that the converters are tested against.
int spacefoldPlain(FILE *in, int spacing, FILE *out, FoldOptions options = {});

// The converters, each a complete conversion a block at a time with
// spacefold()'s results and options, the portable one first; spacefold()
// uses the last one the processor runs (for input that is no terminal).
// fold runs on the calling thread; foldBeside shares the reading and the
// conversion with a second thread, piece i of the text being
// sizes[i % sizes.size()] bytes (each 1 to 128 KiB) as read, with the same
// bytes, results and errno. spacefold() takes foldBeside for a large
// regular file where the machine has a second core.
struct FoldVariant {
    const char *name;
    int (*fold)(FILE *in, int spacing, FILE *out, FoldOptions options);
    bool supported; // this processor runs it
    int (*foldBeside)(FILE *in, int spacing, FILE *out, FoldOptions options,
                      std::span<const size_t> sizes);
};
std::span<const FoldVariant> foldVariants();

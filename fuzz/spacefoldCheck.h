// What the two spacefold fuzz targets share: the case at the head of an
// input, and the check of every converter against the plain model.
#pragma once

#include "spacefold/fold.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

enum Failure { none, readFails, writeFails };

// An input's first foldCaseSize bytes: a flags byte, a spacing byte, then
// two bytes of k (little-endian).
//   flags & 3: 1 = reads fail after k bytes, 2 = writes fail after k bytes,
//              0 or 3 = neither;
//   flags & 32: only the indentation is converted (FoldOptions::leading);
//   flags & 64: tabs are kept as tab stops (FoldOptions::tabs);
//   the targets may use the other bits;
//   spacing: 1 to 16, or one of a few large ones, by the byte's value.
struct FoldCase {
    unsigned flags;
    int spacing;
    Failure failure;
    size_t k;
    FoldOptions options;
};
constexpr size_t foldCaseSize = 4;
FoldCase readFoldCase(const uint8_t *data);

// Converts text with the plain model and with every converter this
// processor runs, reads or writes failing as the case says, and ends the
// run when a converter's result or output differs from the model's.
void checkConverters(const std::string &text, const FoldCase &c);
// The same with each converter's reading on a second thread, in pieces of
// sizes (each 1 to 128 KiB).
void checkBeside(const std::string &text, const FoldCase &c, std::span<const size_t> sizes);

// What both run: the conversion that conversionOf gives for each converter,
// against the model.
using Conversion = std::function<int(FILE *in, int spacing, FILE *out, FoldOptions options)>;
void checkAgainstModel(const std::string &text, const FoldCase &c,
                       const std::function<Conversion(const FoldVariant &)> &conversionOf);

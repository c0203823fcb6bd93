// What can be checked of a PDF's structure on its bytes alone: where the
// last %%EOF is and what lies behind it, and whether the cross-reference
// tables point at the objects they list. PdfCheck uses the first for every
// file and the second for an encrypted file it cannot open.
#ifndef QUORVEL_MODULES_PDF_CHECK_PDF_STRUCTURE_H_
#define QUORVEL_MODULES_PDF_CHECK_PDF_STRUCTURE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pdf_check.h"

namespace pdf_check {

struct PdfTail {
  bool has_eof = false;
  // The byte behind the last %%EOF and the line end that follows it.
  uint64_t end = 0;
  // Bytes behind that which are not white space.
  uint64_t trailing = 0;
};

PdfTail ReadTail(const uint8_t* data, size_t length);

// True when an object ("N G obj", white space before it allowed) starts at
// offset.
bool AnObjectStartsAt(const uint8_t* data, size_t length, uint64_t offset);

// Follows startxref and the /Prev chain of classic cross-reference tables
// and checks that every entry in use points at "N G obj". A file whose
// cross-reference data is a stream gets only its startxref checked.
std::vector<Finding> CheckXrefTables(const uint8_t* data, size_t length,
                                     size_t max_findings);

}  // namespace pdf_check

#endif  // QUORVEL_MODULES_PDF_CHECK_PDF_STRUCTURE_H_

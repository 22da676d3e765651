/* SPDX-License-Identifier: LGPL-3.0-or-later */
// fault_words.h: the problem of a parameter text that is no strict JSON, in
// words.
#ifndef MV_FAULT_WORDS_H
#define MV_FAULT_WORDS_H

#include "request/check_words.h"
#include "request/text_layout.h"

#include <cstddef>
#include <cstdint>

namespace mv {

// Adds the problem of layout's fault (not JsonFault::None) in text[0, len).
// array_read: for a missing comma inside an array the operation reads, how
// many values it reads there; else -1.
void report_json_fault(const char *text, std::size_t len, const JsonLayout &layout,
                       int32_t array_read, Problems &out);

}  // namespace mv

#endif  // MV_FAULT_WORDS_H

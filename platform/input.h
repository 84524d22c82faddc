// SPDX-License-Identifier: BSD-3-Clause
// Opening a run's input, its failure said as the first version says it.
#pragma once

#include "platform/platform.h"

class Reporter;

// Opens `path` for binary reading ("-": standard input, borrowed). On failure says the path
// and the system's reason as perror does and returns an empty handle.
StreamHandle open_input(const char* path, Reporter& reporter,
                        StreamBuffer buffer = StreamBuffer::standard);

// SPDX-License-Identifier: BSD-3-Clause
// The programs' exit statuses.
#pragma once

constexpr int EXIT_DONE = 0;    // everything asked was done
constexpr int EXIT_FAILED = 1;  // something failed (a single run: whatever failed)
// A run over many messages (--output-dir) where every failure may pass on a later try (no
// space, an I/O error, too many open files, a device that went away): EX_TEMPFAIL of
// sysexits.h, on which schedulers requeue a task.
constexpr int EXIT_TRY_AGAIN = 75;

// SPDX-License-Identifier: BSD-3-Clause
// voxunpack-hl --index: one self-contained HTML page, FOLDER/index.html, to look through and
// play every output below FOLDER, with the figures and waveform that the batch kept beside
// each output (message_figures.h). Nothing is decoded.
#pragma once

#include <string>

#include "platform/report.h"

// The page's HTML, with the data of its rows (a JSON array, already escaped for a script
// element) in its place.
std::string listening_page_html(const std::string& rows);

// Writes the listening page of `folder` by a temporary name and a rename, saying so unless
// `quiet`. Returns the exit status: EXIT_FAILED after saying why it could not.
int make_listening_page(const char* folder, bool quiet, Reporter& reporter);

// SPDX-License-Identifier: BSD-3-Clause
// What the decoder's outputs are called and what they carry of their message: the container of
// a name's suffix and the suffix of a container, and the tags and time an output takes from the
// message it is made of. A single run's command line and the batch name their outputs alike.
#pragma once

#include <string>

#include "platform/output.h"

// The container that the output name `name` asks for by its suffix, in any case (.wav, .flac,
// .opus, .ogg or .oga for Ogg Vorbis, .mp3), or raw PCM.
Container container_by_name(const char* name);

// The suffix of the files that --format gives `container` (".flac").
const char* container_suffix(Container container);

// Puts into `plan` what the message at `in_path` gives its output: for a container with tags
// (plan.container), `title` and its modification time as the date; with `keep_time`, that
// time as the output's own. Nothing for standard input.
void describe_message(const char* in_path, std::string title, bool keep_time, OutputPlan& plan);

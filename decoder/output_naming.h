// SPDX-License-Identifier: BSD-3-Clause
// What the decoder's outputs are, are called and carry of their message: the plan of an audio
// output, the container of a name's suffix and the suffix of a container, and the tags and time
// an output takes from the message it is made of. A single run's command line and the batch
// plan their outputs alike.
#pragma once

#include <string>

#include "platform/output.h"

// What goes into an audio output: one of its containers, or the sound card as it is played.
enum class Container { raw, wav, flac, opus, vorbis, mp3, playback };

// What the command line decided about one audio output, before any run reaches it: where it
// goes, in what container, with which tags, and whether it may be written at all.
struct AudioPlan {
  OutputPlan file;  // its name and how it takes it ("" the sound card)
  Container container = Container::raw;
  std::string title;     // for containers with tags: the message's name, or "" for none
  std::string date;      // and its time (ISO 8601, UTC), or "" for none
  bool refused = false;  // the name is no output of this program: the run stops where the
                         // output would be opened, and the command line says why
};

// The container that the output name `name` asks for by its suffix, in any case (.wav, .flac,
// .opus, .ogg or .oga for Ogg Vorbis, .mp3), or raw PCM.
Container container_by_name(const char* name);

// The suffix of the files that --format gives `container` (".flac").
const char* container_suffix(Container container);

// Whether outputs of `container` carry tags (the message's name and time): FLAC, Opus, Vorbis and
// MP3 do; WAV and raw PCM do not.
bool takes_tags(Container container);

// Puts into `plan` what the message at `in_path` gives its output: for a container with tags
// (plan.container), `title` and its modification time as the date; with `keep_time`, that
// time as the output's own. Nothing for standard input.
void describe_message(const char* in_path, std::string title, bool keep_time, AudioPlan& plan);

// SPDX-License-Identifier: BSD-3-Clause
// Every recipe of the README that does a job, pasted as it stands onto a fresh tree of messages:
// the folder recipe, cron, the dry run, GNU parallel, the Slurm array, parallel over ssh and the
// jq lines. The absolute folders they name (/media/card, /srv, /shared) are mapped into the
// test's own folder; the programs are the ones just built. Stand-ins only where a tool cannot
// run here: the Slurm array is its script run once for each task, with SLURM_ARRAY_TASK_ID set;
// `parallel -S host1,host2,:` runs its jobs on this host.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <regex>

#include "program_support.h"

namespace {

// The README's shell blocks, in order.
std::vector<std::string> shell_blocks() {
  const Bytes readme = read_file(std::string(PROJECT_SOURCE_DIR) + "/README.md");
  std::vector<std::string> blocks;
  const std::regex block("```sh\n([\\s\\S]*?)```");
  for (std::sregex_iterator it(readme.begin(), readme.end(), block), end; it != end; ++it) {
    blocks.push_back((*it)[1]);
  }
  return blocks;
}

// The one block that holds `marker`; fails the test when there is not exactly one.
std::string recipe(const std::string& marker) {
  std::string found;
  int count = 0;
  for (const std::string& b : shell_blocks()) {
    if (b.find(marker) != std::string::npos) {
      found = b;
      ++count;
    }
  }
  EXPECT_EQ(count, 1) << "one README block holds " << marker;
  return found;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

// A fresh tree: TREE/messages/box/mbN/rec.0.00K as the machine names its messages, one of them
// a hang-up (a busy tone) and a settings file among them; the card and the shared folder hold
// copies of it.
struct Tree {
  TempDir dir;
  std::vector<std::string> speech;  // the messages with speech, below messages/
  std::string hangup = "box/mb2/rec.0.003";
  Tree() {
    const Bytes stream = encode_file(sample_wav());
    Bytes busy;
    for (int i = 0; i < 40000; ++i) {
      const bool on = (i / 4000) % 2 == 0;
      busy += le16(on ? static_cast<int>(3000 * (std::sin(2 * M_PI * 480 * i / 8000.0) +
                                                 std::sin(2 * M_PI * 620 * i / 8000.0)))
                      : 0);
    }
    write_file(dir.path("busy.raw"), busy);
    const Bytes hung = encode_file(dir.path("busy.raw"));
    for (const char* root : {"messages", "card", "shared/messages"}) {
      const std::string top = dir.path(root);
      run("/bin/mkdir", {"-p", top + "/box/mb1", top + "/box/mb2"});
      for (const char* name :
           {"box/mb1/rec.0.001", "box/mb1/rec.0.002", "box/mb2/rec.0.001", "box/mb2/rec.0.002"}) {
        write_file(top + "/" + name, stream.substr(0, 39 * 60));
      }
      write_file(top + "/" + hangup, hung);
      write_file(top + "/settings.ini", "[machine]\nrings=4\n");
    }
    speech = {"box/mb1/rec.0.001", "box/mb1/rec.0.002", "box/mb2/rec.0.001", "box/mb2/rec.0.002"};
  }
  // The recipe with its folders mapped into the tree, run by bash in the tree.
  RunResult run_recipe(const std::string& text, std::vector<std::string> env = {}) const {
    std::string script = replaced(text, "/media/card", dir.path("card"));
    script = replaced(script, "/srv/", dir.path("srv") + "/");
    script = replaced(script, "/shared/", dir.path("shared") + "/");
    RunOptions options;
    options.cwd = dir.root();
    const std::string bin = voxunpack().substr(0, voxunpack().rfind('/'));
    env.push_back("PATH=" + dir.path("stand-ins") + ":" + bin + ":/usr/bin:/bin");
    options.env = env;
    options.timeout_seconds = 120;
    return run("/bin/bash", {"-c", "set -e\n" + script}, options);
  }
  bool whole_wav(const std::string& path) const {
    const Bytes b = read_file(path);
    return b.size() > 44 && u32_at(b, 40) + 44 == b.size();
  }
};

TEST(Recipes, TheFolderRecipeConvertsEveryMessageOnceAndAgainNothing) {
  Tree t;
  const std::string text =
      recipe("xargs -0 -r -n 16 -P \"$(nproc)\" voxunpack-hl --quiet --parents");
  const RunResult r = t.run_recipe(text);
  EXPECT_NE(r.status, 0) << "settings.ini is no message: the recipe's xargs says so";
  EXPECT_NE(r.err.find("settings.ini is text, not a voice record stream"), std::string::npos)
      << r.err;
  for (const std::string& m : t.speech) EXPECT_TRUE(t.whole_wav(t.dir.path("wavs/" + m + ".wav")));
  EXPECT_TRUE(t.whole_wav(t.dir.path("wavs/" + t.hangup + ".wav"))) << "no --min-speech here";
}

TEST(Recipes, TheWalkConvertsEveryMessageOnce) {
  Tree t;
  const RunResult r = t.run_recipe(recipe("voxunpack-hl -r --parents"));
  EXPECT_NE(r.status, 0) << "settings.ini is no message";
  for (const std::string& m : t.speech) {
    EXPECT_TRUE(t.whole_wav(t.dir.path("wavs/messages/" + m + ".wav"))) << m;
  }
}

TEST(Recipes, TheArchiveWithIndexEndsWithItsListeningPage) {
  Tree t;
  const RunResult r = t.run_recipe(recipe("voxunpack-hl -r --index wavs"));
  EXPECT_NE(r.status, 0) << "settings.ini is no message";
  const Bytes page = read_file(t.dir.path("wavs/index.html"));
  for (const std::string& m : t.speech) {
    const std::string name = "\"" + m.substr(m.rfind('/') + 1) + ".wav\"";
    EXPECT_NE(page.find(name), std::string::npos) << m;
  }
  EXPECT_NE(page.find("\"busy "), std::string::npos) << "the hang-up, with its tone";
  EXPECT_NE(r.err.find("Wrote wavs/index.html: "), std::string::npos) << r.err;
}

TEST(Recipes, TheCronJobKeepsARecordOfEveryRunAndJqReadsIt) {
  Tree t;
  const std::string text = recipe("/media/card");
  for (int pass = 0; pass < 2; ++pass) {
    const RunResult r = t.run_recipe(text);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "") << "jq finds no failure";
  }
  const std::vector<std::string> log = lines_of(read_file(t.dir.path("srv/wavs/log.jsonl")));
  EXPECT_EQ(log.size(), 2 * 6u) << "a record for each of the 6 files in each run";
  std::map<std::string, int> converted;
  for (const std::string& line : log) {
    if (line.find("\"status\": \"converted\"") != std::string::npos) {
      const std::size_t at = line.find("\"file\": \"./") + 11;
      ++converted[line.substr(at, line.find('"', at) - at)];
    }
  }
  EXPECT_EQ(converted.size(), t.speech.size()) << "the hang-up and the settings file set aside";
  for (const auto& [file, n] : converted) EXPECT_EQ(n, 1) << file << " once";
  EXPECT_FALSE(std::ifstream(t.dir.path("srv/wavs/" + t.hangup + ".wav")).good());
}

TEST(Recipes, TheDryRunSaysWhatTheFirstRunWouldDo) {
  Tree t;
  // Run in a mailbox, where the machine's names are.
  const RunResult box =
      t.run_recipe(replaced(recipe("--dry-run"), "cd messages", "cd messages/box/mb1"));
  EXPECT_EQ(box.status, 0) << box.err;
  EXPECT_EQ(
      box.out,
      "convert rec.0.001 to ../wavs/rec.0.001.wav\nconvert rec.0.002 to ../wavs/rec.0.002.wav\n");
  EXPECT_FALSE(std::ifstream(t.dir.path("messages/box/wavs")).good()) << "nothing made";
}

TEST(Recipes, GnuParallelConvertsEveryMessageAndRunsOnlyWhatFailedAgain) {
  if (access("/usr/bin/parallel", X_OK) != 0) GTEST_SKIP() << "GNU parallel is not installed";
  Tree t;
  const std::string text = recipe("--joblog");
  RunResult r = t.run_recipe(text);
  EXPECT_NE(r.status, 0) << "settings.ini fails its group";
  for (const std::string& m : t.speech) EXPECT_TRUE(t.whole_wav(t.dir.path("wavs/" + m + ".wav")));
  r = t.run_recipe(text);  // again: only the failed group runs, and fails again
  EXPECT_NE(r.status, 0);
  // Over ssh: the same, with this host alone standing in for the named ones.
  run("/bin/mkdir", {"-p", t.dir.path("stand-ins")});
  write_file(t.dir.path("stand-ins/parallel"),
             "#!/bin/sh\n"
             "# GNU parallel with -S: these jobs run on this host alone.\n"
             "for a; do shift; if [ \"$skip\" ]; then skip=; continue; fi\n"
             "  if [ \"$a\" = -S ]; then skip=1; continue; fi; set -- \"$@\" \"$a\"; done\n"
             "exec /usr/bin/parallel \"$@\"\n");
  chmod(t.dir.path("stand-ins/parallel").c_str(), 0755);
  r = t.run_recipe(recipe("-S host1,host2,:"));
  for (const std::string& m : t.speech) {
    EXPECT_TRUE(t.whole_wav(t.dir.path("shared/wavs/" + m + ".wav"))) << m;
  }
}

TEST(Recipes, TheSlurmArrayMakesItsFolderKeepsItsLogsAndFinishesWhenSubmittedAgain) {
  Tree t;
  const std::string text = recipe("#SBATCH --array=0-63");
  EXPECT_NE(text.find("#SBATCH --output="), std::string::npos) << "Slurm's own files kept away";
  // The array as Slurm runs it: each task the script, with its index.
  auto array = [&] {
    for (int task = 0; task < 64; ++task) {
      const RunResult r = t.run_recipe(text, {"SLURM_ARRAY_TASK_ID=" + std::to_string(task)});
      // A task whose share holds settings.ini fails, as a task of the real array would.
      if (r.status != 0) {
        EXPECT_NE(r.err.find("settings.ini"), std::string::npos) << r.err;
      }
    }
  };
  array();
  for (const std::string& m : t.speech) {
    EXPECT_TRUE(t.whole_wav(t.dir.path("shared/wavs/" + m + ".wav"))) << m;
  }
  // A task killed part way: its output gone; submitted again, the array finishes it, and the
  // logs keep the first submission's records.
  std::remove(t.dir.path("shared/wavs/" + t.speech[0] + ".wav").c_str());
  array();
  EXPECT_TRUE(t.whole_wav(t.dir.path("shared/wavs/" + t.speech[0] + ".wav")));
  int records = 0;
  int converted = 0;
  for (int task = 0; task < 64; ++task) {
    const std::string log = t.dir.path("shared/wavs/log." + std::to_string(task) + ".jsonl");
    for (const std::string& line : lines_of(read_file(log))) {
      ++records;
      if (line.find("\"status\": \"converted\"") != std::string::npos) ++converted;
    }
  }
  EXPECT_EQ(records, 2 * 6) << "every file's record of both submissions";
  EXPECT_EQ(converted, 5 + 1) << "every message once, and the lost one again";
}

// The greeting recipes, each line in a folder that holds the recordings they name (made from
// the bundled sample); ffmpeg is a stand-in that decodes the sample, and the sound card ALSA's
// file plugin.
TEST(Recipes, TheGreetingRecipesMakeGreetingsThatPlay) {
  if (access("/usr/bin/sox", X_OK) != 0 || access("/usr/bin/lame", X_OK) != 0) {
    GTEST_SKIP() << "sox and lame make the recordings";
  }
  Tree t;
  const std::string wav = t.dir.path("greeting.wav");
  ASSERT_EQ(run("/usr/bin/sox", {sample_wav(), "-r", "44100", "-c", "2", wav}).status, 0);
  ASSERT_EQ(run("/usr/bin/sox", {wav, t.dir.path("greeting.flac")}).status, 0);
  ASSERT_EQ(run("/usr/bin/lame", {"--quiet", wav, t.dir.path("greeting.mp3")}).status, 0);
  write_file(t.dir.path("greeting.m4a"), "not really: the stand-in decodes the sample");
  run("/bin/mkdir", {"-p", t.dir.path("stand-ins")});
  write_file(t.dir.path("stand-ins/ffmpeg"),
             "#!/bin/sh\n# ffmpeg -i NAME -f wav -: the sample as a WAV on standard output.\n"
             "exec /usr/bin/sox " +
                 sample_wav() + " -t wav -\n");
  chmod(t.dir.path("stand-ins/ffmpeg").c_str(), 0755);
  write_file(t.dir.path("alsa.conf"),
             "pcm.!default {\n  type file\n  slave.pcm { type null }\n"
             "  file \"" +
                 t.dir.path("played.raw") + "\"\n  format \"raw\"\n}\n");
  for (const std::string& line : lines_of(recipe("--tam --level -22 greeting.mp3 greeting.spx"))) {
    if (line.empty()) continue;
    SCOPED_TRACE(line);
    std::remove(t.dir.path("greeting.spx").c_str());
    const RunResult r = t.run_recipe(line, {"ALSA_CONFIG_PATH=" + t.dir.path("alsa.conf")});
    EXPECT_EQ(r.status, 0) << r.err;
    if (line.find("voxunpack-hl -") != std::string::npos) {
      EXPECT_GT(read_file(t.dir.path("played.raw")).size(), 8000u) << "heard as callers will";
    } else {
      EXPECT_EQ(record_lengths(read_file(t.dir.path("greeting.spx"))).size() > 100, true);
      EXPECT_NE(r.err.find("Speech level: "), std::string::npos) << r.err;
    }
  }
}

TEST(Recipes, TheInfoLinesPrintWhatTheTextSays) {
  if (access("/usr/bin/jq", X_OK) != 0) GTEST_SKIP() << "jq is not installed";
  Tree t;
  RunResult r = t.run_recipe(recipe("select(.speech_seconds > 0)"));
  std::vector<std::string> spoke = lines_of(r.out);
  std::sort(spoke.begin(), spoke.end());
  std::vector<std::string> want;
  for (const std::string& m : t.speech) want.push_back("messages/" + m);
  EXPECT_EQ(spoke, want) << r.err << "the hang-up and the settings file are not listed";
  r = t.run_recipe(recipe(".dtmf"));
  EXPECT_EQ(r.out, "") << "no keys pressed in these messages";
}

}  // namespace

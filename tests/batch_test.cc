// SPDX-License-Identifier: BSD-3-Clause
// voxunpack-hl --output-dir: a batch of messages in one process gives exactly what their single
// runs give, fails a message whose output clashes, exists or is no file, passes over whole
// outputs on request, never follows a planted link, and goes on past a failing input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <map>
#include <set>
#include <thread>

#include "program_support.h"

using namespace std::string_literals;

namespace {

// access follows links, so a dangling link reads as absent here; the tests that care about a link
// itself use lstat or entries instead.
bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// `lines` as a batch says them about `input`: each begins with its name, once.
std::string about(const std::string& input, const std::string& lines) {
  // Walks the text line by line and puts the name only before lines that lack it: for input "x",
  // the lines "x: gone" and "bad" become "x: gone" and "x: bad". Empty text gives empty text, so a
  // silent run adds nothing.
  std::string out;
  std::size_t at = 0;
  while (at < lines.size()) {
    const std::size_t end = lines.find('\n', at);
    // The count takes the newline along. For a last line without one, end is npos, which substr
    // reads as "to the end of the text".
    const std::string line = lines.substr(at, end == std::string::npos ? end : end - at + 1);
    if (line.rfind(input + ":", 0) != 0) out += input + ": ";
    out += line;
    at = end == std::string::npos ? lines.size() : end + 1;
  }
  return out;
}

// A scratch tree for one test: messages in "in", batch outputs in "out", and "single" for the
// reference outputs of single runs. A record is 39 bytes and decodes to 320 bytes of audio.
// damaged.spx holds two junk bytes, then 39 * 30 - 11 = 1159 bytes: 29 whole records and 28 bytes
// of a thirtieth, so it ends in the middle of a record.
struct Batch {
  TempDir dir;
  // gtest's ASSERT macros return from the function they stand in and so cannot be used in a
  // constructor; a folder that cannot be made is therefore only recorded by EXPECT, and the test
  // body still runs.
  Batch() {
    const Bytes clean = read_file(golden_dir() + "/default.spx");
    EXPECT_EQ(mkdir(dir.path("in").c_str(), 0755), 0);
    EXPECT_EQ(mkdir(dir.path("out").c_str(), 0755), 0);
    EXPECT_EQ(mkdir(dir.path("single").c_str(), 0755), 0);
    write_file(dir.path("in/a.spx"), clean);
    write_file(dir.path("in/rec.0.003"), clean.substr(0, 39 * 100));  // the machine's own names
    // Starts at record 50 and holds 80 records, so its audio differs from that of rec.0.003, which
    // is the first 100 records; outputs swapped between messages would show.
    write_file(dir.path("in/LOUD.SPX"), clean.substr(39 * 50, 39 * 80));
    // Damage the decoder reports, and junk it passes over.
    write_file(dir.path("in/damaged.spx"), "\x01\x02"s + clean.substr(0, 39 * 30 - 11));
  }
  // Only builds the path and does not look at the disk, so tests also use it for files they are
  // about to write and for names that must be missing.
  std::string in(const std::string& name) const { return dir.path("in/" + name); }
};

// Decodes the four messages in one process, then each in a process of its own with the same
// options, and compares the audio byte for byte and the error text as a whole.
TEST(Batch, EqualsItsSingleRuns) {
  Batch b;
  const std::vector<std::string> names = {"a.spx", "rec.0.003", "LOUD.SPX", "damaged.spx"};
  // Matches names index by index. A .spx ending is dropped in either case, so LOUD.SPX gives
  // LOUD.wav; any other ending stays, so rec.0.003 gives rec.0.003.wav and not rec.0.wav.
  const std::vector<std::string> outputs = {"a.wav", "rec.0.003.wav", "LOUD.wav", "damaged.wav"};
  for (const auto& options : std::vector<std::vector<std::string>>{
           {}, {"--packet-loss", "10"}, {"--no-enh", "--stereo"}}) {
    SCOPED_TRACE(joined(options));
    std::vector<std::string> args = options;
    args.push_back("--force");  // each round replaces the last one's outputs
    args.push_back("--output-dir");
    args.push_back(b.dir.path("out"));
    for (const auto& n : names) args.push_back(b.in(n));
    const RunResult batch = run(voxunpack(), args);
    // damaged.spx makes the decoder complain, yet the status is 0: damage inside a stream is
    // reported but does not fail its message.
    EXPECT_EQ(batch.status, 0);

    std::string single_err;
    for (std::size_t i = 0; i < names.size(); ++i) {
      std::vector<std::string> single = options;
      single.push_back(b.in(names[i]));
      single.push_back(b.dir.path("single/" + outputs[i]));
      const RunResult r = run(voxunpack(), single);
      EXPECT_EQ(r.status, 0);
      // A single run does not put the message's name before its lines as the batch does, so the
      // name is added here to make the two texts comparable.
      single_err += about(b.in(names[i]), r.err);
      const Bytes expected = read_file(b.dir.path("single/" + outputs[i]));
      // A WAV header takes 44 bytes; asking for more keeps two outputs without audio from passing
      // as equal.
      EXPECT_GT(expected.size(), 44u);
      EXPECT_TRUE(read_file(b.dir.path("out/" + outputs[i])) == expected) << outputs[i];
    }
    EXPECT_EQ(batch.err, single_err + "voxunpack-hl: 4 converted\n")
        << "the single runs' lines in order, each naming its message, then the totals";
    // Makes sure that the damaged message did produce an error line; otherwise the comparison
    // above would say nothing about error lines.
    EXPECT_NE(batch.err.find("corrupted stream?"), std::string::npos);
  }
}

// Covers how a batch settles its names before and during the work: two messages with one output,
// one message given twice, standard input, the making of the output folder, a dry run, and options
// that need --output-dir or exclude it. The parts share one output folder, so later checks depend
// on what the earlier runs left there.
TEST(Batch, ALaterInputWithAnEarlierOnesOutputFailsAndTheOthersGoOn) {
  Batch b;
  for (const char* folder : {"in/a", "in/b", "in/c"})
    ASSERT_EQ(mkdir(b.dir.path(folder).c_str(), 0755), 0);
  const Bytes clean = read_file(b.in("a.spx"));
  write_file(b.in("a/x.spx"), clean);
  write_file(b.in("b/y.spx"), clean.substr(0, 39 * 20));
  // x.spx and x.SPX lose their endings and both come to x.wav. The three messages have different
  // lengths, so the output shows which one was decoded.
  write_file(b.in("c/x.SPX"), clean.substr(0, 39 * 10));
  const std::string out = b.dir.path("out");
  // With --force and --skip-existing both given, the clash must still be an error: these options
  // deal with files from earlier runs, not with two inputs of the same run.
  const RunResult r = run(voxunpack(), {"--quiet", "--force", "--skip-existing", "--output-dir",
                                        out, b.in("a/x.spx"), b.in("b/y.spx"), b.in("c/x.SPX")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, about(b.in("c/x.SPX"), "Error: " + b.in("a/x.spx") + " and " + b.in("c/x.SPX") +
                                              " would both be written to " + out +
                                              "/x.wav (--parents keeps their folders apart)\n"));
  EXPECT_TRUE(read_file(out + "/x.wav") == read_file(golden_dir() + "/default.wav"))
      << "the first's";
  // Twenty records of 320 bytes after the 44-byte header, 6444 bytes in all: the message between
  // the two that clash is converted completely.
  EXPECT_EQ(read_file(out + "/y.wav").size(), 44u + 320 * 20);

  // One message named twice is no clash that --parents could cure: it is said as given twice.
  const std::string twice = b.dir.path("twice");
  // The same file under another spelling, so a comparison of the two texts would not find the
  // repeat. The error then has to give the first spelling as well, in its "(as ...)" part.
  const std::string alias = b.dir.path("in/../in/a.spx");
  ASSERT_EQ(mkdir(twice.c_str(), 0755), 0);
  for (const bool parents : {false, true}) {
    SCOPED_TRACE(parents ? "--parents" : "flat");
    std::vector<std::string> args = {"--quiet", "--output-dir", twice, b.in("a.spx"), alias};
    // Goes in at the front because the code below replaces args.back(), which must remain the
    // second input.
    if (parents) args.insert(args.begin(), "--parents");
    RunResult given = run(voxunpack(), args);
    EXPECT_EQ(given.status, 1);
    // Under --parents the text is not compared, since the ".." in the alias is itself a reason for
    // refusal there.
    if (!parents) {
      EXPECT_EQ(given.err, about(alias, "Error: " + alias + " is given twice (as " + b.in("a.spx") +
                                            "); its output " + twice + "/a.wav is made once\n"));
    }
    args.back() = b.in("a.spx");
    given = run(voxunpack(), args);
    EXPECT_EQ(given.status, 1);
    // The run before has already written this output and --force is not given, so the first input
    // may add an error of its own. The text is therefore searched for the wanted words instead of
    // being compared whole.
    EXPECT_NE(given.err.find("is given twice; its output "), std::string::npos) << given.err;
    EXPECT_EQ(given.err.find("--parents keeps"), std::string::npos) << given.err;
  }

  // Standard input is refused before anything is written.
  const RunResult piped = run(voxunpack(), {"--output-dir", out, b.in("a.spx"), "-"});
  EXPECT_EQ(piped.status, 1);
  EXPECT_EQ(piped.err,
            "Error: --output-dir decodes files: standard input (-) cannot be one of them\n");
  // a.spx stands before the "-" on the command line, so its output would be here if the batch had
  // begun work before checking all its inputs.
  EXPECT_FALSE(exists(out + "/a.wav"));

  // The output folder is made as rsync makes its destination; a missing parent is said as such.
  const RunResult made =
      run(voxunpack(), {"--quiet", "--output-dir", b.dir.path("new"), b.in("a.spx")});
  EXPECT_EQ(made.status, 0) << made.err;
  EXPECT_TRUE(exists(b.dir.path("new/a.wav")));
  // Only the last folder of the path is made, as the "new" case above shows. Here its parent
  // "none" is missing too, and the run stops with the system's reason.
  const RunResult missing =
      run(voxunpack(), {"--output-dir", b.dir.path("none/deeper"), b.in("a.spx")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "Error: cannot make the output folder " + b.dir.path("none/deeper") +
                             ": No such file or directory\n");
  const RunResult dry =
      run(voxunpack(), {"--dry-run", "--output-dir", b.dir.path("dry"), b.in("a.spx")});
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(dry.out, "convert " + b.in("a.spx") + " to " + b.dir.path("dry/a.wav") + "\n");
  EXPECT_FALSE(exists(b.dir.path("dry"))) << "a dry run makes nothing";
  // Each entry pairs arguments with the exact error. The first three name an input and an output
  // in the single-run form, where the batch options have no meaning; the last combines
  // --output-dir with a mode that writes no audio.
  for (const auto& [args, err] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"--skip-existing", b.in("a.spx"), b.dir.path("x.wav")},
            "Error: --skip-existing works only with --output-dir\n"},
           {{"--force", b.in("a.spx"), b.dir.path("x.wav")},
            "Error: --force works only with --output-dir\n"},
           {{"--parents", b.in("a.spx"), b.dir.path("x.wav")},
            "Error: --parents works only with --output-dir\n"},
           {{"--info", "--output-dir", out, b.in("a.spx")},
            "Error: --info writes no audio: it cannot be combined with --output-dir\n"}}) {
    const RunResult r = run(voxunpack(), args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, err);
  }
}

// A name that another run takes while the batch decodes into it: the batch holds on a FIFO
// input, its output open, until the file is planted. Without options that is a clash;
// --skip-existing keeps what the other run made when it is whole, --force replaces it.
TEST(Batch, ANameTakenWhileTheBatchWorks) {
  Batch b;
  const std::string whole = b.dir.path("whole.wav");
  write_file(whole, read_file(golden_dir() + "/default.wav"));
  // One planted file and what must come of it. The planted text is either the path of whole.wav,
  // which is then copied, or stands for the short junk line; the loop tells them apart by
  // comparing with that path.
  struct Case {
    std::vector<std::string> options;
    std::string planted;  // a copy of this file, or this text
    int status;
    std::string err;  // what the batch says after its "Decoding" line
    bool replaced;
  };
  const std::string out = b.dir.path("out");
  const std::string name = out + "/m.wav";
  const Case cases[] = {
      {{},
       "theirs\n",
       1,
       "Error: " + name + " exists; use --skip-existing, or --force to replace it\n",
       false},
      {{"--skip-existing"},
       "theirs\n",
       1,
       "Error: " + name +
           " was made by another run meanwhile and is not whole; --force "
           "replaces it\n",
       false},
      {{"--skip-existing"}, whole, 0, "skipped: " + name + " exists\n", false},
      {{"--force"}, "theirs\n", 0, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.options) + " " + c.planted);
    // The FIFO and the error log are in a folder of their own, not in "out". The script looks for
    // the output folder's path among the decoder's open files, and a log kept there would match at
    // once, before any output was open.
    TempDir run_dir;
    const std::string fifo = run_dir.path("m.spx");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The fixture has already made this folder, so the result is ignored; the unlink below removes
    // the output of the case before, so that the name is free when the batch starts.
    mkdir(out.c_str(), 0755);
    unlink(name.c_str());
    const std::string plant = c.planted == whole ? "cp \"$5\" \"$4\"" : "echo theirs > \"$4\"";
    // Opening the FIFO for writing waits for the decoder to open it for reading. The message is
    // then sent, but descriptor 3 stays open, so the decoder sees no end of input. Once /proc
    // shows an open file in the output folder, the rival file is planted, and closing descriptor 3
    // lets the batch finish. The wait gives up after 1000 tries of 10 ms, about ten seconds, with
    // exit 9.
    const std::string script =
        "\"$1\" --jobs 1 " + joined(c.options) +
        " --output-dir \"$2\" \"$3\" 2> \"$6\" & pid=$!; exec 3> \"$3\"; cat \"$7\" >&3; " +
        "n=0; until ls -l /proc/$pid/fd 2>/dev/null | grep -q \"$2\"; do n=$((n+1)); " +
        "[ $n -lt 1000 ] || exit 9; sleep 0.01; done; " + plant +
        "; exec 3>&-; status=0; wait $pid || status=$?; echo $status";
    // The word "sh" fills $0, so the arguments after it are $1 to $7: decoder, output folder,
    // FIFO, output name, whole file, error log and the message to send.
    const RunResult r = run("/bin/sh", {"-c", script, "sh", voxunpack(), out, fifo, name, whole,
                                        run_dir.path("err"), b.in("a.spx")});
    // The script prints the decoder's status instead of exiting with it. If the wait gave up,
    // nothing is printed, and the comparison fails instead of mistaking the script's status for
    // the decoder's.
    EXPECT_EQ(r.out, std::to_string(c.status) + "\n") << read_file(run_dir.path("err"));
    const std::string err = read_file(run_dir.path("err"));
    const std::string decoding = fifo + ": Decoding 8000 Hz audio using narrowband mode (mono)\n";
    // The decoding line comes first in every case, since the clash arises only after decoding has
    // begun. With a single input no totals line follows.
    EXPECT_EQ(err, decoding + (c.err.empty() ? "" : fifo + ": " + c.err));
    const Bytes made = read_file(name);
    if (c.replaced) {
      EXPECT_TRUE(made == read_file(whole)) << "--force replaces what the other run left";
    } else {
      EXPECT_TRUE(made == (c.planted == whole ? read_file(whole) : "theirs\n"s));
    }
    EXPECT_EQ(entries(out), std::set<std::string>{"m.wav"}) << "no temporary file is left";
  }
}

// The same arguments run twice, first without --force and then with it. The refusal must leave the
// old file alone and not hold up the other message; the forced run must replace both outputs.
TEST(Batch, AnExistingOutputIsAnErrorUnlessForced) {
  Batch b;
  const std::string out = b.dir.path("out");
  write_file(out + "/a.wav", "an earlier output");
  const std::vector<std::string> inputs = {b.in("a.spx"), b.in("rec.0.003")};
  std::vector<std::string> args = {"--quiet", "--output-dir", out};
  args.insert(args.end(), inputs.begin(), inputs.end());
  const RunResult r = run(voxunpack(), args);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, about(b.in("a.spx"), "Error: " + out +
                                            "/a.wav exists; use --skip-existing, or --force to "
                                            "replace it\n"));
  EXPECT_EQ(read_file(out + "/a.wav"), "an earlier output");
  EXPECT_TRUE(exists(out + "/rec.0.003.wav")) << "the batch goes on";

  args.insert(args.begin(), "--force");
  // An unusual mode, which newly made files would hardly get by default, so finding it after the
  // forced run shows that it was carried over from the replaced file.
  chmod((out + "/a.wav").c_str(), 0604);
  const RunResult forced = run(voxunpack(), args);
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_TRUE(read_file(out + "/a.wav") == read_file(golden_dir() + "/default.wav"));
  struct stat st {};
  stat((out + "/a.wav").c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0604u) << "the replaced file's mode";
  EXPECT_EQ(entries(out), (std::set<std::string>{"a.wav", "rec.0.003.wav"}));
}

// Makes four good outputs, then leaves one alone and spoils the other three in different ways: cut
// short, dated too early, and not a WAV at all. A second run must pass over just the first.
TEST(Batch, SkipExistingPassesOverOnlyWholeOutputsNotOlderThanTheirMessage) {
  Batch b;
  const std::string out = b.dir.path("out");
  const std::vector<std::string> names = {"a.spx", "rec.0.003", "LOUD.SPX", "damaged.spx"};
  std::vector<std::string> args = {"--output-dir", out};
  for (const auto& n : names) args.push_back(b.in(n));
  ASSERT_EQ(run(voxunpack(), args).status, 0);
  const Bytes whole = read_file(out + "/a.wav");
  const Bytes loud = read_file(out + "/LOUD.wav");
  // a.wav stays whole and new; rec.0.003.wav is cut as a killed run would leave it; LOUD.wav is
  // older than its message (converted while it was still being written); damaged.wav is junk.
  const Bytes rec = read_file(out + "/rec.0.003.wav");
  // Keeps the header and 1000 bytes of audio. The header still announces 100 * 320 = 32000 bytes,
  // so the file is 1044 bytes long where 32044 are promised.
  write_file(out + "/rec.0.003.wav", rec.substr(0, 44) + rec.substr(44, 1000));
  // utimensat takes the access time first and the modification time second; both are put many
  // years before the message was written.
  const timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (out + "/LOUD.wav").c_str(), old_times, 0), 0);
  write_file(out + "/damaged.wav", "converted before");

  args.insert(args.begin(), "--skip-existing");
  const RunResult r = run(voxunpack(), args);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1),
            about(b.in("a.spx"), "skipped: " + out + "/a.wav exists\n"));
  // The six lines are one skip, three "Decoding" lines, one complaint about the cut end of
  // damaged.spx, and the totals.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 6) << r.err << "three decoded again";
  // The search starts before the final newline and so finds the one that ends the line before;
  // what follows it is the last line.
  EXPECT_EQ(r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1),
            "voxunpack-hl: 3 converted, 1 skipped\n");
  EXPECT_TRUE(read_file(out + "/a.wav") == whole);
  EXPECT_TRUE(read_file(out + "/rec.0.003.wav") == rec) << "the cut output is made again";
  EXPECT_TRUE(read_file(out + "/LOUD.wav") == loud);
  struct stat st {};
  ASSERT_EQ(stat((out + "/LOUD.wav").c_str(), &st), 0);
  // The remade LOUD.wav has the same bytes as the stale one, so the content check above cannot
  // tell them apart; only the new time proves that it was written again.
  EXPECT_GT(st.st_mtim.tv_sec, 1000000000) << "the stale output is made again";
  EXPECT_EQ(r.err.find(b.in("LOUD.SPX") + ": skipped"), std::string::npos);
  // The junk planted here is 16 bytes long, so a size above 44 means that real audio has replaced
  // it.
  EXPECT_GT(read_file(out + "/damaged.wav").size(), 44u);

  args.insert(args.begin(), "--quiet");
  const RunResult again = run(voxunpack(), args);
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.err, "") << "all whole now, said only without --quiet";
}

// Times that differ by less than a second count: an output 0.3 s older than its message is
// stale, one 0.3 s newer is whole; and one at a whole even second (FAT's) up to 2 s older is
// whole, since that is how FAT kept the message's time.
TEST(Batch, SkipExistingComparesTimesBelowASecond) {
  Batch b;
  const std::string out = b.dir.path("out");
  ASSERT_EQ(run(voxunpack(), {"--quiet", "--output-dir", out, b.in("a.spx")}).status, 0);
  const std::string made = out + "/a.wav";
  // Seconds and nanoseconds for output and message. In the third case the output is 1.5 s older
  // but lies on 1700000000, an even second with no fraction, and passes. In the fourth it is also
  // 1.5 s older but lies on 1700000001, which is odd, so it counts as stale.
  const struct {
    timespec output;
    timespec message;
    bool skipped;
  } cases[] = {
      {{1700000000, 100000000}, {1700000000, 400000000}, false},
      {{1700000000, 400000000}, {1700000000, 100000000}, true},
      {{1700000000, 0}, {1700000001, 500000000}, true},   // FAT's even second
      {{1700000001, 0}, {1700000002, 500000000}, false},  // an odd second is no FAT time
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.message.tv_nsec) + " " + std::to_string(c.output.tv_nsec));
    // Both files get new times in every round, because a round that decodes gives a.wav the
    // current time. Its content is whole throughout, so the times alone decide.
    const timespec out_times[2] = {c.output, c.output};
    const timespec in_times[2] = {c.message, c.message};
    ASSERT_EQ(utimensat(AT_FDCWD, made.c_str(), out_times, 0), 0);
    ASSERT_EQ(utimensat(AT_FDCWD, b.in("a.spx").c_str(), in_times, 0), 0);
    const RunResult r = run(voxunpack(), {"--skip-existing", "--output-dir", out, b.in("a.spx")});
    EXPECT_EQ(r.status, 0) << r.err;
    // The status is 0 whether the message was skipped or decoded, so the "skipped" line has to
    // tell the two apart.
    EXPECT_EQ(r.err.find(": skipped: ") != std::string::npos, c.skipped) << r.err;
  }
}

// The three failing inputs stand between two good ones, so the test sees both that finished work
// is kept and that the batch goes on afterwards.
TEST(Batch, AFailingInputIsReportedAndTheRunGoesOn) {
  Batch b;
  const std::string out = b.dir.path("out");
  write_file(b.in("page.spx"), "<html>502 Bad Gateway</html>");
  ASSERT_EQ(mkdir(b.in("folder.spx").c_str(), 0755), 0);
  // With --force these files may be replaced, but only by a finished output; since both messages
  // fail, the old content must survive.
  write_file(out + "/folder.wav", "an earlier output");
  write_file(out + "/page.wav", "an earlier output");
  const RunResult r = run(
      voxunpack(), {"--quiet", "--force", "--output-dir", out, b.in("a.spx"), b.in("missing.spx"),
                    b.in("page.spx"), b.in("folder.spx"), b.in("rec.0.003")});
  EXPECT_EQ(r.status, 1);
  // The line for the missing file already begins with its name, so it is written out as it is. The
  // other two begin with "Error:" and get the name from about.
  EXPECT_EQ(
      r.err,
      b.in("missing.spx") + ": No such file or directory\n" +
          about(b.in("page.spx"), "Error: " + b.in("page.spx") +
                                      " is a web page or XML document, not a "
                                      "voice record stream\n") +
          about(b.in("folder.spx"),
                "Error: cannot read " + b.in("folder.spx") +
                    ": Is a directory; for the messages in it: voxunpack-hl -r --output-dir " +
                    out + " " + b.in("folder.spx") + "\n"));
  EXPECT_TRUE(exists(out + "/a.wav")) << "the finished output before the failures stays";
  EXPECT_TRUE(exists(out + "/rec.0.003.wav")) << "the inputs after the failures are decoded";
  EXPECT_EQ(read_file(out + "/folder.wav"), "an earlier output") << "a failed input's is kept";
  EXPECT_EQ(read_file(out + "/page.wav"), "an earlier output");
  EXPECT_EQ(entries(out),
            (std::set<std::string>{"a.wav", "rec.0.003.wav", "folder.wav", "page.wav"}));
}

// Three output names are taken beforehand: by a link to a file, by a dangling link and by a FIFO.
// The links give way to real outputs, while the FIFO fails its own message only.
TEST(Batch, LinksAreReplacedNeverFollowedAndOtherFilesFailTheirMessage) {
  Batch b;
  const std::string out = b.dir.path("out");
  ASSERT_EQ(mkdir(b.dir.path("elsewhere").c_str(), 0755), 0);
  write_file(b.dir.path("elsewhere/precious.txt"), "precious");
  // A relative link target is resolved from the folder that holds the link, so from "out" this one
  // leads to the fixture's "elsewhere" folder.
  ASSERT_EQ(symlink("../elsewhere/precious.txt", (out + "/a.wav").c_str()), 0);
  ASSERT_EQ(symlink("../elsewhere/created.txt", (out + "/LOUD.wav").c_str()), 0);  // dangling
  ASSERT_EQ(mkfifo((out + "/damaged.wav").c_str(), 0644), 0);
  RunOptions bounded;
  bounded.timeout_seconds = 20;  // a FIFO followed would block the batch
  // --force is absent on purpose: a link at the output name does not count as an existing output
  // and is replaced even without it.
  const RunResult r = run(voxunpack(),
                          {"--quiet", "--output-dir", out, b.in("a.spx"), b.in("LOUD.SPX"),
                           b.in("damaged.spx"), b.in("rec.0.003")},
                          bounded);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, about(b.in("damaged.spx"), "Error: " + out +
                                                  "/damaged.wav is not a regular file; refusing "
                                                  "to write it\n"));
  EXPECT_EQ(read_file(b.dir.path("elsewhere/precious.txt")), "precious") << "target untouched";
  EXPECT_EQ(entries(b.dir.path("elsewhere")), std::set<std::string>{"precious.txt"})
      << "nothing created where the dangling link pointed";
  for (const char* name : {"/a.wav", "/LOUD.wav"}) {
    struct stat st {};
    // lstat looks at the name itself; stat would follow a link that was still there and report a
    // regular file for its target.
    ASSERT_EQ(lstat((out + name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << name << " is now the output itself";
    EXPECT_GT(st.st_size, 44);
  }
  EXPECT_TRUE(exists(out + "/rec.0.003.wav")) << "the message after the FIFO converts";
}

TEST(Batch, ParentsKeepEachMailboxApartAndNeverLeaveTheFolder) {
  Batch b;
  const std::string out = b.dir.path("out");
  for (const char* folder : {"in/box", "in/box/mb1", "in/box/mb2"})
    ASSERT_EQ(mkdir(b.dir.path(folder).c_str(), 0755), 0);
  const Bytes clean = read_file(b.in("a.spx"));
  // The two mailboxes use the same file name but hold 10 and 20 records, so the output sizes
  // below, 3244 and 6444 bytes, show that neither was written over the other.
  write_file(b.in("box/mb1/rec.0.001"), clean.substr(0, 39 * 10));
  write_file(b.in("box/mb2/rec.0.001"), clean.substr(0, 39 * 20));
  RunOptions inside;
  inside.cwd = b.dir.path("in");
  // One input for each kind of path: a leading "./", which leaves no trace in the output path, a
  // plain relative path, one with "..", which is refused, and an absolute one.
  const RunResult r = run(voxunpack(),
                          {"--quiet", "--parents", "--output-dir", "../out", "./box/mb1/rec.0.001",
                           "box/mb2/rec.0.001", "box/../a.spx", b.in("LOUD.SPX")},
                          inside);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, about("box/../a.spx",
                         "Error: box/../a.spx has a \"..\" in its path; --parents writes "
                         "nothing outside ../out\n"));
  EXPECT_EQ(read_file(out + "/box/mb1/rec.0.001.wav").size(), 44u + 320 * 10);
  EXPECT_EQ(read_file(out + "/box/mb2/rec.0.001.wav").size(), 44u + 320 * 20);
  // No file of this name exists among the inputs; the helper serves only to build the message's
  // absolute path with its new ending, which is then appended to the output folder.
  EXPECT_TRUE(exists(out + b.in("LOUD.wav"))) << "an absolute path goes under the folder too";
  EXPECT_EQ(entries(out).count("a.wav"), 0u);

  // A link planted where a folder goes is not followed.
  ASSERT_EQ(mkdir(b.dir.path("elsewhere").c_str(), 0755), 0);
  ASSERT_EQ(symlink("../elsewhere", (out + "/box/mb3").c_str()), 0);
  ASSERT_EQ(mkdir(b.dir.path("in/box/mb3").c_str(), 0755), 0);
  write_file(b.in("box/mb3/x.spx"), clean.substr(0, 39 * 5));
  const RunResult planted =
      run(voxunpack(), {"--quiet", "--parents", "--output-dir", "../out", "box/mb3/x.spx"}, inside);
  EXPECT_EQ(planted.status, 1);
  EXPECT_EQ(planted.err, about("box/mb3/x.spx", "../out/box/mb3: Not a directory\n"));
  EXPECT_TRUE(entries(b.dir.path("elsewhere")).empty());
}

TEST(Batch, AFileSizeLimitFailsOnlyTheMessagesBeyondIt) {
  Batch b;
  const std::string out = b.dir.path("out");
  RunOptions limited;  // a.spx decodes to 134 KB, rec.0.003 to 64 KB
  // At 320 bytes a record, rec.0.003 takes 32044 bytes with its header and LOUD.SPX 25644, both
  // under the limit. a.spx exceeds it and stands between them, so the last message shows that the
  // batch survives a failed write.
  limited.file_size_limit = 100000;
  const RunResult r =
      run(voxunpack(),
          {"--quiet", "--output-dir", out, b.in("rec.0.003"), b.in("a.spx"), b.in("LOUD.SPX")},
          limited);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, about(b.in("a.spx"), "Error: cannot write " + out + "/a.wav: File too large\n"));
  // a.wav must be missing altogether: a message that hits the limit leaves no partial output.
  EXPECT_EQ(entries(out), (std::set<std::string>{"rec.0.003.wav", "LOUD.wav"}));
}

// Starts the decoder with `args` without waiting for it: its process id.
pid_t start_decoder(const std::vector<std::string>& args) {
  const std::string program = voxunpack();
  // The pointers lead into program and args, which must stay alive until execv has run. The casts
  // are needed because execv takes pointers to non-const char, though it does not change the text.
  // A null pointer must end the list.
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    execv(program.c_str(), argv.data());
    // Reached only if execv fails. _exit ends the child at once, without running the test
    // program's exit handlers or flushing output buffers copied by fork.
    _exit(127);
  }
  return pid;
}

// `copies` times `stream`, starting `shift` records in: minutes of a message in a few
// hundredths of a second of decoding.
Bytes long_message(const Bytes& stream, int copies, int shift) {
  // Each copy is the stream turned round by whole records: with shift 200 it plays from record 200
  // to the end, then records 0 to 199. The length is thus the same for every shift, but the
  // content differs. 39 * shift must not pass the stream's end, or substr throws.
  Bytes m;
  for (int i = 0; i < copies; ++i) m += stream.substr(39 * shift) + stream.substr(0, 39 * shift);
  return m;
}

TEST(Batch, AKilledBatchLeavesOnlyWholeOutputsAndTheNextRunFinishesIt) {
  Batch b;
  const Bytes clean = read_file(b.in("a.spx"));
  const std::string out = b.dir.path("out");
  std::vector<std::string> args = {"--quiet", "--skip-existing", "--output-dir", out};
  // Eight long messages, each starting one record later than the one before, so their outputs have
  // equal sizes but can be told apart by content.
  for (int i = 0; i < 8; ++i) {
    const std::string name = "long" + std::to_string(i);
    write_file(b.in(name), long_message(clean, 40, i));
    args.push_back(b.in(name));
  }
  const pid_t pid = start_decoder(args);
  // Waits until two names have appeared in the output folder, for 5000 sleeps of 1 ms at most, so
  // the kill falls after some work is done but before all of it.
  for (int i = 0; i < 5000 && entries(out).size() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  // If the batch had finished before the kill, it would have ended by a normal exit, and the
  // checks below would prove nothing about an interrupted run.
  ASSERT_TRUE(WIFSIGNALED(status)) << "killed in the middle of the batch";
  const std::set<std::string> left = entries(out);
  EXPECT_LT(left.size(), 8u);
  for (const std::string& name : left) {
    SCOPED_TRACE(name);
    ASSERT_EQ(name.rfind("long", 0), 0u) << "no temporary or cut file is left";
    const Bytes wav = read_file(out + "/" + name);
    // clean.size() / 39 is the number of records in one copy, and each message has 40 copies. A
    // cut output would be shorter, or its header would disagree with its size in the next check.
    EXPECT_EQ(wav.size(), 44u + 320 * 40 * (clean.size() / 39)) << "every output left is whole";
    EXPECT_EQ(u32_at(wav, 40), wav.size() - 44);
  }

  // The same arguments again: --skip-existing passes over the whole outputs that the killed run
  // left, and the missing ones are made.
  const RunResult rest = run(voxunpack(), args);
  EXPECT_EQ(rest.status, 0) << rest.err;
  EXPECT_EQ(entries(out).size(), 8u);
  for (int i = 0; i < 8; ++i) {
    const std::string name = "long" + std::to_string(i);
    ASSERT_EQ(
        run(voxunpack(), {"--quiet", b.in(name), b.dir.path("single/" + name + ".wav")}).status, 0);
    EXPECT_TRUE(read_file(out + "/" + name + ".wav") ==
                read_file(b.dir.path("single/" + name + ".wav")))
        << name;
  }
}

TEST(Batch, TwoBatchesWritingOneNewNameNeverMixTheirMessages) {
  Batch b;
  const Bytes clean = read_file(b.in("a.spx"));
  ASSERT_EQ(mkdir(b.dir.path("in/box1").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(b.dir.path("in/box2").c_str(), 0755), 0);
  write_file(b.in("box1/rec.0.001"), long_message(clean, 40, 0));
  // Starting 200 records in gives the same length as the other message but different audio, so an
  // output mixed from both would have the right size and yet match neither reference.
  write_file(b.in("box2/rec.0.001"), long_message(clean, 40, 200));
  Bytes expected[2];
  for (int i = 0; i < 2; ++i) {
    const std::string single = b.dir.path("single/" + std::to_string(i) + ".wav");
    ASSERT_EQ(
        run(voxunpack(), {"--quiet", b.in("box" + std::to_string(i + 1) + "/rec.0.001"), single})
            .status,
        0);
    expected[i] = read_file(single);
  }
  const std::string out = b.dir.path("out");
  for (int trial = 0; trial < 3; ++trial) {
    SCOPED_TRACE(trial);
    RunResult results[2];
    // Each thread writes only its own element of results, and both are read after the join, so no
    // lock is needed.
    std::thread second([&] {
      results[1] = run(voxunpack(), {"--quiet", "--output-dir", out, b.in("box2/rec.0.001")});
    });
    results[0] = run(voxunpack(), {"--quiet", "--output-dir", out, b.in("box1/rec.0.001")});
    second.join();
    // Both runs may begin decoding while the name is free, but only one can claim it; the other
    // must fail with the same error as for a file that was there beforehand.
    EXPECT_EQ(results[0].status + results[1].status, 1) << "one converts, one fails";
    const RunResult& failed = results[0].status == 1 ? results[0] : results[1];
    const std::string loser = results[0].status == 1 ? "box1" : "box2";
    EXPECT_EQ(failed.err, about(b.in(loser + "/rec.0.001"),
                                "Error: " + out +
                                    "/rec.0.001.wav exists; use --skip-existing, or --force to "
                                    "replace it\n"));
    const Bytes wav = read_file(out + "/rec.0.001.wav");
    // Index 0 is box1 and index 1 is box2, for the results and the references alike, so the run
    // with status 0 selects the audio to expect.
    EXPECT_TRUE(wav == expected[results[0].status == 0 ? 0 : 1]) << "the whole of the winner's";
    EXPECT_EQ(entries(out), std::set<std::string>{"rec.0.001.wav"});
    // The name must be free again, or both runs of the next trial would fail.
    unlink((out + "/rec.0.001.wav").c_str());
  }
}

TEST(Batch, EveryLineNamesItsMessageTheCodecLibrarysNoticesIncluded) {
  Batch b;
  // Records of the machine's length with random payloads: the codec library says why it
  // refuses many of them, on its own, through the C library's standard error.
  Bytes junk;
  // A fixed seed gives the same junk on every run. The unsigned arithmetic wraps at 32 bits, and
  // the top byte is used because the low bits of such a generator repeat after short periods.
  std::uint32_t seed = 3;
  for (int r = 0; r < 200; ++r) {
    // 0x26 is 38, the number of payload bytes that follow, so every record has the usual 39 bytes.
    junk += '\x26';
    for (int i = 0; i < 38; ++i) {
      seed = seed * 1664525 + 1013904223;
      junk += static_cast<char>(seed >> 24);
    }
  }
  write_file(b.in("junk.spx"), junk);
  for (const bool info : {false, true}) {
    SCOPED_TRACE(info ? "--info" : "--output-dir");
    std::vector<std::string> args = {"--force", "--output-dir", b.dir.path("out")};
    // Replaces the whole list, since --info refuses --output-dir.
    if (info) args = {"--info"};
    args.push_back(b.in("junk.spx"));
    args.push_back(b.in("damaged.spx"));
    args.insert(args.begin(), "--quiet");  // no totals: every line is about a message
    const RunResult r = run(voxunpack(), args);
    EXPECT_NE(r.err.find("notification: "), std::string::npos) << "the library spoke";
    int lines = 0;
    for (std::size_t at = 0; at < r.err.size(); ++lines) {
      const std::size_t end = r.err.find('\n', at);
      // If the text did not end in a newline, end would be npos and the count very large; substr
      // then stops at the end of the text.
      const std::string line = r.err.substr(at, end - at);
      EXPECT_TRUE(line.rfind(b.in("junk.spx") + ": ", 0) == 0 ||
                  line.rfind(b.in("damaged.spx") + ": ", 0) == 0)
          << line;
      at = end == std::string::npos ? r.err.size() : end + 1;
    }
    // A floor on the count, so that the loop cannot pass merely because there was next to nothing
    // to check.
    EXPECT_GT(lines, 10);
  }
}

}  // namespace

namespace {

// --recursive walks each folder among the inputs: sorted, no link to a folder followed, hidden
// names and temporary files passed over, the output folder never entered, an unreadable folder
// a failed input while the walk goes on.
TEST(Recursive, WalksFoldersInAStableOrderAndKeepsTheirPaths) {
  TempDir dir;
  const Bytes stream = read_file(golden_dir() + "/default.spx").substr(0, 39 * 20);
  for (const char* folder : {"messages/box/mb1", "messages/box/mb2", "messages/.hidden",
                             "elsewhere", "messages/locked"}) {
    run("/bin/mkdir", {"-p", dir.path(folder)});
  }
  for (const char* name :
       {"messages/box/mb1/rec.0.002", "messages/box/mb1/rec.0.001", "messages/box/mb2/rec.0.001",
        "messages/.hidden/rec.0.009", "messages/box/mb1/.rec.0.001.abc123.voxpart", "messages/.dot",
        "elsewhere/far", "messages/locked/secret"}) {
    write_file(dir.path(name), stream);
  }
  // This link leads to a folder and must not be entered, so "far" may not turn up under
  // messages/link. The next one leads to a file and is taken like any other message.
  ASSERT_EQ(symlink(dir.path("elsewhere").c_str(), dir.path("messages/link").c_str()), 0);
  ASSERT_EQ(symlink(dir.path("elsewhere/far").c_str(), dir.path("messages/box/file-link").c_str()),
            0);
  RunOptions at;
  at.cwd = dir.root();
  // The output folder inside the walked one is never walked into.
  const RunResult first =
      run(voxunpack(),
          {"--json", "-r", "--jobs", "1", "--parents", "--output-dir", "messages/wavs", "messages"},
          at);
  EXPECT_EQ(first.status, 0) << first.err;
  std::vector<std::string> files;
  // The searched text is 10 characters long, so the name starts 10 past the match and runs to the
  // next quote. That is enough here because no name in this tree contains a quote or needs
  // escaping.
  for (std::size_t at_ = 0; (at_ = first.out.find("{\"file\": \"", at_)) != std::string::npos;) {
    at_ += 10;
    files.push_back(first.out.substr(at_, first.out.find('"', at_) - at_));
  }
  // The expected order is sorted by path. Missing from it are the hidden folder, the dot file, the
  // .voxpart file and whatever lies behind the folder link.
  const std::vector<std::string> want = {"messages/box/file-link", "messages/box/mb1/rec.0.001",
                                         "messages/box/mb1/rec.0.002", "messages/box/mb2/rec.0.001",
                                         "messages/locked/secret"};
  EXPECT_EQ(files, want) << first.out;
  EXPECT_TRUE(exists(dir.path("messages/wavs/messages/box/mb1/rec.0.001.wav")));
  const RunResult again =
      run(voxunpack(),
          {"-r", "--parents", "--skip-existing", "--output-dir", "messages/wavs", "messages"}, at);
  EXPECT_EQ(again.status, 0) << again.err;
  // By now the first run's outputs lie inside the walked folder. Had they been taken as messages,
  // their own outputs would have had this doubled path.
  EXPECT_EQ(again.err.find("wavs/messages/wavs"), std::string::npos) << "its outputs not walked";

  // A folder that cannot be read fails, and the rest goes on (as another user, where root may
  // read anything).
  if (geteuid() == 0 && access("/usr/bin/setpriv", X_OK) == 0) {
    // The decoder will run as user 65534, who needs write access here to make out2.
    ASSERT_EQ(chmod(dir.root().c_str(), 0777), 0);
    run("/bin/chmod", {"-R", "a+rwX", dir.path("messages")});
    // Must come after the recursive chmod, which would otherwise give everyone access to this
    // folder again.
    ASSERT_EQ(chmod(dir.path("messages/locked").c_str(), 0), 0);
    const RunResult nobody =
        run("/usr/bin/setpriv",
            {"--reuid=65534", "--regid=65534", "--clear-groups", voxunpack(), "--quiet", "-r",
             "--force", "--output-dir", dir.path("out2"), dir.path("messages")});
    EXPECT_EQ(nobody.status, 1);
    // Searched for and not compared whole: without --parents the two messages named rec.0.001 also
    // clash and add an error line.
    EXPECT_NE(nobody.err.find("Error: cannot read " + dir.path("messages/locked") +
                              ": Permission denied"),
              std::string::npos)
        << nobody.err;
    EXPECT_TRUE(exists(dir.path("out2/rec.0.002.wav"))) << "the walk went on";
  }
  // Without -r a folder is refused, and the error names -r; --r keeps meaning --rate.
  const RunResult refused = run(voxunpack(), {"--output-dir", "out3", "messages"}, at);
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("voxunpack-hl -r --output-dir out3 messages"), std::string::npos)
      << refused.err;
  // Both --recursive and --rate begin with "--r", so the abbreviation could be ambiguous. It is
  // tried with its value as the next argument and with the value joined by "=".
  for (const char* abbreviated : {"--r", "--r=16000"}) {
    std::vector<std::string> args = {abbreviated, "messages/box/mb1/rec.0.001", "r.wav"};
    if (std::string(abbreviated) == "--r") args.insert(args.begin() + 1, "16000");
    const RunResult rate = run(voxunpack(), args, at);
    EXPECT_EQ(rate.status, 0) << rate.err;
    const Bytes with_r = read_file(dir.path("r.wav"));
    // Writes over the same r.wav, so the bytes made with the abbreviation had to be read before
    // this run.
    run(voxunpack(), {"--rate", "16000", "messages/box/mb1/rec.0.001", "r.wav"}, at);
    EXPECT_TRUE(with_r == read_file(dir.path("r.wav"))) << abbreviated << " is --rate";
  }
  const RunResult alone = run(voxunpack(), {"-r", "messages/box/mb1/rec.0.001", "x.raw"}, at);
  EXPECT_EQ(alone.err, "Error: --recursive works only with --output-dir\n");
}

}  // namespace

namespace {

// An archive of `boxes` folders of `each` short messages of different lengths, and a web page.
void make_archive(const std::string& root, int boxes, int each) {
  // Message m of a box starts at record box + m and holds 20 + 7 * m records, 27 for the first and
  // 76 for the eighth. The same name in two boxes thus has the same length but other audio, and
  // without --parents it clashes.
  const Bytes clean = read_file(golden_dir() + "/default.spx");
  for (int box = 1; box <= boxes; ++box) {
    const std::string folder = root + "/box/mb" + std::to_string(box);
    run("/bin/mkdir", {"-p", folder});
    for (int m = 1; m <= each; ++m) {
      write_file(folder + "/rec.0.00" + std::to_string(m),
                 clean.substr(39 * (box + m), 39 * (20 + 7 * m)));
    }
  }
  write_file(root + "/box/page", "<!DOCTYPE html><html>404</html>");
}

// Many messages at a time give what one at a time gives: the same outputs, byte for byte, the
// same records (in another order), lines and totals, the clashes found as before.
TEST(Jobs, ManyAtATimeEqualOneAtATime) {
  TempDir dir;
  make_archive(dir.path("messages"), 3, 8);
  RunOptions at;
  at.cwd = dir.root();
  // The two runs differ only in the number of jobs and the output folder; whatever else differs
  // between their results is a fault of working in parallel.
  const RunResult one =
      run(voxunpack(), {"--json", "-r", "--jobs", "1", "--output-dir", "out1", "messages"}, at);
  const RunResult many =
      run(voxunpack(), {"--json", "-r", "--jobs", "4", "--output-dir", "out4", "messages"}, at);
  EXPECT_EQ(one.status, 1) << "the clashes of mb2 and mb3 with mb1, and the page";
  EXPECT_EQ(many.status, one.status);
  // Several jobs may finish in any order, so the lines are compared sorted, with the other output
  // folder's name allowed for.
  EXPECT_EQ(sorted_lines(many.out, "out4/", "out1/"), sorted_lines(one.out)) << many.out;
  EXPECT_EQ(sorted_lines(many.err, "out4/", "out1/"), sorted_lines(one.err)) << many.err;
  // Three boxes of eight messages and the page make 25 inputs. Only eight names are different, so
  // 16 messages clash, and with the page that makes 17 failures.
  EXPECT_EQ(many.err.substr(many.err.rfind("voxunpack-hl: ")),
            "voxunpack-hl: 8 converted, 17 failed\n");
  const std::set<std::string> made = entries(dir.path("out1"));
  EXPECT_EQ(made.size(), 8u);
  EXPECT_EQ(entries(dir.path("out4")), made);
  for (const std::string& name : made) {
    EXPECT_TRUE(read_file(dir.path("out1/" + name)) == read_file(dir.path("out4/" + name))) << name;
  }
  // With --parents nothing clashes; the default for -r is every core. A folder made for a
  // message that wrote nothing is gone at the end, as in a run of one job.
  run("/bin/mkdir", {"-p", dir.path("messages/web")});
  write_file(dir.path("messages/web/page"), "<html></html>");
  const RunResult all =
      run(voxunpack(), {"--quiet", "-r", "--parents", "--output-dir", "outp", "messages"}, at);
  EXPECT_EQ(all.status, 1) << all.err;
  EXPECT_EQ(sorted_lines(all.err),
            sorted_lines("messages/box/page: Error: messages/box/page is a web page or XML "
                         "document, not a voice record stream\nmessages/web/page: Error: "
                         "messages/web/page is a web page or XML document, not a voice record "
                         "stream\n"));
  EXPECT_EQ(entries(dir.path("outp/messages/box/mb3")).size(), 8u);
  // The "web" folder held only the page, which is no message, so nothing may remain of it under
  // the output folder.
  EXPECT_EQ(entries(dir.path("outp/messages")), (std::set<std::string>{"box"}));
}

// A signal stops every worker: the old outputs stay as they were, the new ones are whole, no
// temporary file is left, and the run ends by the signal.
TEST(Jobs, ASignalStopsEveryWorker) {
  Batch b;
  const Bytes clean = read_file(b.in("a.spx"));
  const std::string out = b.dir.path("out");
  std::vector<std::string> args = {"--quiet", "--force", "--jobs", "3", "--output-dir", out};
  // Four messages that finish and, added below, a FIFO without a writer: it keeps one of the three
  // workers waiting while the other two finish the rest.
  for (int i = 0; i < 4; ++i) {
    const std::string name = "long" + std::to_string(i);
    write_file(b.in(name), long_message(clean, 10, i));
    args.push_back(b.in(name));
  }
  // A message that never comes: its worker waits on it until the signal.
  ASSERT_EQ(mkfifo(b.in("waits").c_str(), 0600), 0);
  args.push_back(b.in("waits"));
  write_file(out + "/waits.wav", "the old output");
  const pid_t pid = start_decoder(args);
  // Five names are the planted waits.wav and the four new outputs.
  for (int i = 0; i < 10000 && entries(out).size() < 5; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // all four written and renamed
  kill(pid, SIGTERM);
  int status = 0;
  // Polls without blocking, so a decoder that ignored the signal fails the test after some seconds
  // instead of hanging it. The status would then still be 0, which reads as a normal exit and
  // fails the next check.
  for (int i = 0; i < 5000 && waitpid(pid, &status, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  // No worker is left reading the message that never came.
  const int writer = open(b.in("waits").c_str(), O_WRONLY | O_NONBLOCK);
  // Opening a FIFO for writing without blocking fails when nobody has it open for reading, so -1
  // means that no worker is left.
  EXPECT_EQ(writer, -1) << "a worker still waits";
  if (writer >= 0) close(writer);
  const std::set<std::string> left = entries(out);
  EXPECT_EQ(left.size(), 5u);
  EXPECT_TRUE(read_file(out + "/waits.wav") == "the old output");
  for (int i = 0; i < 4; ++i) {
    const Bytes wav = read_file(out + "/long" + std::to_string(i) + ".wav");
    EXPECT_EQ(wav.size(), 44u + 320 * 10 * (clean.size() / 39)) << i;
  }
}

// N tasks with --shard K/N convert every message once between them, each without the others'
// lists, and a message keeps its shard when others are added.
TEST(Shards, EveryMessageOnceAndStaysPut) {
  TempDir dir;
  make_archive(dir.path("messages"), 5, 8);
  RunOptions at;
  at.cwd = dir.root();
  // Runs all n shards as dry runs, which write nothing, and returns the shard number of each file
  // named in their JSON records.
  auto shard_of_each = [&](int n) {
    std::map<std::string, int> shard;
    for (int k = 0; k < n; ++k) {
      const std::string which = std::to_string(k) + "/" + std::to_string(n);
      const RunResult r = run(voxunpack(),
                              {"--dry-run", "--json", "-r", "--parents", "--shard", which,
                               "--output-dir", "out", "messages"},
                              at);
      for (std::size_t p = 0; (p = r.out.find("{\"file\": \"", p)) != std::string::npos;) {
        p += 10;
        const std::string file = r.out.substr(p, r.out.find('"', p) - p);
        // emplace does not replace an entry, so its second value is false when an earlier shard
        // has already listed this file.
        EXPECT_TRUE(shard.emplace(file, k).second) << file << " in two shards of " << n;
      }
    }
    return shard;
  };
  std::map<int, std::map<std::string, int>> before;
  for (const int n : {1, 2, 7, 64}) {
    SCOPED_TRACE(n);
    before[n] = shard_of_each(n);
    EXPECT_EQ(before[n].size(), 41u) << "40 messages and the page, each in one shard";
  }
  // Adds two boxes of five messages and another page, 11 files, in a subfolder of the same tree. A
  // division by position in the sorted list could move old messages to other shards; the loop
  // below checks that none has moved.
  make_archive(dir.path("messages/more"), 2, 5);
  for (const int n : {2, 7, 64}) {
    const std::map<std::string, int> after = shard_of_each(n);
    EXPECT_EQ(after.size(), 41u + 11u);
    // at throws if an old file is missing from the new lists, so a lost message fails the test as
    // well as a moved one.
    for (const auto& [file, k] : before[n]) EXPECT_EQ(after.at(file), k) << file << " moved";
  }
  // The real runs of two shards make every output once.
  for (const char* which : {"0/2", "1/2"}) {
    // Both shards write to one folder without --force, so a message converted by both would be
    // reported as existing. The status is not checked, because the web page fails in whichever
    // shard gets it.
    const RunResult r = run(
        voxunpack(),
        {"--quiet", "-r", "--parents", "--shard", which, "--output-dir", "wavs", "messages"}, at);
    EXPECT_EQ(r.err.find("exists"), std::string::npos) << r.err;
  }
  EXPECT_EQ(entries(dir.path("wavs/messages/box/mb5")).size(), 8u);
  EXPECT_EQ(entries(dir.path("wavs/messages/more/box/mb2")).size(), 5u);
  // K counts from 0, so for N = 2 the shards are 0/2 and 1/2, and 2/2 is the first value out of
  // range.
  const RunResult bad = run(voxunpack(), {"--shard", "2/2", "--output-dir", "w", "messages"}, at);
  EXPECT_EQ(bad.err,
            "Error: --shard takes K/N, shard K of N counted from 0 (0/4 to 3/4), not 2/2\n");
}

// --files-from reads the inputs from a list, one a line or NUL-ended with --null, so that names
// with newlines and blanks arrive whole; "-" is standard input.
TEST(FilesFrom, NamesWithNewlinesAndBlanksArriveWhole) {
  Batch b;
  const Bytes clean = read_file(b.in("a.spx"));
  const std::vector<std::string> names = {"two words.spx", "new\nline.spx", " lead", "tab\there"};
  std::string nul_list;
  for (const std::string& name : names) {
    write_file(b.in(name), clean.substr(0, 39 * 10));
    // The NUL is added as a character; as a string literal it would count as empty and add
    // nothing, and the names would run together.
    nul_list += b.in(name) + '\0';
  }
  write_file(b.dir.path("list0"), nul_list);
  const RunResult r = run(voxunpack(), {"--quiet", "--files-from", b.dir.path("list0"), "--null",
                                        "--output-dir", b.dir.path("out")});
  EXPECT_EQ(r.status, 0) << r.err;
  // The newline, the tab and the leading blank survive in the output names; only the .spx ending
  // is exchanged, and names without it gain .wav.
  EXPECT_EQ(entries(b.dir.path("out")), (std::set<std::string>{"two words.wav", "new\nline.wav",
                                                               " lead.wav", "tab\there.wav"}));
  // One a line, blank lines naming nothing, from standard input, after the command line's.
  write_file(b.dir.path("list"), "\n" + b.in("two words.spx") + "\n\n" + b.in(" lead") + "\n");
  RunOptions from;
  from.stdin_path = b.dir.path("list");
  // One job keeps the JSON records in input order, which the check that a.spx comes first relies
  // on.
  const RunResult lines = run(voxunpack(),
                              {"--json", "--jobs", "1", "--files-from", "-", "--output-dir",
                               b.dir.path("out2"), b.in("a.spx")},
                              from);
  EXPECT_EQ(lines.status, 0) << lines.err;
  EXPECT_EQ(entries(b.dir.path("out2")),
            (std::set<std::string>{"a.wav", "two words.wav", " lead.wav"}));
  EXPECT_EQ(lines.out.find("{\"file\": \"" + b.in("a.spx")), 0u) << "the command line's first";
  // A list that cannot be read ends the run with an error that names the list, not with an empty
  // batch that succeeds.
  const RunResult missing =
      run(voxunpack(), {"--files-from", b.dir.path("nolist"), "--output-dir", b.dir.path("out")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err,
            "Error: cannot read " + b.dir.path("nolist") + ": No such file or directory\n");
  const RunResult alone = run(voxunpack(), {"--null", "a", "b"});
  EXPECT_EQ(alone.err, "Error: --null works only with --files-from\n");
}

}  // namespace

# SPDX-License-Identifier: BSD-3-Clause
# Hand-made mutants of the product code, of the kinds that once survived the suite. Each is
# applied to the source, the build tree rebuilt and the suite run (memcheck left out), then the
# source is restored. Every mutant must be caught.
#   python3 scripts/mutants.py [BUILD_DIR]     after scripts/test.sh has built BUILD_DIR (build/)
import pathlib
import subprocess
import sys

TREE = pathlib.Path(__file__).resolve().parent.parent
BUILD = pathlib.Path(sys.argv[1]).resolve() if len(sys.argv) > 1 else TREE / "build"
ENC = "encoder/encoder_driver.cc"
PCM_IN = "encoder/pcm_input.cc"
DEC = "decoder/decoder_driver.cc"
PCM_OUT = "decoder/pcm_output.cc"
PLATFORM = "platform/platform.cc"
OUTPUT = "platform/output.cc"
TAM = "encoder/tam_input.cc"
BATCH = "decoder/batch.cc"
SOURCE = "encoder/frame_source.cc"
INFO = "decoder/stream_info.cc"
REPORT = "platform/report.cc"
LEVEL = "encoder/speech_level.cc"


def move_bitrate_before_quality(src):
    a = src.index("  if (settings.quality >= 0) {")
    b = src.index("  if (settings.bitrate != 0) {")
    c = src.index("  int on = 1;\n")
    return src[:a] + src[b:c] + src[a:b] + src[c:]


# (name, file, text, replacement); a callable replacement rewrites the whole file.
MUTANTS = [
    ("drop the complexity request", ENC,
     "  speex_encoder_ctl(enc, SPEEX_SET_COMPLEXITY, &complexity);\n", ""),
    ("bit-rate request before the quality request", ENC, None, move_bitrate_before_quality),
    ("no DTX request with --vad", ENC, "  if (settings.dtx) {", "  if (settings.dtx && !settings.vad) {"),
    ("--denoise and --agc swapped", ENC,
     "    int denoise = settings.denoise ? 1 : 0;\n    int agc = settings.agc ? 1 : 0;",
     "    int denoise = settings.agc ? 1 : 0;\n    int agc = settings.denoise ? 1 : 0;"),
    ("one frame too many: samples_read >= encoded", ENC,
     "samples_read > encoded", "samples_read >= encoded"),
    ("-V average rounded", ENC, "static_cast<int>(sum_ / count_)", "static_cast<int>(sum_ / count_ + 0.5)"),
    ("-V average missing with ABR", ENC,
     "varies_(settings.vad || settings.vbr || settings.abr != 0)", "varies_(settings.vad || settings.vbr)"),
    ("mid-input read error taken as the end", PCM_IN,
     "return std::ferror(in_) ? -1 : got;", "return got;"),
    ("write error ignored, the run goes on", ENC,
     "if (!write_voice_record(out, packet.data(), count) || std::ferror(out)) {",
     "if (!write_voice_record(out, packet.data(), count) && false) {"),
    ("packet-loss draw rand() % 100", DEC,
     "draws.next() * 100.0 / (RAND_MAX + 1.0) < settings.packet_loss",
     "draws.next() % 100 < settings.packet_loss"),
    ("decoder read error taken as the end", DEC,
     "if (std::ferror(in)) return errno != 0 ? errno : EIO;", "if (std::ferror(in)) return 0;"),
    ("11025 Hz WAV refused", PCM_IN, "    case 11025:\n", ""),
    ("pad byte of an odd fmt chunk ignored", PCM_IN,
     "skip_bytes(in, extra + (fmt_length & 1))", "skip_bytes(in, extra)"),
    ("WAV length guard off by one", PCM_OUT,
     "data_bytes_ + 36 > MAX_WAV_LENGTH", "data_bytes_ + 36 >= MAX_WAV_LENGTH"),
    ("same-file test without the regular-file check", OUTPUT, "!S_ISREG(in_st.st_mode) || ", ""),
    ("failed fclose reported as success", PLATFORM,
     "if (owned_ && std::fclose(file_) != 0 && err == 0) err = errno;", "if (owned_) std::fclose(file_);"),
    ("--tam: the resampler's tail not flushed", TAM,
     "  } else if (resampler_ == nullptr) {\n    drained_ = true;", "  } else {\n    drained_ = true;"),
    ("--tam: the left channel instead of the mean", TAM,
     "(block_[2 * i] + block_[2 * i + 1]) * 0.5f", "block_[2 * i] * 1.0f"),
    ("--output-dir: packet-loss draws not restarted per input", DEC,
     "  PacketLossDraws draws;", "  static PacketLossDraws draws;"),
    ("a failed run keeps its named temporary file", OUTPUT,
     "    unlinkat(dir_, temp_name_.c_str(), 0);\n", ""),
    ("written in place, not through a temporary file", OUTPUT,
     "  if (direct_) return open_directly();", "  if (true) return open_directly();"),
    ("a new batch output replaces what another run put there", OUTPUT,
     "renameat2(dir_, temp, dir_, leaf, RENAME_NOREPLACE)", "renameat(dir_, temp, dir_, leaf)"),
    ("the signal handler leaves the temporary file", OUTPUT,
     "  if (dir >= 0) unlinkat(dir, tracked_name, 0);\n", ""),
    ("--skip-existing passes over a cut output", BATCH,
     "fstat(fd, &out) == 0 && S_ISREG(out.st_mode) && is_whole(format, fd, out.st_size);",
     "fstat(fd, &out) == 0 && S_ISREG(out.st_mode);"),
    ("--skip-existing passes over a stale output", BATCH,
     "whole && stat(input, &in) == 0 && not_older(out, in) ? Found::whole", "whole ? Found::whole"),
    ("--output-dir follows a planted link", BATCH,
     "  if (S_ISLNK(out.st_mode)) return Found::link;", "  if (false) return Found::link;"),
    ("--parents lets .. out", BATCH, '    if (part == "..") return false;\n', ""),
    ("a WAV length that producers cannot know taken as real", SOURCE,
     "return length == 0xFFFFFFFF ||", "return length == 0x12345678 ||"),
    ("a voice record stream encoded as raw audio", SOURCE,
     "    if (is_voice_record_stream(ahead_.bytes.data(), ahead_.count)) {",
     "    if (false) {"),
    ("a steady tone counted as speech", INFO,
     "  if (held_count_ - run_start_ >= STEADY_FRAMES) {",
     "  if (held_count_ - run_start_ >= 1000 * STEADY_FRAMES) {"),
    ("bytes that are no UTF-8 written raw into JSON", INFO,
     '      std::fputs("\\\\ufffd", out);', "      std::fputc(*p, out);"),
    ("archive lines without their message's name", REPORT,
     '    if (!named && line < stop) line_.append(subject_).append(": ");', ""),
    ("what follows a bit-rate display glued to it", REPORT,
     "  const bool close_line = line_open_ &&", "  const bool close_line = false &&"),
    ("a UTF-8 sequence cut by the end of the input taken for text", "decoder/stream_probe.cc",
     "return more_follows && is_cut_sequence(", "return is_cut_sequence("),
    ("the speech level without the hangover", LEVEL, "  if (pause > HANGOVER) inactive_[j] += pause - HANGOVER;",
     "  inactive_[j] += pause;"),
    ("another user's link followed and file replaced in a shared folder", OUTPUT,
     "  return !shared || entry.st_uid == dir.st_uid || entry.st_uid == geteuid();", "  return true;"),
    ("a live run's temporary file removed", OUTPUT,
     "    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {", "    if (flock(fd, LOCK_EX | LOCK_NB) == 0 || true) {"),
    ("no way to a new name without links or RENAME_NOREPLACE", OUTPUT,
     "    if (err == EPERM || err == EOPNOTSUPP || err == ENOSYS || err == EMLINK) {", "    if (false) {"),
    ("SIGPIPE left to its default", OUTPUT, "SIGPROF,  SIGPIPE, SIGPWR,", "SIGPROF, SIGPWR,"),
    ("repeated notices unbounded", REPORT,
     "    return ++r.count <= static_cast<std::uint64_t>(limit_);", "    return true;"),
    ("the limiter never turns the gain down", "encoder/peak_limiter.cc",
     "  if (lowest < release_) release_ = lowest;", ""),
]


def run_suite():
    build = subprocess.run(["cmake", "--build", str(BUILD), "-j8"], capture_output=True, text=True)
    if build.returncode != 0:
        return "BUILD FAILED"
    tests = subprocess.run(["ctest", "-j8", "-E", "memcheck"], cwd=BUILD, capture_output=True, text=True)
    if tests.returncode == 0:
        return "SURVIVED"
    failed = [line.split(" - ")[1].split(" (")[0] for line in tests.stdout.splitlines()
              if " - " in line and "(Failed)" in line]
    return "caught by " + ", ".join(failed)


def main():
    results = []
    for name, file, text, replacement in MUTANTS:
        path = TREE / file
        original = path.read_text()
        if callable(replacement):
            mutated = replacement(original)
        else:
            if original.count(text) != 1:
                sys.exit(f"{name}: the text to mutate is not in {file} exactly once")
            mutated = original.replace(text, replacement)
        path.write_text(mutated)
        try:
            results.append((name, run_suite()))
        finally:
            path.write_text(original)
        print(f"{name}: {results[-1][1]}", flush=True)
    subprocess.run(["cmake", "--build", str(BUILD), "-j8"], capture_output=True)
    survivors = [name for name, result in results if not result.startswith("caught")]
    print(f"{len(results) - len(survivors)} of {len(results)} mutants caught")
    return 1 if survivors else 0


if __name__ == "__main__":
    sys.exit(main())

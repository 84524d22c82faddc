# Hand-made mutants of the product code: each is applied to the tree, the build tree is rebuilt
# and the test suite run (memcheck left out), then the source is restored. Every mutant must be
# caught. Usage: python3 scripts/mutants.py [BUILD_DIR], after scripts/test.sh has built `build`.
import subprocess, sys, pathlib
tree = pathlib.Path(__file__).resolve().parent.parent
build = pathlib.Path(sys.argv[1]).resolve() if len(sys.argv) > 1 else tree / 'build'
E='encoder/encoder_driver.cc'; P='encoder/pcm_input.cc'; D='decoder/decoder_driver.cc'; O='decoder/pcm_output.cc'; L='platform/platform.cc'
mutants = [
 ("drop complexity request", E, "  speex_encoder_ctl(enc, SPEEX_SET_COMPLEXITY, &complexity);\n", ""),
 ("bit-rate request before quality", E, None, None),
 ("no DTX request with --vad", E, "  if (s.dtx) {", "  if (s.dtx && !s.vad) {"),
 ("--denoise and --agc swapped", E, "    int denoise = s.denoise ? 1 : 0;\n    int agc = s.agc ? 1 : 0;", "    int denoise = s.agc ? 1 : 0;\n    int agc = s.denoise ? 1 : 0;"),
 ("extra frame: samples_read >= encoded", E, "samples_read > encoded", "samples_read >= encoded"),
 ("-V average rounded", E, "static_cast<int>(bitrate_sum / bitrate_count)", "static_cast<int>(bitrate_sum / bitrate_count + 0.5)"),
 ("-V average missing with ABR", E, "if (s.vad || s.vbr || s.abr != 0) {", "if (s.vad || s.vbr) {"),
 ("packet-loss draw rand() % 100", D, "std::rand() * 100.0 / (RAND_MAX + 1.0) < s.packet_loss", "std::rand() % 100 < s.packet_loss"),
 ("11025 Hz WAV refused", P, "case 11025: ", ""),
 ("odd fmt chunk pad byte ignored", P, "skip_bytes(in, extra + (fmt_length & 1))", "skip_bytes(in, extra)"),
 ("WAV length guard off by one", O, "output.data_bytes + 36 > MAX_WAV_LENGTH", "output.data_bytes + 36 >= MAX_WAV_LENGTH"),
 ("same-file test without the regular-file check", L, "!S_ISREG(in_st.st_mode) || ", ""),
]
mutants += [
 ("mid-input read error taken as end", E, "    if (std::ferror(in)) {\n      error = errno != 0 ? errno : EIO;\n      return -1;\n    }", ""),
 ("failed fclose reported as success", L, "if (owned_ && std::fclose(file_) != 0 && err == 0) err = errno;", "if (owned_) std::fclose(file_);"),
 ("write error ignored, run goes on", E, "    if (!write_voice_record(out, packet.data(), count) || std::ferror(out)) {", "    if (!write_voice_record(out, packet.data(), count) && false) {"),
 ("decoder read error taken as end", D, "if (std::ferror(in)) return errno != 0 ? errno : EIO;", "if (std::ferror(in)) return 0;"),
]
QUALITY_BLOCK_START = "  if (s.quality >= 0) {"
BITRATE_START = "  if (s.bitrate != 0) {"
BITRATE_END = "  int on = 1;\n"
def move_bitrate(src):
  a = src.index(QUALITY_BLOCK_START); b = src.index(BITRATE_START); c = src.index(BITRATE_END)
  return src[:a] + src[b:c] + src[a:b] + src[c:]
results = []
for name, f, old, new in mutants:
  path = tree / f; orig = path.read_text()
  if old is None: mutated = move_bitrate(orig)
  else:
    assert orig.count(old) == 1, (name, f)
    mutated = orig.replace(old, new)
  path.write_text(mutated)
  try:
    b = subprocess.run(['cmake', '--build', str(build), '-j8'], capture_output=True, text=True)
    if b.returncode != 0:
      results.append((name, 'BUILD FAILED')); print(b.stdout[-2000:]); continue
    t = subprocess.run(['ctest', '-j8', '-E', 'memcheck'], cwd=build, capture_output=True, text=True)
    failed = [l.split(' - ')[1].split(' (')[0] for l in t.stdout.splitlines() if ' - ' in l and '(Failed)' in l]
    results.append((name, ('caught by ' + ', '.join(failed)) if t.returncode else 'SURVIVED'))
  finally:
    path.write_text(orig)
subprocess.run(['cmake', '--build', str(build), '-j8'], capture_output=True)
for n, r in results: print(f"{n}: {r}")
sys.exit(1 if any(r == 'SURVIVED' or r == 'BUILD FAILED' for _, r in results) else 0)

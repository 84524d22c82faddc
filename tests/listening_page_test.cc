// SPDX-License-Identifier: BSD-3-Clause
// The listening page of --index, made by the real program over a small archive and opened in
// a headless Chromium, which checks it from inside (the page's "#check=TEXT" hook): a row per
// output with the figures --info gives, each player loading its file, the hang-up hidden, the
// filter, no request outside the folder, hostile names shown as text; and a page of 10,000
// messages, its size and the time of a filter step by the browser's own clock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "program_support.h"

namespace {

std::string chromium() {
  for (const char* path : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
    if (access(path, X_OK) == 0) return path;
  }
  return "";
}

// What the page at `page` found when it checked itself with the filter `query`: each member of
// its report as JSON text, by name.
std::map<std::string, std::string> page_check(const std::string& page, const std::string& query) {
  const std::string script =
      chromium() +
      " --headless --no-sandbox --disable-gpu --no-first-run --host-resolver-rules='MAP * "
      "~NOTFOUND' --autoplay-policy=no-user-gesture-required --virtual-time-budget=20000 "
      "--dump-dom \"file://$0#check=$1\" 2>/dev/null | "
      "python3 -c '\n"
      "import sys, json, html, re\n"
      "m = re.search(r\"<pre id=\\\"check\\\">(.*?)</pre>\", sys.stdin.read(), re.S)\n"
      "for k, v in json.loads(html.unescape(m.group(1))).items(): print(k + \"\\t\" + "
      "json.dumps(v, ensure_ascii=False))'";
  const RunResult r = run("/bin/sh", {"-c", script, page, query});
  std::map<std::string, std::string> found;
  std::size_t at = 0;
  while (at < r.out.size()) {
    const std::size_t tab = r.out.find('\t', at);
    const std::size_t end = r.out.find('\n', at);
    if (tab == std::string::npos || end == std::string::npos) break;
    found[r.out.substr(at, tab - at)] = r.out.substr(tab + 1, end - tab - 1);
    at = end + 1;
  }
  EXPECT_FALSE(found.empty()) << r.err;
  return found;
}

// The numbers of a JSON array of numbers.
std::vector<double> numbers(const std::string& array) {
  std::vector<double> v;
  const char* p = array.c_str() + 1;
  while (*p != '\0' && *p != ']') {
    char* end = nullptr;
    v.push_back(std::strtod(p, &end));
    if (end == p) break;
    p = *end == ',' ? end + 1 : end;
  }
  return v;
}

// `seconds` of a busy tone (480 and 620 Hz, half a second on, half off) at 8000 Hz.
Bytes busy_tone(double seconds) {
  Bytes pcm;
  for (int i = 0; i < static_cast<int>(seconds * 8000); ++i) {
    const bool on = (i / 4000) % 2 == 0;
    const double v = std::sin(2 * M_PI * 480 * i / 8000) + std::sin(2 * M_PI * 620 * i / 8000);
    pcm += le16(on ? static_cast<int>(5000 * v) : 0);
  }
  return pcm;
}

// Every entry below `dir` whose name contains `part`.
int count_below(const std::string& dir, const std::string& part) {
  const RunResult r = run("/usr/bin/find", {dir, "-name", "*" + part + "*"});
  int n = 0;
  for (const char c : r.out) n += c == '\n';
  return n;
}

struct Archive {
  TempDir dir;
  std::vector<std::string> messages;  // the inputs, under dir
  Archive() {
    write_file(dir.path("busy.wav"), wav_file(1, 8000, 16, busy_tone(4)));
    const Bytes speech = encode_file(sample_wav(), {"--tam"});
    const Bytes hang_up = encode_file(dir.path("busy.wav"), {"--tam"});
    mkdir(dir.path("box").c_str(), 0755);
    mkdir(dir.path("box/mb1").c_str(), 0755);
    mkdir(dir.path("box/mb2").c_str(), 0755);
    messages = {"box/mb1/rec.0.001", "box/mb1/a <b>&\"q'", "box/mb2/bad\xff\x01name",
                "box/mb2/rec.0.002"};
    for (const std::string& m : messages) {
      write_file(dir.path(m), m == "box/mb2/rec.0.002" ? hang_up : speech);
    }
    const timespec march[2] = {{1551694920, 0}, {1551694920, 0}};  // 2019-03-04T10:22:00Z
    utimensat(AT_FDCWD, dir.path(messages[0]).c_str(), march, 0);
  }
};

}  // namespace

TEST(ListeningPage, ABatchWithIndexMakesAPageThatAnyBrowserPlays) {
  Archive a;
  RunOptions in_archive;
  in_archive.cwd = a.dir.path("");
  const RunResult r =
      run(voxunpack(),
          {"-r", "--parents", "--keep-time", "--index", "out", "--output-dir", "out", "box"},
          in_archive);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Wrote out/index.html: 4 messages\n"), std::string::npos) << r.err;
  EXPECT_EQ(count_below(a.dir.path("out"), ".voxpart"), 0) << "written whole, then renamed";
  const Bytes page = read_file(a.dir.path("out/index.html"));
  EXPECT_EQ(page.find("://"), std::string::npos) << "no address of any host";
  EXPECT_EQ(page.find("<b>"), std::string::npos) << "a name is data, never markup";
  if (access("/usr/bin/tidy", X_OK) == 0) {
    const RunResult tidy = run("/usr/bin/tidy", {"-e", "-q", a.dir.path("out/index.html")});
    EXPECT_LT(tidy.status, 2) << "no errors: " << tidy.err;
  }
  if (chromium().empty()) GTEST_SKIP() << "no Chromium to open the page in";

  auto check = page_check(a.dir.path("out/index.html"), "mb2");
  EXPECT_EQ(check["rows"], "4");
  // By folder, newest first; the names as they are, as text (the byte that is no UTF-8 shown
  // as U+FFFD).
  EXPECT_EQ(check["names"],
            "[\"a <b>&\\\"q'.wav\", \"rec.0.001.wav\", \"bad\xef\xbf\xbd\\u0001name.wav\", "
            "\"rec.0.002.wav\"]");
  EXPECT_EQ(check["hiddenAtStart"], "[\"rec.0.002.wav\"]") << "the busy tone: no speech";
  EXPECT_EQ(check["shownAll"], "4") << "the switch shows it";
  EXPECT_EQ(check["filtered"], "[\"bad\xef\xbf\xbd\\u0001name.wav\", \"rec.0.002.wav\"]");
  EXPECT_EQ(check["waveforms"], "4");
  EXPECT_EQ(check["resources"], "[]") << "no request but the players' own files";
  EXPECT_EQ(check["selected"], "\"rec.0.001.wav\"") << "down three times, up once: the second row";
  EXPECT_EQ(check["playing"], "[\"rec.0.001.wav\"]") << "Enter plays it";

  // The dates and lengths as --info gives them, and every player plays its file.
  const std::vector<double> seconds = numbers(check["seconds"]);
  const std::vector<double> durations = numbers(check["durations"]);
  ASSERT_EQ(seconds.size(), 4u);
  ASSERT_EQ(durations.size(), 4u);
  const std::vector<std::string> order = {a.messages[1], a.messages[0], a.messages[2],
                                          a.messages[3]};
  for (std::size_t i = 0; i < order.size(); ++i) {
    SCOPED_TRACE(order[i]);
    const RunResult info = run(voxunpack(), {"--info", "--json", a.dir.path(order[i])});
    char figure[32];
    std::snprintf(figure, sizeof figure, "\"seconds\": %.2f", seconds[i]);
    EXPECT_NE(info.out.find(figure), std::string::npos) << info.out;
    EXPECT_NEAR(durations[i], seconds[i], 0.1) << "the browser's own player";
  }
  EXPECT_NE(check["recorded"].find("\"2019-03-04T10:22:00.000Z\""), std::string::npos)
      << check["recorded"];
}

// Messages converted by other runs (shards, earlier runs) appear; an output removed
// disappears; the page is made again from the figures alone, without decoding.
TEST(ListeningPage, TheIndexAloneShowsWhatTheFolderHoldsNow) {
  Archive a;
  const std::string out = a.dir.path("out");
  for (const char* shard : {"0/2", "1/2"}) {
    ASSERT_EQ(run(voxunpack(), {"-r", "--quiet", "--shard", shard, "--index", out, "--output-dir",
                                out, a.dir.path("box")})
                  .status,
              0);
  }
  const Bytes both = read_file(out + "/index.html");
  for (const char* name : {"\"rec.0.001.wav\"", "\"rec.0.002.wav\"", "name.wav\"", "q'.wav\""})
    EXPECT_NE(both.find(name), std::string::npos) << name;
  ASSERT_EQ(unlink((out + "/rec.0.001.wav").c_str()), 0);
  const RunResult again = run(voxunpack(), {"--index", out});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.err, "Wrote " + out + "/index.html: 3 messages\n");
  const Bytes page = read_file(out + "/index.html");
  EXPECT_EQ(page.find("\"rec.0.001.wav\""), std::string::npos);
  EXPECT_NE(page.find("\"busy 2.0 s\""), std::string::npos) << "the figures kept";

  // An output that a later run replaced without --index keeps no figures of the old one.
  write_file(out + "/rec.0.002.wav", read_file(out + "/a <b>&\"q'.wav"));
  ASSERT_EQ(run(voxunpack(), {"--quiet", "--index", out}).status, 0);
  const Bytes replaced = read_file(out + "/index.html");
  EXPECT_EQ(replaced.find("\"busy 2.0 s\""), std::string::npos);
  EXPECT_NE(replaced.find("\"rec.0.002.wav\",0,"), std::string::npos) << "still listed";

  // Figures that someone else wrote are data too: only their numbers, keys, tone names and
  // waveform letters reach the page.
  struct stat st {};
  ASSERT_EQ(stat((out + "/rec.0.002.wav").c_str(), &st), 0);
  write_file(out + "/.rec.0.002.wav.json",
             "{\"recorded\": \"</script><script>alert(1)</script>\", \"seconds\": 1e999, "
             "\"tones\": [{\"kind\": \"busy</script><img src=x onerror=alert(2)>\", "
             "\"seconds\": 1}], \"dtmf\": \"1<b>2\", \"peaks\": \"AB<script>\", "
             "\"output_bytes\": " +
                 std::to_string(st.st_size) + "}");
  ASSERT_EQ(run(voxunpack(), {"--quiet", "--index", out}).status, 0);
  const Bytes hostile = read_file(out + "/index.html");
  EXPECT_EQ(hostile.find("alert("), std::string::npos);
  EXPECT_EQ(hostile.find("<img"), std::string::npos);
  EXPECT_NE(hostile.find(",-1,-1,\"busyscriptimg srcx onerroralert 1.0 s; keys 12\",0,0,"
                         "\"ABscript\",-1]"),
            std::string::npos)
      << "letters, digits and the keys' own characters only; no number that is none";

  // Only a folder: inputs without --output-dir are refused, and a folder that is not there.
  const RunResult with_input = run(voxunpack(), {"--index", out, a.dir.path("box/mb1/rec.0.001")});
  EXPECT_EQ(with_input.status, 1);
  EXPECT_EQ(with_input.err, "Error: --index " + out +
                                " makes the listening page of that folder; to convert messages "
                                "into it too, add --output-dir\n");
  const RunResult missing = run(voxunpack(), {"--index", a.dir.path("nothing")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "Error: cannot read the folder " + a.dir.path("nothing") +
                             ": No such file or directory\n");
}

TEST(ListeningPage, TenThousandMessagesFitInTwoMebibytesAndFilterFast) {
  Archive a;
  const std::string out = a.dir.path("out");
  ASSERT_EQ(
      run(voxunpack(), {"--quiet", "--index", out, "--output-dir", out, a.dir.path(a.messages[0])})
          .status,
      0);
  const Bytes figures = read_file(out + "/.rec.0.001.wav.json");
  for (int box = 0; box < 20; ++box) {
    const std::string folder = out + "/box" + std::to_string(box);
    mkdir(folder.c_str(), 0755);
    for (int i = 0; i < 500; ++i) {
      const std::string name = "rec." + std::to_string(box) + "." + std::to_string(i) + ".wav";
      ASSERT_EQ(link((out + "/rec.0.001.wav").c_str(), (folder + "/" + name).c_str()), 0);
      write_file(folder + "/." + name + ".json", figures);
    }
  }
  ASSERT_EQ(unlink((out + "/rec.0.001.wav").c_str()), 0);
  ASSERT_EQ(run(voxunpack(), {"--quiet", "--index", out}).status, 0);
  struct stat st {};
  ASSERT_EQ(stat((out + "/index.html").c_str(), &st), 0);
  EXPECT_LT(st.st_size, 2 << 20);
  if (chromium().empty()) GTEST_SKIP() << "no Chromium to open the page in";
  auto check = page_check(out + "/index.html", "rec.7.");
  EXPECT_EQ(check["rows"], "10000");
  EXPECT_EQ(check["shownFiltered"], "500");
  EXPECT_LT(std::atof(check["filterMs"].c_str()), 200) << "one filter step";
  EXPECT_LT(std::atof(check["readyMs"].c_str()), 10000) << "loaded and drawn";
}

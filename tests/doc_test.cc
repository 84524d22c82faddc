// SPDX-License-Identifier: BSD-3-Clause
// The documentation against the programs: man pages that render cleanly and list exactly the
// options each program accepts, shell completion, and the installed layout.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <set>
#include <sstream>

#include "decoder/decoder_cli.h"
#include "encoder/encoder_cli.h"
#include "test_support.h"

namespace {

// Holds man pages, completion scripts, release texts and the installed tree against the option
// tables and build settings, mostly by running real tools such as groff, bash, zsh, git and cmake
// and reading what they print. A program's option table is the reference: table_names turns it
// into a set, and the sets gathered from the man page, bash and zsh must equal it. PROGRAMS ties
// each table to its program name, from which the man page path is built. The helpers report a
// failed child process as a test failure and still return what they read. Files are created only
// in temporary folders.
std::set<std::string> table_names(const option* table) {
  std::set<std::string> names;
  // The table has no length, so it must end with an entry whose name is null.
  for (const option* o = table; o->name != nullptr; ++o) names.insert(o->name);
  return names;
}

// The long options that the OPTIONS section of a man page documents as items (.TP tags).
std::set<std::string> documented_options(const std::string& page) {
  std::istringstream in(read_file(page));
  std::set<std::string> names;
  std::string line;
  // in_options limits the scan to one section; tag_next is true only for the line right after a
  // .TP, so an option mentioned in a description does not count as documented.
  bool in_options = false, tag_next = false;
  // The page writes each hyphen as \-, so the class admits backslashes: \-\-packet\-loss is
  // captured as packet\-loss, and the replacement below makes it packet-loss.
  const std::regex long_option(R"(\\-\\-([a-z0-9][a-z0-9\\-]*))");
  while (std::getline(in, line)) {
    // Another .SH heading closes the section, while .SS subheadings leave the state alone. The
    // comparison is exact, so the heading must be written just like this.
    if (line.rfind(".SH", 0) == 0) in_options = line == ".SH OPTIONS";
    if (!in_options) continue;
    if (line == ".TP") {
      tag_next = true;
      continue;
    }
    if (!tag_next) continue;
    tag_next = false;
    // One tag can name several long options; all of them are collected.
    for (std::sregex_iterator it(line.begin(), line.end(), long_option), end; it != end; ++it) {
      std::string name = (*it)[1];
      name = std::regex_replace(name, std::regex(R"(\\-)"), "-");
      names.insert(name);
    }
  }
  return names;
}

struct Program {
  const char* name;
  const option* table;
  const char* function;  // the completion function
};

// The order matters: tests take the encoder as PROGRAMS[0] and the decoder as PROGRAMS[1].
const Program PROGRAMS[] = {{"voxpack-hl", encoder_option_table(), "_voxpack_hl"},
                            {"voxunpack-hl", decoder_option_table(), "_voxunpack_hl"}};

TEST(ManPages, RenderWithoutWarnings) {
  for (const auto& p : PROGRAMS) {
    const RunResult r =
        run("/usr/bin/groff", {"-ww", "-z", "-man", std::string(DOC_DIR) + "/" + p.name + ".1"});
    EXPECT_EQ(r.status, 0) << p.name;
    // groff can warn and still exit with 0, so an empty standard error is what shows a clean page;
    // -ww turns on all warnings and -z drops the formatted text.
    EXPECT_EQ(r.err, "") << p.name;
  }
}

TEST(ManPages, DocumentExactlyTheOptionTable) {
  for (const auto& p : PROGRAMS) {
    // Equality of sets fails both for an accepted option that is not documented and for a
    // documented one that is no longer accepted.
    EXPECT_EQ(documented_options(std::string(DOC_DIR) + "/" + p.name + ".1"), table_names(p.table))
        << p.name;
  }
}

// What the completion function offers for the command line `words`, the last being completed.
std::vector<std::string> complete(const Program& p, const std::string& words, int cword,
                                  const std::string& cwd = "") {
  // Sets by hand the variables bash fills on a Tab press, calls the function and prints COMPREPLY
  // one entry per line. `words` is pasted in as shell source, so its quotes are bash syntax and ''
  // stands for an empty word; cword counts from 0, the program name.
  const std::string script = "source '" + std::string(COMPLETION_FILE) + "'; COMP_WORDS=(" + words +
                             "); COMP_CWORD=" + std::to_string(cword) + "; " + p.function +
                             "; printf '%s\\n' \"${COMPREPLY[@]}\"";
  RunOptions options;
  options.cwd = cwd;
  const RunResult r = run("/bin/bash", {"--norc", "-c", script}, options);
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    // With an empty COMPREPLY printf still prints one newline, which must not count as an offer.
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

TEST(Completion, CompletesOptionsAndFiles) {
  EXPECT_EQ(complete(PROGRAMS[0], "voxpack-hl --qua", 1), std::vector<std::string>{"--quality"});
  EXPECT_EQ(complete(PROGRAMS[1], "voxunpack-hl --pac", 1),
            std::vector<std::string>{"--packet-loss"});
  for (const auto& p : PROGRAMS) {
    const std::vector<std::string> offered = complete(p, std::string(p.name) + " --", 1);
    // Checked on the list itself, since the set built next would hide a name offered twice.
    EXPECT_EQ(std::set<std::string>(offered.begin(), offered.end()).size(), offered.size());
    std::set<std::string> names;
    for (const auto& o : offered) names.insert(o.substr(2));
    EXPECT_EQ(names, table_names(p.table)) << p.name;
  }

  TempDir dir;
  // Empty files are enough, because these expectations depend on names alone.
  for (const char* f : {"a.wav", "b.raw", "c.spx", "notes.txt"}) write_file(dir.path(f), "");
  EXPECT_EQ(complete(PROGRAMS[0], "voxpack-hl ''", 1, dir.root()),
            (std::vector<std::string>{"a.wav", "b.raw"}));
  // Word 2, the 5, is the value of --quality and not an operand. That makes a.wav the first
  // operand and word 4 the second, the output, for which only the .spx name is expected.
  EXPECT_EQ(complete(PROGRAMS[0], "voxpack-hl --quality 5 a.wav ''", 4, dir.root()),
            std::vector<std::string>{"c.spx"});
  EXPECT_EQ(complete(PROGRAMS[1], "voxunpack-hl ''", 1, dir.root()),
            (std::vector<std::string>{"a.wav", "b.raw", "c.spx", "notes.txt"}))
      << "any file: the machine's names have no suffix";
  // An output again, but no audio name here starts with n, so notes.txt is expected. Where audio
  // names do match, as in the folder test below, a .txt file is left out.
  EXPECT_EQ(complete(PROGRAMS[1], "voxunpack-hl --rate 8000 c.spx n", 4, dir.root()),
            std::vector<std::string>{"notes.txt"});
  EXPECT_EQ(complete(PROGRAMS[1], "voxunpack-hl --info c.spx ''", 3, dir.root()).size(), 4u)
      << "every operand of --info is an input";
  ASSERT_EQ(mkdir(dir.path("wavs").c_str(), 0755), 0);
  // Bash breaks words at "=", so the option, the sign and the value are words 1, 2 and 3.
  EXPECT_EQ(complete(PROGRAMS[1], "voxunpack-hl --output-dir = w", 3, dir.root()),
            std::vector<std::string>{"wavs"})
      << "a folder after --output-dir=";
}

// The same names are offered from any current folder: the patterns are never expanded
// against the files that happen to be where the shell stands.
TEST(Completion, OffersTheSameNamesInAnyFolder) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.path("sub").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.path("other").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.path("empty").c_str(), 0755), 0);
  // hello.wav is the trap: if *.wav were expanded while standing in other, it would become
  // hello.wav and no longer match greeting.wav in sub.
  for (const char* f : {"sub/greeting.wav", "sub/greeting.mp3", "sub/notes.txt", "other/hello.wav",
                        "other/x.spx"}) {
    write_file(dir.path(f), "");
  }
  const std::vector<std::string> want = {"sub/greeting.mp3", "sub/greeting.wav"};
  for (const char* from : {"", "empty", "other"}) {
    SCOPED_TRACE(std::string("from ") + (from[0] == '\0' ? "the top" : from));
    const std::string cwd = from[0] == '\0' ? dir.root() : dir.path(from);
    const std::string sub = from[0] == '\0' ? "sub/" : "../sub/";
    std::vector<std::string> expected;
    // substr(4) drops "sub/", so from empty or other the name sub/greeting.wav becomes
    // ../sub/greeting.wav.
    for (const auto& w : want) expected.push_back(sub + w.substr(4));
    std::vector<std::string> offered = complete(PROGRAMS[0], "voxpack-hl " + sub, 1, cwd);
    std::sort(offered.begin(), offered.end());
    EXPECT_EQ(offered, expected);
    // x.spx exists only in other, so the first operand must be counted without being looked up.
    offered = complete(PROGRAMS[1], "voxunpack-hl x.spx " + sub, 2, cwd);
    EXPECT_EQ(offered, expected) << "the outputs it writes";
  }
}

TEST(Completion, NamesWithBlanksAndOptionsWithEquals) {
  TempDir dir;
  for (const char* f : {"my file.wav", "my", "msg 1.spx", "msg 2.spx", "x.spx"}) {
    write_file(dir.path(f), "");
  }
  ASSERT_EQ(mkdir(dir.path("sp dir").c_str(), 0755), 0);
  struct Case {
    const Program& program;
    std::string words;  // as bash splits them into COMP_WORDS: at blanks and at "="
    int cword;
    std::vector<std::string> offered;
  };
  const Case cases[] = {
      {PROGRAMS[0], "voxpack-hl my", 1, {"my file.wav"}},
      {PROGRAMS[0], "voxpack-hl 'my\\ f'", 1, {"my file.wav"}},
      {PROGRAMS[0], "voxpack-hl \"'my f\"", 1, {"my file.wav"}},
      {PROGRAMS[0], "voxpack-hl sp", 1, {"sp dir"}},
      {PROGRAMS[0],
       "voxpack-hl --rate = 8000 'my file.wav' ''",
       5,
       {"msg 1.spx", "msg 2.spx", "sp dir", "x.spx"}},
      {PROGRAMS[0], "voxpack-hl --rate = 8000 m", 4, {"my file.wav"}},
      {PROGRAMS[0], "voxpack-hl --rate = ''", 3, {}},
      {PROGRAMS[1], "voxunpack-hl --packet-loss = 5 'msg 1.spx' m", 5, {"my file.wav"}},
      {PROGRAMS[1], "voxunpack-hl --packet-loss = 5 'msg 1.spx' x", 5, {"x.spx"}},
      {PROGRAMS[1], "voxunpack-hl \"'msg\"", 1, {"msg 1.spx", "msg 2.spx"}},
      {PROGRAMS[1], "voxunpack-hl x", 1, {"x.spx"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words);
    std::vector<std::string> offered = complete(c.program, c.words, c.cword, dir.root());
    std::sort(offered.begin(), offered.end());
    EXPECT_EQ(offered, c.offered);
  }
}

// The option definitions that the zsh completion hands to _arguments for the command line `words`
// (given as zsh words), with _arguments and _files replaced by stand-ins that print them.
std::vector<std::string> zsh_definitions(const std::string& service, const std::string& words) {
  const std::string script =
      "_arguments() { print -rl -- \"$@\" }; _files() { }; service=" + service + "; words=(" +
      words + "); source '" + ZSH_COMPLETION_FILE + "'";
  const RunResult r = run("/usr/bin/zsh", {"-f", "-c", script});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::vector<std::string> definitions;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    // These two are switches for _arguments itself, not definitions.
    if (line != "-s" && line != "-S") definitions.push_back(line);
  }
  return definitions;
}

TEST(ZshCompletion, OffersEveryOptionAndFilesForTheOperands) {
  for (const auto& p : PROGRAMS) {
    SCOPED_TRACE(p.name);
    std::set<std::string> names;
    bool first_operand = false;
    for (const std::string& definition : zsh_definitions(p.name, std::string(p.name) + " ''")) {
      // "(exclusions)*--name=[text]:message:action": the name alone.
      const std::smatch m = [&] {
        std::smatch found;
        // Group 1 is the optional exclusion list and group 2 the name, so "(--a)*--b=[text]" would
        // give b. The match points into `definition`, which outlives it.
        std::regex_search(definition, found, std::regex(R"(^(\([^)]*\))?\*?--([a-z0-9-]+))"));
        return found;
      }();
      if (!m.empty()) names.insert(m[2]);
      // Only the start is compared, as a file pattern may follow _files.
      if (definition.rfind("1:input file:_files", 0) == 0) first_operand = true;
    }
    EXPECT_EQ(names, table_names(p.table));
    EXPECT_TRUE(first_operand);
  }
  // One completion in full: the first operand of the encoder is audio, of the decoder a stream,
  // and after --info every operand of the decoder is one.
  const std::vector<std::string> encoder = zsh_definitions("voxpack-hl", "voxpack-hl ''");
  EXPECT_NE(std::find(encoder.begin(), encoder.end(),
                      "1:input file:_files -g "
                      "\"*.(#i)(wav|raw|flac|mp3|ogg|opus|aif|aiff|au|caf|w64|rf64)(-.)\""),
            encoder.end());
  const std::vector<std::string> info =
      zsh_definitions("voxunpack-hl", "voxunpack-hl --info a.spx ''");
  // The definition for the operands must come last in the list, here and in the check below.
  EXPECT_EQ(info.back(), "*:input file:_files");
  const std::vector<std::string> decode = zsh_definitions("voxunpack-hl", "voxunpack-hl a.spx ''");
  EXPECT_EQ(decode.back(), "2:output file:_files -g \"*.(wav|WAV|raw|flac|opus|ogg|oga|mp3)(-.)\"");
}

TEST(Version, OneSourceForThePackageManPagesReadmeAndChangelog) {
  const std::string version = PROJECT_VERSION;
  for (const auto& p : PROGRAMS) {
    const Bytes page = read_file(std::string(DOC_DIR) + "/" + p.name + ".1");
    // Both pages carry the package's name in the title, so the decoder's page is searched for
    // voxpack-hl too.
    EXPECT_NE(page.find("\"voxpack-hl " + version + "\" \"User Commands\""), std::string::npos)
        << p.name;
  }
  const Bytes readme = read_file(std::string(PROJECT_SOURCE_DIR) + "/README.md");
  const std::regex package(R"(voxpack-hl_([0-9.]+)_amd64\.deb)");
  int mentions = 0;
  for (std::sregex_iterator it(readme.begin(), readme.end(), package), end; it != end;
       ++it, ++mentions) {
    EXPECT_EQ((*it)[1], version) << "the README's install lines";
  }
  // Without this count, a README with no package name in it would pass the loop unchecked.
  EXPECT_GE(mentions, 2);
  const Bytes changelog = read_file(std::string(PROJECT_SOURCE_DIR) + "/CHANGELOG.md");
  // Both searches return the first hit, so equal positions mean that the first such heading is
  // this version's. The " (" keeps 1.2 from matching 1.2.1.
  EXPECT_EQ(changelog.find("\n## "), changelog.find("\n## " + version + " ("))
      << "the newest first";
  const Bytes debian = read_file(std::string(DOC_DIR) + "/changelog");
  EXPECT_EQ(debian.substr(0, debian.find('\n')),
            "voxpack-hl (" + version + ") unstable; urgency=medium");
}

TEST(Licence, EverySourceFileCarriesItsSpdxLine) {
  const RunResult r = run("/usr/bin/git", {"-C", PROJECT_SOURCE_DIR, "ls-files", "*.cc", "*.h",
                                           "*.sh", "*.py", "*.cmake", "*CMakeLists.txt", "*.1.in"});
  // ls-files lists tracked files, so a source tree without git has nothing to go by and the test
  // is skipped.
  if (r.status != 0) GTEST_SKIP() << "not a git checkout";
  std::istringstream files(r.out);
  int checked = 0;
  for (std::string file; std::getline(files, file); ++checked) {
    const Bytes text = read_file(std::string(PROJECT_SOURCE_DIR) + "/" + file);
    // The first 200 bytes leave room for a line such as a shebang ahead of the licence.
    EXPECT_NE(text.substr(0, 200).find("SPDX-License-Identifier: BSD-3-Clause"), std::string::npos)
        << file;
  }
  // Guards against patterns that match next to nothing, which would let the loop pass.
  EXPECT_GT(checked, 50);
}

TEST(Install, PutsEveryFileInItsPlace) {
  TempDir dest;
  // DESTDIR is put in front of the prefix, so /usr/bin lands in the temporary folder under usr/bin
  // and the real system is not touched.
  const RunResult r = run("/usr/bin/env", {"DESTDIR=" + dest.root(), CMAKE_COMMAND, "--install",
                                           PROJECT_BINARY_DIR, "--prefix", "/usr"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* f :
       {"bin/voxpack-hl", "bin/voxunpack-hl", "share/man/man1/voxpack-hl.1.gz",
        "share/man/man1/voxunpack-hl.1.gz", "share/bash-completion/completions/voxpack-hl",
        "share/bash-completion/completions/voxunpack-hl",
        "share/zsh/vendor-completions/_voxpack-hl", "share/doc/voxpack-hl/changelog.gz",
        "share/doc/voxpack-hl/copyright"}) {
    EXPECT_EQ(access((dest.root() + "/usr/" + f).c_str(), F_OK), 0) << f;
  }
  EXPECT_EQ(access((dest.root() + "/usr/bin/voxpack-hl").c_str(), X_OK), 0);
  // Where Debian's zsh looks: vendor-completions for /usr, site-functions for /usr/local.
  const RunResult local = run("/usr/bin/env", {"DESTDIR=" + dest.root(), CMAKE_COMMAND, "--install",
                                               PROJECT_BINARY_DIR, "--prefix", "/usr/local"});
  ASSERT_EQ(local.status, 0) << local.err;
  // The same build tree served both prefixes, so the zsh folder has to be chosen at install time.
  EXPECT_EQ(access((dest.root() + "/usr/local/share/zsh/site-functions/_voxpack-hl").c_str(), F_OK),
            0);
}

}  // namespace

// Font rendering options are ours, never the machine's: a configuration that
// asks fontconfig for other hinting, subpixel order, autohinting or bitmaps
// changes no pixel.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "text_test_util.h"

// Draws the same texts in this process and in a child process whose fontconfig file asks for other
// rendering options, then compares the hashes. The parent writes that file, starts its own binary
// with a filter for the child test and names the file in an environment variable. The child's
// output goes to a file, which the parent reads after the child has exited.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Drawn by both runs; one line of hashes.
std::string Hashes() {
  std::ostringstream out;
  struct Case {
    const char16_t* family;
    float size;
    int style;
    const char16_t* text;
  };
  for (const Case& c : {Case{u"DejaVu Sans", 9, 0, u"small unhinted DejaVu"},
                        Case{u"Liberation Sans", 20, FontStyleBold, u"Overlay text 7"},
                        Case{u"Liberation Serif", 33, FontStyleItalic, u"Serif italic"},
                        Case{u"Liberation Sans", 24, 0, u"\u4e2d\u6587"}}) {
    textest::Font font(c.family, c.size, c.style);
    out << std::hex << textest::Hash(textest::StringMask(font, c.text, {3, 3, 0, 0})) << ' ';
  }
  return out.str();
}

// Run as a child only: prints the hashes under the configuration it was given.
TEST(FontOptionsChild, PrintHashes) {
  // In an ordinary run the variable is unset and the test skips itself. If the child skipped too,
  // it would print no hashes and the parent's comparison would fail.
  if (!std::getenv("QV_TEXT_CHILD_FONTCONFIG")) GTEST_SKIP() << "only run by FontOptions";
  std::printf("HASHES %s\n", Hashes().c_str());
}

TEST(FontOptions, AreNeverTakenFromTheMachinesConfiguration) {
  const char* bin = std::getenv("QV_BINARY_DIR");
  // The temporary path lives until the end of the full expression, so its c_str() is still valid
  // when fs::path copies it.
  const fs::path dir = fs::path(bin ? bin : fs::temp_directory_path().c_str()) / "test-output/text";
  fs::create_directories(dir);
  const fs::path conf = dir / "hostile-fonts.conf";
  const std::string edits =
      "<edit name=\"antialias\" mode=\"assign\"><bool>false</bool></edit>"
      "<edit name=\"hinting\" mode=\"assign\"><bool>false</bool></edit>"
      "<edit name=\"hintstyle\" mode=\"assign\"><const>hintfull</const></edit>"
      "<edit name=\"autohint\" mode=\"assign\"><bool>true</bool></edit>"
      "<edit name=\"rgba\" mode=\"assign\"><const>rgb</const></edit>"
      "<edit name=\"lcdfilter\" mode=\"assign\"><const>lcddefault</const></edit>"
      "<edit name=\"embeddedbitmap\" mode=\"assign\"><bool>true</bool></edit>";
  // The pinned configuration is included first, so the same fonts are found and the edits come
  // after its rules. They appear twice because fontconfig applies pattern rules to the request and
  // font rules to the matched result. The unnamed stream closes the file at the end of this
  // statement, before the child starts.
  std::ofstream(conf) << "<?xml version=\"1.0\"?><fontconfig><include ignore_missing=\"no\">"
                      << textest::PinnedFontConfig() << "</include>"
                      << "<match target=\"pattern\">" << edits << "</match>"
                      << "<match target=\"font\">" << edits << "</match></fontconfig>\n";

  const fs::path out = dir / "hostile-fonts.out";
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string env = "QV_TEXT_CHILD_FONTCONFIG=" + conf.string();
  std::string filter = "--gtest_filter=FontOptionsChild.PrintHashes";
  char* argv[] = {const_cast<char*>(self.c_str()), filter.data(), nullptr};
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  // envp borrows its strings, so env must outlive the spawn call.
  envp.push_back(const_cast<char*>(env.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // O_TRUNC drops the output of an earlier run, so old hashes cannot be read by mistake.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  std::ifstream in(out);
  std::string line, hashes;
  // gtest prints lines of its own, so only the marked one is kept.
  while (std::getline(in, line))
    if (line.rfind("HASHES ", 0) == 0) hashes = line.substr(7);
  EXPECT_EQ(hashes, Hashes());
}

}  // namespace

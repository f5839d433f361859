// End-to-end: `quorvane register` / `unregister` calling a module's own exports, against a
// registry stand-in file of the test's own.
#include "cli_support.h"

namespace qv::cli::e2e {
namespace {

// Runs quorvane commands against a scratch registry and compares their exit codes, output and
// error text. SetUp points QUORVANE_REGISTRY at a path inside m_dir, and TearDown removes the
// variable again. Since googletest builds a new fixture for each test, registrations carry over
// only between the commands of one test, through that file: what register writes is what a later
// list, info or unregister finds. The order of the commands within a test therefore matters.
class CliRegistration : public ::testing::Test {
 protected:
  // Only the path is set here, and no file is created. The final 1 makes setenv replace a value
  // inherited from the environment, so the tests do not work on a registry named there.
  void SetUp() override { setenv("QUORVANE_REGISTRY", (m_dir / "registry").c_str(), 1); }
  void TearDown() override { unsetenv("QUORVANE_REGISTRY"); }

  std::string Module(const char* name) { return std::string(QV_CLI_TEST_MODULES) + "/" + name; }
  TempDir m_dir;
};

TEST_F(CliRegistration, RegisterThenUnregisterReportWhatWasDone) {
  const std::string module = Module("cli_fake_module.ax");
  RunResult r = Quorvane({"register", module}, m_dir.path());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Registered " + module + "\n  class {7E8ED8B4-16A3-430D-8270-C871AB63B4B0}: registered to " + module +
                       "\n  registry: " + (m_dir / "registry") + "\n");
  // Looks into the file itself, so the success report alone is not enough to pass.
  EXPECT_NE(ReadFile(m_dir / "registry").find("cli_fake_module.ax"), std::string::npos);

  r = Quorvane({"unregister", module}, m_dir.path());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Unregistered " + module + "\n  class {7E8ED8B4-16A3-430D-8270-C871AB63B4B0}: not registered\n  registry: " +
                       (m_dir / "registry") + "\n");
}

// Goes through the whole cycle in order: info and list before registration, both again after it,
// then list once more after unregister. The first two expectations hold only while nothing is
// registered yet.
TEST_F(CliRegistration, InfoAndListShowTheVersionResourceAndTheMapperRecord) {
  const std::string module = Module("cli_fake_module.ax");
  RunResult r = Quorvane({"info", module}, m_dir.path());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Module: " + module +
                       "\nFile version: 2.0.0.0\nProduct version: 2.0.0.3\nCompanyName: Quorvane tests\n"
                       "FileDescription: Stand-in module for the command tests\nFileVersion: 2.0.0.0\n"
                       "ProductName: Quorvane\nComments: \n"
                       "Registration: class {7E8ED8B4-16A3-430D-8270-C871AB63B4B0} not registered\n");
  r = Quorvane({"list"}, m_dir.path());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "No filters registered (registry: " + (m_dir / "registry") + ")\n");

  ASSERT_EQ(Quorvane({"register", module}, m_dir.path()).exitCode, 0);
  r = Quorvane({"list"}, m_dir.path());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "Stand-in Filter\n  class: {7E8ED8B4-16A3-430D-8270-C871AB63B4B0}\n  merit: 0x00200000\n"
            "  pin Input (input): Video/RGB24\n  pin Output (output): Video/RGB24\n");
  // Without MODULE, info reads the registered file.
  r = Quorvane({"info"}, m_dir.path());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // With a start position of 0, rfind can match only at index 0, so this is a "starts with" test.
  // The version lines between it and the registration line were already compared in full above.
  EXPECT_EQ(r.out.rfind("Module: " + module + "\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("Registration: class {7E8ED8B4-16A3-430D-8270-C871AB63B4B0} registered to " + module + "\n"),
            std::string::npos)
      << r.out;

  // Unregistering must remove the filter's record along with the class, which brings back the
  // empty-list message.
  ASSERT_EQ(Quorvane({"unregister", module}, m_dir.path()).exitCode, 0);
  EXPECT_EQ(Quorvane({"list"}, m_dir.path()).out, "No filters registered (registry: " + (m_dir / "registry") + ")\n");
}

TEST_F(CliRegistration, InfoRefusesFilesWithoutVersionInformation) {
  // QV_BINARY_DIR has to be set in the environment, as a std::string cannot be built from the null
  // getenv returns for a missing variable.
  const std::string library = std::string(std::getenv("QV_BINARY_DIR")) + "/lib/libqv_win32.so";
  char real[PATH_MAX];
  // The message shows the resolved path, so the expected text needs realpath's result even though
  // the command is given the unresolved one.
  ASSERT_NE(realpath(library.c_str(), real), nullptr);
  WriteFile(m_dir / "text.ax", "not a module");
  // The path shown depends on the file: text.ax exists and appears with its full path under m_dir,
  // while nope.ax cannot be found and appears as typed.
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"info", library}, "quorvane: info: " + std::string(real) + ": the module has no version information\n"},
      {{"info", "text.ax"}, "quorvane: info: " + (m_dir / "text.ax") +
                                ": not a module file, or its version information is damaged\n"},
      {{"info", "nope.ax"}, "quorvane: info: nope.ax: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    RunResult r = Quorvane(c.args, m_dir.path());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, c.message);
  }
}

// Exit code 1 stands for a command that was understood but failed, 2 for a mistake in the command
// line itself, such as an unknown option or a second module.
TEST_F(CliRegistration, FailuresNameTheModuleAndTheHresult) {
  const std::string refusing = Module("cli_fake_module_refusing.ax");
  struct Case {
    std::vector<std::string> args;
    std::string message;
    int exitCode;
  } cases[] = {
      {{"register", refusing},
       "quorvane: register: " + refusing + ": DllRegisterServer failed: 0x80070005 (E_ACCESSDENIED)\n", 1},
      {{"register", "nope.ax"}, "quorvane: register: nope.ax: No such file or directory\n", 1},
      {{"unregister", m_dir.path()}, "quorvane: unregister: " + m_dir.path() + ": not a module file\n", 1},
      {{"register", "--all"}, "quorvane: register: unknown option '--all' (see 'quorvane --help')\n", 2},
      {{"register", "a.ax", "b.ax"}, "quorvane: register: too many arguments (see 'quorvane --help')\n", 2},
  };
  for (const Case& c : cases) {
    RunResult r = Quorvane(c.args, m_dir.path());
    // The label reads args[1], so each row needs at least two arguments.
    EXPECT_EQ(r.exitCode, c.exitCode) << c.args[1];
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(r.out, "");
  }

  WriteFile(m_dir / "text.ax", "not a shared object");
  RunResult r = Quorvane({"register", "text.ax"}, m_dir.path());
  EXPECT_EQ(r.exitCode, 1);
  // Only the start of the message is fixed; the reason after the last colon is left open.
  EXPECT_EQ(r.err.rfind("quorvane: register: " + (m_dir / "text.ax") + ": cannot load the module: ", 0), 0u) << r.err;

  // A shared object that is no component module.
  const std::string library = std::string(std::getenv("QV_BINARY_DIR")) + "/lib/libqv_win32.so";
  char real[PATH_MAX];
  ASSERT_NE(realpath(library.c_str(), real), nullptr);
  r = Quorvane({"register", library}, m_dir.path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "quorvane: register: " + std::string(real) + ": not a component module (no DllRegisterServer export)\n");
  // Checked last, so it covers all the failed commands above: none of them may leave a registry
  // file behind.
  EXPECT_FALSE(Exists(m_dir / "registry"));
}

// What is in the registry file's place decides the message: each names the file and what
// to do, and nothing waits on a FIFO.
TEST_F(CliRegistration, ARegistryThatCannotBeUsedIsNamedWithWhatToDo) {
  const std::string module = Module("cli_fake_module.ax");
  const std::string registry = m_dir / "registry";
  WriteFile(registry, "not a registry\n");
  RunResult r = Quorvane({"register", module}, m_dir.path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "quorvane: register: the registry file " + registry +
                       " is damaged or not a registry file; it was left as it is: move it aside (mv '" + registry + "' '" +
                       registry + ".bad') and register again\n");
  // Holds the message to its word that the file was left as it was.
  EXPECT_EQ(ReadFile(registry), "not a registry\n");
  r = Quorvane({"list"}, m_dir.path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("the registry file " + registry + " is damaged"), std::string::npos) << r.err;

  // The damaged file has to go first, because mkfifo fails when the path already exists.
  unlink(registry.c_str());
  ASSERT_EQ(mkfifo(registry.c_str(), 0600), 0);
  // `info` reports the state and succeeds; the others fail.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"list"}, {"info", module}, {"register", module}}) {
    // Opening a FIFO for reading normally blocks until a writer appears, and there is none here,
    // so a command that simply opened the registry would not return.
    r = Quorvane(args, m_dir.path());
    EXPECT_EQ(r.exitCode, args[0] == "info" ? 0 : 1) << args[0];
    // Both streams are searched together because info succeeds while reporting the state and the
    // other two fail with it; which stream carries the text is not fixed.
    EXPECT_NE((r.out + r.err).find("the registry file " + registry + " is damaged"), std::string::npos)
        << args[0] << ": " << r.out << r.err;
  }

  // A module path that is a FIFO is refused, not waited on.
  const std::string fifo = m_dir / "module.ax";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The registry path is still a FIFO at this point, so the text looked for is the one about the
  // module, not the "is damaged" message of the loop above.
  r = Quorvane({"render", "--module", fifo, "--frames", "1", "-o", "null"}, m_dir.path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace qv::cli::e2e

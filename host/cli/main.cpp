/*
 * Picks a command by the first argument and passes the rest to its function, whose result becomes
 * the exit status. Help and version are answered here. A missing or unknown command gets a message
 * on stderr and the usage status.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "host/cli/commands.h"
#include "host/cli/farm_command.h"
#include "host/cli/options.h"
#include "host/cli/render.h"
#include "host/cli/setters_command.h"
#include "host/embed/status.h"

int main(int argc, char** argv) {
  using namespace qv::cli;
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::fputs(kMainHelp, stderr);
    return kExitUsage;
  }
  const std::string command = args.front();
  // Views the strings in args without copying, so args must outlive the command.
  std::span<const std::string> rest(args.data() + 1, args.size() - 1);
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kMainHelp, stdout);
    return kExitOk;
  }
  if (command == "--version") {
    std::printf("quorvane %s\n", QV_VERSION);
    return kExitOk;
  }
  if (command == "render") return RenderCommand(rest);
  if (command == "register") return RegisterCommand(rest, false);
  if (command == "unregister") return RegisterCommand(rest, true);
  if (command == "info") return InfoCommand(rest);
  if (command == "list") return ListCommand(rest);
  if (command == "setters") return SettersCommand(rest);
  // Returns only on failure: otherwise execv replaces this process.
  if (command == "farm") return FarmCommand(rest);
  std::fprintf(stderr, "quorvane: unknown command '%s' (see 'quorvane --help')\n", command.c_str());
  return kExitUsage;
}

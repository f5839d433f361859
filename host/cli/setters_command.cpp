/*
 * Prints a plain-text reference of the overlay setters, built from the same setter table that
 * lookups use. SettersCommand sorts out the arguments, then hands one entry or the whole table to
 * Print, which asks TypeName and Range to describe each parameter. Listings and help go to
 * standard output; a bad argument gives one message on standard error and kExitUsage.
 */
#include "host/cli/setters_command.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "host/embed/setters.h"
#include "host/embed/status.h"

namespace qv::cli {
namespace {

constexpr char kSettersHelp[] =
    "usage: quorvane setters [NAME]\n"
    "\n"
    "Lists the setters of the filter's control interfaces IOverlaySettings and\n"
    "IOverlaySettings2, as settings scripts and --set lines call them: the name, then each\n"
    "argument with its type and the values the interface accepts. With NAME, only that setter.\n";

const char* TypeName(ArgKind kind) {
  switch (kind) {
    case ArgKind::Int: return "int";
    case ArgKind::Byte: return "BYTE";
    case ArgKind::String: return "const char*";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so compilers can
  // warn when a new kind is left out.
  return "?";
}

// What the interface and the script parser accept for one argument.
std::string Range(const SetterInfo& setter, const ParamInfo& param) {
  switch (param.kind) {
    case ArgKind::Int:
      // The order of these tests matters: an Int called "index" gets the item range before
      // ParamRange is asked. Items count from zero, hence the minus one.
      if (param.name == "index") return "0.." + std::to_string(QV_MAX_OVERLAY_ITEMS - 1) + " (the item)";
      // The two bounds are used only when ParamRange returns true; otherwise the checks below
      // decide.
      if (int lowest = 0, highest = 0; ParamRange(setter, param, &lowest, &highest)) {
        std::string range = std::to_string(lowest) + ".." + std::to_string(highest);
        if (setter.name == "SetImageKeyTolerance") range += " (thousandths of the largest RGB distance)";
        return range;
      }
      // The limit applies to the quotient of two arguments, so it can't be shown as a plain range
      // for either one.
      if (IsTimecodeRate(setter, param))
        return "0..2147483647 (numerator/denominator at most " + std::to_string(QV_MAX_TIMECODE_RATE) +
               " frames a second; 0 0: the input's rate)";
      // No narrower limit is known for this argument, so the full 32-bit range is shown.
      return std::to_string(std::numeric_limits<int32_t>::min()) + ".." +
             std::to_string(std::numeric_limits<int32_t>::max());
    case ArgKind::Byte: return "0..255";
    case ArgKind::String:
      return "a string in double quotes, at most " + std::to_string(MaxStringLength(setter, param)) + " bytes";
  }
  return {};
}

void Print(const SetterInfo& s) {
  std::printf("%2d %s\n", s.slot, s.Usage().c_str());
  // A first pass finds the longest parameter name so that the second can line up the type column.
  // `%-*s` takes its width as an int, hence the cast there.
  size_t width = 0;
  for (const ParamInfo& p : s.params) width = std::max(width, p.name.size());
  for (const ParamInfo& p : s.params)
    std::printf("     %-*s  %-11s  %s\n", static_cast<int>(width), p.name.c_str(), TypeName(p.kind),
                Range(s, p).c_str());
}

}  // namespace

int SettersCommand(std::span<const std::string> args) {
  // Tested before the argument count, so "--help" followed by more words still prints the help.
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(kSettersHelp, stdout);
    return kExitOk;
  }
  if (args.size() > 1 || (!args.empty() && args[0].starts_with("-"))) {
    // The joined string is a temporary that lives until the end of this full expression, so its
    // c_str() stays valid during the call. Too many arguments wins over an unknown option when
    // both apply.
    std::fprintf(stderr, "quorvane: setters: %s (see 'quorvane setters --help')\n",
                 args.size() > 1 ? "too many arguments" : ("unknown option '" + args[0] + "'").c_str());
    return kExitUsage;
  }
  if (!args.empty()) {
    const SetterInfo* s = FindSetter(args[0]);
    if (!s) {
      std::fprintf(stderr, "quorvane: setters: no setter '%s' (did you mean %s?)\n", args[0].c_str(),
                   NearestSetter(args[0]).name.c_str());
      return kExitUsage;
    }
    Print(*s);
    return kExitOk;
  }
  std::printf("The setters of IOverlaySettings, then of IOverlaySettings2, each in its table order; a\n"
              "script line calls one as 'SetterName ARG ...' (integers in decimal or 0x hex, strings in\n"
              "double quotes).\n");
  const char* heading = nullptr;
  for (const SetterInfo& s : OverlaySetters()) {
    // A heading is printed when the interface name differs from the previous entry's, so the
    // setters of one interface must stand together in the table or its heading would repeat.
    // strcmp compares the text, since equal names need not share a pointer.
    if (heading == nullptr || std::strcmp(heading, s.interfaceName) != 0) {
      heading = s.interfaceName;
      std::printf("\n%s:\n", heading);
    }
    Print(s);
  }
  return kExitOk;
}

}  // namespace qv::cli

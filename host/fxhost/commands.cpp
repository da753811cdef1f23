/*
 * Reads the arguments of the fxhost commands and finds the operator they name. An ArgReader keeps
 * one position: Flag and Option advance it on a match and leave it alone otherwise, so a command
 * tries them in turn and falls back on Operand. Callers check Done() first, since these methods
 * read the current argument without a check. Bad input ends in Fail, which throws a CommandError
 * carrying the exit status.
 */
#include "host/fxhost/commands.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <thread>

#include "frame/frame_operator.h"
#include "host/fxhost/plugins.h"
#include "host/registry.h"

namespace fxhost {

void Fail(int status, std::string message) { throw CommandError{status, std::move(message)}; }

void Warn(const std::string& message) { std::fprintf(stderr, "fxhost: warning: %s\n", message.c_str()); }

std::string Hex(std::uint32_t word) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", word);
  return text;
}

bool ArgReader::Flag(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (args_[at_] == name) {
      ++at_;
      return true;
    }
  }
  return false;
}

bool ArgReader::Option(std::initializer_list<const char*> names, std::string* value) {
  const std::string& arg = args_[at_];
  for (const char* name : names) {
    const std::size_t n = std::strlen(name);
    if (arg == name) {
      if (at_ + 1 >= args_.size()) UsageError("the option " + arg + " needs a value");
      *value = args_[at_ + 1];
      at_ += 2;
      return true;
    }
    // The '=' form is for names longer than two characters: "--load=a" matches here, "-o=a" does
    // not.
    if (n > 2 && arg.compare(0, n, name) == 0 && arg.size() > n && arg[n] == '=') {
      *value = arg.substr(n + 1);
      ++at_;
      return true;
    }
  }
  return false;
}

std::string ArgReader::Operand() {
  const std::string& arg = args_[at_];
  // A lone "-" passes as an operand.
  if (arg.size() > 1 && arg[0] == '-') UsageError("unknown option " + arg);
  ++at_;
  return arg;
}

void ArgReader::UsageError(const std::string& message) const {
  Fail(kExitUsage, command_ + ": " + message + " (see fxhost " + command_ + " --help)");
}

bool CompressionOption(ArgReader& in, int* level) {
  std::string v;
  if (!in.Option({"--compression"}, &v)) return false;
  int value = -1;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), value);
  // The number must use up the whole text, so "5x" and an empty value are refused as well as 10.
  if (ec != std::errc() || end != v.data() + v.size() || value < 0 || value > 9) {
    in.UsageError("the compression \"" + v + "\" is not a level 0..9");
  }
  *level = value;
  return true;
}

PngWriting Writing(int level) {
  // hardware_concurrency may return 0 when the count is unknown.
  const int hardware = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  return PngWriting{level, std::min(fx::ThreadCountFromEnvironment(), hardware)};
}

Registry& FindOperator(PlugIns& plugins, const std::string& name) {
  std::string error;
  const bool is_path = name.find('/') != std::string::npos || name.ends_with(".so");
  if (is_path) {
    if (!plugins.Load(name, &error)) Fail(kExitUsage, error);
    // Of a module with several classes, the first in Classes() order is taken.
    return *plugins.Classes().front();
  }
  std::vector<std::string> warnings;
  plugins.LoadAll(&warnings);
  for (const std::string& warning : warnings) Warn(warning);
  Registry* entry = plugins.Find(name);
  if (!entry) Fail(kExitUsage, "unknown operator \"" + name + "\" (fxhost list shows the operators found)");
  return *entry;
}

}  // namespace fxhost

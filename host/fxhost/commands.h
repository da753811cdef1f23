// The commands of fxhost. Each takes the arguments after its name and
// returns the exit status; results go to standard output, messages to
// standard error. Failures are thrown as CommandError and reported by main.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "host/fxhost/png_io.h"

class Registry;

namespace fxhost {

class PlugIns;

enum ExitStatus : int {
  kExitOk = 0,
  kExitFailure = 1,  // an unexpected failure of the host itself
  kExitUsage = 2,    // bad arguments or input: operator, input, value, image, plug-in, flow
  kExitRender = 3,   // a render handed nothing over: the operator failed, or it was interrupted
  kExitWrite = 4,    // an output file could not be written
};

struct CommandError {
  int status;
  std::string message;
};
[[noreturn]] void Fail(int status, std::string message);
void Warn(const std::string& message);
// "0x8001006F".
std::string Hex(std::uint32_t word);

// Walks a command's arguments. Options with a value take it from the next
// argument or after '=' ("--load=flow.fxf").
class ArgReader {
 public:
  ArgReader(std::string command, std::vector<std::string> args) : command_(std::move(command)), args_(std::move(args)) {}
  bool Done() const { return at_ >= args_.size(); }
  bool Flag(std::initializer_list<const char*> names);
  bool Option(std::initializer_list<const char*> names, std::string* value);
  // The next argument, which must not look like an option.
  std::string Operand();
  [[noreturn]] void UsageError(const std::string& message) const;

 private:
  std::string command_;
  std::vector<std::string> args_;
  std::size_t at_ = 0;
};

// --compression LEVEL (0..9, the zlib level of the PNGs written): true when
// the next argument was it, with the level in *level.
bool CompressionOption(ArgReader& in, int* level);
// How the PNGs of a command are written: at the level, their strips
// compressed on as many threads as a render has bands.
PngWriting Writing(int level);

// The class named on the command line: a display name (any case) or a
// registry id, looked up in every plug-in found; or the path of a plug-in
// module ("./MyOp.so"), which alone is loaded.
Registry& FindOperator(PlugIns& plugins, const std::string& name);

int ListCommand(const std::vector<std::string>& args);
int DescribeCommand(const std::vector<std::string>& args);
int RenderCommand(const std::vector<std::string>& args);
int TestCardCommand(const std::vector<std::string>& args);

}  // namespace fxhost

// fxhost: the host's command line. Runs the operator plug-ins on PNG images.
#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "host/fxhost/commands.h"

namespace {

constexpr const char* kUsage = R"(usage: fxhost COMMAND [ARGS]...

Commands:
  list       the operators found in the plug-in directories
  describe   an operator's inputs and output
  render     runs an operator on PNG images, frame by frame
  testcard   writes a test card to try operators on

fxhost COMMAND --help shows a command's arguments. Plug-ins are looked for in
the directories of FXHOST_PLUGIN_PATH (colon-separated), then beside fxhost.
)";

}  // namespace

int main(int argc, char** argv) {
  // Past a file-size limit a write fails (EFBIG) instead of killing the
  // process, so that the temporary file goes and the output error is told.
  std::signal(SIGXFSZ, SIG_IGN);
  const std::vector<std::string> all(argv + 1, argv + argc);
  if (all.empty() || all[0] == "-h" || all[0] == "--help") {
    std::fputs(kUsage, all.empty() ? stderr : stdout);
    return all.empty() ? fxhost::kExitUsage : fxhost::kExitOk;
  }
  const std::vector<std::string> args(all.begin() + 1, all.end());
  try {
    if (all[0] == "list") return fxhost::ListCommand(args);
    if (all[0] == "describe") return fxhost::DescribeCommand(args);
    if (all[0] == "render") return fxhost::RenderCommand(args);
    if (all[0] == "testcard") return fxhost::TestCardCommand(args);
    fxhost::Fail(fxhost::kExitUsage, "unknown command \"" + all[0] + "\" (see fxhost --help)");
  } catch (const fxhost::CommandError& e) {
    std::fprintf(stderr, "fxhost: %s\n", e.message.c_str());
    return e.status;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fxhost: %s\n", e.what());
    return fxhost::kExitFailure;
  }
}

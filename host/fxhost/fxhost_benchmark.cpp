// fxhost rendering a 2K frame as a user runs it, the whole process from
// start to exit (loading the plug-ins, reading the PNG, rendering, writing
// the PNG), beside vips doing a Gaussian blur of the same file, where vips
// is installed; in turns, with the ratio (ours / vips). One band has vips
// on one thread (VIPS_CONCURRENCY=1), many bands vips on its default threads.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "host/fxhost/output_file.h"
#include "host/fxhost/png_io.h"
#include "host/testing/harness.h"
#include "host/testing/peer_ratio.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// A private directory holding the 2K test picture, removed at exit.
struct Workspace {
  fs::path dir;
  std::string picture;
  Workspace() {
    char name[] = "/tmp/fxhost-benchmark-XXXXXX";
    if (!mkdtemp(name)) std::abort();
    dir = name;
    picture = (dir / "frame.png").string();
    const fxtest::ImagePtr frame = fxtest::TestPicture(1920, 1080);
    std::string error;
    if (!fxhost::WriteWhole(picture, [&](std::FILE* f, std::string* e) { return fxhost::WritePng(f, *frame, e); },
                            &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      std::abort();
    }
  }
  ~Workspace() { fs::remove_all(dir); }
};

Workspace& Files() {
  static Workspace workspace;
  return workspace;
}

// Runs the command (found on PATH) with extra environment variables; true
// when it exited with 0.
bool Run(std::vector<std::string> args, const std::vector<std::string>& env) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> vars(env);
  for (char** e = environ; *e; ++e) vars.emplace_back(*e);
  std::vector<char*> envp;
  for (std::string& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  return spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool HaveVips() {
  static const bool found = Run({"vips", "--version"}, {});
  return found;
}

// range(0): 0 Trace at its defaults, 1 Defocus at Radius 0.002 (a 4-pixel
// radius, vips blurring with sigma 1.3); range(1): bands (1, or 0: one per
// hardware thread).
void BM_FxHostRender(benchmark::State& state) {
  Workspace& files = Files();
  const std::string out = (files.dir / "out.png").string(), peer_out = (files.dir / "vips.png").string();
  const bool one = state.range(1) == 1;
  std::vector<std::string> render = {std::string(FX_TEST_PLUGIN_DIR) + "/fxhost", "render", "", "-i", files.picture,
                                     "-o", out, "--quiet"};
  if (state.range(0) == 0) {
    render[2] = "Trace";
  } else {
    render[2] = "Defocus";
    render.insert(render.end(), {"-s", "Radius=0.002"});
  }
  const std::vector<std::string> bands = one ? std::vector<std::string>{"NUM_PROC_ZQ=1"} : std::vector<std::string>{};
  std::function<void()> peer;
  if (HaveVips()) {
    const std::vector<std::string> threads =
        one ? std::vector<std::string>{"VIPS_CONCURRENCY=1"} : std::vector<std::string>{};
    peer = [&files, peer_out, threads] {
      if (!Run({"vips", "gaussblur", files.picture, peer_out, "1.3"}, threads)) std::abort();
    };
  }
  bool failed = false;
  fxtest::TimeBesidePeer(state, [&] { failed = failed || !Run(render, bands); }, peer);
  if (failed) state.SkipWithError("fxhost failed");
}
BENCHMARK(BM_FxHostRender)->ArgsProduct({{0, 1}, {1, 0}})->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

// Waft through fxhost's frame range, as a user runs it: every frame of
// `-f` is one more request on the same operator, so the exact-shift picture
// rolls one column further in each file.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "host/fxhost/png_io.h"
#include "host/testing/harness.h"

// Writes PNG inputs into a temporary directory, runs the fxhost binary on them as a child process
// and compares the decoded output files byte for byte with pictures computed in the test. The
// fixture's directory ties the steps together: inputs are written there, the output pattern points
// into it, and the destructor removes it.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using fxtest::Rgba;

struct WaftFxHost : ::testing::Test {
  WaftFxHost() {
    // mkdtemp overwrites the trailing XXXXXX in place, hence a mutable string; if it fails, work
    // stays empty.
    std::string pattern = (fs::temp_directory_path() / "waft_fxhost_XXXXXX").string();
    if (mkdtemp(pattern.data())) work = pattern;
  }
  ~WaftFxHost() override {
    std::error_code ignored;
    if (!work.empty()) fs::remove_all(work, ignored);
  }
  std::string Png(const std::string& name, const Image& image) const {
    const std::string path = (work / name).string();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    std::string error;
    EXPECT_TRUE(file && fxhost::WritePng(file, image, &error)) << error;
    if (file) std::fclose(file);
    return path;
  }
  std::vector<std::uint8_t> Bytes(const std::string& name) const {
    std::string error;
    fxhost::ImageHandle image = fxhost::ReadPng((work / name).string(), &error);
    EXPECT_TRUE(image) << error;
    return image ? fxtest::Bytes(*image) : std::vector<std::uint8_t>{};
  }
  // fxhost's exit status.
  int Run(std::vector<std::string> args) const {
    args.insert(args.begin(), FXHOST_PATH);
    std::vector<char*> argv;
    // These pointers go into the strings of args, so args must not change until the spawn.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    // Death by a signal maps above 128, for example signal 9 to 137, so it can't pass for success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  fs::path work;
};

TEST_F(WaftFxHost, AFrameRangeRollsTheExactShiftPictureOneColumnPerFrame) {
  ASSERT_FALSE(work.empty());
  auto input = fxtest::TestPicture(72, 8);
  auto ramp = fxtest::MakeImage(72, 8, [](int x, int) {
    // The largest value is 3 x 71 = 213, so the grey never wraps and the gradient points right
    // throughout.
    const auto g = static_cast<std::uint8_t>(3 * x);
    return Rgba{g, g, g, 255};
  });
  const std::string in = Png("in.png", *input), control = Png("ramp.png", *ramp);
  for (const char* edges : {"Wrap edges", "Black edges"}) {
    const bool black = std::string(edges) == "Black edges";
    // At rate 10 a width of 72 gives a step of 72 / 720 x 10 = 1 pixel per frame.
    ASSERT_EQ(Run({"render", "Waft", "-i", in, "-i", control, "-s", "Flow rate=10", "-s",
                   std::string("Edge treatment=") + edges, "-f", "0..3", "-o", (work / "out_%d.png").string(),
                   "--quiet"}),
              0);
    for (int frame = 0; frame <= 3; ++frame) {
      const int n = frame + 1;  // the first request has already moved once
      auto expected = fxtest::MakeImage(72, 8, [&](int x, int y) {
        if (black && x < n) return Rgba{};
        // Adding 72 keeps the remainder non-negative: with n = 4, column 0 reads column 68.
        Rgba p = fxtest::PixelAt(*input, (x - n + 72) % 72, y);
        p.a = 255;
        return p;
      });
      EXPECT_EQ(Bytes("out_" + std::to_string(frame) + ".png"), fxtest::Bytes(*expected)) << edges << ", frame " << frame;
    }
  }
}

}  // namespace

// Whisk through fxhost, as a user runs it on an image sequence: each frame
// of -f is rendered against the next file of the sequence.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/fxhost/png_io.h"
#include "host/testing/harness.h"

// Runs the fxhost program as a child process on a short PNG sequence and checks its exit status,
// messages and output files. The fixture gives each test its own temporary directory and a
// three-frame clip held in memory; WriteClip must put the clip on disk before Run starts the
// program. The pixels fxhost writes are compared with the operator run in-process by Expected,
// with the source frames, or with a second fxhost run on a single file.
extern char** environ;

namespace {

namespace fs = std::filesystem;

struct WhiskFxHost : ::testing::Test {
  WhiskFxHost() {
    std::string pattern = (fs::temp_directory_path() / "whisk_fxhost_XXXXXX").string();
    // mkdtemp replaces the X's in the string itself. If it fails, work stays empty, which each
    // test asserts against before it writes anything.
    if (mkdtemp(pattern.data())) work = pattern;
    picture = fxtest::TestPicture(80, 48);
    for (int k = 0; k < 3; ++k) {
      // Frame k is the picture moved right by 4k and down by k, with the edge pixels repeated
      // where the move uncovers the border.
      clip.push_back(fxtest::MakeImage(80, 48, [&](int x, int y) {
        return fxtest::PixelAt(*picture, std::clamp(x - 4 * k, 0, 79), std::clamp(y - k, 0, 47));
      }));
    }
  }
  ~WhiskFxHost() override {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    if (!work.empty()) fs::remove_all(work, ignored);
  }
  std::string Path(const std::string& name) const { return (work / name).string(); }
  void Png(const std::string& name, const Image& image) const {
    std::FILE* file = std::fopen(Path(name).c_str(), "wb");
    std::string error;
    EXPECT_TRUE(file && fxhost::WritePng(file, image, &error)) << error;
    if (file) std::fclose(file);
  }
  void WriteClip() const {
    for (std::size_t k = 0; k < clip.size(); ++k) Png("clip_" + std::to_string(k) + ".png", *clip[k]);
  }
  std::vector<std::uint8_t> Bytes(const std::string& name) const {
    std::string error;
    fxhost::ImageHandle image = fxhost::ReadPng(Path(name), &error);
    EXPECT_TRUE(image) << error;
    // A failed read gives an empty vector, but the expectation above has already failed the test,
    // so two unreadable files cannot pass as equal.
    return image ? fxtest::Bytes(*image) : std::vector<std::uint8_t>{};
  }
  // fxhost's exit status; its standard error in *messages.
  int Run(std::vector<std::string> args, std::string* messages = nullptr) const {
    args.insert(args.begin(), FXHOST_PATH);
    std::vector<char*> argv;
    // The pointers are taken only after the program path is inserted, since the insertion may move
    // the strings. args is a copy, so they stay valid until the function returns.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string errors = Path("stderr.txt");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard error goes to a file that is truncated on each run, so the messages are
    // those of the latest run alone.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // -1 lies outside the 0 to 255 of an exit status, so a failed start cannot be mistaken for a
    // result of the program.
    if (spawned != 0) return -1;
    int status = 0;
    // Waiting first ensures that the child has finished writing before its messages are read.
    if (waitpid(pid, &status, 0) != pid) return -1;
    if (messages) {
      std::ifstream in(errors);
      messages->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // A child ended by a signal gives 128 plus its number, as shells do: signal 9 becomes 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  // Whisk in the test harness on frames t and t+1 of the clip.
  std::vector<std::uint8_t> Expected(int t) const {
    fxtest::OperatorHarness whisk("WhiskOp", "WhiskPlugIn");
    std::vector<Image*> frames;
    for (const auto& f : clip) frames.push_back(f.get());
    whisk.ConnectFrames("First input", frames);
    // Must equal the length scale that the tests pass to fxhost with -s, or the pictures would
    // differ.
    whisk.Set("Length scale", 2);
    fxtest::RunOptions options;
    options.time = t;
    fxtest::RunResult result = whisk.Run(options);
    EXPECT_TRUE(result.image) << result.error;
    return result.image ? fxtest::Bytes(*result.image) : std::vector<std::uint8_t>{};
  }

  fs::path work;
  fxtest::ImagePtr picture;
  std::vector<fxtest::ImagePtr> clip;
};

TEST_F(WhiskFxHost, AFrameRangeOverASequenceSmearsEachFrameTowardsTheNext) {
  ASSERT_FALSE(work.empty());
  WriteClip();
  ASSERT_EQ(Run({"render", "Whisk", "-i", Path("clip_%d.png"), "-s", "Length scale=2", "-f", "0..2", "-o",
                 Path("out_%02d.png"), "--quiet"}),
            0);
  // Stops at frame 1, the last one with a successor in the three-frame clip.
  for (int t = 0; t < 2; ++t) EXPECT_EQ(Bytes("out_0" + std::to_string(t) + ".png"), Expected(t)) << t;
  // The last file has no next one: it comes out as it is.
  EXPECT_EQ(Bytes("out_02.png"), fxtest::Bytes(*clip[2]));
  // One frame with -t, from the middle of the sequence.
  ASSERT_EQ(Run({"render", "Whisk", "-i", Path("clip_%d.png"), "-s", "Length scale=2", "-t", "1.5", "-o",
                 Path("one.png")}),
            0);
  // Time 1.5 must give the same picture as frame 1.
  EXPECT_EQ(Bytes("one.png"), Expected(1));
}

// Rendering frames 1 and 2 from the sequence must match rendering each file alone, which shows
// that the frame number picks the right file.
TEST_F(WhiskFxHost, EveryOperatorReadsASequenceFrameByFrame) {
  ASSERT_FALSE(work.empty());
  WriteClip();
  ASSERT_EQ(Run({"render", "Trace", "-i", Path("clip_%d.png"), "-f", "1..2", "-o", Path("trace_%d.png"), "--quiet"}), 0);
  for (int t = 1; t <= 2; ++t) {
    const std::string single = "single_" + std::to_string(t) + ".png";
    ASSERT_EQ(Run({"render", "Trace", "-i", Path("clip_" + std::to_string(t) + ".png"), "-o", Path(single)}), 0);
    EXPECT_EQ(Bytes("trace_" + std::to_string(t) + ".png"), Bytes(single)) << t;
  }
}

TEST_F(WhiskFxHost, MissingAndBrokenFramesAreReported) {
  ASSERT_FALSE(work.empty());
  WriteClip();
  std::string messages;
  // The first frame is read before rendering, as any image is.
  EXPECT_EQ(Run({"render", "Whisk", "-i", Path("clip_%d.png"), "-t", "5", "-o", Path("x.png")}, &messages), 2);
  EXPECT_NE(messages.find("clip_5.png"), std::string::npos) << messages;
  // A later frame that is missing: the operator gets none.
  EXPECT_EQ(Run({"render", "Trace", "-i", Path("clip_%d.png"), "-f", "2..3", "-o", Path("t_%d.png")}, &messages), 3);
  EXPECT_NE(messages.find("has no picture at time 3"), std::string::npos) << messages;
  // Frame 2 was finished before frame 3 failed, and its file must remain.
  EXPECT_TRUE(fs::exists(Path("t_2.png")));
  // A later frame that is no PNG.
  std::ofstream(Path("clip_1.png")) << "not a picture";
  EXPECT_EQ(Run({"render", "Whisk", "-i", Path("clip_%d.png"), "-f", "0..1", "-o", Path("w_%d.png")}, &messages), 3);
  EXPECT_NE(messages.find("clip_1.png: not a PNG file"), std::string::npos) << messages;
  // Frame 0 itself is readable but needs clip_1.png as its next frame, so no output may appear for
  // it.
  EXPECT_FALSE(fs::exists(Path("w_0.png")));
}

}  // namespace

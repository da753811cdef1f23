// Test support for operators: load a plug-in, create its operator, set its
// inputs, connect images, run requests in bands or in sequence, inspect what
// was handed over, saved and logged.
//
//   fxtest::OperatorHarness trace("TraceOp", "TracePlugIn");
//   auto input = fxtest::MakeImage(4, 4, [](int x, int y) { return fxtest::Rgba{...}; });
//   trace.Connect("Input", *input);
//   trace.Set("Level", 0.4);
//   fxtest::RunResult result = trace.Run(fxtest::Bands(3));
//   ASSERT_TRUE(result.image) << result.error;
//   EXPECT_EQ(fxtest::PixelAt(*result.image, 2, 2), (fxtest::Rgba{255, 0, 0, 0}));
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"

namespace fxtest {

// A pixel as red, green, blue, alpha (images hold them as B, G, R, A).
struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  friend bool operator==(Rgba, Rgba) = default;
};
std::ostream& operator<<(std::ostream& out, Rgba p);

struct Recycler {
  void operator()(Parameter* p) const {
    if (p) p->Recycle();
  }
};
using ImagePtr = std::unique_ptr<Image, Recycler>;

ImagePtr MakeImage(int width, int height, Rgba fill = {});
ImagePtr MakeImage(int width, int height, const std::function<Rgba(int x, int y)>& pixel);
// Pixels row by row; there must be width * height of them.
ImagePtr MakeImage(int width, int height, std::initializer_list<Rgba> pixels);
Rgba PixelAt(const Image& image, int x, int y);
void SetPixel(Image& image, int x, int y, Rgba p);
std::vector<std::uint8_t> Bytes(const Image& image);
// Every pixel, row by row from the top.
std::vector<Rgba> Pixels(const Image& image);
// Bytes still holding the poison that NewImage filled them with (every test
// program fills new images with kPoisonByte; see ScopedNewImageFill).
long PoisonBytes(const Image& image, std::uint8_t poison = kPoisonByte);
// Pixels whose four bytes all still hold the poison: unwritten pixels of a
// picture whose own values may include the poison's.
long PoisonPixels(const Image& image, std::uint8_t poison = kPoisonByte);

// The fill of new images for a scope: a byte, or none (the pixels left as
// allocated, as in a normal render); the fill before comes back at its end.
// Two renders under two poisons give the same picture only when every byte
// was written.
class ScopedNewImageFill {
 public:
  explicit ScopedNewImageFill(std::optional<std::uint8_t> byte) : before_(host::testing::NewImageFill()) {
    host::testing::SetNewImageFill(byte);
  }
  ~ScopedNewImageFill() { host::testing::SetNewImageFill(before_); }
  ScopedNewImageFill(const ScopedNewImageFill&) = delete;
  ScopedNewImageFill& operator=(const ScopedNewImageFill&) = delete;

 private:
  std::optional<std::uint8_t> before_;
};

// A 64-bit FNV-1a hash of the size and every byte, for pinning an
// operator's picture: EXPECT_EQ(fxtest::ImageHash(*result.image), 0x...u).
std::uint64_t ImageHash(const Image& image);

// A fixed photograph-like picture for pinned hashes: smooth colour
// gradients, a bright disc, hard edges, fine texture and varying alpha.
// The same bytes on every machine.
ImagePtr TestPicture(int width, int height);

inline long LiveImages() { return Image::LiveCount(); }
inline long LiveParameters() { return Parameter::LiveCount(); }

// The full path of a plug-in module of the build ("TraceOp" -> .../TraceOp.so).
std::string PluginPath(const std::string& module);

// A loaded plug-in module; closed when destroyed.
class PlugIn {
 public:
  explicit PlugIn(const std::string& module);  // throws std::runtime_error
  ~PlugIn() { Close(); }
  PlugIn(const PlugIn&) = delete;
  PlugIn& operator=(const PlugIn&) = delete;
  void Close();

 private:
  void* handle_;
};

// How a request is run.
struct RunOptions {
  double time = 0;
  std::optional<std::string> num_proc_zq;  // NUM_PROC_ZQ during the run; none: unset
  bool sequential = false;                 // chunks in order on the calling thread
  long abort_after_chunks = -1;
  long abort_after_rows = -1;
};
inline RunOptions Bands(int count) { return RunOptions{.num_proc_zq = std::to_string(count)}; }
inline RunOptions Sequential(int bands) { return RunOptions{.num_proc_zq = std::to_string(bands), .sequential = true}; }

struct RunResult {
  bool ok = false;     // the host reported no failure
  std::string error;   // why not
  ImagePtr image;      // what the operator handed over, or null
};

// A record loaded back into an operator.
struct LoadResult {
  std::unique_ptr<Operator> op;
  std::string error;
  std::size_t bytes_left = 0;  // record bytes the load did not consume
};

class OperatorHarness {
 public:
  // Loads the module and creates the operator class registry_id; throws
  // std::runtime_error when either fails.
  OperatorHarness(const std::string& module, const std::string& registry_id);
  ~OperatorHarness();

  Operator& Op() { return *op_; }
  ThreadedOperator& Threaded();
  CPipelineDoc& Doc() { return document_; }
  const Registry& Class() const { return *registry_; }
  // The input of that label, else (for a four-character name) of that id, as
  // the inputs with an empty label are known; throws std::out_of_range when
  // there is none.
  Input& In(std::string_view label);

  // Sets a key at time (through a temporary, as operators do).
  void Set(std::string_view label, double value, double time = 0);
  void SetPoint(std::string_view label, float x, float y, double time = 0);
  // A user's change: the value, then NotifyChanged when the input notifies.
  void Change(std::string_view label, double value, double time = 0);
  // The image stays the caller's; it must outlive the runs.
  void Connect(std::string_view label, Image& image) { In(label).Connect(&image); }
  // A clip: the picture at time t is frames[floor(t) - first], none outside
  // them or where a frame is null. The images stay the caller's.
  void ConnectFrames(std::string_view label, std::vector<Image*> frames, int first = 0);
  void Disconnect(std::string_view label) { In(label).Connect(nullptr); }

  RunResult Run(const RunOptions& options = {});

  // The record that Save writes; *result gets Save's return value.
  std::vector<std::uint8_t> Save(std::uint32_t* result = nullptr);
  // Creates an operator of this class from a record as the host loads it:
  // the host reads the class id, the operator the rest.
  LoadResult Load(const std::vector<std::uint8_t>& record, std::size_t buffer_size = CArchive::kDefaultBufferSize);
  // Replaces the harness's operator with one loaded from the record.
  void Reload(const std::vector<std::uint8_t>& record);

 private:
  PlugIn plugin_;
  CPipelineDoc document_;
  Registry* registry_ = nullptr;
  std::unique_ptr<Operator> op_;
};

}  // namespace fxtest

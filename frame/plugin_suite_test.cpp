// Checks every plug-in module of the build against the registration table,
// and runs each operator at its defaults on the smallest image shapes: the
// class registers with its twelve pairs on load and leaves on unload, its
// record carries its class id and trailer, and a render either hands over a
// fully written picture or nothing, never a crash or an unwritten pixel.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "frame/operator_table.h"
#include "frame/registration.h"
#include "host/crt.h"
#include "host/testing/harness.h"

namespace {

std::vector<std::string> Modules() {
  std::vector<std::string> modules;
  std::stringstream list(FX_PLUGIN_MODULES);
  for (std::string m; std::getline(list, m, ';');)
    if (!m.empty()) modules.push_back(m);
  return modules;
}

// "TraceOp" -> the table row of "TracePlugIn".
const fx::OperatorInfo* InfoOf(const std::string& module) {
  if (module.size() < 3 || module.substr(module.size() - 2) != "Op") return nullptr;
  const std::string id = module.substr(0, module.size() - 2) + "PlugIn";
  for (const fx::OperatorInfo& info : fx::kOperators)
    if (id == info.registry_id) return &info;
  return nullptr;
}

class PlugInSuite : public ::testing::TestWithParam<std::string> {};

TEST_P(PlugInSuite, RegistersItsTableRowWhileLoaded) {
  const fx::OperatorInfo* info = InfoOf(GetParam());
  ASSERT_NE(info, nullptr) << "module not named after a registered operator";
  const std::size_t before = ClassRegistry.Entries().size();
  {
    fxtest::PlugIn module(GetParam());
    EXPECT_EQ(ClassRegistry.Entries().size(), before + 1);
    const Registry* entry = ClassRegistry.Find(info->registry_id);
    ASSERT_NE(entry, nullptr);
    const OperatorFactory* factory = entry->Tags().Get<OperatorFactory>(RegFactory.code);
    ASSERT_TRUE(factory && *factory);
    const std::string package = info->package;
    EXPECT_EQ(entry->Tags(),
              (TagList{RegInitHook(&Operator::RegInit), RegCleanupHook(&Operator::RegCleanup), RegFactory(*factory),
                       RegClassId(info->class_id), RegTag03(3), RegTag11(168), RegCategory(info->package),
                       RegShortName(info->short_name), RegDescription(info->description), RegName(info->name),
                       RegHelpFile((package + ".hlp").c_str()), RegOrderCode(info->order_code)}));
  }
  EXPECT_EQ(ClassRegistry.Find(info->registry_id), nullptr);
  EXPECT_EQ(ClassRegistry.Entries().size(), before);
}

TEST_P(PlugInSuite, RecordHoldsClassIdAndTrailerAndReloads) {
  const fx::OperatorInfo* info = InfoOf(GetParam());
  ASSERT_NE(info, nullptr);
  fxtest::OperatorHarness op(GetParam(), info->registry_id);
  const std::vector<std::uint8_t> record = op.Save();
  ASSERT_GE(record.size(), 12u);
  const std::uint32_t id = info->class_id;
  EXPECT_EQ((std::vector<std::uint8_t>(record.begin(), record.begin() + 4)),
            (std::vector<std::uint8_t>{std::uint8_t(id), std::uint8_t(id >> 8), std::uint8_t(id >> 16),
                                       std::uint8_t(id >> 24)}));
  if (std::string(info->registry_id) != "MeshwarpPlugIn") {  // the warp operator stores its shapes there
    EXPECT_EQ((std::vector<std::uint8_t>(record.end() - 8, record.end())),
              (std::vector<std::uint8_t>{0, 0, 0, 0, 'E', 'n', 'd', 'C'}));
  }
  fxtest::LoadResult loaded = op.Load(record);
  EXPECT_TRUE(loaded.op) << loaded.error;
  EXPECT_EQ(loaded.bytes_left, 0u);
}

TEST_P(PlugInSuite, TinyImagesGiveAWrittenPictureOrNothing) {
  const fx::OperatorInfo* info = InfoOf(GetParam());
  ASSERT_NE(info, nullptr);
  fxtest::OperatorHarness op(GetParam(), info->registry_id);
  const int shapes[][2] = {{1, 1}, {1, 7}, {7, 1}, {2, 2}, {10, 10}};
  for (const auto& shape : shapes) {
    SCOPED_TRACE(std::to_string(shape[0]) + "x" + std::to_string(shape[1]));
    fxtest::ImagePtr image =
        fxtest::MakeImage(shape[0], shape[1], [](int x, int y) {
          return fxtest::Rgba{std::uint8_t(40 * x + 7), std::uint8_t(30 * y + 3), std::uint8_t(200 - 9 * x), 255};
        });
    for (const auto& input : op.Op().Inputs())
      if (input->Type() == FourCC("Imag")) input->Connect(image.get());
    for (const int bands : {1, 3}) {
      fxtest::RunResult result = op.Run(fxtest::Bands(bands));
      if (result.image) {
        EXPECT_EQ(result.image->Width, shape[0]);
        EXPECT_EQ(result.image->Height, shape[1]);
        // By pixel: a composite can make the poison's value as one of its bytes.
        EXPECT_EQ(fxtest::PoisonPixels(*result.image), 0) << "unwritten pixels handed over";
      }
    }
    for (const auto& input : op.Op().Inputs())
      if (input->Type() == FourCC("Imag")) input->Connect(nullptr);
  }
}

// Each render on a fresh operator with the calling thread's generator seeded
// alike, once with new images filled with the poison byte and once with
// another fill: a byte left unwritten, even one of a pixel whose other bytes
// were written, shows as a difference.
TEST_P(PlugInSuite, ThePictureDoesNotDependOnTheFillOfNewImages) {
  const fx::OperatorInfo* info = InfoOf(GetParam());
  ASSERT_NE(info, nullptr);
  const int shapes[][2] = {{1, 1}, {7, 1}, {10, 10}, {37, 23}};
  for (const auto& shape : shapes) {
    SCOPED_TRACE(std::to_string(shape[0]) + "x" + std::to_string(shape[1]));
    fxtest::ImagePtr image = fxtest::MakeImage(shape[0], shape[1], [](int x, int y) {
      return fxtest::Rgba{std::uint8_t(40 * x + 7), std::uint8_t(30 * y + 3), std::uint8_t(200 - 9 * x),
                          std::uint8_t(255 - 5 * y)};
    });
    std::vector<std::vector<std::uint8_t>> pictures;
    for (const std::uint8_t fill : {kPoisonByte, std::uint8_t{0x32}}) {
      fxtest::ScopedNewImageFill poison(fill);
      fxtest::OperatorHarness op(GetParam(), info->registry_id);
      for (const auto& input : op.Op().Inputs())
        if (input->Type() == FourCC("Imag")) input->Connect(image.get());
      crt::srand(1);
      fxtest::RunResult result = op.Run(fxtest::Bands(3));
      pictures.push_back(result.image ? fxtest::Bytes(*result.image) : std::vector<std::uint8_t>{});
      for (const auto& input : op.Op().Inputs())
        if (input->Type() == FourCC("Imag")) input->Connect(nullptr);
    }
    EXPECT_EQ(pictures[0], pictures[1]) << "bytes left unwritten";
  }
}

TEST_P(PlugInSuite, AChunkOutsideARenderDoesNothing) {
  const fx::OperatorInfo* info = InfoOf(GetParam());
  ASSERT_NE(info, nullptr);
  fxtest::OperatorHarness op(GetParam(), info->registry_id);
  Request outside;
  for (long k : {0, 1, 2}) op.Threaded().ProcessChunk(&outside, k);  // before any render
  fxtest::ImagePtr image = fxtest::MakeImage(10, 10, [](int x, int y) {
    return fxtest::Rgba{std::uint8_t(20 * x + 5), std::uint8_t(25 * y), std::uint8_t(90 + x * y), 255};
  });
  for (const auto& input : op.Op().Inputs())
    if (input->Type() == FourCC("Imag")) input->Connect(image.get());
  fxtest::RunResult result = op.Run(fxtest::Bands(3));
  const std::vector<std::uint8_t> handed = result.image ? fxtest::Bytes(*result.image) : std::vector<std::uint8_t>{};
  for (long k : {0, 1, 2, 3}) op.Threaded().ProcessChunk(&outside, k);  // after it
  if (result.image) {
    EXPECT_EQ(fxtest::Bytes(*result.image), handed) << "a chunk wrote into the picture handed over";
  }
  EXPECT_EQ(outside.OutputData(op.Op().Outputs().front().get()), nullptr);
  for (const auto& input : op.Op().Inputs())
    if (input->Type() == FourCC("Imag")) input->Connect(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Modules, PlugInSuite, ::testing::ValuesIn(Modules()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(PlugInSuite);

}  // namespace

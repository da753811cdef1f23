#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#include "frame/frame_operator.h"
#include "frame/registration.h"
#include "host/host.h"
#include "host/testing/failing_new.h"

namespace {

using ::testing::ElementsAre;

// NUM_PROC_ZQ for the scope of a test case.
class BandVariable {
 public:
  explicit BandVariable(const char* value) {
    if (value) {
      setenv("NUM_PROC_ZQ", value, 1);
    } else {
      unsetenv("NUM_PROC_ZQ");
    }
  }
  ~BandVariable() {
    unsetenv("NUM_PROC_ZQ");
    host::testing::RestoreApplication();
  }
};

TEST(ThreadCount, FollowsTheVariableThenTheApplication) {
  struct Case {
    const char* variable;  // null: unset
    int processors;        // 0: no application object
    int bands;
  };
  const Case cases[] = {
      {"0", 4, 1},    {"-3", 4, 1},     {"abc", 4, 1},         {"", 4, 1},        {" 2", 4, 2},
      {"2x", 4, 2},   {"+7", 4, 7},     {"2000000000", 4, 1024}, {"99999999999999999999", 4, 1024},
      {nullptr, 4, 4}, {nullptr, 0, 1}, {nullptr, -2, 1},      {nullptr, 5000, 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable ? c.variable : "(unset)");
    SCOPED_TRACE(c.processors);
    BandVariable variable(c.variable);
    if (c.processors == 0) {
      host::testing::SetNoApplication(true);
    } else {
      host::testing::SetProcessorCount(c.processors);
    }
    EXPECT_EQ(fx::ThreadCountFromEnvironment(), c.bands);
  }
}

TEST(Bands, TheLastBandTakesTheRemainder) {
  using fx::Band;
  EXPECT_EQ(fx::BandOf(0, 3, 10), (Band{0, 3}));
  EXPECT_EQ(fx::BandOf(1, 3, 10), (Band{3, 6}));
  EXPECT_EQ(fx::BandOf(2, 3, 10), (Band{6, 10}));
  for (long k = 0; k < 15; ++k) EXPECT_EQ(fx::BandOf(k, 16, 10), (Band{0, 0}));
  EXPECT_EQ(fx::BandOf(15, 16, 10), (Band{0, 10}));
  EXPECT_EQ(fx::BandOf(0, 1, 1), (Band{0, 1}));
}

TEST(Values, TruncationTowardZeroIsGuarded) {
  EXPECT_EQ(fx::TruncToInt(127.5), 127);
  EXPECT_EQ(fx::TruncToInt(-0.9), 0);
  EXPECT_EQ(fx::TruncToInt(-1.5), -1);
  EXPECT_EQ(fx::TruncToInt(std::nan("")), 0);
  EXPECT_EQ(fx::TruncToInt(1e300), INT_MAX);
  EXPECT_EQ(fx::TruncToInt(-1e300), INT_MIN);
}

// ---- Registration

TEST(Registration, TheTableIsConsistent) {
  std::set<std::uint32_t> class_ids, order_codes;
  std::set<std::string> short_names;
  for (const fx::OperatorInfo& info : fx::kOperators) {
    SCOPED_TRACE(info.registry_id);
    EXPECT_EQ(std::string(info.registry_id), std::string(info.name) + "PlugIn");
    EXPECT_GE(info.class_id, 0x80010069u);
    EXPECT_LE(info.class_id, 0x80010096u);
    class_ids.insert(info.class_id);
    order_codes.insert(info.order_code);
    short_names.insert(info.short_name);
    // 0x0101, then the package number as two BCD digits.
    const int package = std::stoi(std::string(info.package).substr(4));
    EXPECT_EQ(info.order_code >> 16, 0x0101u);
    EXPECT_EQ((info.order_code >> 8) & 0xFF, static_cast<std::uint32_t>((package / 10) * 16 + package % 10));
  }
  EXPECT_EQ(std::size(fx::kOperators), 39u);
  EXPECT_EQ(class_ids.size(), 39u);
  EXPECT_EQ(order_codes.size(), 39u);
  EXPECT_EQ(short_names.size(), 39u);
  EXPECT_STREQ(fx::OperatorInfoFor("FocalPlugIn").description, "For \"depth of field\" blurring");
  EXPECT_EQ(fx::OperatorInfoFor("MoviePlugIn").order_code, 0x01011001u);
}

Operator* NoFactory(Registry*, CArchive*, TagList*) { return nullptr; }

TEST(Registration, TwelvePairsInOrder) {
  const TagList tags = fx::RegistrationTags(fx::OperatorInfoFor("TracePlugIn"), &NoFactory);
  EXPECT_EQ(tags, (TagList{RegInitHook(&Operator::RegInit), RegCleanupHook(&Operator::RegCleanup),
                           RegFactory(&NoFactory), RegClassId(0x8001006F), RegTag03(3), RegTag11(168),
                           RegCategory("Tray1"), RegShortName("Tra"), RegDescription("For tracing image value contours"),
                           RegName("Trace"), RegHelpFile("Tray1.hlp"), RegOrderCode(0x01010110)}));
  std::vector<std::uint32_t> codes;
  for (const Tag& tag : tags) codes.push_back(tag.code);
  EXPECT_THAT(codes, ElementsAre(0x10000001, 0x10000002, 0x10000000, 0x10000005, 0x10000003, 0x10000011, 0x1000000F,
                                 0x1000000B, 0x1000000C, 0x10000006, 0x10000008, 0x10000007));
}

// ---- Construction, passes and hand-over, on an operator of every input kind

class Sample : public fx::FrameOperator {
 public:
  Sample(Registry* registry, CArchive* archive, TagList* tags) : FrameOperator(registry, archive, tags) {
    Size    = Slider  ("Size",             "Size").Allowed(0, 10).Shown(1, 5).Default(2);
    Flip    = CheckBox("Flip",             "Flip").With(Tag10000006(2));
    Mode    = Combo   ("",                 "Mode", {"A", "B"}).Notify().With(Tag10030001(0));
    Reset   = Button  ("Reset",            "Rset");
    Center  = PointIn ("Center",           "Cent", CrossHairControl).Default(0.5, 0.25);
    Radius  = Slider  ("Radius",           "Radi").From(0).ShownTo(1).Circle(Center);
    Angle   = Dial    ("Angle",            0x8E676E41).AngleHandle().AttachedTo(Center);
    Red     = Colour  ("Red",              "Red ", 1, 0, "Tint");
    Green   = Colour  ("Green",            "Gree", 1, 1);
    Low     = Range   ("Low",              "Low ", 2, 0);
    Width   = Slider  ("Width",            "Widt").Allowed(0, 1);
    Height  = Slider  ("Height",           "Heig").Allowed(0, 1);
    Box     = Rectangle("Bounding region", "Boxx", Center, Height, Width);
    Input   = ImageIn ("Input");
    Matte   = ImageIn ("Matte (optional)").Optional();
    Out     = ImageOut("Output image");
    EndConstruction(archive);
  }

  void Process(Request* request) override {
    Image* input = fx::ImageOf(request, Input);
    Image* output = NewImage(request, input);
    const Params params{output};
    current = &params;
    SetUpBands(input->Width, input->Height);
    for (int pass : passes) {
      Phase = pass;
      DoMultiProcess(request, ThreadCount);
    }
    current = nullptr;
    HandOver(request, Out, output, completed);
  }
  void ProcessChunk(Request*, long k) override { DispatchPhase(current, k, &Sample::Fill, &Sample::Mark); }
  using FrameOperator::Phase;

  struct Params {
    Image* output;
  };
  void Fill(const Params& p, long k) {
    const fx::Band band = BandRows(k);
    for (int y = band.begin; y < band.end && !Aborted(); ++y) {
      for (int x = 0; x < p.output->Width; ++x) p.output->Pixel(x, y)[0] = 1;
    }
  }
  void Mark(const Params& p, long k) {
    const fx::Band band = BandCols(k);
    for (int x = band.begin; x < band.end && !Aborted(); ++x) p.output->Pixel(x, 0)[1] = 2;
  }

  ::Input *Size, *Flip, *Mode, *Reset, *Center, *Radius, *Angle, *Red, *Green, *Low, *Width, *Height, *Box, *Input,
      *Matte;
  Output* Out;
  std::vector<int> passes{1, 2};
  bool completed = true;
  const Params* current = nullptr;
};

struct SampleFixture : ::testing::Test {
  Registry registry{nullptr, "SamplePlugIn", {RegFactory(&fx::CreateOperator<Sample>), RegClassId(0x80010001)}};
  CPipelineDoc document;
};

// A constructor that fails after it has added inputs.
class Failing : public fx::FrameOperator {
 public:
  Failing(Registry* registry, CArchive* archive, TagList* tags) : FrameOperator(registry, archive, tags) {
    Level = Slider("Level", "Leve").Default(0.5);
    throw std::runtime_error("no tables");
  }
  ::Input* Level;
};

TEST_F(SampleFixture, TheFactoryGivesNullWithoutMemoryAndPassesConstructorExceptionsOn) {
  fxtest::FailNothrowAllocation(1);  // the operator object itself
  EXPECT_EQ(fx::CreateOperator<Sample>(&registry, nullptr, nullptr), nullptr);
  EXPECT_EQ(fxtest::NothrowAllocationsBeforeFailure(), 0);
  fxtest::FailNothrowAllocation(1);
  std::string error;
  EXPECT_EQ(registry.Create(nullptr, nullptr, &document, &error), nullptr);
  EXPECT_EQ(error, "SamplePlugIn: the operator could not be created (out of memory)");
  // The object's memory is freed on the way out (the leak checker of the
  // sanitizer run sees it otherwise).
  EXPECT_THROW(fx::CreateOperator<Failing>(&registry, nullptr, nullptr), std::runtime_error);
}

TEST_F(SampleFixture, EveryKindOfInputEmitsItsTags) {
  auto op = registry.Create(nullptr, nullptr, &document);
  auto& s = static_cast<Sample&>(*op);
  EXPECT_EQ(s.Size->Tags(), (TagList{InpPanelControl(SliderControl), InpLowLimit(0), InpHighLimit(10), InpRangeLow(1),
                                     InpRangeHigh(5), InpDefault(2)}));
  EXPECT_EQ(s.Flip->Tags(), (TagList{InpPanelControl(CheckBoxControl), Tag10000002(0), Tag10000006(2)}));
  EXPECT_EQ(s.Mode->Tags(), (TagList{InpPanelControl(ComboControl), InpComboEntry("A"), InpComboEntry("B"),
                                     InpNotify(1), Tag10030001(0)}));
  EXPECT_EQ(s.Reset->Tags(),
            (TagList{InpPanelControl(ButtonControl), InpNotify(1), Tag10030001(0), Tag10000002(0)}));
  EXPECT_EQ(s.Center->Type(), PointType);
  EXPECT_EQ(s.Center->Tags(),
            (TagList{InpPanelControl(OffsetControl), InpViewControl(CrossHairControl), InpDefaultX(0.5),
                     InpDefaultY(0.25), InpAttachedTo(s.Radius), InpAttachedTo(s.Angle)}));
  EXPECT_EQ(s.Radius->Tags(), (TagList{InpPanelControl(SliderControl), InpLowLimit(0), InpRangeHigh(1),
                                       InpViewControl(CircleControl), InpAttachedTo(s.Center)}));
  EXPECT_EQ(s.Angle->Id(), 0x8E676E41u);
  EXPECT_EQ(s.Angle->Tags(), (TagList{InpPanelControl(DialControl), InpViewControl(AngleControl), Tag10000005(3600),
                                      Tag10000064(450), InpAttachedTo(s.Center)}));
  EXPECT_EQ(s.Red->Tags(),
            (TagList{InpPanelControl(ColourControl), InpGroupTitle("Tint"), InpGroup(1), InpGroupIndex(0)}));
  EXPECT_EQ(s.Green->Tags(), (TagList{InpPanelControl(ColourControl), InpGroup(1), InpGroupIndex(1)}));
  EXPECT_EQ(s.Low->Tags(), (TagList{InpPanelControl(RangeControl), InpGroup(2), InpGroupIndex(0)}));
  EXPECT_EQ(s.Box->Tags(), (TagList{InpViewControl(RectangleControl), InpAttachedTo(s.Center)}));
  EXPECT_EQ(s.Height->Tags(), (TagList{InpPanelControl(SliderControl), InpLowLimit(0), InpHighLimit(1),
                                       InpViewControl(RectangleControl), Tag1003000B(1), InpRectAxis(1),
                                       InpAttachedTo(s.Center)}));
  EXPECT_EQ(s.Width->Tags(), (TagList{InpPanelControl(SliderControl), InpLowLimit(0), InpHighLimit(1),
                                      InpViewControl(RectangleControl), Tag1003000B(1), InpRectAxis(0),
                                      InpAttachedTo(s.Center)}));
  EXPECT_EQ(s.Input->Id(), ImageInputId[0]);
  EXPECT_TRUE(s.Input->Tags().Empty());
  EXPECT_EQ(s.Matte->Id(), ImageInputId[1]);
  EXPECT_EQ(s.Matte->Tags(), (TagList{InpOptional(0)}));
  EXPECT_EQ(s.Out->Id(), OutputImageId);
  EXPECT_EQ(s.BaseWordA, 2u);
  EXPECT_EQ(s.BaseWordB, 0u);
  EXPECT_THAT(s.ConstructionLog(),
              ElementsAre("AddInput Size", "AddInput Flip", "AddInput ", "AddInput Reset", "AddInput Center",
                          "AddInput Radius", "SetAttrs Center", "AddInput Angle", "SetAttrs Center", "AddInput Red",
                          "AddInput Green", "AddInput Low", "AddInput Width", "AddInput Height",
                          "AddInput Bounding region", "SetAttrs Height", "SetAttrs Width", "AddInput Input",
                          "AddInput Matte (optional)", "AddOutput Output image"));
}

TEST_F(SampleFixture, PhaseDispatchRunsOnlyKnownPasses) {
  auto op = registry.Create(nullptr, nullptr, &document);
  auto& s = static_cast<Sample&>(*op);
  Image input(6, 4);
  s.Input->Connect(&input);
  struct Case {
    std::vector<int> passes;
    std::uint8_t byte0;  // of pixel (5, 3)
    std::uint8_t byte1;  // of pixel (5, 0)
  };
  const Case cases[] = {{{1, 2}, 1, 2}, {{2}, kPoisonByte, 2}, {{0, 99, -1}, kPoisonByte, kPoisonByte}};
  BandVariable variable("3");
  for (const Case& c : cases) {
    s.passes = c.passes;
    Request request;
    ASSERT_TRUE(RunRequest(s, request));
    auto* output = static_cast<Image*>(request.OutputData(s.Out));
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(output->Pixel(5, 3)[0], c.byte0);
    EXPECT_EQ(output->Pixel(5, 0)[1], c.byte1);
  }
}

TEST_F(SampleFixture, AChunkOutsideAPassDoesNothing) {
  auto op = registry.Create(nullptr, nullptr, &document);
  auto& s = static_cast<Sample&>(*op);
  Image input(6, 4);
  s.Input->Connect(&input);
  Request request;
  s.ProcessChunk(&request, 0);  // before any render: no block, no bands
  ASSERT_TRUE(RunRequest(s, request));
  // After it, with a block left in place and a known pass in Phase.
  Image image(6, 4);
  std::fill(image.Bytes(), image.Bytes() + image.ByteCount(), kPoisonByte);
  const Sample::Params params{&image};
  for (const Sample::Params* block : {static_cast<const Sample::Params*>(nullptr), &params}) {
    s.current = block;
    for (int phase : {1, 2}) {
      s.Phase = phase;
      for (long k : {0, 1, 2}) s.ProcessChunk(&request, k);
    }
  }
  EXPECT_EQ(std::count(image.Bytes(), image.Bytes() + image.ByteCount(), kPoisonByte),
            static_cast<long>(image.ByteCount()));
}

TEST_F(SampleFixture, HandOverOnlyWhenCompletedAndNotAborted) {
  auto op = registry.Create(nullptr, nullptr, &document);
  auto& s = static_cast<Sample&>(*op);
  Image input(4, 4);
  s.Input->Connect(&input);
  BandVariable variable("2");
  const long before = Image::LiveCount();
  {
    s.TestMode = {true, -1, 1};  // abort at the second row
    Request request;
    ASSERT_TRUE(RunRequest(s, request));
    EXPECT_EQ(request.OutputData(s.Out), nullptr);
    EXPECT_EQ(Image::LiveCount(), before);
  }
  {
    s.TestMode = {};
    s.completed = false;
    Request request;
    ASSERT_TRUE(RunRequest(s, request));
    EXPECT_EQ(request.OutputData(s.Out), nullptr);
    EXPECT_EQ(Image::LiveCount(), before);
  }
  s.completed = true;
  Request request;
  ASSERT_TRUE(RunRequest(s, request));
  EXPECT_NE(request.OutputData(s.Out), nullptr);
}

TEST_F(SampleFixture, RecordIsClassIdHostStateAndTrailer) {
  auto op = registry.Create(nullptr, nullptr, &document);
  MemoryStream state;
  {
    CArchive archive(state, CArchive::Mode::Store);
    op->Operator::Save(&archive, nullptr);
  }
  MemoryStream record;
  {
    CArchive archive(record, CArchive::Mode::Store);
    for (std::uint32_t host : {3u, 2u}) {
      host::testing::ForceSaveResult(host);
      EXPECT_EQ(op->Save(&archive, nullptr), host & 1);
    }
    host::testing::ForceSaveResult(std::nullopt);
  }
  std::vector<std::uint8_t> one = {0x01, 0x00, 0x01, 0x80};
  one.insert(one.end(), state.Bytes().begin(), state.Bytes().end());
  one.insert(one.end(), {0, 0, 0, 0, 0x45, 0x6E, 0x64, 0x43});
  std::vector<std::uint8_t> two = one;
  two.insert(two.end(), one.begin(), one.end());
  EXPECT_EQ(record.Bytes(), two);
}

}  // namespace

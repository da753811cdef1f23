/*
 * Exercises the host from tags and images up to requests, the registry, parallel chunks and the
 * application. Small operators defined here act as probes: they count calls, note the state they
 * were entered in, throw on demand or watch for overlapping entry, and the tests read those notes
 * afterwards. Live counts and reference counts are compared around inner blocks, because a request
 * or archive has to end before what it held is given back. Tests that change process-wide
 * settings, such as the fill of new images or the application, restore them before they finish.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <thread>
#include <vector>

#include "host/host.h"

namespace {

using ::testing::ElementsAre;

// ---- Tags

TEST(Tags, FourCharacterCodesAndContextTypedEntries) {
  // The first character sits in the lowest byte: N, u, m, b are 4E, 75, 6D, 62 and read as
  // 0x626D754E.
  EXPECT_EQ(FourCC("Numb"), 0x626D754Eu);
  EXPECT_EQ(FourCC("EndC"), 0x43646E45u);
  EXPECT_EQ(FourCCText(0x626D754E), "Numb");
  // Bytes that are not printable come out as hex escapes, lowest byte first, so C9 leads and 01
  // closes the text.
  EXPECT_EQ(FourCCText(0x01706EC9), "\\xC9np\\x01");

  // One code, two meanings: the key decides the value's type.
  const Tag title = InpGroupTitle("Colour");
  const Tag hook = RegInitHook(&Operator::RegInit);
  EXPECT_EQ(title.code, hook.code);
  // Equal codes are not enough for equal tags; code that compares only the code would confuse
  // these two.
  EXPECT_NE(title, hook);
  EXPECT_EQ(title.Describe(), "InpGroupTitle=\"Colour\"");

  const TagList list{InpPanelControl(SliderControl), InpLowLimit(0), InpDefault(0.5), InpNotify(1)};
  EXPECT_EQ(list.Describe(), "InpPanelControl=SliC\nInpLowLimit=0\nInpDefault=0.5\nInpNotify=1\n");
  // This has to be an ASSERT, since the next line dereferences the pointer.
  ASSERT_NE(list.Get<double>(InpDefault.code), nullptr);
  EXPECT_EQ(*list.Get<double>(InpDefault.code), 0.5);
  EXPECT_EQ(list.Get<std::int64_t>(InpDefault.code), nullptr);  // wrong type
  EXPECT_FALSE(list.Has(InpHighLimit.code));
}

// ---- Objects and images

TEST(Objects, RecycleOfTheLastReferenceFreesAndNewImageIsPoisoned) {
  // Counts are taken relative to this value, so images alive elsewhere do not disturb the test.
  // Both like and the new image count, hence the + 2 below.
  const long before = Image::LiveCount();
  Image like(5, 3, 0.5f, 2.0f);
  Image* image = NewImage(nullptr, &like);
  EXPECT_EQ(Image::LiveCount(), before + 2);
  EXPECT_EQ(image->Width, 5);
  EXPECT_EQ(image->Height, 3);
  EXPECT_EQ(image->XScale, 0.5f);
  EXPECT_EQ(image->Aspect, 2.0f);
  for (std::size_t i = 0; i < image->ByteCount(); ++i) ASSERT_EQ(image->Bytes()[i], kPoisonByte);
  // Rows lie top down without padding: row 2 of a picture 5 pixels wide starts 2 * 5 * 4 = 40
  // bytes in.
  EXPECT_EQ(image->Rows[2], image->Bytes() + 2 * 5 * 4);

  // Takes a second reference, so the first Recycle only drops it and the second one frees the
  // image.
  image->Use();
  image->Recycle();
  EXPECT_EQ(Image::LiveCount(), before + 2);
  image->Recycle();
  EXPECT_EQ(Image::LiveCount(), before + 1);
}

// The test programs fill new images with the poison; a test can ask for
// another byte, and the fill it replaced comes back.
TEST(Objects, NewImagesTakeTheFillTheTestAsksFor) {
  EXPECT_EQ(host::testing::NewImageFill(), kPoisonByte);
  Image like(4, 2);
  for (const std::uint8_t fill : {0x00, 0x35, 0xFF}) {
    host::testing::SetNewImageFill(fill);
    Image* image = NewImage(nullptr, &like);
    // 4 * 2 pixels of 4 bytes make 32, so every byte, alpha included, must carry the fill. The
    // int{} makes a failure print a number instead of a character.
    EXPECT_EQ(std::count(image->Bytes(), image->Bytes() + image->ByteCount(), fill), 32) << int{fill};
    image->Recycle();
  }
  host::testing::SetNewImageFill(std::nullopt);
  EXPECT_EQ(host::testing::NewImageFill(), std::nullopt);
  // The fill is shared by the whole program, so the poison has to be back before another test
  // creates an image.
  host::testing::SetNewImageFill(kPoisonByte);
}

TEST(Objects, ImagesOutsideTheLimitsAreRefused) {
  EXPECT_THROW(Image(0, 5), std::invalid_argument);
  EXPECT_THROW(Image(5, -1), std::invalid_argument);
  EXPECT_THROW(Image(Image::kMaxSide + 1, 1), std::invalid_argument);
  // Neither side is above kMaxSide here, so the refusal has to come from the two taken together.
  EXPECT_THROW(Image(Image::kMaxSide, Image::kMaxSide), std::invalid_argument);
  EXPECT_THROW(Image(2, 2, 0.0f), std::invalid_argument);
  // NaN compares false with everything, so a check written only as aspect <= 0 would let it
  // through.
  EXPECT_THROW(Image(2, 2, 1.0f, std::numeric_limits<float>::quiet_NaN()), std::invalid_argument);
  EXPECT_NO_THROW(Image(1, 1));
}

// ---- Archive

std::vector<std::uint8_t> Stored(std::size_t buffer, void (*write)(CArchive&)) {
  // The inner block ends the archive before the bytes are read. With a large buffer nothing need
  // have reached the stream until then, and the result would come out short.
  MemoryStream stream;
  {
    CArchive archive(stream, CArchive::Mode::Store, buffer);
    write(archive);
  }
  return stream.Bytes();
}

TEST(Archive, WordsAreLittleEndianAndRoundTripWithAnyBufferSize) {
  // The lambda captures nothing, which lets it convert to the plain function pointer that Stored
  // takes.
  auto write = [](CArchive& a) {
    a.WriteWord(0x8001006F);
    a.WriteDouble(-2.5);
    a.WriteFloat(0.25f);
    // Three loose bytes put the last word at offset 19, so it is aligned neither in the stream nor
    // in most of the buffers tried below.
    a.WriteBytes("abc", 3);
    a.WriteWord(FourCC("EndC"));
  };
  const auto bytes = Stored(4096, write);
  ASSERT_EQ(bytes.size(), 4u + 8 + 4 + 3 + 4);
  EXPECT_THAT(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 4), ElementsAre(0x6F, 0x00, 0x01, 0x80));
  EXPECT_THAT(std::vector<std::uint8_t>(bytes.end() - 4, bytes.end()), ElementsAre(0x45, 0x6E, 0x64, 0x43));
  // A buffer of 4, 5 or 7 bytes is smaller than the double, and the other small ones make values
  // straddle a refill. The stored bytes must not depend on the size.
  for (std::size_t buffer : {4, 5, 7, 8, 13, 4096}) {
    SCOPED_TRACE(buffer);
    EXPECT_EQ(Stored(buffer, write), bytes);
    MemoryStream stream(bytes);
    CArchive archive(stream, CArchive::Mode::Load, buffer);
    EXPECT_EQ(archive.ReadWord(), 0x8001006Fu);
    EXPECT_EQ(archive.ReadDouble(), -2.5);
    EXPECT_EQ(archive.ReadFloat(), 0.25f);
    char text[3];
    archive.ReadBytes(text, 3);
    EXPECT_EQ(std::string(text, 3), "abc");
    EXPECT_EQ(archive.ReadWord(), FourCC("EndC"));
    EXPECT_FALSE(archive.Failed());
    // Bytes may wait in the archive's buffer or in the stream, so only the sum shows that
    // everything was consumed.
    EXPECT_EQ(archive.BufferedBytes() + stream.Remaining(), 0u);
  }
}

TEST(Archive, ReadingPastTheEndFailsAndStaysFailed) {
  MemoryStream stream({1, 2, 3, 4, 5, 6});
  CArchive archive(stream, CArchive::Mode::Load, 4);
  EXPECT_EQ(archive.ReadWord(), 0x04030201u);
  EXPECT_EQ(archive.ReadWord(), 0u);  // only two bytes were left
  EXPECT_TRUE(archive.Failed());
  EXPECT_EQ(archive.Error(), "read past the end of the archive");
  EXPECT_EQ(archive.ReadWord(), 0u);
}

// ---- Inputs, requests and the document

class Plain : public ThreadedOperator {
 public:
  Plain(Registry* registry = nullptr, CArchive* archive = nullptr) : ThreadedOperator(registry, archive, nullptr) {
    level = AddInput("Level", NumberType, FourCC("Leve"), {InpDefault(0.5)});
    centre = AddInput("Center", PointType, FourCC("Cent"), {InpDefaultX(0.25), InpDefaultY(0.75)});
    image = AddInput("Input", ImageType, ImageInputId[0]);
    extra = AddInput("Extra (optional)", ImageType, ImageInputId[1], {InpOptional(0)});
    output = AddOutput("Output", ImageType, OutputImageId);
  }
  void Process(Request* request) override {
    ++processed;
    if (throw_in_process) throw std::runtime_error("bad input");
    request->SetOutputData(output, NewImage(request, static_cast<Image*>(request->GetInputData(image, 0))));
  }
  Input* level;
  Input* centre;
  Input* image;
  Input* extra;
  Output* output;
  int processed = 0;
  bool throw_in_process = false;
};

TEST(Inputs, ACheckBoxWithoutADefaultStartsAsItsTag10000002Says) {
  Plain op;
  Input* on = op.AddInput("On", NumberType, FourCC("On  "), {InpPanelControl(CheckBoxControl), Tag10000002(1)});
  Input* off = op.AddInput("Off", NumberType, FourCC("Off "), {InpPanelControl(CheckBoxControl), Tag10000002(0)});
  Input* given = op.AddInput("Given", NumberType, FourCC("Give"),
                             {InpPanelControl(CheckBoxControl), Tag10000002(1), InpDefault(0)});
  Input* button = op.AddInput("Press", NumberType, FourCC("Pres"), {InpPanelControl(ButtonControl), Tag10000002(1)});
  EXPECT_EQ(on->NumberAt(0), 1.0);
  EXPECT_EQ(off->NumberAt(0), 0.0);
  EXPECT_EQ(given->NumberAt(0), 0.0);  // InpDefault holds
  EXPECT_EQ(button->NumberAt(0), 0.0);  // only check boxes
}

TEST(Inputs, KeysInterpolateLinearlyAndHoldOutsideAndValuesAreCopied) {
  // Declared before the operator that points at it, so it is destroyed after it.
  CPipelineDoc document;
  Plain op;
  op.Document = &document;
  EXPECT_EQ(op.level->NumberAt(3), 0.5);  // default
  EXPECT_EQ(op.centre->PointAt(0), (std::pair{0.25f, 0.75f}));

  auto* value = new Number(1.0);
  op.level->SetValueAt(value, 10, 1);
  // Changes the caller's object after the first key was set. Were the key to share it, the value
  // at time 10 would become 3 and the checks below would fail.
  value->Value = 3.0;
  op.level->SetValueAt(value, 20, 0);
  value->Recycle();  // the input holds copies
  EXPECT_EQ(op.level->NumberAt(0), 1.0);
  // Halfway between 1 at time 10 and 3 at time 20: 1 + (15 - 10) / 10 * 2 = 2. Outside the keys
  // the nearest one holds.
  EXPECT_EQ(op.level->NumberAt(15), 2.0);
  EXPECT_EQ(op.level->NumberAt(25), 3.0);

  auto* point = new Point(0.5f, 0.125f);
  // The refused point leaves no line in the log compared below, so an ignored call is not logged
  // either.
  op.level->SetValueAt(point, 5, 1);  // wrong type: ignored
  op.centre->SetValueAt(point, 0, 1);
  point->Recycle();
  EXPECT_EQ(op.centre->PointAt(7), (std::pair{0.5f, 0.125f}));

  document.StartUndo("Reset");
  auto* again = new Number(4);
  op.level->SetValueAt(again, 10, 1);
  again->Recycle();
  document.EndUndo(1);
  EXPECT_THAT(document.Log(), ElementsAre("SetValueAt Level 1 @10 flag 1", "SetValueAt Level 3 @20 flag 0",
                                          "SetValueAt Center 0.5,0.125 @0 flag 1", "StartUndo Reset",
                                          "SetValueAt Level 4 @10 flag 1", "EndUndo 1"));
  ASSERT_EQ(document.UndoSteps().size(), 1u);
  // Only the change made between StartUndo and EndUndo belongs to the step; the three before it
  // are logged but not grouped.
  EXPECT_EQ(document.UndoSteps()[0].changes.size(), 1u);
  EXPECT_FALSE(document.UndoSteps()[0].open);
}

TEST(Requests, InputDataAtTheRequestTimeAndNullForAnUnconnectedImage) {
  const long before = Parameter::LiveCount();
  Plain op;
  Image picture(2, 2);
  op.image->Connect(&picture);
  auto* value = new Number(0);
  // Keys of 0 at time 0 and 10 at time 10 make the value equal to the time, so the checks below
  // show directly which time was used.
  op.level->SetValueAt(value, 0, 1);
  value->Value = 10;
  op.level->SetValueAt(value, 10, 1);
  value->Recycle();
  {
    Request request(4);
    EXPECT_EQ(static_cast<Number*>(request.GetInputData(op.level, 0))->Value, 4.0);
    // Compares pointers, not values: within one request the same sample gives back the same
    // object.
    EXPECT_EQ(request.GetInputData(op.level, 0), request.GetInputData(op.level, 0));
    // The time comes before the sample number here, while GetInputTime and GetInputData take the
    // sample last too but no time.
    request.SetInputTime(op.level, 7, 1);
    EXPECT_EQ(request.GetInputTime(op.level, 1), 7.0);
    EXPECT_EQ(static_cast<Number*>(request.GetInputData(op.level, 1))->Value, 7.0);
    // No time was set for sample 2, so it has no data, unlike sample 1.
    EXPECT_EQ(request.GetInputData(op.level, 2), nullptr);
    EXPECT_EQ(request.GetInputData(op.image, 0), &picture);
    EXPECT_EQ(request.GetInputData(op.extra, 0), nullptr);
  }
  // The numbers the request handed out went with it, and the keys held by the input do not count
  // as live parameters.
  EXPECT_EQ(Parameter::LiveCount(), before + 1);  // only the picture
}

// A clip of two pictures, at times [0, 1) and [1, 2), that counts the
// pictures it is asked for and throws at time 5.
struct Clip {
  Image first{2, 2}, second{3, 1};
  int asked = 0;
  // The source keeps a pointer to this clip, so the clip must outlive every request that asks
  // through it.
  Input::ImageSource Source() {
    return [this](double t) -> Image* {
      ++asked;
      if (t == 5) throw std::runtime_error("frame 5 is corrupt");
      Image* image = t >= 0 && t < 1 ? &first : (t >= 1 && t < 2 ? &second : nullptr);
      // Each picture is handed over with a reference of its own, which the request gives back when
      // it ends; a time without a picture hands over nothing.
      if (image) image->Use();
      return image;
    };
  }
};

TEST(Requests, AnImageSourceGivesEachSampleThePictureAtItsTimeForTheWholeRequest) {
  Plain op;
  Clip clip;
  op.image->ConnectSource(clip.Source());
  EXPECT_TRUE(op.image->IsConnected());
  EXPECT_EQ(op.image->Connected(), nullptr);
  {
    Request request(0.5);
    request.SetInputTime(op.image, 1.25, 1);
    EXPECT_EQ(request.GetInputData(op.image, 0), &clip.first);
    EXPECT_EQ(request.GetInputData(op.image, 1), &clip.second);
    EXPECT_EQ(request.GetInputData(op.image, 0), &clip.first);
    // Three reads but two asks: the second read of sample 0 came from the request.
    EXPECT_EQ(clip.asked, 2);  // each sample once
    EXPECT_EQ(clip.first.References(), 2);  // the request holds it until it ends
  }
  EXPECT_EQ(clip.first.References(), 1);
  EXPECT_EQ(clip.second.References(), 1);
  {
    Request request(3);
    EXPECT_EQ(request.GetInputData(op.image, 0), nullptr);  // no picture then
    request.SetInputTime(op.image, 5, 1);
    EXPECT_THROW(request.GetInputData(op.image, 1), std::runtime_error);
    // A failure is not remembered as an answer, in contrast to a picture, so the second read
    // throws again instead of returning null.
    EXPECT_THROW(request.GetInputData(op.image, 1), std::runtime_error);  // asked again
  }
  op.image->Connect(&clip.first);  // one picture again, at every time
  Request request(3);
  EXPECT_EQ(request.GetInputData(op.image, 0), &clip.first);
}

// Asks for the frame at or below the request time and the one after it.
class TwoFrames : public ThreadedOperator {
 public:
  TwoFrames() : ThreadedOperator(nullptr, nullptr, nullptr) {
    image = AddInput("Input", ImageType, ImageInputId[0], {Tag10030005(-1), Tag10030011(2)});
  }
  void CheckRequest(Request* request) override {
    states.push_back(request->SampleState);
    // The input times are open only while SampleState is -1. In any other state they are left as
    // the request has them.
    if (request->SampleState != -1) return;
    // At time 0.75 this settles sample 0 at 0 and sample 1 at 1, which are the first and second
    // picture of Clip.
    const double t = std::floor(request->GetInputTime(image, 0));
    request->SetInputTime(image, t, 0);
    request->SetInputTime(image, t + 1, 1);
  }
  void Process(Request* request) override {
    states.push_back(request->SampleState);
    seen = {request->GetInputData(image, 0), request->GetInputData(image, 1)};
  }
  Input* image;
  std::vector<int> states;
  std::pair<Parameter*, Parameter*> seen{nullptr, nullptr};
};

TEST(Requests, TheHostSettlesTheInputTimesInCheckRequestAndNeedsAPictureAtSampleZero) {
  TwoFrames op;
  Clip clip;
  op.image->ConnectSource(clip.Source());
  std::string error;
  {
    Request request(0.75);
    EXPECT_TRUE(RunRequest(op, request, &error)) << error;
    EXPECT_THAT(op.states, ElementsAre(-1, 0));
    EXPECT_EQ(op.seen, (std::pair<Parameter*, Parameter*>{&clip.first, &clip.second}));
  }
  {
    // Time 1.5 settles at 1 and 2, and Clip has nothing at 2. The run still succeeds, since only
    // sample 0 needs a picture, and Process sees null for the other.
    Request request(1.5);  // the frame after the clip's last is none
    EXPECT_TRUE(RunRequest(op, request, &error)) << error;
    EXPECT_EQ(op.seen, (std::pair<Parameter*, Parameter*>{&clip.second, nullptr}));
  }
  {
    Request request(0.75);
    request.SampleState = 1;  // settled already: the times stay the request's
    EXPECT_TRUE(RunRequest(op, request, &error)) << error;
    EXPECT_EQ(request.GetInputTime(op.image, 1), 0.75);
  }
  // The runs above have added their own states, so the list is emptied before checking that this
  // one stops after CheckRequest.
  op.states.clear();
  {
    Request request(2.5);
    EXPECT_FALSE(RunRequest(op, request, &error));
    EXPECT_EQ(error, "the image input \"Input\" has no picture at time 2");
    EXPECT_THAT(op.states, ElementsAre(-1));  // Process was not called
  }
  {
    // The source throws while the host fetches sample 0. RunRequest turns the exception into its
    // false result and puts the input's name before the text.
    Request request(5);
    EXPECT_FALSE(RunRequest(op, request, &error));
    EXPECT_EQ(error, "the image input \"Input\": frame 5 is corrupt");
  }
  // The failed runs must give back their references as well as the successful ones.
  EXPECT_EQ(clip.first.References(), 1);
  EXPECT_EQ(clip.second.References(), 1);
}

TEST(Requests, TheHostRunsProcessOnlyWithRequiredImagesAndCatchesExceptions) {
  Plain op;
  std::string error;
  {
    Request request;
    EXPECT_FALSE(RunRequest(op, request, &error));
    EXPECT_EQ(error, "the image input \"Input\" is not connected");
    EXPECT_EQ(op.processed, 0);
  }
  Image picture(3, 2);
  // The optional input stays unconnected for the rest of the test, and the run below succeeds
  // without it.
  op.image->Connect(&picture);
  {
    Request request;
    EXPECT_TRUE(RunRequest(op, request, &error));
    ASSERT_NE(request.OutputData(op.output), nullptr);
  }
  op.throw_in_process = true;
  // Taken with the picture already alive, so the check at the end finds an image that the failed
  // request left behind.
  const long before = Image::LiveCount();
  {
    Request request;
    EXPECT_FALSE(RunRequest(op, request, &error));
    EXPECT_EQ(error, "the operator failed: bad input");
  }
  EXPECT_EQ(Image::LiveCount(), before);
}

// Notes whether Process is ever entered while another call is inside it.
class Overlaps : public Operator {
 public:
  Overlaps() : Operator(nullptr, nullptr, nullptr) {}
  void Process(Request*) override {
    // fetch_add returns the count before the addition, so anything but 0 means that another call
    // is still inside.
    if (inside.fetch_add(1) != 0) overlapped.store(true);
    // Holds the call open long enough for the other threads to run into it; an instant Process
    // would rarely overlap even without any lock.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    inside.fetch_sub(1);
  }
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
};

TEST(Requests, TheHostRunsOneProcessAtATimePerOperator) {
  Overlaps op;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each run has a request of its own and only the operator is shared, so serializing the 100
    // calls is left to RunRequest.
    threads.emplace_back([&op] {
      for (int i = 0; i < 25; ++i) {
        Request request;
        EXPECT_TRUE(RunRequest(op, request));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(op.overlapped.load());
}

TEST(OperatorState, SavedKeysComeBackAndACorruptStateFailsTheArchive) {
  Plain op;
  auto* value = new Number(0.25);
  op.level->SetValueAt(value, 2, 1);
  value->Recycle();
  auto* point = new Point(0.5f, 1.0f);
  op.centre->SetValueAt(point, 3, 1);
  point->Recycle();
  MemoryStream stream;
  {
    CArchive archive(stream, CArchive::Mode::Store);
    EXPECT_EQ(op.Save(&archive, nullptr), 1u);
  }
  {
    MemoryStream in(stream.Bytes());
    // The 5-byte buffer makes the load cross refills, as in the archive tests.
    CArchive archive(in, CArchive::Mode::Load, 5);
    Plain loaded(nullptr, &archive);
    EXPECT_FALSE(archive.Failed());
    EXPECT_EQ(loaded.level->Keys().size(), 1u);
    // The only key is at time 2, and it holds for earlier times too, so time 0 reads 0.25 and not
    // the default of 0.5.
    EXPECT_EQ(loaded.level->NumberAt(0), 0.25);
    EXPECT_EQ(loaded.centre->PointAt(0), (std::pair{0.5f, 1.0f}));
  }
  // Cutting three bytes leaves the last value incomplete, so the load runs out only at its very
  // end.
  std::vector<std::uint8_t> truncated(stream.Bytes().begin(), stream.Bytes().end() - 3);
  MemoryStream in(truncated);
  CArchive archive(in, CArchive::Mode::Load);
  Plain loaded(nullptr, &archive);
  EXPECT_TRUE(archive.Failed());

  // Read as a little-endian word this is a count of 0x7FFFFFFF inputs. The load must refuse the
  // count itself, as the message shows, and not go on until the data runs out.
  std::vector<std::uint8_t> huge = {0xFF, 0xFF, 0xFF, 0x7F};
  MemoryStream in2(huge);
  CArchive archive2(in2, CArchive::Mode::Load);
  Plain loaded2(nullptr, &archive2);
  EXPECT_EQ(archive2.Error(), "corrupt operator state: too many inputs");
}

// ---- Registry

Operator* MakePlain(Registry* registry, CArchive* archive, TagList*) { return new Plain(registry, archive); }
// A factory that returns null is reported as out of memory, while the text of an exception is
// passed on as it stands.
Operator* MakeNothing(Registry*, CArchive*, TagList*) { return nullptr; }
Operator* MakeThrow(Registry*, CArchive*, TagList*) { throw std::runtime_error("no memory for tables"); }

TEST(Registry, EntriesLinkWhileTheyLiveAndCreationFailuresAreReported) {
  // The entries link themselves into this list and unlink when destroyed, so the list has to
  // outlive them; the last check reads it after the block has ended them.
  RegistryList list;
  {
    Registry plain(&list, "PlainPlugIn", {RegFactory(&MakePlain), RegClassId(0x80010001)});
    Registry none(&list, "NonePlugIn", {RegFactory(&MakeNothing)});
    Registry thrower(&list, "ThrowPlugIn", {RegFactory(&MakeThrow)});
    EXPECT_EQ(list.Entries().size(), 3u);
    EXPECT_EQ(list.FindClassId(0x80010001), &plain);
    EXPECT_EQ(list.Find("NonePlugIn"), &none);

    CPipelineDoc document;
    std::string error;
    auto op = plain.Create(nullptr, nullptr, &document, &error);
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(op->Document, &document);
    EXPECT_EQ(op->Class(), &plain);
    EXPECT_EQ(none.Create(nullptr, nullptr, &document, &error), nullptr);
    EXPECT_EQ(error, "NonePlugIn: the operator could not be created (out of memory)");
    EXPECT_EQ(thrower.Create(nullptr, nullptr, &document, &error), nullptr);
    EXPECT_EQ(error, "ThrowPlugIn: the operator could not be created: no memory for tables");

    // Plain reads its state in the constructor and finds no data. Create must then give back null
    // and not a half-loaded operator.
    MemoryStream empty;
    CArchive archive(empty, CArchive::Mode::Load);
    EXPECT_EQ(plain.Create(&archive, nullptr, &document, &error), nullptr);
    EXPECT_EQ(error, "PlainPlugIn: cannot load the operator: read past the end of the archive");
  }
  EXPECT_TRUE(list.Entries().empty());
}

// ---- Chunks

class Chunks : public ThreadedOperator {
 public:
  Chunks() : ThreadedOperator(nullptr, nullptr, nullptr) {}
  void ProcessChunk(Request*, long k) override {
    // Throws before the chunk is counted, so a failed chunk keeps a count of 0.
    if (k == throw_at) throw std::runtime_error("chunk failed");
    calls[k].fetch_add(1, std::memory_order_relaxed);
    plain[k] = static_cast<int>(k) + base;  // a plain write, ordered by DoMultiProcess
    aborted_at_entry[k] = AbortFlag.load(std::memory_order_relaxed);
    threads[k] = std::this_thread::get_id();
    if (rendezvous) {
      // Waits (bounded) until another chunk is running at the same time.
      const int arrived = inside.fetch_add(1) + 1;
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (inside.load() < 2 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
      if (arrived >= 2 || inside.load() >= 2) met.store(true);
    }
  }
  // Must run before DoMultiProcess with at least as many chunks, because ProcessChunk indexes
  // these lists unchecked. Atomics cannot be copied, so the counters are replaced by a fresh
  // vector instead of being assigned; -1 marks a chunk that has not run.
  void Reset(long n) {
    calls = std::vector<std::atomic<int>>(n);
    plain.assign(n, -1);
    aborted_at_entry.assign(n, -1);
    threads.assign(n, {});
  }
  std::vector<std::atomic<int>> calls;
  std::vector<int> plain;
  std::vector<int> aborted_at_entry;
  std::vector<std::thread::id> threads;
  int base = 0;
  long throw_at = -1;
  bool rendezvous = false;
  std::atomic<int> inside{0};
  std::atomic<bool> met{false};
};

TEST(DoMultiProcess, CallsEveryChunkOnceAndPublishesTheirWrites) {
  Chunks op;
  for (long n : {0L, 1L, 7L, 1000L, 100000L}) {
    SCOPED_TRACE(n);
    op.Reset(n);
    // Makes the expected values differ between rounds: chunk 3 writes 10 when n is 7 and 1003 when
    // n is 1000.
    op.base = static_cast<int>(n);
    op.DoMultiProcess(nullptr, n);
    for (long k = 0; k < n; ++k) {
      ASSERT_EQ(op.calls[k].load(), 1);
      ASSERT_EQ(op.plain[k], k + n);
    }
  }
}

TEST(DoMultiProcess, ChunksRunAtTheSameTimeOnWorkers) {
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one hardware thread";
  Chunks op;
  op.Reset(2);
  op.rendezvous = true;
  op.DoMultiProcess(nullptr, 2);
  EXPECT_TRUE(op.met.load());
  EXPECT_NE(op.threads[0], std::this_thread::get_id());
}

// Reset is called once per operator, so the counts add up over the 20 rounds and end at exactly 20
// for each chunk.
TEST(DoMultiProcess, SeveralOperatorsMayRunAtOnce) {
  Chunks a, b;
  a.Reset(5000);
  b.Reset(5000);
  std::thread other([&] {
    for (int i = 0; i < 20; ++i) b.DoMultiProcess(nullptr, 5000);
  });
  for (int i = 0; i < 20; ++i) a.DoMultiProcess(nullptr, 5000);
  other.join();
  for (long k = 0; k < 5000; ++k) {
    ASSERT_EQ(a.calls[k].load(), 20);
    ASSERT_EQ(b.calls[k].load(), 20);
  }
}

TEST(DoMultiProcess, SequentialModeRunsInOrderOnTheCallerAndInjectsAborts) {
  Chunks op;
  op.TestMode.sequential = true;
  op.TestMode.abort_after_chunks = 2;
  op.StartRequest();
  op.Reset(4);
  op.DoMultiProcess(nullptr, 4);
  // The flag goes up after two chunks, yet the remaining two are still called; they only find it
  // raised on entry.
  EXPECT_THAT(op.aborted_at_entry, ElementsAre(0, 0, 1, 1));
  for (auto id : op.threads) EXPECT_EQ(id, std::this_thread::get_id());

  // The first half left the flag raised, so it is cleared before counting the TestAbort calls:
  // three answer false and the fourth true.
  op.AbortFlag = 0;
  op.TestMode = {true, -1, 3};
  op.StartRequest();
  EXPECT_FALSE(op.TestAbort());
  EXPECT_FALSE(op.TestAbort());
  EXPECT_FALSE(op.TestAbort());
  EXPECT_TRUE(op.TestAbort());
}

TEST(DoMultiProcess, AThrowingChunkRaisesTheAbortFlagAndFailsTheRequest) {
  Chunks op;
  op.Reset(8);
  op.throw_at = 3;
  op.StartRequest();
  op.DoMultiProcess(nullptr, 8);
  EXPECT_EQ(op.AbortFlag.load(), 1);
  EXPECT_TRUE(op.ChunkFailed());
  // The exception stays inside DoMultiProcess, and the other seven chunks still run once each,
  // before or after the failing one.
  for (long k = 0; k < 8; ++k) EXPECT_EQ(op.calls[k].load(), k == 3 ? 0 : 1);
}

// ---- Application

TEST(Application, ProcessorCountAndNoApplication) {
  ASSERT_NE(CurrentApplication(), nullptr);
  // hardware_concurrency may return 0 when the number is unknown, hence the lower bound of 1.
  EXPECT_EQ(CurrentApplication()->ProcessorCount, static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
  host::testing::SetProcessorCount(4);
  EXPECT_EQ(CurrentApplication()->ProcessorCount, 4);
  host::testing::SetNoApplication(true);
  EXPECT_EQ(CurrentApplication(), nullptr);
  // Ends the override for the whole program; without it, later code would find no application.
  host::testing::RestoreApplication();
  EXPECT_NE(CurrentApplication(), nullptr);
}

}  // namespace

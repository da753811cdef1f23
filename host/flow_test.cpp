/*
 * Saves operators of one class into flow bytes, loads them back, and checks that values, keys and
 * rendered pictures survive and that damaged bytes give the right error. A record is taken from a
 * harness, written to memory and loaded into the fixture's document; the first test goes through a
 * temporary file instead. Damage is done either to one record, which must cost just that entry, or
 * to the finished flow, which sets the error of the load as a whole.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "host/flow.h"
#include "host/testing/harness.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The factors keep the channels within a byte at the far corner (8,6): 28 * 8 = 224, 36 * 6 = 216,
// 14 * 14 = 196, and alpha falls to 255 - 160 = 95.
fxtest::ImagePtr Gradient() {
  return fxtest::MakeImage(9, 7, [](int x, int y) {
    return fxtest::Rgba{static_cast<std::uint8_t>(28 * x), static_cast<std::uint8_t>(36 * y),
                        static_cast<std::uint8_t>(14 * (x + y)), static_cast<std::uint8_t>(255 - 20 * x)};
  });
}

// What op renders of `image` at `time`, as bytes (empty when nothing was handed over).
Bytes Render(Operator& op, Image& image, double time) {
  op.FindInput("Input")->Connect(&image);
  Request request(time);
  EXPECT_TRUE(RunRequest(op, request));
  fxtest::ImagePtr out(static_cast<Image*>(request.TakeOutput(op.Outputs()[0].get())));
  // The image belongs to the caller, so the operator must not stay connected to it after this
  // call.
  op.FindInput("Input")->Connect(nullptr);
  return out ? fxtest::Bytes(*out) : Bytes{};
}

// A failed ASSERT leaves this helper but not the test that called it. Sizes are compared first
// because b is indexed with a's counts; key times and values must match exactly, as saving may not
// round them.
void ExpectSameInputs(const Operator& a, const Operator& b) {
  ASSERT_EQ(a.Inputs().size(), b.Inputs().size());
  for (std::size_t i = 0; i < a.Inputs().size(); ++i) {
    const Input& x = *a.Inputs()[i];
    const Input& y = *b.Inputs()[i];
    SCOPED_TRACE(x.Label());
    EXPECT_EQ(x.Label(), y.Label());
    EXPECT_EQ(x.Tags(), y.Tags());
    ASSERT_EQ(x.Keys().size(), y.Keys().size());
    for (std::size_t k = 0; k < x.Keys().size(); ++k) {
      EXPECT_EQ(x.Keys()[k].time, y.Keys()[k].time);
      EXPECT_EQ(x.Keys()[k].x, y.Keys()[k].x);
    }
  }
}

Bytes Written(const std::vector<FlowRecord>& records) {
  MemoryStream stream;
  EXPECT_TRUE(WriteFlow(stream, records));
  return stream.Bytes();
}

// The stream ends with this call, but the loaded operators keep pointing at doc, so doc must
// outlive the result.
LoadedFlow Loaded(const Bytes& bytes, CPipelineDoc& doc, std::size_t buffer = CArchive::kDefaultBufferSize) {
  MemoryStream stream(bytes);
  return LoadFlow(stream, &doc, ClassRegistry, buffer);
}

struct FlowTest : ::testing::Test {
  fxtest::OperatorHarness keyed{"TraceOp", "TracePlugIn"};
  fxtest::OperatorHarness plain{"TraceOp", "TracePlugIn"};
  CPipelineDoc doc;

  void SetUp() override {
    // At time 5, midway between these keys, Level is 0.25 + 0.5 / 2 = 0.5, the value the later
    // tests expect of a loaded copy.
    keyed.Set("Level", 0.25, 0);
    keyed.Set("Level", 0.75, 10);
    keyed.Set("Colour", 1);
    plain.Set("Over image", 1);
  }
  FlowRecord Record(fxtest::OperatorHarness& h) {
    FlowRecord record;
    std::string error;
    EXPECT_TRUE(SaveRecord(h.Op(), &record, &error)) << error;
    return record;
  }
};

TEST_F(FlowTest, SavedOperatorsReloadWithTheirKeysAndRenderTheSamePicture) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  FileStream out(file);
  std::string error;
  ASSERT_TRUE(SaveFlow(out, {&keyed.Op(), &plain.Op()}, &error)) << error;

  // Header, then per entry the registry id, the record's length and the record.
  const Bytes record = keyed.Save();
  // 12 bytes of header, 4 of id length, 11 for "TracePlugIn" and 4 of record length: 31 bytes up
  // to the first record.
  Bytes head(12 + 4 + 11 + 4);
  // A stdio stream must be repositioned between writing and reading; this also flushes what was
  // written.
  std::rewind(file);
  ASSERT_EQ(std::fread(head.data(), 1, head.size(), file), head.size());
  // Numbers are little-endian: version 1, 2 entries, id length 11. The record length is compared
  // as one byte and three zeros, which holds for a record shorter than 256 bytes.
  const Bytes expected_head = {'F', 'x', 'F', 'l', 1, 0, 0, 0, 2,   0,   0,   0,   11,  0,  0,  0,
                               'T', 'r', 'a', 'c', 'e', 'P', 'l', 'u', 'g', 'I', 'n', static_cast<std::uint8_t>(record.size()), 0, 0, 0};
  EXPECT_EQ(head, expected_head);

  std::rewind(file);
  FileStream in(file);
  LoadedFlow flow = LoadFlow(in, &doc, ClassRegistry);
  std::fclose(file);
  ASSERT_TRUE(flow.Complete()) << flow.error;
  ASSERT_EQ(flow.operators.size(), 2u);
  EXPECT_EQ(flow.operators[0].registry_id, "TracePlugIn");
  EXPECT_EQ(flow.operators[0].op->Document, &doc);
  auto image = Gradient();
  for (auto [loaded, original] : {std::pair{&flow.operators[0], &keyed}, std::pair{&flow.operators[1], &plain}}) {
    ExpectSameInputs(*loaded->op, original->Op());
    // On the first key, between the keys and past the last one at 10.
    for (double time : {0.0, 5.0, 12.0}) {
      const Bytes before = Render(original->Op(), *image, time);
      EXPECT_FALSE(before.empty());
      EXPECT_EQ(Render(*loaded->op, *image, time), before) << time;
    }
  }
}

TEST_F(FlowTest, TheTrailerIsReadWhateverTheArchiveBufferHolds) {
  // Every buffer size, so that at the trailer the buffer holds 0 to 3 bytes
  // for some of them and must be refilled.
  const Bytes flow = Written({Record(keyed), Record(plain)});
  // The sizes run past the whole flow, so the last rounds can hold it in one piece.
  for (std::size_t buffer = 4; buffer <= flow.size() + 4; ++buffer) {
    SCOPED_TRACE(buffer);
    LoadedFlow loaded = Loaded(flow, doc, buffer);
    ASSERT_TRUE(loaded.Complete()) << loaded.error << loaded.operators.front().error;
    EXPECT_EQ(loaded.operators[0].op->FindInput("Level")->NumberAt(5), 0.5);
    EXPECT_EQ(loaded.operators[1].op->FindInput("Over image")->NumberAt(0), 1.0);
  }
}

TEST_F(FlowTest, ABadRecordFailsItsOwnEntryAndTheNextOneStillLoads) {
  struct Case {
    const char* name;
    std::function<void(FlowRecord&)> spoil;
    const char* error;
  };
  // A record starts with its class id, little-endian, so 0x70 in byte 0 turns 0x8001006F into
  // 0x80010070. Bytes 4 to 7 follow it, and filling them with 0xFF gives an input count that is
  // refused.
  const Case cases[] = {
      {"short", [](FlowRecord& r) { r.bytes.resize(r.bytes.size() - 4); },
       "flow entry 1: TracePlugIn: cannot load the operator: read past the end of the archive"},
      {"long", [](FlowRecord& r) { r.bytes.insert(r.bytes.end(), {1, 2, 3}); },
       "flow entry 1: TracePlugIn: the record is 3 bytes longer than the operator read"},
      {"corrupt state", [](FlowRecord& r) { std::memset(r.bytes.data() + 4, 0xFF, 4); },
       "flow entry 1: TracePlugIn: cannot load the operator: corrupt operator state: too many inputs"},
      {"other class", [](FlowRecord& r) { r.bytes[0] = 0x70; },
       "flow entry 1: TracePlugIn: the record is of class 0x80010070, not 0x8001006F"},
      {"empty", [](FlowRecord& r) { r.bytes.clear(); }, "flow entry 1: TracePlugIn: the record is empty"},
      {"unknown class", [](FlowRecord& r) { r.registry_id = "NoSuchPlugIn"; },
       "flow entry 1: NoSuchPlugIn: no such operator class is loaded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlowRecord bad = Record(keyed);
    c.spoil(bad);
    // The bad entry comes first, so the second loads just when the reader steps on by the recorded
    // length, not by what the operator consumed.
    LoadedFlow flow = Loaded(Written({bad, Record(keyed)}), doc);
    // The flow's own error stays empty because its structure is whole; Complete() is false on
    // account of the entry's error.
    EXPECT_EQ(flow.error, "");
    EXPECT_FALSE(flow.Complete());
    ASSERT_EQ(flow.operators.size(), 2u);
    EXPECT_EQ(flow.operators[0].op, nullptr);
    EXPECT_EQ(flow.operators[0].error, c.error);
    ASSERT_NE(flow.operators[1].op, nullptr) << flow.operators[1].error;
    EXPECT_EQ(flow.operators[1].op->FindInput("Level")->NumberAt(5), 0.5);
  }
}

TEST_F(FlowTest, FilesThatAreNotWholeFlowsAreReported) {
  const Bytes good = Written({Record(keyed), Record(plain)});
  const std::size_t first_entry_end = 12 + 4 + 11 + 4 + Record(keyed).bytes.size();
  // Cut anywhere: an error, and the entries wholly before the cut still load.
  for (std::size_t size = 0; size < good.size(); ++size) {
    SCOPED_TRACE(size);
    LoadedFlow flow = Loaded(Bytes(good.begin(), good.begin() + size), doc);
    EXPECT_NE(flow.error, "");
    if (size < 4) {
      EXPECT_EQ(flow.error, "not a flow file");
    } else {
      EXPECT_NE(flow.error.find("truncated flow"), std::string::npos) << flow.error;
    }
    // A cut exactly at first_entry_end leaves entry 1 whole. The second entry is cut at every size
    // tried, so one operator is the most that can load.
    ASSERT_EQ(flow.operators.size(), size >= first_entry_end ? 1u : 0u);
    if (size >= first_entry_end) {
      EXPECT_NE(flow.operators[0].op, nullptr);
    }
  }
  // Patches a copy, so the cases don't add up. Offset 4 is the version, 8 the entry count and 12
  // the length of the first registry id.
  auto patched = [&](std::size_t at, std::vector<std::uint8_t> bytes) {
    Bytes b = good;
    std::copy(bytes.begin(), bytes.end(), b.begin() + at);
    return Loaded(b, doc).error;
  };
  EXPECT_EQ(Loaded(Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'}, doc).error, "not a flow file");
  EXPECT_EQ(patched(4, {7}), "flow version 7 is not supported (this host reads version 1)");
  EXPECT_EQ(patched(8, {0xFF, 0xFF, 0xFF, 0xFF}), "corrupt flow: 4294967295 entries");
  EXPECT_EQ(patched(12, {0, 0, 0, 0}), "flow entry 1: corrupt entry (a registry id of 0 bytes)");
  Bytes extra = good;
  extra.push_back(0);
  LoadedFlow flow = Loaded(extra, doc);
  EXPECT_EQ(flow.error, "corrupt flow: bytes after the last entry");
  EXPECT_EQ(flow.operators.size(), 2u);
}

TEST_F(FlowTest, AnOperatorWhoseSaveFailsIsNotWritten) {
  host::testing::ForceSaveResult(2);  // the host's state reports "not written": r & 1 is 0
  MemoryStream stream;
  std::string error;
  EXPECT_FALSE(SaveFlow(stream, {&keyed.Op()}, &error));
  // The forced result outlives the call, so it is taken back here; the EXPECT above does not
  // return early, so this line is reached.
  host::testing::ForceSaveResult(std::nullopt);
  EXPECT_EQ(error, "TracePlugIn: the operator could not be saved");
  // Not even the header may be written when an operator fails to save.
  EXPECT_TRUE(stream.Bytes().empty());
}

}  // namespace

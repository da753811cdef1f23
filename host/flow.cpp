/*
 * Saves operators as length-framed records and builds them again. SaveFlow collects a record per
 * operator and then writes them all; LoadFlow checks the header, reads each entry whole and gives
 * its bytes an archive of their own in CreateFromRecord. Framing errors end the load and go into
 * the flow's error, while an operator that cannot be made leaves its reason in its own entry and
 * the loop goes on. Entries loaded before a framing error stay in the result.
 */
#include "host/flow.h"

#include <algorithm>
#include <cstdio>

#include "host/registry.h"

namespace {

constexpr std::uint32_t kMaxEntries = 1u << 16;
constexpr std::uint32_t kMaxIdLength = 256;
constexpr std::size_t kReadChunk = 1 << 16;

std::string Hex(std::uint32_t word) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", word);
  return text;
}

// The entry's operator from its record, or the reason it cannot be made.
std::unique_ptr<Operator> CreateFromRecord(const FlowRecord& record, CPipelineDoc* document,
                                           const RegistryList& classes, std::size_t buffer_size,
                                           std::string* error) {
  // `error` is written without a null check here, so the caller must supply a string.
  const Registry* found = classes.Find(record.registry_id);
  if (!found) {
    *error = record.registry_id + ": no such operator class is loaded";
    return nullptr;
  }
  auto* registry = const_cast<Registry*>(found);
  MemoryStream stream(record.bytes);
  CArchive archive(stream, CArchive::Mode::Load, buffer_size);
  // The host reads the class id; the operator reads the rest.
  const std::uint32_t class_id = archive.ReadWord();
  if (archive.Failed()) {
    *error = record.registry_id + ": the record is empty";
    return nullptr;
  }
  // Checked before Create, so that a class is not handed the words of another one.
  if (class_id != registry->ClassId()) {
    *error = record.registry_id + ": the record is of class " + Hex(class_id) + ", not " + Hex(registry->ClassId());
    return nullptr;
  }
  std::unique_ptr<Operator> op = registry->Create(&archive, nullptr, document, error);
  if (!op) return nullptr;
  // Unread bytes can sit in both places. With an 8-byte buffer and a 20-byte record of which 12
  // are read, 4 are still buffered and 4 are in the stream, so 8 are reported.
  if (const std::size_t left = archive.BufferedBytes() + stream.Remaining(); left != 0) {
    *error = record.registry_id + ": the record is " + std::to_string(left) + " bytes longer than the operator read";
    return nullptr;
  }
  return op;
}

// Reads `size` bytes in chunks, so that a corrupt length cannot allocate
// more than the stream holds.
bool ReadChunked(CArchive& archive, std::uint32_t size, std::vector<std::uint8_t>* bytes) {
  bytes->clear();
  while (bytes->size() < size && !archive.Failed()) {
    const std::size_t at = bytes->size();
    // A length of 150000 is read as 65536, 65536 and 18928 bytes; if the stream ends early, the
    // vector is at most one chunk longer than the data.
    const std::size_t n = std::min<std::size_t>(kReadChunk, size - at);
    bytes->resize(at + n);
    archive.ReadBytes(bytes->data() + at, n);
  }
  return !archive.Failed();
}

}  // namespace

bool SaveRecord(Operator& op, FlowRecord* record, std::string* error) {
  MemoryStream stream;
  std::uint32_t written = 0;
  {
    // The inner scope matters: the archive's destructor flushes, and the stream's bytes are
    // complete only after that.
    CArchive archive(stream, CArchive::Mode::Store);
    written = op.Save(&archive, nullptr);
  }
  record->registry_id = op.Class() ? op.Class()->Id() : "";
  record->bytes = stream.Bytes();
  if (written == 0 || record->registry_id.empty()) {
    if (error) *error = (record->registry_id.empty() ? "an operator without a class" : record->registry_id) +
                        ": the operator could not be saved";
    return false;
  }
  return true;
}

bool WriteFlow(ArchiveStream& stream, const std::vector<FlowRecord>& records) {
  CArchive archive(stream, CArchive::Mode::Store);
  archive.WriteWord(kFlowMagic);
  archive.WriteWord(kFlowVersion);
  archive.WriteWord(static_cast<std::uint32_t>(records.size()));
  for (const FlowRecord& record : records) {
    archive.WriteWord(static_cast<std::uint32_t>(record.registry_id.size()));
    archive.WriteBytes(record.registry_id.data(), record.registry_id.size());
    archive.WriteWord(static_cast<std::uint32_t>(record.bytes.size()));
    archive.WriteBytes(record.bytes.data(), record.bytes.size());
  }
  // Flushed here rather than by the destructor, which runs after the result is computed and could
  // not report a failed write.
  archive.Flush();
  return !archive.Failed();
}

bool SaveFlow(ArchiveStream& stream, const std::vector<Operator*>& operators, std::string* error) {
  std::vector<FlowRecord> records(operators.size());
  for (std::size_t i = 0; i < operators.size(); ++i) {
    // All records are made before anything is written, so a failing operator leaves the stream
    // untouched.
    if (!SaveRecord(*operators[i], &records[i], error)) return false;
  }
  if (!WriteFlow(stream, records)) {
    if (error) *error = "cannot write the flow";
    return false;
  }
  return true;
}

bool LoadedFlow::Complete() const {
  // A flow without entries is complete as well, since all_of is true for an empty list.
  return error.empty() && std::all_of(operators.begin(), operators.end(), [](const LoadedOperator& o) { return o.op != nullptr; });
}

LoadedFlow LoadFlow(ArchiveStream& stream, CPipelineDoc* document, const RegistryList& classes,
                    std::size_t buffer_size) {
  LoadedFlow flow;
  CArchive archive(stream, CArchive::Mode::Load, buffer_size);
  const std::uint32_t magic = archive.ReadWord();
  if (archive.Failed() || magic != kFlowMagic) {
    flow.error = "not a flow file";
    return flow;
  }
  const std::uint32_t version = archive.ReadWord();
  const std::uint32_t count = archive.ReadWord();
  if (archive.Failed()) {
    flow.error = "truncated flow: the header is cut short";
    return flow;
  }
  if (version != kFlowVersion) {
    flow.error = "flow version " + std::to_string(version) + " is not supported (this host reads version " +
                 std::to_string(kFlowVersion) + ")";
    return flow;
  }
  if (count > kMaxEntries) {
    flow.error = "corrupt flow: " + std::to_string(count) + " entries";
    return flow;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::string entry = "flow entry " + std::to_string(i + 1) + ": ";
    FlowRecord record;
    const std::uint32_t id_length = archive.ReadWord();
    // A failed read also returns 0, so Failed() is tested first; otherwise a truncated file would
    // be reported as a corrupt id.
    if (!archive.Failed() && (id_length == 0 || id_length > kMaxIdLength)) {
      flow.error = entry + "corrupt entry (a registry id of " + std::to_string(id_length) + " bytes)";
      return flow;
    }
    record.registry_id.resize(id_length);
    archive.ReadBytes(record.registry_id.data(), id_length);
    const std::uint32_t length = archive.ReadWord();
    if (archive.Failed() || !ReadChunked(archive, length, &record.bytes)) {
      flow.error = entry + "truncated flow: the file ends inside the entry";
      return flow;
    }
    LoadedOperator loaded{record.registry_id, nullptr, ""};
    std::string error;
    loaded.op = CreateFromRecord(record, document, classes, buffer_size, &error);
    if (!loaded.op) loaded.error = entry + error;
    flow.operators.push_back(std::move(loaded));
  }
  std::uint8_t extra = 0;
  // Bytes past the last entry may already be in the buffer, so looking at the stream alone would
  // miss them.
  if (archive.BufferedBytes() != 0 || stream.Read(&extra, 1) != 0) flow.error = "corrupt flow: bytes after the last entry";
  return flow;
}

// The host's saved flow: the operators of a document and their records.
//
// A flow is a stream of 32-bit little-endian words and bytes:
//   "FxFl"  version  count
//   then count entries, each:
//     id length, id bytes (the registry id, "TracePlugIn")
//     record length in bytes, then the record that the operator's Save wrote
//     (class id, the host's state, the operator's own words).
// Every record is framed by its length, so a record that is short, long or
// corrupt fails only its own operator: the entries after it still load.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/archive.h"
#include "host/operator.h"
#include "host/tags.h"

class CPipelineDoc;
class RegistryList;

inline constexpr std::uint32_t kFlowMagic = FourCC("FxFl");
inline constexpr std::uint32_t kFlowVersion = 1;

// One entry of a flow: the class's registry id and the operator's record.
struct FlowRecord {
  std::string registry_id;
  std::vector<std::uint8_t> bytes;
};

// The record op's Save writes. False, with the reason in *error, when Save
// reports that it did not write the state.
bool SaveRecord(Operator& op, FlowRecord* record, std::string* error);

// Writes the header and the entries; false when the stream fails.
bool WriteFlow(ArchiveStream& stream, const std::vector<FlowRecord>& records);

// Saves the operators, in order, as one flow.
bool SaveFlow(ArchiveStream& stream, const std::vector<Operator*>& operators, std::string* error);

struct LoadedOperator {
  std::string registry_id;
  std::unique_ptr<Operator> op;  // null when the entry did not load
  std::string error;             // why not, naming the entry and its class
};

struct LoadedFlow {
  std::vector<LoadedOperator> operators;  // every entry read, in order
  std::string error;                      // the file as a whole: not a flow, truncated
  bool Complete() const;                  // no error anywhere
};

// Loads a flow: each entry's operator is created through its class in
// `classes`, from its record, with `document`. Records are read through
// archives of buffer_size bytes.
LoadedFlow LoadFlow(ArchiveStream& stream, CPipelineDoc* document, const RegistryList& classes,
                    std::size_t buffer_size = CArchive::kDefaultBufferSize);

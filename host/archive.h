// A buffered archive of 32-bit little-endian words and raw bytes, loading
// from or storing to a stream (memory or an open file).
//
// Storing appends to the buffer and flushes it to the stream when fewer than
// 4 bytes are left in it; loading refills the buffer from the stream when
// fewer than 4 bytes are left in it. A read past the end of the stream, or a
// stream that fails, puts the archive in a failed state: the read returns 0
// and every later read or write does nothing. The host checks Failed() after
// each operator it loads or saves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class ArchiveStream {
 public:
  virtual ~ArchiveStream() = default;
  // Reads up to size bytes; returns how many were read (0 at the end).
  virtual std::size_t Read(std::uint8_t* data, std::size_t size) = 0;
  // Writes all size bytes; false when the stream failed.
  virtual bool Write(const std::uint8_t* data, std::size_t size) = 0;
};

class MemoryStream : public ArchiveStream {
 public:
  MemoryStream() = default;
  explicit MemoryStream(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  std::size_t Read(std::uint8_t* data, std::size_t size) override;
  bool Write(const std::uint8_t* data, std::size_t size) override;
  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }
  std::size_t Remaining() const { return bytes_.size() - read_pos_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t read_pos_ = 0;
};

// Reads or writes an open file at its position; the file stays the caller's.
class FileStream : public ArchiveStream {
 public:
  explicit FileStream(std::FILE* file) : file_(file) {}
  std::size_t Read(std::uint8_t* data, std::size_t size) override;
  bool Write(const std::uint8_t* data, std::size_t size) override;

 private:
  std::FILE* file_;
};

class CArchive {
 public:
  enum class Mode { Load, Store };
  static constexpr std::size_t kDefaultBufferSize = 4096;

  // buffer_size is at least 4.
  CArchive(ArchiveStream& stream, Mode mode, std::size_t buffer_size = kDefaultBufferSize);
  ~CArchive();  // flushes when storing
  CArchive(const CArchive&) = delete;
  CArchive& operator=(const CArchive&) = delete;

  bool IsLoading() const { return mode_ == Mode::Load; }
  bool IsStoring() const { return mode_ == Mode::Store; }

  void WriteWord(std::uint32_t word);
  void WriteDouble(double value);  // as two words, low word first
  void WriteFloat(float value);    // as one word
  void WriteBytes(const void* data, std::size_t size);
  void Flush();

  std::uint32_t ReadWord();
  double ReadDouble();
  float ReadFloat();
  // Reads size bytes; on a short read the archive fails and data is zeroed.
  void ReadBytes(void* data, std::size_t size);
  void SkipWords(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) ReadWord();
  }

  // Bytes read from the stream into the buffer but not consumed yet.
  std::size_t BufferedBytes() const { return end_ - pos_; }

  bool Failed() const { return !error_.empty(); }
  const std::string& Error() const { return error_; }
  // Marks the archive as failed (the first reason is kept).
  void Fail(const std::string& reason);
  // A remark on what was loaded that does not fail the archive, such as data
  // of an operator's own that it could not read whole; the host may show it.
  void Note(std::string remark) { notes_.push_back(std::move(remark)); }
  const std::vector<std::string>& Notes() const { return notes_; }

 private:
  void Refill();  // when fewer than 4 bytes are left
  bool Take(std::uint8_t* data, std::size_t size);

  ArchiveStream& stream_;
  Mode mode_;
  std::vector<std::uint8_t> buffer_;
  std::size_t pos_ = 0;  // loading: next byte; storing: unused
  std::size_t end_ = 0;  // loading: end of valid bytes; storing: bytes held
  std::string error_;
  std::vector<std::string> notes_;
};

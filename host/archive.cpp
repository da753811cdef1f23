/*
 * Moves words and bytes between callers and a stream through one buffer. When storing, WriteBytes
 * fills the buffer up to end_ and Flush hands it on; when loading, Take consumes from pos_ and
 * Refill tops the buffer up. The typed calls are thin layers over these two paths. The first
 * failure is kept in error_, which stops both paths from then on.
 */
#include "host/archive.h"

#include <algorithm>
#include <bit>
#include <cstring>

std::size_t MemoryStream::Read(std::uint8_t* data, std::size_t size) {
  const std::size_t n = std::min(size, bytes_.size() - read_pos_);
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (n == 0) return 0;
  std::memcpy(data, bytes_.data() + read_pos_, n);
  read_pos_ += n;
  return n;
}

bool MemoryStream::Write(const std::uint8_t* data, std::size_t size) {
  bytes_.insert(bytes_.end(), data, data + size);
  return true;
}

std::size_t FileStream::Read(std::uint8_t* data, std::size_t size) { return std::fread(data, 1, size, file_); }

bool FileStream::Write(const std::uint8_t* data, std::size_t size) {
  return std::fwrite(data, 1, size, file_) == size;
}

CArchive::CArchive(ArchiveStream& stream, Mode mode, std::size_t buffer_size)
    : stream_(stream), mode_(mode), buffer_(std::max<std::size_t>(buffer_size, 4)) {}

CArchive::~CArchive() {
  if (IsStoring()) Flush();
}

void CArchive::Fail(const std::string& reason) {
  // Failed() tests for a non-empty error_, so an empty reason is replaced or the failure would go
  // unnoticed.
  if (error_.empty()) error_ = reason.empty() ? "archive failed" : reason;
}

void CArchive::Flush() {
  if (!IsStoring() || Failed() || end_ == 0) return;
  if (!stream_.Write(buffer_.data(), end_)) Fail("cannot write the archive");
  end_ = 0;
}

void CArchive::WriteBytes(const void* data, std::size_t size) {
  if (!IsStoring()) return Fail("write to an archive that is loading");
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  while (size > 0 && !Failed()) {
    // At least 4 bytes are free after this, so a word is never split between two flushes and n is
    // never 0. With a 6-byte buffer, one word leaves 2 free, and the next word flushes first.
    if (buffer_.size() - end_ < 4) Flush();
    const std::size_t n = std::min(size, buffer_.size() - end_);
    std::memcpy(buffer_.data() + end_, bytes, n);
    end_ += n;
    bytes += n;
    size -= n;
  }
}

void CArchive::WriteWord(std::uint32_t word) {
  const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 8),
                                 static_cast<std::uint8_t>(word >> 16), static_cast<std::uint8_t>(word >> 24)};
  WriteBytes(bytes, 4);
}

void CArchive::WriteDouble(double value) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  WriteWord(static_cast<std::uint32_t>(bits));
  WriteWord(static_cast<std::uint32_t>(bits >> 32));
}

void CArchive::WriteFloat(float value) { WriteWord(std::bit_cast<std::uint32_t>(value)); }

void CArchive::Refill() {
  if (end_ - pos_ >= 4) return;
  const std::size_t left = end_ - pos_;
  // Up to 3 unread bytes move to the front, so that a word straddling two stream reads comes out
  // whole.
  std::memmove(buffer_.data(), buffer_.data() + pos_, left);
  pos_ = 0;
  end_ = left;
  while (end_ < buffer_.size()) {
    const std::size_t n = stream_.Read(buffer_.data() + end_, buffer_.size() - end_);
    if (n == 0) break;
    end_ += n;
  }
}

bool CArchive::Take(std::uint8_t* data, std::size_t size) {
  if (!IsLoading()) Fail("read from an archive that is storing");
  while (size > 0 && !Failed()) {
    Refill();
    if (end_ == pos_) {
      Fail("read past the end of the archive");
      break;
    }
    const std::size_t n = std::min(size, end_ - pos_);
    std::memcpy(data, buffer_.data() + pos_, n);
    pos_ += n;
    data += n;
    size -= n;
  }
  return !Failed();
}

void CArchive::ReadBytes(void* data, std::size_t size) {
  if (!Take(static_cast<std::uint8_t*>(data), size)) std::memset(data, 0, size);
}

std::uint32_t CArchive::ReadWord() {
  std::uint8_t b[4];
  if (!Take(b, 4)) return 0;
  return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
}

double CArchive::ReadDouble() {
  // Two statements fix the order: inside one expression the two reads could run in either order.
  const std::uint64_t low = ReadWord();
  const std::uint64_t high = ReadWord();
  return std::bit_cast<double>(low | high << 32);
}

float CArchive::ReadFloat() { return std::bit_cast<float>(ReadWord()); }

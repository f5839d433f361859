// A regular file read through a mapping of it: frames that lie in the file reach the filter
// where the page cache holds them, with no read into a buffer of our own.
//
// A mapped file that shrinks while it is mapped would kill the process on the next read of
// a page past its new end (SIGBUS). Such a read is given a page of zeros instead, and the
// mapping remembers it: whoever reads the frames asks intact() before passing one on.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace qv::cli {

class MappedInput {
 public:
  // The file open on `fd` from its current offset to its end, mapped; null when it is no
  // regular file, is empty there, or cannot be mapped (then it is read as a stream).
  static std::unique_ptr<MappedInput> Map(int fd);
  ~MappedInput();
  MappedInput(const MappedInput&) = delete;
  MappedInput& operator=(const MappedInput&) = delete;

  // Bytes mapped, from the offset the file was at.
  uint64_t size() const { return m_size; }
  // The byte `offset` past that start.
  uint8_t* at(uint64_t offset) const { return m_base + m_lead + offset; }
  // Maps the pages of `length` bytes from `offset` now (where the kernel can), so the
  // thread that reads them later does not stop for each.
  void Prefault(uint64_t offset, uint64_t length) const;
  // Gives back the pages wholly before `offset`: read again, they come back from the file
  // (the mapping is private and never written), so this only keeps memory in bounds.
  void ReleaseBefore(uint64_t offset);
  // False once a read found the file shorter than it was when mapped.
  bool intact() const;

 private:
  MappedInput(uint8_t* base, size_t length, size_t lead, uint64_t size, int slot)
      : m_base(base), m_length(length), m_lead(lead), m_size(size), m_slot(slot) {}

  uint8_t* m_base;    // of the mapping, on a page
  size_t m_length;    // of the mapping
  size_t m_lead;      // bytes between the page and the file's offset
  uint64_t m_size;
  int m_slot;         // in the table the fault handler reads
  size_t m_released = 0;  // bytes from m_base given back
};

}  // namespace qv::cli

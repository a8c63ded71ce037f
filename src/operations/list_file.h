// The list-file line reader: one name per line, for the user's list files
// (arguments "@name" and "-x@name") and for ZOK's temporary list file.
//
// A line ends after a line feed or at the end of the file; its name is its
// text up to the first CR or LF (all of it when it has none). So CR LF and LF
// line ends both work, a last line without a line end still counts, and a
// line of any length is one name. Any byte 0..9 or 14..31 (a tab among them)
// marks the file as binary: it is not a list file. The name "-" stands for
// standard input (the list arrives through a pipe).
//
// This module reports nothing: the glue (nextListName and nextListFileName
// in operations/selection.h) shows the messages and sets RunState.
#pragma once
#include <cstddef>
#include <string>

#include "base/limits.h"

namespace zok {

// The name of standard input as a list file.
constexpr char kStandardInputName[] = "-";

enum class ListRead {
  Name,       // a line was read; its name may be empty (an empty line)
  End,        // no more lines
  Binary,     // a byte 0..9 or 14..31 was found
  ReadError,  // the file could not be read (errno tells why)
};

class ListFileReader {
 public:
  ListFileReader() = default;
  ~ListFileReader() { close(); }
  ListFileReader(const ListFileReader&) = delete;
  ListFileReader& operator=(const ListFileReader&) = delete;

  // Opens `name` for reading ("-": standard input, which close leaves open).
  // False when it cannot be opened (errno tells why; a directory cannot be
  // opened). A reader already open is closed first.
  // Without `check_binary` every byte but CR and LF is name text: for ZOK's
  // own list file, whose names come from the file system and may hold any
  // byte.
  bool open(const char* name, bool check_binary = true);
  // Closes the file. Harmless when nothing is open.
  void close();
  bool isOpen() const { return handle_ >= 0; }
  // The name the reader was last opened with.
  const char* name() const { return name_; }

  // Reads the next line and stores its name in `name` (any length).
  // After End, Binary or ReadError the reader stays open; the caller closes.
  ListRead next(std::string& name);

 private:
  // Next byte into `byte`: 1, 0 at the end of the file, -1 on a read error.
  int nextByte(unsigned char& byte);

  static constexpr size_t kBufferBytes = 4096;
  int handle_ = -1;
  bool owns_handle_ = true;  // false for standard input
  size_t valid_ = 0;   // bytes in buffer_
  size_t cursor_ = 0;  // next byte to hand out
  bool at_end_ = false;
  bool check_binary_ = true;
  char name_[kPathBuffer] = {};
  unsigned char buffer_[kBufferBytes] = {};
};

// True for a byte that cannot stand in a list file.
constexpr bool isBinaryListByte(unsigned char byte) {
  return byte <= 9 || (byte >= 14 && byte <= 31);
}

}  // namespace zok

#include "operations/list_file.h"

#include <cstdio>
#include <cstring>

#include "system/platform.h"

namespace zok {

bool ListFileReader::open(const char* name, bool check_binary) {
  close();
  check_binary_ = check_binary;
  std::snprintf(name_, sizeof name_, "%s", name);
  owns_handle_ = std::strcmp(name, kStandardInputName) != 0;
  handle_ = owns_handle_ ? platform::openFile(name, platform::kRead) : 0;
  valid_ = cursor_ = 0;
  at_end_ = false;
  return handle_ >= 0;
}

void ListFileReader::close() {
  if (handle_ >= 0 && owns_handle_) platform::closeFile(handle_);
  handle_ = -1;
  valid_ = cursor_ = 0;
  at_end_ = false;
}

int ListFileReader::nextByte(unsigned char& byte) {
  if (cursor_ == valid_) {
    // The end sticks: no further read is tried until open() or close() resets at_end_.
    if (at_end_ || handle_ < 0) return 0;
    int64_t got = platform::readFile(handle_, buffer_, kBufferBytes);
    if (got < 0) return -1;
    valid_ = static_cast<size_t>(got);
    cursor_ = 0;
    if (got == 0) {
      at_end_ = true;
      return 0;
    }
  }
  byte = buffer_[cursor_++];
  return 1;
}

ListRead ListFileReader::next(std::string& name) {
  name.clear();
  size_t line_bytes = 0;
  bool name_ended = false;  // a CR or LF ended the name part of the line
  for (;;) {
    unsigned char byte;
    int got = nextByte(byte);
    if (got < 0) {
      name.clear();
      return ListRead::ReadError;
    }
    if (got == 0) {
      if (line_bytes == 0) return ListRead::End;
      break;
    }
    if (check_binary_ && isBinaryListByte(byte)) {
      name.clear();
      return ListRead::Binary;
    }
    ++line_bytes;
    if (byte == '\n') break;
    if (byte == '\r') name_ended = true;
    if (!name_ended) name.push_back(static_cast<char>(byte));
  }
  return ListRead::Name;
}

}  // namespace zok

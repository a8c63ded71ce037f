#include "crypto/blowfish.h"

#include <cstring>

#include "base/wipe.h"

namespace zok {

Blowfish::Blowfish() {
  std::memcpy(p_, kBlowfishInitialP, sizeof p_);
  std::memcpy(s_, kBlowfishInitialS, sizeof s_);
}

bool Blowfish::setKey(const uint8_t* key, size_t length) {
  if (length == 0 || length > kBlowfishMaxKeyBytes) return false;
  std::memcpy(p_, kBlowfishInitialP, sizeof p_);
  std::memcpy(s_, kBlowfishInitialS, sizeof s_);
  size_t next = 0;
  for (size_t i = 0; i < kBlowfishSubkeys; ++i) {
    uint32_t word = 0;
    for (int k = 0; k < 4; ++k) {
      word = (word << 8) | key[next];
      next = next + 1 == length ? 0 : next + 1;
    }
    p_[i] ^= word;
  }
  // Each encryption uses the tables as replaced so far.
  uint32_t left = 0, right = 0;
  for (size_t i = 0; i < kBlowfishSubkeys; i += 2) {
    encryptBlock(left, right);
    p_[i] = left;
    p_[i + 1] = right;
  }
  for (size_t box = 0; box < kBlowfishSBoxes; ++box) {
    for (size_t i = 0; i < kBlowfishSBoxWords; i += 2) {
      encryptBlock(left, right);
      s_[box][i] = left;
      s_[box][i + 1] = right;
    }
  }
  return true;
}

// Two rounds per step, with the halves trading roles instead of being
// exchanged: after the eight steps they stand where the textbook's sixteen
// rounds leave them once the last exchange is undone.
void Blowfish::encryptBlock(uint32_t& left, uint32_t& right) const {
  uint32_t l = left, r = right;
  for (size_t i = 0; i < 16; i += 2) {
    l ^= p_[i];
    r ^= roundFunction(l);
    r ^= p_[i + 1];
    l ^= roundFunction(r);
  }
  left = r ^ p_[17];
  right = l ^ p_[16];
}

void Blowfish::decryptBlock(uint32_t& left, uint32_t& right) const {
  uint32_t l = left, r = right;
  for (size_t i = 17; i > 1; i -= 2) {
    l ^= p_[i];
    r ^= roundFunction(l);
    r ^= p_[i - 1];
    l ^= roundFunction(r);
  }
  left = r ^ p_[0];
  right = l ^ p_[1];
}

void Blowfish::wipe() {
  wipeBytes(p_, sizeof p_);
  wipeBytes(s_, sizeof s_);
}

}  // namespace zok

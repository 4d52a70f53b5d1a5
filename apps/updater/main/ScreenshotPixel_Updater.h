#pragma once
// The scripted walk's screenshots: a pixel of a TrueColor image as 8-bit
// red, green and blue, each field scaled from its own range (2 or 3 bits at
// 8-bit colour, 5 or 6 at 16-bit, 8 at 24-bit, 10 at 30-bit) to 0..255 and
// rounded, so that white is white at every depth.

namespace QZ::DETAIL {

struct ChannelField {
  unsigned long mask = 0;
  int shift = 0;
  unsigned long top = 0; // the field's highest level
};

inline ChannelField channelField(unsigned long mask) {
  ChannelField f;
  f.mask = mask;
  while (mask && !(mask & 1)) {
    mask >>= 1;
    ++f.shift;
  }
  f.top = mask;
  return f;
}

inline unsigned char channelLevel(unsigned long pixel, const ChannelField& f) {
  if (!f.top) return 0;
  return static_cast<unsigned char>((((pixel & f.mask) >> f.shift) * 255 + f.top / 2) / f.top);
}

} // namespace QZ::DETAIL

// TGA reading: true-colour images, uncompressed or run-length, at 32, 24
// and 16 bits per pixel.

#include <uia/Picture.h>

#include <gp/DebugTrace.h>
#include <gp/Stream.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace QZ::UIA {

namespace {

struct TgaHeader {
  int idLength;
  int colorMapType;
  int imageType;
  unsigned colorMapStart;
  unsigned colorMapLength;
  int colorMapEntrySize;
  unsigned width;
  unsigned height;
  int depth;
  int descriptor;
};

bool readAll(GP::IStorage* storage, void* buffer, std::size_t n) { return storage->read(buffer, n) == n; }

// Run-length packets of `bpp`-byte pixels into `out` (count pixels); the
// packet that passes the last pixel is cut there.
bool readRunLength(GP::IStorage* storage, unsigned char* out, std::size_t count, unsigned bpp) {
  std::size_t done = 0;
  unsigned char pixel[4];
  while (done < count) {
    unsigned char h;
    if (!readAll(storage, &h, 1)) return false;
    const std::size_t n = std::min<std::size_t>((h & 0x7F) + 1u, count - done);
    if (h & 0x80) {
      if (!readAll(storage, pixel, bpp)) return false;
      for (std::size_t i = 0; i < n; ++i) std::memcpy(out + (done + i) * bpp, pixel, bpp);
      done += n;
    } else {
      if (!readAll(storage, out + done * bpp, n * bpp)) return false;
      done += n;
      // The rest of a cut literal packet lies beyond the image: not read.
    }
  }
  return true;
}

// Decodes into `p`; `alpha` tells whether some pixel is not opaque.
bool decodeTga(GP::Stream& stream, Picture& p, bool& alpha) {
  GP::IStorage* storage = stream.getStorage();
  TgaHeader h;
  h.idLength = static_cast<std::uint8_t>(stream.readS8());
  h.colorMapType = stream.readS8();
  h.imageType = stream.readS8();
  h.colorMapStart = stream.readU16();
  h.colorMapLength = stream.readU16();
  h.colorMapEntrySize = static_cast<std::uint8_t>(stream.readS8());
  (void)stream.readU16(); // x origin
  (void)stream.readU16(); // y origin
  h.width = stream.readU16();
  h.height = stream.readU16();
  h.depth = stream.readS8();
  h.descriptor = stream.readS8();
  if (storage->getState() == GP::IStorage::eError || storage->getState() == GP::IStorage::eClosed) return false;
  // Type and depth are checked before anything is sized.
  if (h.imageType != 2 && h.imageType != 10) return false;
  if (h.depth != 32 && h.depth != 24 && h.depth != 16) return false;
  if (!Picture::isDecodableSize(h.width, h.height, "TGA")) return false;
  // The ID field and a colour map (unused by true-colour images) lie
  // between the header and the pixels.
  long long skip = h.idLength;
  if (h.colorMapType == 1) skip += static_cast<long long>(h.colorMapLength) * ((h.colorMapEntrySize + 7) / 8);
  if (skip > 0) {
    std::vector<unsigned char> discard(static_cast<std::size_t>(skip));
    if (!readAll(storage, discard.data(), discard.size())) return false;
  }

  if (!p.setSize(static_cast<int>(h.width), static_cast<int>(h.height), true)) return false;
  std::uint32_t* pixels = p.getData();
  const std::size_t count = static_cast<std::size_t>(h.width) * h.height;
  unsigned char* bytes = reinterpret_cast<unsigned char*>(pixels);
  const bool rle = h.imageType == 10;
  const bool swap = stream.getByteOrder() != GP::Endian::eLittleEndian;

  switch (h.depth) {
  case 32: {
    if (rle ? !readRunLength(storage, bytes, count, 4) : !readAll(storage, bytes, count * 4)) return false;
    bool translucent = false;
    for (std::size_t i = 0; i < count; ++i) {
      std::uint32_t v;
      std::memcpy(&v, bytes + i * 4, 4);
      if (swap) v = __builtin_bswap32(v);
      pixels[i] = v;
      translucent = translucent || (v >> 24) != 255;
    }
    alpha = translucent;
    break;
  }
  case 24: {
    // Packed B, G, R at the start of the buffer, widened from the end.
    if (rle ? !readRunLength(storage, bytes, count, 3) : !readAll(storage, bytes, count * 3)) return false;
    for (std::size_t i = count; i-- > 0;) {
      const unsigned char* s = bytes + i * 3;
      pixels[i] = 0xFF000000u | std::uint32_t(s[2]) << 16 | std::uint32_t(s[1]) << 8 | s[0];
    }
    break;
  }
  case 16: {
    if (rle ? !readRunLength(storage, bytes, count, 2) : !readAll(storage, bytes, count * 2)) return false;
    bool transparent = false;
    for (std::size_t i = count; i-- > 0;) {
      std::uint16_t v = static_cast<std::uint16_t>(bytes[i * 2] | bytes[i * 2 + 1] << 8);
      if (swap) v = static_cast<std::uint16_t>(v >> 8 | v << 8);
      if (v == 0) {
        pixels[i] = 0;
        transparent = true;
      } else {
        pixels[i] = 0xFF000000u | ((v >> 10) & 31u) << 19 | ((v >> 5) & 31u) << 11 | (v & 31u) << 3;
      }
    }
    alpha = transparent;
    break;
  }
  default:
    return false;
  }

  // Bottom-left origin unless descriptor bit 5 says top-left.
  if ((h.descriptor & 0x20) == 0) {
    const int w = p.getWidth();
    for (int y = 0, z = p.getHeight() - 1; y < z; ++y, --z) std::swap_ranges(p.getRow(y), p.getRow(y) + w, p.getRow(z));
  }
  return true;
}

} // namespace

bool Picture::readTGA(GP::Stream& stream, eOrientation, bool detectAlpha) {
  GP::IStorage* storage = stream.getStorage();
  if (!storage) return false;
  try {
    Picture decoded;
    bool alpha = false;
    if (!decodeTga(stream, decoded, alpha)) return false;
    takePixels(decoded);
    if (detectAlpha) setAlphaChannel(alpha);
    return true;
  } catch (const std::bad_alloc&) {
    GP::DebugTrace::printLine("+Picture", "TGA image refused: out of memory");
    return false;
  }
}

bool Picture::readDetect(GP::Stream& stream, eOrientation, bool detectAlpha) {
  GP::IStorage* storage = stream.getStorage();
  const long long pos = storage ? storage->getPos64() : -1;
  auto rewind = [&] {
    if (storage) storage->seek64(pos, GP::IStorage::eSeekSet);
  };
  if (readPNG(stream, eOrientation(0), detectAlpha)) return true;
  rewind();
  if (readJPG(stream, eOrientation(0), detectAlpha)) return true;
  rewind();
  return readTGA(stream, eOrientation(0), detectAlpha);
}

} // namespace QZ::UIA

// PNG reading through libpng into 32-bit BGRA pictures.

#include <uia/Picture.h>

#include <gp/DebugTrace.h>
#include <gp/Stream.h>

#include <png.h>

#include <csetjmp>
#include <new>
#include <vector>

namespace QZ::UIA {

namespace {

void pngReadData(png_structp png, png_bytep data, png_size_t length) {
  auto* storage = static_cast<GP::IStorage*>(png_get_io_ptr(png));
  if (storage->read(data, length) != length) png_error(png, "short read");
}

[[noreturn]] void pngError(png_structp png, png_const_charp) { std::longjmp(png_jmpbuf(png), 1); }

void pngWarning(png_structp, png_const_charp) {}

// The libpng structures and the row table; destroyed with it.
struct PngReader {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::vector<png_bytep> rows;
  int colorType = 0;
  bool transparencyChunk = false;
  ~PngReader() {
    if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  }
};

// Everything that may end in a libpng error. It holds no objects of its own
// with destructors, so the jump back from libpng skips nothing.
bool decodePng(PngReader& r, GP::IStorage* storage, Picture& picture) {
  if (setjmp(png_jmpbuf(r.png))) return false;
  png_set_read_fn(r.png, storage, pngReadData);
  png_read_info(r.png, r.info);
  png_uint_32 width = 0, height = 0;
  int depth = 0, interlace = 0;
  png_get_IHDR(r.png, r.info, &width, &height, &depth, &r.colorType, &interlace, nullptr, nullptr);
  r.transparencyChunk = png_get_valid(r.png, r.info, PNG_INFO_tRNS) != 0;
  if (r.transparencyChunk) png_set_tRNS_to_alpha(r.png);
  if (depth == 16) png_set_strip_16(r.png);
  switch (r.colorType) {
  case PNG_COLOR_TYPE_GRAY:
    png_set_filler(r.png, 0xFF, PNG_FILLER_AFTER);
    png_set_gray_to_rgb(r.png);
    break;
  case PNG_COLOR_TYPE_GRAY_ALPHA:
    png_set_gray_to_rgb(r.png);
    break;
  case PNG_COLOR_TYPE_RGB:
    png_set_filler(r.png, 0xFF, PNG_FILLER_AFTER);
    png_set_bgr(r.png);
    break;
  case PNG_COLOR_TYPE_RGB_ALPHA:
    png_set_bgr(r.png);
    break;
  case PNG_COLOR_TYPE_PALETTE:
    png_set_filler(r.png, 0xFF, PNG_FILLER_AFTER);
    png_set_palette_to_rgb(r.png);
    png_set_bgr(r.png);
    break;
  default:
    return false;
  }
  png_set_interlace_handling(r.png);
  png_read_update_info(r.png, r.info);
  if (!Picture::isDecodableSize(width, height, "PNG")) return false;
  // The transformed rows must be exactly the picture's rows.
  if (png_get_rowbytes(r.png, r.info) != static_cast<png_size_t>(width) * 4) return false;
  if (!picture.setSize(static_cast<int>(width), static_cast<int>(height), true)) return false;
  r.rows.resize(height);
  for (png_uint_32 y = 0; y < height; ++y) r.rows[y] = reinterpret_cast<png_bytep>(picture.getRow(static_cast<int>(y)));
  png_read_image(r.png, r.rows.data());
  png_read_end(r.png, nullptr);
  return true;
}

bool anyTranslucent(const Picture& p) {
  const std::uint32_t* px = p.getData();
  const std::size_t n = static_cast<std::size_t>(p.getWidth()) * p.getHeight();
  for (std::size_t i = 0; i < n; ++i)
    if ((px[i] >> 24) != 255) return true;
  return false;
}

} // namespace

bool Picture::readPNG(GP::Stream& stream, eOrientation, bool detectAlpha) {
  GP::IStorage* storage = stream.getStorage();
  if (!storage) return false;
  try {
    PngReader r;
    r.png = png_create_read_struct("1.6.23", nullptr, pngError, pngWarning);
    if (!r.png) return false;
    r.info = png_create_info_struct(r.png);
    if (!r.info) return false;
    // libpng refuses larger images itself, before it allocates rows.
    png_set_user_limits(r.png, kMaxDecodedSide, kMaxDecodedSide);
    // The ancillary chunks the reader has no use for are skipped unread:
    // libpng would otherwise allocate (and zero) whatever length such a
    // chunk declares, up to 2 GiB, with only a warning.
    static const png_byte kSkipped[] = {'t', 'E', 'X', 't', '\0', 'z', 'T', 'X', 't', '\0', 'i', 'T', 'X', 't', '\0',
                                        's', 'C', 'A', 'L', '\0', 'p', 'C', 'A', 'L', '\0', 's', 'P', 'L', 'T', '\0',
                                        'i', 'C', 'C', 'P', '\0', 'e', 'X', 'I', 'f', '\0'};
    png_set_keep_unknown_chunks(r.png, PNG_HANDLE_CHUNK_NEVER, kSkipped, sizeof kSkipped / 5);
    Picture decoded;
    if (!decodePng(r, storage, decoded)) return false;
    // Colour types with alpha, and any type whose transparency chunk became
    // alpha (a colour key keeps its transparent pixels).
    const bool mayHaveAlpha = r.colorType == PNG_COLOR_TYPE_PALETTE || r.colorType == PNG_COLOR_TYPE_GRAY_ALPHA ||
                              r.colorType == PNG_COLOR_TYPE_RGB_ALPHA || r.transparencyChunk;
    const bool translucent = detectAlpha && mayHaveAlpha && anyTranslucent(decoded);
    takePixels(decoded);
    setAlphaChannel(translucent);
    return true;
  } catch (const std::bad_alloc&) {
    GP::DebugTrace::printLine("+Picture", "PNG image refused: out of memory");
    return false;
  }
}

} // namespace QZ::UIA

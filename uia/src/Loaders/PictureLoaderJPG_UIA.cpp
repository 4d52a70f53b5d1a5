// JPEG reading through libjpeg with a 512-byte stream source, and colour
// management of embedded ICC profiles (APP2 markers) through Little CMS.

#include <uia/Picture.h>

#include <gp/DebugTrace.h>
#include <gp/Stream.h>

#include <cstdio> // jpeglib.h needs FILE and size_t first
#include <jpeglib.h>
#include <lcms2.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstring>
#include <new>
#include <vector>

namespace QZ::UIA {

namespace {

constexpr std::size_t kSourceBufferSize = 512;
constexpr int kIccMarker = JPEG_APP0 + 2;
constexpr std::size_t kIccHeadSize = 14;

// libjpeg's error record with the jump back into the reader.
struct JPGErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;

  [[noreturn]] static void errorExitHandler(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<JPGErrorManager*>(cinfo->err)->jump, 1);
  }
  static void silentOutput(j_common_ptr) {}
};

// Whether a storage that gave no more bytes stands at the end of its data.
// A read past the end puts a storage in its error state, as a failed read
// does, so its position is compared with its size (the absolute seeks also
// leave that error state).
bool atEndOfData(GP::IStorage* storage) {
  if (storage->getState() == GP::IStorage::eAtEnd) return true;
  if (storage->getState() == GP::IStorage::eClosed) return false;
  const long long pos = storage->getPos64();
  if (pos < 0 || !storage->seek64(0, GP::IStorage::eSeekEnd)) return false;
  const long long end = storage->getPos64();
  if (!storage->seek64(pos, GP::IStorage::eSeekSet)) return false;
  return pos >= end;
}

// The stream source: reads the storage 512 bytes at a time.
struct JPGSourceManager {
  jpeg_source_mgr pub;
  GP::IStorage* storage;
  JOCTET buffer[kSourceBufferSize];

  static JPGSourceManager* of(j_decompress_ptr cinfo) { return reinterpret_cast<JPGSourceManager*>(cinfo->src); }

  static void initSource(j_decompress_ptr cinfo) {
    JPGSourceManager* src = of(cinfo);
    src->pub.next_input_byte = src->buffer;
    src->pub.bytes_in_buffer = 0;
  }

  static boolean fillInputBuffer(j_decompress_ptr cinfo) {
    JPGSourceManager* src = of(cinfo);
    const std::size_t n = src->storage->read(src->buffer, kSourceBufferSize);
    if (n > 0) {
      src->pub.next_input_byte = src->buffer;
      src->pub.bytes_in_buffer = n;
      return TRUE;
    }
    if (atEndOfData(src->storage)) {
      // The data ended: an end-of-image marker lets the decoder finish.
      src->buffer[0] = 0xFF;
      src->buffer[1] = JPEG_EOI;
      src->pub.next_input_byte = src->buffer;
      src->pub.bytes_in_buffer = 2;
      return TRUE;
    }
    // Closed or in error: suspension, which fails the read.
    return FALSE;
  }

  static void skipInputData(j_decompress_ptr cinfo, long count) {
    JPGSourceManager* src = of(cinfo);
    if (count <= 0) return;
    const std::size_t n = static_cast<std::size_t>(count);
    if (n <= src->pub.bytes_in_buffer) {
      src->pub.next_input_byte += n;
      src->pub.bytes_in_buffer -= n;
      return;
    }
    const long long rest = static_cast<long long>(n - src->pub.bytes_in_buffer);
    src->pub.next_input_byte = src->buffer;
    src->pub.bytes_in_buffer = 0;
    src->storage->seek64(rest, GP::IStorage::eSeekCurrent);
  }

  static void termSource(j_decompress_ptr) {}

  explicit JPGSourceManager(GP::IStorage* s) : pub{}, storage(s), buffer{} {
    pub.init_source = initSource;
    pub.fill_input_buffer = fillInputBuffer;
    pub.skip_input_data = skipInputData;
    pub.resync_to_restart = jpeg_resync_to_restart;
    pub.term_source = termSource;
  }
};

// The ICC profile of the saved APP2 markers, or nothing when the markers do
// not form one complete, consistent sequence.
std::vector<unsigned char> iccProfileOf(j_decompress_ptr cinfo) {
  std::array<jpeg_saved_marker_ptr, 256> bySequence{};
  int count = -1;
  for (jpeg_saved_marker_ptr m = cinfo->marker_list; m; m = m->next) {
    if (m->marker != kIccMarker || m->data_length < kIccHeadSize) continue;
    if (std::memcmp(m->data, "ICC_PROFILE", 12) != 0) continue; // with its zero byte
    const int seq = m->data[12], n = m->data[13];
    if (count < 0) count = n;
    if (n != count || seq == 0 || seq > count || bySequence[seq]) return {};
    bySequence[seq] = m;
  }
  if (count <= 0) return {};
  std::vector<unsigned char> profile;
  for (int seq = 1; seq <= count; ++seq) {
    if (!bySequence[seq]) return {};
    profile.insert(profile.end(), bySequence[seq]->data + kIccHeadSize,
                   bySequence[seq]->data + bySequence[seq]->data_length);
  }
  return profile;
}

// What the reader keeps across the jump back from libjpeg.
struct JpegReader {
  jpeg_decompress_struct cinfo{};
  JPGErrorManager err{};
  JPGSourceManager src;
  bool created = false;
  cmsHPROFILE input = nullptr;
  cmsHPROFILE output = nullptr;
  cmsHTRANSFORM transform = nullptr;
  // Without a profile CMYK is converted here: lcms has no CMYK default.
  bool naiveCmyk = false;
  // Unmanaged colour: the decoder writes opaque BGRA rows itself, the same
  // pixels a format-only transform gives.
  bool directBgra = false;
  bool invertedCmyk = false;
  std::vector<JSAMPLE> scanline;

  explicit JpegReader(GP::IStorage* storage) : src(storage) {}
  ~JpegReader() {
    if (transform) cmsDeleteTransform(transform);
    if (input) cmsCloseProfile(input);
    if (output) cmsCloseProfile(output);
    if (created) jpeg_destroy_decompress(&cinfo);
  }
};

// Opaque BGRA from CMYK with minimum ink at 0 (or at 255 when inverted).
void cmykRowToBgra(const JSAMPLE* in, std::uint32_t* out, unsigned width, bool inverted) {
  for (unsigned x = 0; x < width; ++x, in += 4) {
    unsigned c = in[0], m = in[1], y = in[2], k = in[3];
    if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
    const unsigned r = (c * k + 127) / 255, g = (m * k + 127) / 255, b = (y * k + 127) / 255;
    out[x] = 0xFF000000u | r << 16 | g << 8 | b;
  }
}

// Everything that may end in a libjpeg error; holds nothing with a destructor.
bool decodeJpeg(JpegReader& r, Picture& picture) {
  j_decompress_ptr cinfo = &r.cinfo;
  cinfo->err = jpeg_std_error(&r.err.pub);
  r.err.pub.error_exit = JPGErrorManager::errorExitHandler;
  r.err.pub.output_message = JPGErrorManager::silentOutput;
  if (setjmp(r.err.jump)) return false;
  jpeg_create_decompress(cinfo);
  r.created = true;
  cinfo->src = &r.src.pub;
  jpeg_save_markers(cinfo, kIccMarker, 0xFFFF);
  if (jpeg_read_header(cinfo, TRUE) != JPEG_HEADER_OK) return false;

  bool managed = false;
  cmsUInt32Number inputFormat = 0;
  cmsColorSpaceSignature inputSpace = cmsSigRgbData;
  switch (cinfo->jpeg_color_space) {
  case JCS_GRAYSCALE:
    cinfo->out_color_space = JCS_GRAYSCALE;
    inputFormat = COLORSPACE_SH(PT_GRAY) | CHANNELS_SH(1) | BYTES_SH(1);
    inputSpace = cmsSigGrayData;
    break;
  case JCS_RGB:
    cinfo->out_color_space = JCS_RGB;
    inputFormat = COLORSPACE_SH(PT_RGB) | CHANNELS_SH(3) | BYTES_SH(1);
    managed = true;
    break;
  case JCS_YCbCr:
    cinfo->out_color_space = JCS_RGB;
    inputFormat = COLORSPACE_SH(PT_RGB) | CHANNELS_SH(3) | BYTES_SH(1);
    break;
  case JCS_CMYK:
  case JCS_YCCK:
    cinfo->out_color_space = JCS_CMYK;
    r.invertedCmyk = cinfo->saw_Adobe_marker != 0;
    inputFormat = COLORSPACE_SH(PT_CMYK) | CHANNELS_SH(4) | BYTES_SH(1) | FLAVOR_SH(r.invertedCmyk ? 1 : 0);
    inputSpace = cmsSigCmykData;
    managed = true;
    break;
  default:
    return false;
  }

  if (managed) {
    const std::vector<unsigned char> icc = iccProfileOf(cinfo);
    if (!icc.empty()) {
      r.input = cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
      if (!r.input || cmsGetColorSpace(r.input) != inputSpace) return false;
      r.output = cmsCreate_sRGBProfile();
      if (!r.output) return false;
      r.transform = cmsCreateTransform(r.input, inputFormat, r.output, TYPE_BGRA_8, INTENT_PERCEPTUAL, 0);
      if (!r.transform) return false;
    }
  }
  if (!r.transform) {
    if (inputSpace == cmsSigCmykData) {
      r.naiveCmyk = true;
#ifdef JCS_EXTENSIONS
    } else if (cinfo->out_color_space == JCS_RGB) {
      cinfo->out_color_space = JCS_EXT_BGRA;
      r.directBgra = true;
#endif
    } else {
      r.transform = cmsCreateTransform(nullptr, inputFormat, nullptr, TYPE_BGRA_8, INTENT_PERCEPTUAL,
                                       cmsFLAGS_NULLTRANSFORM);
      if (!r.transform) return false;
    }
  }

  // Sized (and a size that does not fit refused) before the decoder
  // allocates its own buffers for the image.
  jpeg_calc_output_dimensions(cinfo);
  const JDIMENSION width = cinfo->output_width, height = cinfo->output_height;
  if (!Picture::isDecodableSize(width, height, "JPEG")) return false;
  if (!picture.setSize(static_cast<int>(width), static_cast<int>(height), true)) return false;
  const int components = cinfo->out_color_space == JCS_GRAYSCALE ? 1 : (cinfo->out_color_space == JCS_RGB ? 3 : 4);
  if (!r.directBgra) r.scanline.resize(static_cast<std::size_t>(width) * components);

  if (!jpeg_start_decompress(cinfo)) return false;
  if (cinfo->output_width != width || cinfo->output_height != height || cinfo->output_components != components)
    return false;
  for (JDIMENSION y = 0; y < height; ++y) {
    std::uint32_t* out = picture.getRow(static_cast<int>(y));
    JSAMPROW row = r.directBgra ? reinterpret_cast<JSAMPROW>(out) : r.scanline.data();
    if (jpeg_read_scanlines(cinfo, &row, 1) != 1) return false;
    if (r.directBgra) {
      // Written in place.
    } else if (r.naiveCmyk) {
      cmykRowToBgra(row, out, width, r.invertedCmyk);
    } else {
      // The transform leaves the alpha bytes alone: opaque first.
      std::fill_n(out, width, 0xFFFFFFFFu);
      cmsDoTransform(r.transform, row, out, width);
    }
  }
  jpeg_finish_decompress(cinfo);
  return true;
}

} // namespace

bool Picture::readJPG(GP::Stream& stream, eOrientation, bool detectAlpha) {
  GP::IStorage* storage = stream.getStorage();
  if (!storage) return false;
  try {
    JpegReader reader(storage);
    Picture decoded;
    if (!decodeJpeg(reader, decoded)) return false;
    takePixels(decoded);
    if (detectAlpha) setAlphaChannel(false);
    return true;
  } catch (const std::bad_alloc&) {
    GP::DebugTrace::printLine("+Picture", "JPEG image refused: out of memory");
    return false;
  }
}

} // namespace QZ::UIA

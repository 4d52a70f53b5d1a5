/*
 * Builds PNG, JPEG and ICC data in memory by driving libpng, libjpeg and lcms2. A caller fills a
 * PngImage or JpegImage, passes it to encodePng or encodeJpeg, and can wrap the returned Bytes in
 * a ByteStream for reading. Profiles pass through saveProfile to become bytes, which iccMarkers
 * cuts into pieces for JpegImage::app2. The encoders compute row addresses straight from samples,
 * so the caller must supply enough bytes for the stated size and format.
 */
#pragma once
// Test helpers: PNG and JPEG files made in memory, and streams over bytes.

#include <gp/Stream.h>

#include <cstdio>
#include <jpeglib.h>
#include <lcms2.h>
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace qztest {

using Bytes = std::vector<unsigned char>;

// A read stream over a copy of the bytes.
struct ByteStream {
  explicit ByteStream(Bytes b, QZ::GP::Endian::eByteOrder order = QZ::GP::Endian::eLittleEndian) : bytes(std::move(b)) {
    stream.init(QZ::GP::IStorage::eRead, bytes.data(), bytes.size());
    stream.setByteOrder(order);
  }
  // Declared before stream so that it is destroyed after it; stream is set up on this buffer's
  // address, so the vector must not be resized while reading.
  Bytes bytes;
  QZ::GP::MemoryStream stream;
};

// A file that cannot be opened gives an empty result, not an error.
inline Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string dataPath(const std::string& name) { return std::string(QZ_TEST_DATA_DIR) + "/" + name; }

struct PngImage {
  int width = 0, height = 0;
  int colorType = PNG_COLOR_TYPE_RGB_ALPHA;
  int depth = 8;
  bool interlaced = false;
  // Raw samples, rows packed as libpng expects them for the type and depth.
  Bytes samples;
  std::vector<png_color> palette;
  Bytes paletteAlpha;       // tRNS for palettes
  bool colourKey = false;   // tRNS for grey and RGB
  png_color_16 key{};
};

inline Bytes encodePng(const PngImage& s) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // A libpng error in the calls below jumps back here, and the caller gets an empty result.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        auto* o = static_cast<Bytes*>(png_get_io_ptr(p));
        o->insert(o->end(), data, data + n);
      },
      nullptr);
  png_set_IHDR(png, info, s.width, s.height, s.depth, s.colorType,
               s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!s.palette.empty()) png_set_PLTE(png, info, s.palette.data(), static_cast<int>(s.palette.size()));
  if (!s.paletteAlpha.empty())
    png_set_tRNS(png, info, s.paletteAlpha.data(), static_cast<int>(s.paletteAlpha.size()), nullptr);
  if (s.colourKey) png_set_tRNS(png, info, nullptr, 0, &s.key);
  png_write_info(png, info);
  if (s.depth == 16) png_set_swap(png); // samples are given little-endian
  // Rows carry no padding beyond whole bytes: 3 RGBA pixels at depth 8 take 12 bytes, 10 grey
  // pixels at depth 1 take 2.
  const std::size_t rowBytes = png_get_rowbytes(png, info);
  std::vector<png_bytep> rows(s.height);
  for (int y = 0; y < s.height; ++y) rows[y] = const_cast<png_bytep>(s.samples.data() + y * rowBytes);
  // Needs all row pointers at once, since Adam7 goes over the image in several passes.
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

struct JpegImage {
  int width = 0, height = 0;
  int components = 3;
  J_COLOR_SPACE inSpace = JCS_RGB;
  J_COLOR_SPACE storedSpace = JCS_YCbCr;
  bool adobeMarker = true;
  int quality = 100;
  bool progressive = false;
  Bytes samples;
  // Raw APP2 markers (whole marker data), written in this order.
  std::vector<Bytes> app2;
};

inline Bytes encodeJpeg(const JpegImage& s) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  // The standard handler exits the process on a fatal error, so there is no failure result as in
  // encodePng.
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  // With a null buffer libjpeg allocates and grows its own, which the caller must free.
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = s.width;
  c.image_height = s.height;
  c.input_components = s.components;
  c.in_color_space = s.inSpace;
  jpeg_set_defaults(&c);
  jpeg_set_colorspace(&c, s.storedSpace);
  // Must follow jpeg_set_colorspace, which sets this flag itself from the stored space.
  c.write_Adobe_marker = s.adobeMarker ? TRUE : FALSE;
  jpeg_set_quality(&c, s.quality, TRUE);
  if (s.progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  // Extra markers are only accepted between the start of compression and the first scanline.
  for (const Bytes& m : s.app2) jpeg_write_marker(&c, JPEG_APP0 + 2, m.data(), static_cast<unsigned>(m.size()));
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(s.samples.data() + c.next_scanline * s.width * s.components);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  Bytes out(mem, mem + size);
  std::free(mem);
  return out;
}

// APP2 ICC markers carrying `profile` split into `count` parts; the stated
// count of each marker can be overridden.
inline std::vector<Bytes> iccMarkers(const Bytes& profile, int count, std::vector<int> statedCounts = {}) {
  std::vector<Bytes> out;
  // Rounds up so that no byte is left over: 10 bytes in 3 parts gives 4, 4 and 2.
  const std::size_t part = (profile.size() + count - 1) / count;
  for (int i = 0; i < count; ++i) {
    // Twelve bytes: the eleven characters and the terminating zero.
    Bytes m(reinterpret_cast<const unsigned char*>("ICC_PROFILE"), reinterpret_cast<const unsigned char*>("ICC_PROFILE") + 12);
    m.push_back(static_cast<unsigned char>(i + 1));
    // A non-empty statedCounts needs at least `count` entries.
    m.push_back(static_cast<unsigned char>(statedCounts.empty() ? count : statedCounts[i]));
    // Clamping lets late parts be empty: 4 bytes in 3 parts gives 2, 2 and 0.
    const std::size_t from = std::min(profile.size(), i * part), to = std::min(profile.size(), from + part);
    m.insert(m.end(), profile.begin() + from, profile.begin() + to);
    out.push_back(std::move(m));
  }
  return out;
}

// Takes ownership of the handle and closes it. The first save only asks for the size, the second
// fills the buffer.
inline Bytes saveProfile(cmsHPROFILE p) {
  cmsUInt32Number n = 0;
  cmsSaveProfileToMem(p, nullptr, &n);
  Bytes b(n);
  cmsSaveProfileToMem(p, b.data(), &n);
  cmsCloseProfile(p);
  return b;
}

inline Bytes srgbProfile() { return saveProfile(cmsCreate_sRGBProfile()); }

// A CMYK input profile whose colours are the plain ink formula, so that a
// managed conversion gives about the same as the unmanaged one.
inline Bytes cmykProfile() {
  cmsHPROFILE p = cmsCreateProfilePlaceholder(nullptr);
  // From version 4 on, lcms2 writes the A2B0 pipeline as a lutAtoB.
  cmsSetProfileVersion(p, 4.3);
  cmsSetDeviceClass(p, cmsSigInputClass);
  cmsSetColorSpace(p, cmsSigCmykData);
  cmsSetPCS(p, cmsSigLabData);
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  cmsHTRANSFORM toLab = cmsCreateTransform(srgb, TYPE_RGB_16, lab, TYPE_Lab_16, INTENT_PERCEPTUAL, 0);
  cmsPipeline* pipe = cmsPipelineAlloc(nullptr, 4, 3);
  cmsStage* clut = cmsStageAllocCLut16bit(nullptr, 9, 4, 3, nullptr);
  cmsStageSampleCLut16bit(
      clut,
      [](const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) -> cmsInt32Number {
        cmsUInt16Number rgb[3];
        // Zero means no ink. With cyan and black both 13107 (20%), red is 52428 * 52428 / 65535,
        // cut to 41942; full black gives 0 in each channel.
        for (int i = 0; i < 3; ++i) rgb[i] = static_cast<cmsUInt16Number>((65535.0 - in[i]) * (65535.0 - in[3]) / 65535.0);
        cmsDoTransform(static_cast<cmsHTRANSFORM>(cargo), rgb, out, 1);
        return TRUE;
      },
      toLab, 0);
  // A lutAtoB needs curves around its table.
  cmsPipelineInsertStage(pipe, cmsAT_END, cmsStageAllocToneCurves(nullptr, 4, nullptr));
  cmsPipelineInsertStage(pipe, cmsAT_END, clut);
  cmsPipelineInsertStage(pipe, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
  cmsWriteTag(p, cmsSigAToB0Tag, pipe);
  cmsWriteTag(p, cmsSigMediaWhitePointTag, cmsD50_XYZ());
  // Frees the inserted stages too; the profile keeps its own copy of the written tag.
  cmsPipelineFree(pipe);
  cmsDeleteTransform(toLab);
  cmsCloseProfile(srgb);
  cmsCloseProfile(lab);
  return saveProfile(p);
}

} // namespace qztest

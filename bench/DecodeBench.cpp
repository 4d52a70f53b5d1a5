// Decoding a 627 x 335 PNG and JPEG beside libpng's and libjpeg's own
// decoding of the same files.

#include "BenchRatio.h"
#include "ImageEncoders.h"

#include <uia/Picture.h>

#include <gp/Stream.h>

#include <cstdio>
#include <jpeglib.h>
#include <png.h>

#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <vector>

namespace {

using QZ::UIA::Picture;
using qztest::Bytes;

// The reference decoders size their buffers and row offsets from these constants, so the encoded
// files must have exactly this size.
constexpr int kW = 627, kH = 335;

// A skin-like picture: gradients, soft shapes and an alpha ramp.
unsigned char sample(int x, int y, int c) {
  const double d = std::hypot(x - kW / 2.0, y - kH / 2.0);
  switch (c) {
  case 0: return static_cast<unsigned char>(x * 255 / kW);
  case 1: return static_cast<unsigned char>(y * 255 / kH);
  // Rings around the centre, about 57 pixels apart, with values from 1 to 255.
  case 2: return static_cast<unsigned char>(128 + 127 * std::sin(d / 9.0));
  // Opaque within 120 pixels of the centre, then one step less per pixel. The farthest corner, (0,
  // 0), is about 355.4 pixels away and gets 19, so no pixel is fully transparent.
  default: return static_cast<unsigned char>(d < 120 ? 255 : std::max(0.0, 255 - (d - 120)));
  }
}

// The picture's samples, packed as the encoders take them.
Bytes samples(int components) {
  Bytes out(static_cast<std::size_t>(kW) * kH * components);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      for (int c = 0; c < components; ++c) out[(static_cast<std::size_t>(y) * kW + x) * components + c] = sample(x, y, c);
  return out;
}

Bytes encodePng() {
  qztest::PngImage image;
  image.width = kW;
  image.height = kH;
  image.samples = samples(4);
  return qztest::encodePng(image);
}

Bytes encodeJpeg() {
  qztest::JpegImage image;
  image.width = kW;
  image.height = kH;
  image.adobeMarker = false;
  image.quality = 90;
  image.samples = samples(3);
  return qztest::encodeJpeg(image);
}

// Encoded on first use and kept for the life of the program, so both PNG decoders read the same
// bytes.
const Bytes& pngFile() {
  static const Bytes b = encodePng();
  return b;
}

const Bytes& jpegFile() {
  static const Bytes b = encodeJpeg();
  return b;
}

// The reader is a template argument, so PNG and JPEG share one loop. The picture is reused across
// iterations, while the stream is made anew so that each decode starts at the first byte.
template <bool (Picture::*Read)(QZ::GP::Stream&, QZ::UIA::PictureProperties::eOrientation, bool)>
void decodeUia(benchmark::State& state, const Bytes& file) {
  Picture p;
  for (auto _ : state) {
    QZ::GP::MemoryStream in;
    // init takes a non-const pointer; the stream is opened for reading only.
    in.init(QZ::GP::IStorage::eRead, const_cast<unsigned char*>(file.data()), file.size());
    if (!(p.*Read)(in, QZ::UIA::PictureProperties::eOrientation(0), true)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(p.getData());
  }
}

void PngUia(benchmark::State& state) { decodeUia<&Picture::readPNG>(state, pngFile()); }
void JpegUia(benchmark::State& state) { decodeUia<&Picture::readJPG>(state, jpegFile()); }

// libpng's simplified reader, to BGRA.
void PngLibpng(benchmark::State& state) {
  Bytes pixels(kW * kH * 4);
  for (auto _ : state) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    png_image_begin_read_from_memory(&image, pngFile().data(), pngFile().size());
    // Set between the two calls: the begin call fills in the file's own format, and the finish
    // call converts to whatever stands here. The row stride of 0 below means tightly packed rows.
    image.format = PNG_FORMAT_BGRA;
    png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr);
    benchmark::DoNotOptimize(pixels.data());
  }
}

// libjpeg's own decoding from memory, to BGRA rows like the picture's.
void JpegLibjpeg(benchmark::State& state) {
  Bytes pixels(kW * kH * 4);
  for (auto _ : state) {
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
    // The error handler must be in place before the decompressor is created, since creating it can
    // already report an error. The standard handler exits the program on a fatal one.
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, jpegFile().data(), jpegFile().size());
    jpeg_read_header(&d, TRUE);
    // Must come after the header is read, which sets the default colour space, and before
    // decompression starts, which fixes the output layout at four bytes per pixel.
    d.out_color_space = JCS_EXT_BGRA;
    jpeg_start_decompress(&d);
    while (d.output_scanline < d.output_height) {
      // jpeg_read_scanlines moves output_scanline on, so the row pointer is worked out afresh each
      // time; row 1 starts at byte 2508.
      JSAMPROW r = pixels.data() + d.output_scanline * kW * 4;
      jpeg_read_scanlines(&d, &r, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    benchmark::DoNotOptimize(pixels.data());
  }
}

} // namespace

// The part before the last slash must be the same for both decoders of a format, or the ratio
// table finds no pair.
BENCHMARK(PngUia)->Name("DecodePNG627x335/uia");
BENCHMARK(PngLibpng)->Name("DecodePNG627x335/libpng");
BENCHMARK(JpegUia)->Name("DecodeJPEG627x335/uia");
BENCHMARK(JpegLibjpeg)->Name("DecodeJPEG627x335/libjpeg");

int main(int argc, char** argv) { return qzbench::runWithRatios(argc, argv); }

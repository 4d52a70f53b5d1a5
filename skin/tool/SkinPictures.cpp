// Draws the updater skin's pictures with AGG and writes them as RGBA PNGs.
//
//   skin_pictures <output folder>
//
// The pictures are checked in under skin/pictures; run this tool again after
// changing a drawing here. Every picture is drawn from geometry alone, so the
// output is the same on every machine.

// AGG's inlined rasterizer code trips this warning in g++ 12 at -O1 and above.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <agg_basics.h>
#include <agg_conv_curve.h>
#include <agg_conv_stroke.h>
#include <agg_conv_transform.h>
#include <agg_ellipse.h>
#include <agg_path_storage.h>
#include <agg_pixfmt_rgba.h>
#include <agg_rasterizer_scanline_aa.h>
#include <agg_renderer_base.h>
#include <agg_renderer_scanline.h>
#include <agg_rendering_buffer.h>
#include <agg_rounded_rect.h>
#include <agg_scanline_u.h>
#include <agg_trans_affine.h>

#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <string>
#include <vector>

namespace {

struct Colour
{
  std::uint8_t r, g, b, a;
};

constexpr Colour rgb(unsigned hex, std::uint8_t a = 255)
{
  return {std::uint8_t(hex >> 16), std::uint8_t(hex >> 8), std::uint8_t(hex), a};
}

// One RGBA picture with straight (not premultiplied) alpha, drawn through AGG.
class Canvas
{
public:
  Canvas(int width, int height)
    : m_width(width), m_height(height), m_pixels(std::size_t(width) * height * 4, 0)
  {
  }

  template <class Shape>
  void fill(Shape& shape, Colour c)
  {
    agg::rendering_buffer buffer(m_pixels.data(), unsigned(m_width), unsigned(m_height), m_width * 4);
    agg::pixfmt_rgba32_plain format(buffer);
    agg::renderer_base<agg::pixfmt_rgba32_plain> base(format);
    agg::rasterizer_scanline_aa<> rasterizer;
    agg::scanline_u8 scanline;
    rasterizer.add_path(shape);
    agg::render_scanlines_aa_solid(rasterizer, scanline, base, agg::rgba8(c.r, c.g, c.b, c.a));
  }

  template <class Shape>
  void stroke(Shape& shape, double width, Colour c, bool round = true)
  {
    agg::conv_stroke<Shape> outline(shape);
    outline.width(width);
    if (round) {
      outline.line_cap(agg::round_cap);
      outline.line_join(agg::round_join);
    }
    fill(outline, c);
  }

  void roundedRect(double x1, double y1, double x2, double y2, double radius, Colour c)
  {
    agg::rounded_rect shape(x1, y1, x2, y2, radius);
    shape.normalize_radius();
    fill(shape, c);
  }

  void circle(double cx, double cy, double radius, Colour c)
  {
    agg::ellipse shape(cx, cy, radius, radius, 96);
    fill(shape, c);
  }

  void line(double x1, double y1, double x2, double y2, double width, Colour c)
  {
    agg::path_storage path;
    path.move_to(x1, y1);
    path.line_to(x2, y2);
    stroke(path, width, c);
  }

  bool writePng(const std::string& path) const
  {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
      std::fprintf(stderr, "skin_pictures: cannot write %s\n", path.c_str());
      return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info || setjmp(png_jmpbuf(png))) {
      png_destroy_write_struct(&png, &info);
      std::fclose(file);
      std::fprintf(stderr, "skin_pictures: libpng failed on %s\n", path.c_str());
      return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, png_uint_32(m_width), png_uint_32(m_height), 8, PNG_COLOR_TYPE_RGB_ALPHA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < m_height; ++y)
      png_write_row(png, m_pixels.data() + std::size_t(y) * m_width * 4);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0;
  }

private:
  int m_width;
  int m_height;
  std::vector<std::uint8_t> m_pixels;
};

// A nine-patch: a rounded card with a one-pixel border, corners inside the
// 8-pixel fixed border so that stretching keeps them round.
Canvas ninePatch(Colour fillColour, Colour border, double radius = 6.0, int size = 24)
{
  Canvas c(size, size);
  c.roundedRect(0, 0, size, size, radius, border);
  c.roundedRect(1, 1, size - 1, size - 1, radius - 1, fillColour);
  return c;
}

Canvas statusIcon(Colour disc, char glyph)
{
  Canvas c(40, 40);
  c.circle(20, 20, 18, disc);
  const Colour white = rgb(0xFFFFFF);
  if (glyph == 'v') {
    agg::path_storage tick;
    tick.move_to(11.5, 20.5);
    tick.line_to(17.5, 26.5);
    tick.line_to(28.5, 14.0);
    c.stroke(tick, 4.0, white);
  } else if (glyph == '!') {
    c.line(20, 10.5, 20, 23, 4.2, white);
    c.circle(20, 29.5, 2.6, white);
  } else {
    c.circle(20, 11.5, 2.6, white);
    c.line(20, 18, 20, 29.5, 4.2, white);
  }
  return c;
}

// Twelve frames of 40 x 40 stacked downwards; in frame k the brightest of the
// twelve spokes points at k o'clock, the others fade behind it.
Canvas spinner()
{
  Canvas c(40, 480);
  const double pi = 3.14159265358979323846;
  for (int frame = 0; frame < 12; ++frame) {
    const double cy = 20.0 + 40.0 * frame;
    for (int spoke = 0; spoke < 12; ++spoke) {
      const int age = (frame - spoke + 12) % 12;
      const auto alpha = std::uint8_t(255 - age * 18);
      const double angle = spoke * pi / 6.0;
      const double sx = std::sin(angle), sy = -std::cos(angle);
      c.line(20 + 8.5 * sx, cy + 8.5 * sy, 20 + 15.5 * sx, cy + 15.5 * sy, 3.4, rgb(0x2563EB, alpha));
    }
  }
  return c;
}

// The controller seen from above: a dark body with an arc of light, two dials,
// four pads and the USB cable leaving on the left.
Canvas device()
{
  Canvas c(200, 107);
  c.roundedRect(0, 46, 24, 60, 3, rgb(0x4B5563));
  c.roundedRect(18, 43, 30, 63, 2, rgb(0x9CA3AF));
  c.roundedRect(28, 8, 198, 101, 16, rgb(0x111827));
  c.roundedRect(30, 10, 196, 99, 14, rgb(0x1F2937));
  c.roundedRect(34, 14, 192, 95, 11, rgb(0x273445));

  agg::path_storage arc;
  arc.move_to(52, 80);
  arc.curve3(113, 2, 174, 80);
  agg::conv_curve<agg::path_storage> smooth(arc);
  c.stroke(smooth, 9.0, rgb(0x1E3A8A));
  c.stroke(smooth, 4.0, rgb(0x60A5FA));

  for (double x : {76.0, 150.0}) {
    c.circle(x, 68, 13, rgb(0x0B1220));
    c.circle(x, 68, 10.5, rgb(0x374151));
    c.line(x, 68, x + 6, 61, 2.2, rgb(0xE5E7EB));
  }
  for (int i = 0; i < 4; ++i) {
    const double x = 94 + i * 10;
    c.roundedRect(x, 78, x + 7, 85, 1.5, i == 1 ? rgb(0x34D399) : rgb(0x6B7280));
  }
  c.circle(182, 22, 2.5, rgb(0x34D399));
  return c;
}

// A plug with a slash through it, for the "not connected" veil.
Canvas unplugged()
{
  Canvas c(32, 32);
  const Colour ink = rgb(0xFFFFFF);
  c.roundedRect(9, 10, 23, 21, 3, ink);
  c.roundedRect(12, 4, 14.5, 11, 1, ink);
  c.roundedRect(17.5, 4, 20, 11, 1, ink);
  c.roundedRect(14.5, 20, 17.5, 28, 1, ink);
  c.line(5, 27, 27, 5, 4.5, rgb(0x111827, 200));
  c.line(5, 27, 27, 5, 2.5, rgb(0xF87171));
  return c;
}

} // namespace

int main(int argc, char** argv)
{
  if (argc != 2) {
    std::fprintf(stderr, "usage: skin_pictures <output folder>\n");
    return 2;
  }
  const std::string out = std::string(argv[1]) + "/";
  struct Item
  {
    const char* name;
    Canvas picture;
  };
  Item items[] = {
      {"device_BVP.png", device()},
      {"device_unplugged.png", unplugged()},
      {"icon_ok.png", statusIcon(rgb(0x16A34A), 'v')},
      {"icon_error.png", statusIcon(rgb(0xDC2626), '!')},
      {"icon_info.png", statusIcon(rgb(0x2563EB), 'i')},
      {"spinner.png", spinner()},
      {"button.png", ninePatch(rgb(0xFFFFFF), rgb(0xB8BFC9))},
      {"button_over.png", ninePatch(rgb(0xEEF2F7), rgb(0x8C96A3))},
      {"button_down.png", ninePatch(rgb(0xD9DFE7), rgb(0x6B7583))},
      {"button_default.png", ninePatch(rgb(0x2563EB), rgb(0x1D4ED8))},
      {"button_default_over.png", ninePatch(rgb(0x3B7FE6), rgb(0x1D4ED8))},
      {"button_default_down.png", ninePatch(rgb(0x1E4FC2), rgb(0x1E3A8A))},
      {"about_button.png", ninePatch(rgb(0xFFFFFF, 40), rgb(0xFFFFFF, 110))},
      {"about_button_over.png", ninePatch(rgb(0xFFFFFF, 70), rgb(0xFFFFFF, 160))},
      {"about_button_down.png", ninePatch(rgb(0xFFFFFF, 20), rgb(0xFFFFFF, 90))},
      {"panel.png", ninePatch(rgb(0xFFFFFF), rgb(0xD5DAE1), 7)},
      {"panel_info.png", ninePatch(rgb(0xEAF1FD), rgb(0xA9C3F2), 7)},
      {"panel_ok.png", ninePatch(rgb(0xE8F6EC), rgb(0x9BD3AC), 7)},
      {"panel_error.png", ninePatch(rgb(0xFDECEA), rgb(0xF1A9A0), 7)},
  };
  bool ok = true;
  for (const Item& item : items)
    ok = item.picture.writePng(out + item.name) && ok;
  return ok ? 0 : 1;
}

// Style sheets: parsing the skin's sheet, parsing sheets of 1,000 and 10,000
// rules (the time must grow linearly), and looking a property up for a widget
// of a small tree in a sheet of 1,000 rules.

#include <benchmark/benchmark.h>

#include <vwk/Lib.h>
#include <vwk/ManagerContainer.h>
#include <vwk/StyleParser2.h>
#include <vwk/StyleSheet.h>
#include <vwk/Widget.h>

#include <uia/ResourceFacade.h>

#include <boost/filesystem.hpp>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace {

namespace fs = boost::filesystem;
using namespace QZ::VWK;

// The project's skin sheet when there is one, else the representative sheet
// kept with the benchmarks.
std::string skinSheet() {
  const fs::path source(QZ_SOURCE_DIR);
  for (const fs::path& p : {source / "skin" / "stylesheets" / "FirmwareUpdaterStyles.txt",
                            source / "bench" / "data" / "StyleBenchSheet.txt"}) {
    std::ifstream in(p.string(), std::ios::binary);
    if (in) return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return std::string();
}

// n rules in the kinds a skin writes: ids and styles, attribute and state
// variants, descendant and child relations, colours, sizes, pictures.
std::string generatedSheet(int n) {
  std::string out = "@define $accent #2a7ab8;\n";
  for (int i = 0; i < n; ++i) {
    const std::string k = std::to_string(i);
    switch (i % 5) {
    case 0:
      out += "Bar.Style" + k + "#Widget" + k + " { background-color: rgb(10, 20, " + std::to_string(i % 256) +
             "); margin: 4; spacing: 2; height: " + k + "px; }\n";
      break;
    case 1:
      out += "Label#Widget" + k + "[state=s" + k + "] { foreground-color: $accent; width: 120; font-size: 12; }\n";
      break;
    case 2:
      out += "Button#Widget" + k + ":over, Button#Widget" + k + "[hasFocus=true]:over { image: url('b" + k +
             ".png'); fixed: 6; }\n";
      break;
    case 3:
      out += "Bar.Panel#Widget" + k + " Label::Button:!enabled { background-color: rgba(0, 0, 0, 96); x: 3; y: 4; }\n";
      break;
    default:
      out += "/* rule " + k + " */ MultilineLabel.Text" + k + " { horizontal-alignment: left; line-spacing: 2; }\n";
      break;
    }
  }
  return out;
}

class BenchWidget : public Widget {
public:
  explicit BenchWidget(const char* cls) : m_class(std::string(cls)) {}
  qz::symbol getClass() const override { return m_class; }

private:
  qz::symbol m_class;
};

// The library with DejaVu Sans as the default font (linked resource "TTFd" 1).
struct Library {
  Library() {
    static const std::string s_font = [] {
      std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    static const bool s_registered =
        (QZ::UIA::ResourceMap::get().add("TTFd", 1, s_font.data(), s_font.size()), true);
    (void)s_registered;
    Lib::init();
  }
  ~Library() { Lib::deInit(); }
};

void ParseSkinSheet(benchmark::State& state) {
  const std::string text = skinSheet();
  if (text.empty()) return state.SkipWithError("no sheet");
  for (auto _ : state) {
    StyleParser2 parser;
    benchmark::DoNotOptimize(parser.processString(text));
    benchmark::DoNotOptimize(parser.getRules().size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(ParseSkinSheet)->Unit(benchmark::kMicrosecond);

// Parse and move into a sheet (composite fonts and pictures included).
void LoadSkinSheet(benchmark::State& state) {
  Library lib;
  const std::string text = skinSheet();
  StyleSheet sheet(*Lib::getManagerContainer());
  for (auto _ : state) sheet.createDirect(text);
}
BENCHMARK(LoadSkinSheet)->Unit(benchmark::kMicrosecond);

// A negative count parses that many rules once the 10,000-rule sheet's names
// are interned: the process-wide symbol table then holds as many entries as
// in the 10,000-rule run, so the two compare the parser alone.
void ParseRules(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  if (n < 0) {
    StyleParser2 parser;
    parser.processString(generatedSheet(10000));
  }
  const std::string text = generatedSheet(n < 0 ? -n : n);
  for (auto _ : state) {
    StyleParser2 parser;
    benchmark::DoNotOptimize(parser.processString(text));
  }
  state.SetItemsProcessed(state.iterations() * (n < 0 ? -n : n));
}
BENCHMARK(ParseRules)->Arg(1000)->Arg(10000)->Arg(-1000)->Unit(benchmark::kMillisecond);

void LoadRules(benchmark::State& state) {
  Library lib;
  const std::string text = generatedSheet(static_cast<int>(state.range(0)));
  StyleSheet sheet(*Lib::getManagerContainer());
  for (auto _ : state) sheet.createDirect(text);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(LoadRules)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// A Label three levels down; "cold" empties the cache first, as after a style change.
void FindProperty(benchmark::State& state) {
  Library lib;
  StyleSheet sheet(*Lib::getManagerContainer());
  sheet.createDirect(generatedSheet(1000));
  auto root = std::make_shared<BenchWidget>("Bar");
  auto panel = std::make_shared<BenchWidget>("Bar");
  auto label = std::make_shared<BenchWidget>("Label");
  panel->setStyle("Panel");
  root->insertChildWidget(panel, "Widget3");
  panel->insertChildWidget(label, "Widget21");
  label->setAttribute(qz::symbol(std::string("state")), "s21");
  const qz::symbol name(std::string("foreground-color"));
  const bool cold = state.range(0) != 0;
  for (auto _ : state) {
    if (cold) sheet.clearCache();
    benchmark::DoNotOptimize(sheet.findProperty(*label, name));
  }
  state.SetLabel(cold ? "cold cache" : "warm cache");
}
BENCHMARK(FindProperty)->Arg(0)->Arg(1)->Unit(benchmark::kNanosecond);

} // namespace

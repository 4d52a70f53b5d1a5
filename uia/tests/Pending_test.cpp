// The native halves still missing from this build say so on the trace, once
// each, and otherwise do nothing.

#include <uia/ClipBoard.h>
#include <uia/DragDrop.h>

#include <gp/DebugTrace.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// Sends the trace to a temporary file while it lives.
class TraceCapture {
public:
  TraceCapture() : m_file(std::tmpfile()), m_previous(QZ::GP::s_fErr) { QZ::GP::s_fErr = m_file; }
  ~TraceCapture() {
    QZ::GP::s_fErr = m_previous;
    if (m_file) std::fclose(m_file);
  }
  std::string text() const {
    std::string out;
    if (!m_file) return out;
    std::rewind(m_file);
    char buffer[512];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, m_file)) out.append(buffer, n);
    return out;
  }

private:
  std::FILE* m_file;
  std::FILE* m_previous;
};

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

} // namespace

TEST(PendingNativeHalves, TraceOnceEachThatTheyAreNotAvailable) {
  TraceCapture trace;
  QZ::UIA::TextClipBoardFormat text;
  text.setValue("x");
  for (int i = 0; i < 3; ++i) QZ::UIA::DragDropManager::startNativeDrag(text, 1, nullptr);
  const std::string out = trace.text();
  EXPECT_EQ(count(out, "UIA: a native drag session (DragDropManager::startNativeDrag) is not available in this build\n"), 1)
      << out;
}

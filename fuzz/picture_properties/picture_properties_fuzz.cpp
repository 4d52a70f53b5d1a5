// The 33-byte picture-properties record, in either byte order (first byte),
// read into a picture that is then drawn as animation frames and as a
// nine-patch, and written back.

#include "FuzzSupport.h"

#include <uia/Picture.h>
#include <uia/PictureCombiner.h>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace QZ::UIA;
  if (size < 1) return 0;
  const auto order = (data[0] & 1) ? QZ::GP::Endian::eLittleEndian : QZ::GP::Endian::eBigEndian;
  qzfuzz::InputStream in(data + 1, size - 1, order);
  Picture source;
  if (!source.setSize(12, 9)) return 0;
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 12; ++x) source.getRow(y)[x] = (x + y) % 3 ? 0xFF204060u : 0u;
  if (!source.read(in.stream)) return 0;

  source.initEmptyAreaFlags();
  (void)source.getEmptyAreaFlags(data[0] >> 1);
  Picture dest;
  if (!dest.setSize(30, 20)) return 0;
  dest.putPicture<PictureCombinerFunctors::BlendUsingAlpha>(1, 2, source, data[0] >> 1);
  dest.putStretched<PictureCombinerFunctors::CopySource>(QZ::GP::Rect{-2, 1, 29, 19}, source, data[0] >> 2);
  dest.putStretched<PictureCombinerFunctors::BlendUsingAlpha>(QZ::GP::Rect{3, 3, 5, 4}, source, 1);

  // Written and read back: the same record.
  QZ::GP::MemoryStream out;
  out.initGrowable(64, 0.0f);
  out.setByteOrder(order);
  if (!source.write(out)) std::abort();
  out.getStorage()->seek64(0, QZ::GP::IStorage::eSeekSet);
  PictureProperties again;
  if (!again.read(out)) std::abort();
  if (again.getNumAnimations() != source.getNumAnimations() || again.getFlags() != source.getFlags() ||
      again.getFixedTop() != source.getFixedTop() || again.getFixedRight() != source.getFixedRight())
    std::abort();
  return 0;
}

/*
 * Maps a key code to its command number, with 0 for none, and holds the modal key input flag.
 */
#include <uia/Accelerator.h>
#include <uia/InputState.h>

namespace QZ::UIA {

bool InputState::s_bModalKeyInput = false;

int AcceleratorManagerImplMap::getCommand(unsigned key) {
  auto it = m_map.find(key);
  // Second try with bits 17 to 23 cleared; an exact entry wins.
  if (it == m_map.end()) it = m_map.find(key & 0xFF01FFFFu);
  return it == m_map.end() ? 0 : it->second;
}

} // namespace QZ::UIA

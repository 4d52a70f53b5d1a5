#pragma once
// Process-wide input state.

namespace QZ::UIA {

class InputState {
public:
  static bool getModalKeyInput() { return s_bModalKeyInput; }
  static void setModalKeyInput(bool modal) { s_bModalKeyInput = modal; }
  // The modifier keys held now, as the framework's modifier bits (platform).
  static unsigned getSyncModifierKeys();

private:
  static bool s_bModalKeyInput;
};

} // namespace QZ::UIA

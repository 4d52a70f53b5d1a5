#pragma once
// The paint target of a platform window: while a paint event runs it holds
// the native graphics context, into which a software-rendered picture is
// drawn. The context is the platform's own, held here as an opaque handle.

namespace QZ::UIA {

class Picture;

class DeviceContext {
public:
  DeviceContext(int width, int height);
  virtual ~DeviceContext();
  DeviceContext(const DeviceContext&) = delete;
  DeviceContext& operator=(const DeviceContext&) = delete;

  // Takes the native context (on macOS a CGContextRef), saves its state,
  // then: no antialiasing, no interpolation, the display colour space for
  // fill and stroke, line width 0.1, normal blend.
  void attachOSHandle(void* context);
  // Restores the state and forgets the context.
  void detachOSHandle();
  void* getOSHandle() const { return m_context; }

  // Draws the whole picture at the top-left corner, one pixel to 1 / scale
  // points; alpha: blend by the picture's alpha, else opaque. The picture's
  // pixels are read in place.
  void updateFromPicture(const Picture& picture, bool alpha);

  int getWidth() const { return m_width; }
  int getHeight() const { return m_height; }
  float getBackingScale() const { return m_backingScale; }
  void setBackingScale(float scale) { m_backingScale = scale; }

private:
  void* m_context = nullptr;
  int m_width, m_height;
  struct Holder {
    void* context = nullptr;
    void* colorSpace = nullptr; // the platform's colour space, retained
  } m_holder;
  float m_backingScale = 1.0f;
};

} // namespace QZ::UIA

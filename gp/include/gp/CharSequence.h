#pragma once
// A view of text that it does not own: a pointer to the first unit and a
// length in units (bytes for UTF-8). Made from a std::string or from a
// zero-terminated text, it is also zero-terminated at its length; made from a
// pointer and a length it need not be.

#include <cstdint>
#include <string>
#include <string_view>

namespace QZ::GP {

template <class C = char> class CharSequence {
public:
  using value_type = C;
  using size_type = std::uint64_t;

  CharSequence() noexcept : m_pData(emptyText()), m_length(0) {}
  // A null pointer gives the empty text.
  CharSequence(const C* text, size_type length) noexcept
      : m_pData(text ? text : emptyText()), m_length(text ? length : 0) {}
  CharSequence(const C* text) noexcept
      : m_pData(text ? text : emptyText()), m_length(text ? std::char_traits<C>::length(text) : 0) {}
  CharSequence(const std::basic_string<C>& text) noexcept : m_pData(text.c_str()), m_length(text.size()) {}

  const C* data() const noexcept { return m_pData; }
  const C* c_str() const noexcept { return m_pData; }
  size_type length() const noexcept { return m_length; }
  size_type size() const noexcept { return m_length; }
  bool empty() const noexcept { return m_length == 0; }
  const C* begin() const noexcept { return m_pData; }
  const C* end() const noexcept { return m_pData + m_length; }
  C operator[](size_type i) const noexcept { return m_pData[i]; }

  std::basic_string<C> str() const { return std::basic_string<C>(m_pData, static_cast<std::size_t>(m_length)); }
  std::basic_string_view<C> view() const noexcept {
    return std::basic_string_view<C>(m_pData, static_cast<std::size_t>(m_length));
  }

private:
  static const C* emptyText() noexcept {
    static const C s_empty[1] = {C()};
    return s_empty;
  }

  const C* m_pData;
  size_type m_length;
};

} // namespace QZ::GP

#pragma once
// The keyboard accelerator table: framework key codes (with modifier bits) to
// command ids (0: no command).

#include <map>
#include <memory>

namespace QZ::UIA {

class AcceleratorManagerImpl {
public:
  virtual ~AcceleratorManagerImpl() = default;
  virtual void add(unsigned key, int command) = 0;
  virtual void removeAll() = 0;
  virtual int getCommand(unsigned key) = 0;
};

class AcceleratorManagerImplMap : public AcceleratorManagerImpl {
public:
  // Inserts, or replaces the command of an existing key.
  void add(unsigned key, int command) override { m_map[key] = command; }
  void removeAll() override { m_map.clear(); }
  // The exact key; else the key without its keypad bit and bits 0x00FE0000;
  // else 0.
  int getCommand(unsigned key) override;

private:
  std::map<unsigned, int> m_map;
};

class AcceleratorManager {
public:
  AcceleratorManager() : m_impl(std::make_unique<AcceleratorManagerImplMap>()) {}

  void add(unsigned key, int command) { m_impl->add(key, command); }
  void removeAll() { m_impl->removeAll(); }
  int getCommand(unsigned key) { return m_impl->getCommand(key); }
  AcceleratorManagerImpl& impl() { return *m_impl; }

private:
  std::unique_ptr<AcceleratorManagerImpl> m_impl;
};

} // namespace QZ::UIA

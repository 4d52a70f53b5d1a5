#pragma once
// An owning, intrusive, doubly linked list: the list deletes the nodes it
// holds when they are erased or when it goes. Nodes derive from
// OwnerListNode and carry their own links.

namespace QZ::GP::DETAIL {

class OwnerListNode {
public:
  OwnerListNode() = default;
  virtual ~OwnerListNode() = default;
  OwnerListNode(const OwnerListNode&) = delete;
  OwnerListNode& operator=(const OwnerListNode&) = delete;

  OwnerListNode* prev() const { return m_prev; }
  OwnerListNode* next() const { return m_next; }

private:
  friend class OwnerListBase;
  OwnerListNode* m_prev = nullptr;
  OwnerListNode* m_next = nullptr;
};

class OwnerListBase {
public:
  OwnerListBase() = default;
  ~OwnerListBase() { clear(); }
  OwnerListBase(const OwnerListBase&) = delete;
  OwnerListBase& operator=(const OwnerListBase&) = delete;

  OwnerListNode* first() const { return m_first; }
  OwnerListNode* last() const { return m_last; }
  bool empty() const { return m_first == nullptr; }

  // Links the node in before pos; a null pos appends it.
  void insertBefore(OwnerListNode* pos, OwnerListNode* node) {
    node->m_next = pos;
    node->m_prev = pos ? pos->m_prev : m_last;
    if (node->m_prev) node->m_prev->m_next = node;
    else m_first = node;
    if (pos) pos->m_prev = node;
    else m_last = node;
  }
  void pushBack(OwnerListNode* node) { insertBefore(nullptr, node); }

  // Unlinks the node without deleting it.
  void unlink(OwnerListNode* node) {
    if (node->m_prev) node->m_prev->m_next = node->m_next;
    else m_first = node->m_next;
    if (node->m_next) node->m_next->m_prev = node->m_prev;
    else m_last = node->m_prev;
    node->m_prev = node->m_next = nullptr;
  }
  void erase(OwnerListNode* node) {
    unlink(node);
    delete node;
  }
  void clear() {
    while (m_first) erase(m_first);
  }

private:
  OwnerListNode* m_first = nullptr;
  OwnerListNode* m_last = nullptr;
};

} // namespace QZ::GP::DETAIL

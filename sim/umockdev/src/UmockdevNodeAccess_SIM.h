#pragma once
// Which device nodes of the emulated controller this process may not open:
// the kernel's answer (EACCES) to a user whom a node's permissions leave out.
// The emulation serves every node to whoever opens it, so the test program's
// own open() answers for it (UmockdevNodeAccess_SIM.cpp).

#include <cstdint>
#include <set>
#include <string>

namespace QZ::SIM::DETAIL {

// A node of the testbed and the product id it was added under.
void nodeAdded(const std::string& node, std::uint16_t productId);
void nodeRemoved(const std::string& node);
// Nodes of these product ids are refused from now on (empty: none).
void denyProducts(std::set<std::uint16_t> productIds);
// Whether opening this path is refused.
bool nodeDenied(const char* path);

} // namespace QZ::SIM::DETAIL

#pragma once
// The pane's overlay signal: true when the first overlay widget is added,
// false when the last one is removed. Thread-safe to connect to.

#include <boost/signals2/signal.hpp>

namespace QZ::VWK {

class OverlaySignal : public boost::signals2::signal<void(bool)> {};

} // namespace QZ::VWK

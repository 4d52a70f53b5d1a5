// The process entry of every standalone program of the framework.

#include "macos/src/Application/AppDelegate_UIA_MACOS.h"

int main(int argc, char** argv) { return QZ::UIA::COCOA::runMain(argc, argv); }

// The process entry of every standalone program of the framework.

#include <uia/Main.h>

int main(int argc, char** argv) { return QZ::UIA::COCOA::runMain(argc, argv); }

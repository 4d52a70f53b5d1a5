#pragma once
// The entry that both programs call: the product module's start-up and run
// loop, from the updater library.

namespace QZ {
int runUpdater(int argc, char** argv);
}

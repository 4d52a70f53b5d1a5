#pragma once
// The entry that both programs call: the product module's start-up and run
// loop (the updater library's, or the stand-in before it exists).

namespace QZ {
int runUpdater(int argc, char** argv);
}

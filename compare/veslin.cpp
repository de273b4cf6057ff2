// The comparison tool: compares two audio files over their non-zero stretches.
#include "compare/driver.h"

int main(int argc, char** argv) { return veslin_main(argc, argv); }

// The conversion tool: turns a raw CD-audio image into a WAV file and/or
// shifts its audio to correct a drive's read offset.
#include "convert/driver.h"

int main(int argc, char** argv) { return morvake_main(argc, argv); }

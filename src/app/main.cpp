// Entry point of the PBX call-recording server.
#include "app/ProgramMain.h"

int main(int argc, char** argv) { return app::ProgramMain(argc, argv); }

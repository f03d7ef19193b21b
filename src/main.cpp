#include "lib/run.h"

int main(int argc, char** argv) { return md::run(argc, argv); }

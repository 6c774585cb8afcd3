#include "main/program.h"

int main(int argc, char** argv) { return lingrove::main_entry(argc, argv); }

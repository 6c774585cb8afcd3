#include "runtime/allocator.h"
#include "main/program.h"

int main(int argc, char** argv) {
  lingrove::tune_allocator();
  return lingrove::main_entry(argc, argv);
}

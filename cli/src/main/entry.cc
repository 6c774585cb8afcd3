#include "main/program.h"
#include "runtime/allocator.h"
#include "runtime/teardown.h"

int main(int argc, char** argv) {
  lingrove::tune_allocator();
  // The program ends as soon as its outputs are closed and its report is printed, leaving the
  // memory of the build to the operating system.
  lingrove::allow_fast_exit();
  const int status = lingrove::main_entry(argc, argv);
  lingrove::end_process_fast(status);
  return status;
}

#include "platform/dos.h"
#include "platform/machine.h"
#include "platform/posix/posix_fs.h"
#include "platform/posix/posix_process.h"

int main(int argc, char** argv) {
  platform::PosixFs fs;
  platform::PosixProcess process(argc, argv);
  platform::DosMachine machine(fs, process);
  platform::InstallMachine(&machine);
  return 0;
}

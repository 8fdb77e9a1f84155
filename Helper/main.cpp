// The browser helper program: started by the browser for each of its sub-processes.
#include "Helper/app/helper_main.h"

int main(int argc, char** argv) {
  return client::HelperMain(argc, argv);
}

#include "lib/run.h"

int main() {
  quorlan::run();
  return 0;
}

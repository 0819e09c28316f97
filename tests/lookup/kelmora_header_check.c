/* The C header used from C, as a C program would: it must compile without C++. */
#include "lookup/kelmora.h"

int kelmora_header_compiles_as_c(void) {
  kelmora* k = kelmora_open();
  kelmora_answer a;
  int status = kelmora_lookup(k, "12000000000", (size_t)-1, &a);
  kelmora_close(k);
  return status;
}

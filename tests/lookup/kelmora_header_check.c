/* The C header used from C, as a C program would: it must compile without C++. */
#include "lookup/kelmora.h"

int kelmora_header_compiles_as_c(void) {
  kelmora* k = kelmora_open();
  kelmora_answer a;
  kelmora_fields f;
  int status = kelmora_lookup(k, "16000001234", (size_t)-1, &a);
  /* Both views of one answer agree. */
  if (kelmora_lookup_fields(k, "16000001234", (size_t)-1, &f) != status ||
      kelmora_field_name(kelmora_field_count()) != NULL)
    status = KELMORA_ERROR;
  kelmora_close(k);
  return status;
}

/* A program written against the first release's header (a copy kept in fixture/), run against
 * the library just built: the answer's layout and every mobile answer must be as they were. */
#include <stdio.h>
#include <string.h>

#include "fixture/kelmora_v1.h"

static int failures = 0;

static void expect(int ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "kelmora_v1_program: %s\n", what);
    ++failures;
  }
}

int main(void) {
  kelmora* k = kelmora_open();
  kelmora_answer a;
  expect(k != NULL, "kelmora_open gave NULL");
  expect(kelmora_lookup(k, "+86 138-0013-8000", (size_t)-1, &a) == KELMORA_FOUND, "found");
  expect(strcmp(a.number, "13800138000") == 0 && strcmp(a.corp, "移动") == 0 &&
             strcmp(a.card_type, "GSM") == 0 && strcmp(a.province, "北京") == 0 &&
             strcmp(a.city, "北京") == 0 && a.city_codes_found == 1 &&
             strcmp(a.postal_code, "100000") == 0 && strcmp(a.area_code, "010") == 0,
         "the fields of 13800138000");
  expect(kelmora_lookup(k, "19600201234", (size_t)-1, &a) == KELMORA_UNKNOWN &&
             strcmp(a.corp, "") == 0 && strcmp(a.number, "19600201234") == 0,
         "an unknown prefix");
  /* A landline, too long for this layout's number, stays invalid for this program. */
  expect(kelmora_lookup(k, "0755-12345678", (size_t)-1, &a) == KELMORA_INVALID &&
             strcmp(a.number, "") == 0 && strcmp(a.province, "") == 0 && a.reason[0] != '\0',
         "a landline");
  expect(kelmora_lookup(k, "1380013800", (size_t)-1, &a) == KELMORA_INVALID &&
             strcmp(a.reason, "fewer than 11 digits") == 0,
         "too few digits");
  kelmora_close(k);
  if (failures == 0) puts("ok");
  return failures == 0 ? 0 : 1;
}
